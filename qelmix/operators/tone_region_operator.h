// Finds the regions of channel 0 darker than a lower level or brighter than
// an upper level and writes, for every pixel, a correction value (channel 0,
// 16-bit signed: positive in dark regions, negative in bright ones) and a
// grade (channel 1, 8-bit signed: 1 to 5 dark, -1 to -5 bright) that tells
// how deep inside its region the pixel lies. The exposure shift of the
// balance moves both levels. Every processing call computes the whole map.
//
// Inputs: 0 the image (16-bit signed channel 0); 1 the link carrying the
// shift descriptor; 2 optional, a link carrying the tone thresholds
// (0x8025), else the defaults of colour spaces 2 and 0.
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"
#include "operators/tone_thresholds.h"

// Levels used without thresholds: density images and 8-bit-range images.
constexpr TNToneThresholds kTNToneDefaultsDensity{2774.0f, 1285.0f, 0.3f};
constexpr TNToneThresholds kTNToneDefaultsSpace0{135.0f, 55.0f, 0.3f};

class TNToneRegionOperator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_TONE_REGION_OPERATOR;

  TNToneRegionOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  std::uint16_t ClassId() const override { return kClassId; }
  TNObject* Clone() const override;

  // Binding statuses; 23/24 for the shift link; 29 for channel 0 not 16-bit
  // signed; the attribute statuses of the descriptor and the colour space;
  // 36 for a colour space other than 0 and 2 without thresholds.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  // Throws 31 unconnected, 69 without a readable shift descriptor, 188 when
  // a labelling pass runs out of labels.
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  void Reset() override { connected = 0; }

  const TNToneThresholds& Levels() const noexcept { return levels_; }

  // The map of a W x H image of 16-bit samples (rows of W) with the given
  // levels and residual fraction: corrections and grades, rows of W. Throws
  // 188 when a labelling pass runs out of labels.
  static void ComputeMap(const std::int16_t* const* samples, std::uint32_t width, std::uint32_t height, float lower,
                         float upper, float fraction, std::int16_t* const* corrections, std::int8_t* const* grades);

 protected:
  void Dispose() override { DisposeAfterReset(); }

 private:
  TNToneThresholds levels_{};
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};
