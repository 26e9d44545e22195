// Grey-level opening or closing of channel 0 of a 16-bit signed image: a
// running minimum then maximum (opening) or the reverse (closing) over runs
// of L = (W + 1) / 2 samples, first down the columns, then along the rows.
// Rows above and below the image come mirrored; the first and last L - 1
// columns of a row keep the column result. The other channels are the
// input's own planes. Region mode.
//
// Inputs: 0 the image; 1 a link carrying the parameters (0x8074).
#pragma once

#include <cstdint>

#include "operators/channel0_operator.h"

constexpr std::uint32_t kTNMorphParamsTag = 0x8074;
constexpr std::uint32_t kTNMorphParamsLength = 8;

enum : std::int32_t {
  TN_MORPH_OPENING = 1,
  TN_MORPH_CLOSING = 2,
};

// Attribute 0x8074: mode, odd window size W >= 3, channel count (1).
struct TNMorphParams {
  std::int32_t mode = 0;
  std::uint16_t windowSize = 0;
  std::uint8_t channels = 0;
  std::uint8_t unused = 0;
};
static_assert(sizeof(TNMorphParams) == kTNMorphParamsLength, "morphology parameters are 8 bytes");

class TNMorphOperator : public TNChannel0Operator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_MORPH_OPERATOR;

  TNMorphOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNMorphOperator() override;
  std::uint16_t ClassId() const override { return kClassId; }
  // An unconnected operator with the same parameters.
  TNObject* Clone() const override;

  // 23/24 for the parameter link, 25/27 for 0x8074, 29 for a mode other than
  // 1 or 2, an even window or one below 3, or channel 0 not plain 16-bit
  // signed samples; 34 for a channel count other than 1.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  // L - 1 more rows above and below the output region.
  TNRegion InputRegion(const TNRegion& output, std::int32_t a, std::int32_t b) override;
  // Frees the work rows.
  void Reset() override;

  std::int32_t RunLength() const noexcept { return runLength_; }

 protected:
  void Dispose() override { DisposeAfterReset(); }

 private:
  TNMorphParams params_;
  std::int32_t runLength_ = 0;
  std::int16_t** work_ = nullptr;  // row pointers, then the rows
  std::size_t workBytes_ = 0;
};
