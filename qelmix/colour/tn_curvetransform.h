// Per-channel curves (form 3, "XFLT"): output = curve[input >> shift]. Curves
// come from tone reproduction curves, gammas and lut-tag tables; a
// sequence's optimisation lowers their input precision to keep tables small.
#pragma once

#include <cstdint>

#include "colour/tn_transform.h"

// One curve: `count` entries of `sampleType` 3 (8-bit) or 5 (16-bit). A
// curve without data is the identity; a one-entry 16-bit curve is a gamma in
// unsigned 8.8 fixed point. Records and data handed to a transform are
// TNMainPool blocks (TNNewCurve makes them).
struct TNCurveRecord {
  void* data = nullptr;
  std::uint32_t count = 0;
  std::uint32_t sampleType = 5;
};

// A TNMainPool record with a zero-filled TNMainPool array of count entries
// (none for count 0). Type other than 3 or 5: 22.
TNCurveRecord* TNNewCurve(std::uint32_t count, std::uint32_t sampleType);
// Frees a record made for a transform, with its data; null does nothing.
void TNFreeCurve(TNCurveRecord* curve) noexcept;

// Bytes of a curve record in the stream.
constexpr std::size_t kTNCurveRecordSize = 12;

class TNCurveTransform : public TNTransform {
 public:
  // In and out channel counts must be equal and not 0 (else 34).
  explicit TNCurveTransform(const TNTransformDesc* desc);
  ~TNCurveTransform() override;
  TNCurveTransform(const TNCurveTransform&) = delete;
  TNCurveTransform& operator=(const TNCurveTransform&) = delete;

  void RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                   std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) override;
  void Invert() override;
  std::int32_t FormCode() const override { return TN_FORM_CURVE; }
  bool IsIdentity() const override;
  std::int32_t Write(std::FILE* file) const override;
  std::int32_t Read(std::FILE* file) override;
  void ReducePrecision() override;

  // Takes the record and its data. An index not below the output channels
  // is 34, a taken slot or an entry type other than 3 and 5 is 22, a record
  // or data already held in another slot is 61; the caller keeps the record
  // when it is refused.
  void SetCurve(TNCurveRecord* curve, std::uint32_t index);
  // Turns every curve into 2^inBits 16-bit entries and selects the run
  // routine; nothing when built already.
  void Build();
  // Rescales curve `index` in place: 1 multiply, 2 add, 3 shift right,
  // 4 shift left (other kinds do nothing).
  void AdjustCurve(std::int32_t kind, std::uint32_t index, float value);
  // Lowers the input precision to `bits` by shifting inputs and resampling
  // the curves; nothing when bits is not below inBits.
  void ReduceTo(std::int32_t bits);
  // Inputs are shifted right by `shift` before they index the curves: for
  // curves made at every 2^shift-th input. Outside 0..16: 32.
  void SetShift(std::int32_t shift);

  bool IsBuilt() const noexcept { return built_ != 0; }
  std::int32_t Shift() const noexcept { return shift_; }
  const TNCurveRecord* Curve(std::uint32_t index) const {
    return index < desc_.outChannels ? curves_[index] : nullptr;
  }

 protected:
  void Dispose() override;

 private:
  using RunRoutine = void (*)(const TNCurveTransform&, const TNChannelRows*, const TNChannelRows*,
                              std::int32_t, std::int32_t, std::int32_t);
  void SelectRoutine();
  // Replaces curve i's entries by `entries` (a TNMainPool array of `count`
  // 16-bit values).
  void ReplaceEntries(std::uint32_t i, std::uint16_t* entries, std::uint32_t count) noexcept;
  void FreeCurves() noexcept;

  template <class In, class Out>
  static void RunTyped(const TNCurveTransform& self, const TNChannelRows* in, const TNChannelRows* out,
                       std::int32_t channels, std::int32_t rowCount, std::int32_t rowLength);

  TNCurveRecord** curves_ = nullptr;  // outChannels slots, TNMainPool
  std::int32_t shift_ = 0;
  std::uint8_t built_ = 0;
  RunRoutine run_ = nullptr;
};
