// TYPCON: converts every channel of an image to the sample type its
// conversion descriptor (attribute 0x8026) names. Density images (colour
// space 2) can take the balance's exposure and colour shifts on the way and
// be clamped to their 12-bit ranges (attribute 0x803c). Channels whose type
// already matches are shared with the input, outside space 2.
//
// Inputs: 0 the image; 1 the parameter link (0x8026, optional 0x803c);
// 2 optional, the link carrying the shift descriptor. Output 0: the image.
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"

// Attribute 0x8026: a word the operator does not read, then eight target
// sample types, one per channel (36 bytes, little-endian).
constexpr std::uint32_t TN_TAG_CONVERSION = 0x8026;
constexpr std::uint32_t kTNConversionLength = 36;
// Attribute 0x803c: non-zero selects the 12-bit clamp of density images.
constexpr std::uint32_t TN_TAG_CLAMP12 = 0x803c;

class TNTypconOperator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_TYPCON_OPERATOR;

  TNTypconOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNTypconOperator() override;

  std::uint16_t ClassId() const override { return kClassId; }
  // An unconnected operator with the same shift state.
  TNObject* Clone() const override;

  // 23 without image or parameter link, 24 for an item of another class,
  // 25/27 for an unreadable descriptor, 29 for a target outside 2..9 (or, in
  // space 2 with a shift link or the clamp, channels 0..2 not going from
  // type 4 or 8 to type 4), 33 for target 10, 36 for a shift link outside
  // space 2.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  // The next region reads the shift descriptor again.
  void Reset() override { shiftFetched_ = 0; }

  std::int32_t ColourSpace() const noexcept { return colourSpace_; }

 private:
  void FetchShift();
  TNLink* ShiftLink() const;

  std::int32_t colourSpace_ = 10;
  std::uint8_t shiftFetched_ = 0;
  std::uint8_t exposureOn_ = 0;
  float exposureShift_ = 0;
  std::uint8_t clamp12_ = 0;
  std::uint8_t colourOn_ = 0;
  float colourShift1_ = 0;
  float colourShift2_ = 0;
};
