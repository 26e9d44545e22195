// The user's adjustments of a print's colour conversion, carried from the
// instructions to the colour-map node: tone gammas, two density offsets and
// the four target density parameters, each with a given-flag. Every setter
// checks its value: a refused value clears the item (NaN is always refused);
// target parameters 1 and 2 are clamped into ranges that do not overlap.
//
// API: setters answer whether the item is now given; Clear*, Has*, Get*;
// the copy constructor passes the source's given items through the setters
// again; WriteState / ReadState move the 109-byte saved form (read as is).
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/tn_object.h"

// Given-flag bits.
enum : std::uint32_t {
  TN_PARAM_DENSITY_OFFSETS = 1u << 0,
  TN_PARAM_TARGET_4 = 1u << 1,
  TN_PARAM_TARGET_3 = 1u << 2,
  TN_PARAM_TONE_GAMMAS = 1u << 3,
  TN_PARAM_TARGET_1 = 1u << 4,
  TN_PARAM_TARGET_2 = 1u << 5,
};

constexpr std::size_t kTNParameterSetStateSize = 109;
constexpr std::uint8_t kTNMaxToneGammas = 8;

class TNParameterSet : public TNRefObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_PARAMETER_SET;

  TNParameterSet() noexcept { ClearAll(); }
  // Re-checks the source's given items (saved data are read unchecked).
  TNParameterSet(const TNParameterSet& source) noexcept;
  TNParameterSet& operator=(const TNParameterSet&) = delete;

  // A member-wise copy.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  bool SetDensityOffsets(float first, float second) noexcept;
  // Refused for a count above 8, every value 1.0 (count 0 included), or a
  // value below 0, NaN or infinite.
  bool SetToneGammas(const double* values, std::uint8_t count) noexcept;
  bool SetTargetParameter4(double value) noexcept;  // accepted in [0, 2]
  bool SetTargetParameter3(double value) noexcept;  // accepted in [0, 5]
  bool SetTargetParameter1(double value) noexcept;  // clamped to [-4, 0.745]
  bool SetTargetParameter2(double value) noexcept;  // clamped to [0.755, 14]

  void ClearDensityOffsets() noexcept;
  void ClearToneGammas() noexcept;  // threeGammas stays
  void ClearTargetParameter4() noexcept;
  void ClearTargetParameter3() noexcept;
  void ClearTargetParameter1() noexcept;
  void ClearTargetParameter2() noexcept;
  void ClearAll() noexcept;

  bool HasDensityOffsets() const noexcept { return (flags_ & TN_PARAM_DENSITY_OFFSETS) != 0; }
  bool HasToneGammas() const noexcept { return (flags_ & TN_PARAM_TONE_GAMMAS) != 0; }
  bool HasTargetParameter1() const noexcept { return (flags_ & TN_PARAM_TARGET_1) != 0; }
  bool HasTargetParameter2() const noexcept { return (flags_ & TN_PARAM_TARGET_2) != 0; }
  bool HasTargetParameter3() const noexcept { return (flags_ & TN_PARAM_TARGET_3) != 0; }
  bool HasTargetParameter4() const noexcept { return (flags_ & TN_PARAM_TARGET_4) != 0; }

  // The stored values (the defaults when not given); each answers its flag.
  bool GetDensityOffsets(float* first, float* second) const noexcept;
  // Three values when three were stored, else four; `values` holds 8.
  bool GetToneGammas(double* values, std::uint8_t* count) const noexcept;
  bool GetTargetParameter1(double* value) const noexcept;
  bool GetTargetParameter2(double* value) const noexcept;
  bool GetTargetParameter3(double* value) const noexcept;
  bool GetTargetParameter4(double* value) const noexcept;
  std::uint32_t Flags() const noexcept { return flags_; }

  // Short writes 67 / reads 66, detail 204.
  void WriteState(std::FILE* file) const;
  void ReadState(std::FILE* file);
  void Encode(std::uint8_t (&bytes)[kTNParameterSetStateSize]) const noexcept;
  void Decode(const std::uint8_t (&bytes)[kTNParameterSetStateSize]) noexcept;

 private:
  struct Memberwise {};
  TNParameterSet(const TNParameterSet& source, Memberwise) noexcept;

  std::uint32_t flags_ = 0;
  std::uint8_t threeGammas_ = 0;
  float densityOffsets_[2] = {0.0f, 0.0f};
  double toneGammas_[kTNMaxToneGammas] = {};
  double targetParameter4_ = 1.0;
  double targetParameter3_ = 1.35;
  double targetParameter1_ = 0.0;
  double targetParameter2_ = 2.3;
};
