// The colour match: assembles the whole colour conversion of a print as one
// transform sequence, from the profile chain of a source profile extended to
// printer density, from density to a destination profile's device, or to a
// destination profile's device through both connection spaces. A short-lived
// builder: made, set, one operation, the sequence taken, deleted.
#pragma once

#include <cstdint>

#include "colour/tn_densitymodel.h"
#include "colour/tn_profilechain.h"
#include "colour/tn_transformsequence.h"
#include "foundation/tn_object.h"

class TNConverterTransform;
class TNCurveTransform;
class TNDensityTransform;
class TNProfile;

// A tone gamma in unsigned 8.8 fixed point: the integer part times 256 plus
// the truncated fraction times 256; 0 or below (and NaN) is 0, the identity;
// gammas past the largest 8.8 value are held at it.
std::uint16_t TNToneGammaFixed(double gamma);

// Tone curves for `channels` channels, both sides the output side of `last`:
// channel c a one-entry curve of fixed[c] (8.8) when c < count and it is not
// 0, else an identity. Reference count 1.
TNCurveTransform* TNMakeToneCurveStage(const TNTransformDesc& last, const std::uint16_t* fixed, std::uint16_t count,
                                       std::int32_t channels);

class TNColorMatch : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_COLOR_MATCH;

  // The source profile's chain in `direction` (1 device to PCS, 0 PCS to
  // device); `densityProfile` (null: the source) holds "KES7". A missing
  // source profile is 32, a malformed colour options file 225.
  TNColorMatch(TNProfile* profile, std::uint8_t direction, std::int32_t intent, std::int32_t deviceType,
               std::uint8_t deviceBits, TNProfile* densityProfile);
  ~TNColorMatch() override;
  TNColorMatch(const TNColorMatch&) = delete;
  TNColorMatch& operator=(const TNColorMatch&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }

  // One gamma per device channel; missing channels stay identities, extra
  // gammas are ignored.
  void SetToneGammas(const double* gammas, std::uint16_t count);
  void SetDensityOffsets(float first, float second);
  // Target parameter 1..4 (else 32).
  void SetTargetDensity(std::int32_t parameter, double value);

  void AppendToDensity();
  void PrependFromDensity();
  // 32 for a missing destination.
  void AppendProfile(TNProfile* destination, std::int32_t intent, std::int32_t type, std::uint8_t bits);

  // The sequence with one more reference for the caller.
  TNTransformSequence* Transform();

  // Stages (each a new transform, reference count 1).
  // Converter kinds 1..6 (null for others); kinds 2 and 5 without profile
  // density parameters are 50/210.
  TNConverterTransform* MakeConverter(std::int32_t kind) const;
  // Direction 1 from the target parameters, 0 from the profile's.
  TNDensityTransform* DensityModelStage(std::uint8_t direction) const;
  // Lab between 8- and 16-bit samples (types 3 and 5, different; else 22).
  static TNCurveTransform* LabPrecisionStage(std::int32_t fromType, std::int32_t toType);
  // The stages between two connection spaces; null when none is needed.
  static TNTransformSequence* PcsConversion(std::int32_t fromSpace, std::int32_t toSpace, std::int32_t fromType,
                                            std::int32_t toType);
  // Tone curves on the last member's output side.
  TNCurveTransform* ToneCurves(std::int32_t channels) const;
  // Appends the stages between the source chain and `destination`.
  void LinkChain(const TNProfileChain& destination);

  const TNProfileChain* Chain() const noexcept { return chain_; }
  const TNDensityParams& TargetParams() const noexcept { return target_; }
  const TNDensityParams& ProfileParams() const noexcept { return profileParams_; }
  bool ProfileParamsPresent() const noexcept { return profileParamsPresent_ != 0; }
  const std::uint16_t* ToneGammas() const noexcept { return gammas_; }
  std::uint16_t ToneGammaCount() const noexcept { return gammaCount_; }

 private:
  void Append(TNTransform* t);
  void AppendToneCurves();
  TNDensityParams FilledTarget() const;
  void FreeGammas() noexcept;

  TNTransformSequence* sequence_ = nullptr;
  TNProfileChain* chain_ = nullptr;
  std::uint8_t direction_ = 0;
  std::uint8_t toneCurves_ = 0;
  std::uint8_t offsetsGiven_ = 0;
  std::uint8_t targetGiven_[4] = {0, 0, 0, 0};  // parameters 1..4
  TNDensityParams target_;
  TNDensityParams profileParams_;
  std::uint16_t* gammas_ = nullptr;  // TNMainPool
  std::uint16_t gammaCount_ = 0;
  float offsets_[2] = {0, 0};
  std::uint8_t profileParamsPresent_ = 0;
};
