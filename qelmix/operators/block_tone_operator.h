// Local tone correction of channel 0, block by block of 4 x 4 pixels, from a
// block map (channel 0 a 16-bit correction value, channel 1 an 8-bit grade:
// positive for dark regions, negative for bright ones). Dark samples below
// the lower level are lifted, bright ones above the upper level pulled down,
// with a soft transition set by the residual fraction; a block outside every
// region takes the strongest correction of its grade-1 and grade -1
// neighbours. The balance's exposure shift is added first. The other
// channels are the input's own planes. Region mode.
//
// Inputs: 0 the image; 1 the block map; 2 a link carrying the tone
// thresholds (0x8025); 3 optional, the link carrying the shift descriptor.
#pragma once

#include <cstdint>
#include <memory>

#include "operators/channel0_operator.h"
#include "operators/tone_thresholds.h"

// Per-block-row working arrays of the SIMD path, kept between bands.
struct TNBlockToneScratch;

class TNBlockToneOperator : public TNChannel0Operator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_BLOCK_TONE_OPERATOR;

  TNBlockToneOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNBlockToneOperator() override;
  std::uint16_t ClassId() const override { return kClassId; }
  TNObject* Clone() const override;

  // Binding statuses; 36 outside colour spaces 0 and 2; 29 for an image not
  // plain 16-bit signed or a map whose channels are not 16-bit signed values
  // and 8-bit signed grades; 150 for an image under 8 x 8; 23 without map or
  // threshold link; attribute statuses for 0x8025; 69 for a residual
  // fraction of 1 or more (or not a number).
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  // Forgets that the map was loaded; the shift read survives.
  void Reset() override;

  std::int16_t Shift() const noexcept { return shift_; }

 protected:
  void Dispose() override { DisposeAfterReset(); }

 private:
  void ReadShift();
  void Correct(const TNRegion& region, const std::int16_t* const* values, const std::int8_t* const* grades,
               std::int32_t mapRow0, std::int32_t mapRows, std::int32_t mapCol0, std::int32_t mapCols,
               std::int32_t blockRow0, std::int32_t blockCol0);

  std::uint8_t mapLoaded_ = 0;
  std::uint8_t mapReady_ = 0;
  std::uint32_t mapWidth_ = 0;
  std::uint32_t mapHeight_ = 0;
  float slope_ = 0;  // 1 - f
  float fraction_ = 0;
  float upper_ = 0;
  float lower_ = 0;
  std::uint8_t descriptorRead_ = 0;
  std::int16_t shift_ = 0;
  std::unique_ptr<TNBlockToneScratch> scratch_;
};

// The SIMD path uses AVX2 where the processor has it, and AVX-512 for the
// block kernels where it has that too; switched off, the next narrower form
// runs (AVX2 off: SSE2, whatever AVX-512 says). Same results every way.
void TNBlockToneAllowAvx2(bool allow) noexcept;
void TNBlockToneAllowAvx512(bool allow) noexcept;
