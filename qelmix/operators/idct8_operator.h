// IDCT8: turns lapped 8 x 8 coefficient planes (made by DCT8) back into
// samples. Each block gives the central 4 x 4 samples of its area; with
// de-blocking, neighbouring tiles are made to agree at their shared corners:
// every corner prediction loses the mean of the predictions of its point,
// and each tile the bilinear interpolation of its four deviations. Bands in
// ascending order hand their last corner row to the next band; any other
// band computes the block rows around it itself, so the result does not
// depend on the order. Other channels are the input's own planes.
//
// Inputs: 0 the coefficient image; 1 a link carrying the output sample type
// (0x8013, 4 bytes) and the de-blocking flag (0x801c, 1 byte).
#pragma once

#include <cstdint>

#include "operators/dct_channel_operator.h"

constexpr std::uint32_t TN_TAG_OUTPUT_TYPE = 0x8013;
constexpr std::uint32_t TN_TAG_DEBLOCK = 0x801c;

class TNIdct8Operator : public TNDctChannelOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_IDCT8_OPERATOR;

  TNIdct8Operator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNIdct8Operator() override;
  std::uint16_t ClassId() const override { return kClassId; }
  TNObject* Clone() const override;

  // 23/24 for the link, 25/27 for its attributes, 29 for an output sample
  // type that rows cannot be converted to, 35 for a coefficient channel
  // narrower or lower than 8 or whose size does not match its sample size.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;

  bool Deblocking() const noexcept { return deblock_ != 0; }
  // Extra block rows the last Process or CanProcess computed above and below.
  std::uint32_t ExtraAbove() const noexcept { return extraAbove_; }
  std::uint32_t ExtraBelow() const noexcept { return extraBelow_; }

 private:
  // The coefficient rows an output region needs (sets the per-call fields).
  TNRegion CoefficientRegion(const TNRegion& output, std::int32_t channel);
  void Deblock(std::int32_t** corners, std::uint32_t rows, std::int32_t** samples, std::int32_t channel);
  void FreeSavedRows() noexcept;

  std::uint8_t deblock_ = 0;
  std::int32_t outputType_ = 3;
  std::int32_t* savedCorners_[kTNMaxChannels] = {};
  std::int64_t nextBlockRow_[kTNMaxChannels] = {};
  std::uint32_t blockRowsOf_[kTNMaxChannels] = {};
  // Of the current call.
  std::uint32_t blocksAcross_ = 0;
  std::uint32_t blockRows_ = 0;
  std::uint32_t firstBlockRow_ = 0;
  std::uint32_t extraAbove_ = 0;
  std::uint32_t extraBelow_ = 0;
};
