// AVG8X8: the means of the 8 x 8 blocks of a 16-bit signed image taken every
// 4 samples (output (r, j) = mean of rows 4r - 2 .. 4r + 5, columns
// 4j - 2 .. 4j + 5, the image mirrored at its borders): one sample per block
// of the lapped DCT. Row mode: ProcessRows fills rows of every channel.
//
// Inputs: 0 the image; 1 a link carrying the block parameter (0x8023).
#pragma once

#include <cstdint>

#include "operators/dct_channel_operator.h"

constexpr std::uint32_t TN_TAG_BLOCK_PARAMS = 0x8023;
constexpr std::uint32_t kTNBlockParamsLength = 8;

// Attribute 0x8023: leading channels averaged (1..8), block overlap (50),
// block size (8), mode (1).
struct TNBlockParams {
  std::uint8_t channels = 0;
  std::uint8_t overlap = 0;
  std::uint16_t blockSize = 0;
  std::uint32_t mode = 0;

  static TNBlockParams Decode(const std::uint8_t* bytes) noexcept;
  void Encode(std::uint8_t* bytes) const noexcept;
};

// Samples per band of the averages of a W x H channel of `samplesPerBand`:
// (new height x samples per band x new width) / (H x W), in 64 bits.
std::uint64_t TNAvg8x8BandSamples(std::uint32_t width, std::uint32_t height, std::uint32_t samplesPerBand) noexcept;

class TNAvg8x8Operator : public TNDctChannelOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_AVG8X8_OPERATOR;

  TNAvg8x8Operator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  std::uint16_t ClassId() const override { return kClassId; }
  TNObject* Clone() const override;
  void Reset() override;

  // 34 for an image without channels; 23/24 for the link, 25/27 for 0x8023;
  // 29 for other block parameters or a channel that is not plain 16-bit
  // signed samples; 35 for averaged channels of different sizes; 150 for a
  // channel narrower or lower than 6; 151 for a band size beyond 32 bits.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  void InputRows(std::int32_t* first, std::int32_t* last, std::int32_t firstRow, std::int32_t lastRow, std::int32_t a,
                 std::int32_t b) override;

 private:
  TNBlockParams params_;
  std::int32_t readyFirst_ = 1;
  std::int32_t readyLast_ = 0;
  std::uint8_t readyAnswer_ = 0;
};
