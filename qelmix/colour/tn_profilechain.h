// A profile chain: the transforms that convert between one ICC profile's
// device colours and its profile connection space (PCS), in one direction,
// gathered in a transform sequence. The colour match builds every colour
// conversion from one or two chains.
#pragma once

#include <cstdint>

#include "colour/tn_transformsequence.h"
#include "foundation/tn_object.h"

class TNProfile;

// Status codes of chain building.
enum : std::uint16_t {
  TN_PROFILE_TAG_MISSING = 50,  // detail 211: colour-space signature; 210: no density parameters
  TN_INTENT_RANGE = 51,
  TN_PROFILE_UNUSABLE = 56,     // no usable tag set for the class and space (detail 206: printer)
};

// The library's colour-space code of a header signature; any other
// signature is 50 with detail 211.
std::int32_t TNColorSpaceCode(std::uint32_t signature);

class TNProfileChain : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_PROFILE_CHAIN;
  enum : std::uint8_t { kToDevice = 0, kToPcs = 1 };

  // Builds the chain. direction 1 (any non-zero): device to PCS, 0: PCS to
  // device; intent 0..3; a device sample type of 10 and bits of 0 are taken
  // from the profile. Nothing is left behind on failure.
  TNProfileChain(TNProfile* profile, std::uint8_t direction, std::int32_t intent, std::int32_t deviceType,
                 std::uint8_t deviceBits);
  ~TNProfileChain() override;
  // A clone shares the sequence and holds its own reference.
  TNProfileChain(const TNProfileChain& other);
  TNProfileChain& operator=(const TNProfileChain&) = delete;

  TNObject* Clone() const override { return new TNProfileChain(*this); }
  std::uint16_t ClassId() const override { return kClassId; }

  // The sequence with one more reference for the caller, and the release
  // of one reference.
  TNTransformSequence* Sequence();
  void ReleaseSequence();

  // The lut tag for the intent in this chain's direction; 0 for intents
  // above 2.
  std::uint32_t LutTagName(std::int32_t intent) const;
  // The tag name, and whether the profile holds it.
  bool FindLutTag(TNProfile& profile, std::int32_t intent, std::uint32_t* name) const;

  TNTransformSequence* Peek() const noexcept { return sequence_; }
  std::uint8_t Direction() const noexcept { return direction_; }
  std::uint8_t LutInputs() const noexcept { return lutIn_; }
  std::uint8_t LutOutputs() const noexcept { return lutOut_; }
  std::int32_t DeviceSpace() const noexcept { return deviceSpace_; }
  std::int32_t PcsSpace() const noexcept { return pcsSpace_; }
  std::int32_t PcsType() const noexcept { return pcsType_; }
  std::int32_t DeviceType() const noexcept { return deviceType_; }
  std::uint8_t DeviceBits() const noexcept { return deviceBits_; }
  std::uint32_t DeviceClass() const noexcept { return deviceClass_; }

 private:
  void Build(TNProfile& profile, std::int32_t intent);
  void BuildDisplay(TNProfile& profile);
  void BuildPrinter(TNProfile& profile, std::int32_t intent);
  void BuildLut(TNProfile& profile, std::uint32_t tag);
  void BuildGray(TNProfile& profile);
  void BuildMatrixTrc(TNProfile& profile);
  void Append(TNTransform* t);
  void TakeDeviceDefaults(std::int32_t type);

  TNTransformSequence* sequence_ = nullptr;
  std::uint8_t direction_ = 0;
  std::uint8_t lutIn_ = 0;
  std::uint8_t lutOut_ = 0;
  std::int32_t deviceSpace_ = TN_SPACE_ANY;
  std::int32_t pcsSpace_ = TN_SPACE_ANY;
  std::int32_t pcsType_ = 10;
  std::int32_t deviceType_ = 10;
  std::uint8_t deviceBits_ = 0;
  std::uint32_t deviceClass_ = 0;
};
