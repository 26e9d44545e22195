// COLMAP: converts an image through a colour transform, row batch by row
// batch. A transform that starts from printer density (space 2) also gets
// the balance's exposure and colour shifts; in bypass mode the transform is
// skipped and the shifts are only added to the samples.
//
// Inputs: 0 the image; 1 the transform (class 0x400e); 2 optional, the link
// carrying the shift descriptor; 3 optional, a link whose attribute 0x8079
// (1 byte) is the bypass flag. Output 0: an image with the transform's
// output channels. Row mode 1.
#pragma once

#include <cstdint>

#include "colour/tn_transform.h"
#include "foundation/tn_operator.h"

constexpr std::uint32_t TN_TAG_BYPASS = 0x8079;

class TNColmapOperator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_COLMAP_OPERATOR;

  TNColmapOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNColmapOperator() override;

  std::uint16_t ClassId() const override { return kClassId; }
  // An unconnected operator sharing the transform, with the same shifts.
  TNObject* Clone() const override;

  // 23/24 for a missing or foreign transform, 34 for channel counts that do
  // not match (also output against input in bypass mode), 36 for a colour
  // space the transform does not take, 29 for descriptor words that must be
  // 0, a sample type the transform does not take, or bypass samples that are
  // not 16 bits, 35 for channels of different size.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  // Converts rows first..last of every channel at once.
  void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  // Drops the transform and the row arrays; the shifts stay.
  void Reset() override;

  double ExposureShift() const noexcept { return exposureShift_; }
  double ColourShift1() const noexcept { return colourShift1_; }
  double ColourShift2() const noexcept { return colourShift2_; }
  std::uint8_t Bypass() const noexcept { return bypass_; }

 protected:
  void Dispose() override;

 private:
  void ReadShift(TNLink* link);
  void AddShifts(std::uint32_t rows, std::uint32_t width);

  TNChannelRows* inRows_ = nullptr;   // TNMainPool, one entry per input channel
  TNChannelRows* outRows_ = nullptr;  // one entry per output channel
  TNTransform* transform_ = nullptr;
  std::uint32_t readyFirst_ = 1;
  std::uint32_t readyEnd_ = 0;
  std::uint8_t readyAnswer_ = 0;
  std::uint8_t shiftLinkPresent_ = 0;
  std::uint8_t descriptorRead_ = 0;
  std::uint8_t prepared_ = 0;
  double exposureShift_ = 0;
  double colourShift1_ = 0;
  double colourShift2_ = 0;
  std::uint8_t bypass_ = 0;
  std::int32_t sampleType_ = 0;
};
