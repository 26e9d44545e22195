// The automatic exposure and colour balance: measures a three-channel,
// 16-bit printer-density image (colour space 2) and writes the result as a
// shift descriptor (attribute 0x8022) on its only output, an owner-computed
// link. It changes no pixel; the first consumer that updates the link runs
// the measurement (two passes over the image, tile by tile).
//
// Inputs: 0 the image; 1 a link carrying TNBalanceParams (0x8021), usually
// the balance table reader's output. Output 0: the link.
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"
#include "foundation/tn_pool.h"
#include "operators/balance_params.h"
#include "operators/shift_descriptor.h"
#include "operators/tone_thresholds.h"

// The library's balance constants: densities of the ends of the printable
// range and the slope that maps them onto the balance's window.
constexpr float kTNBalanceLowDensity = 0.0f;
constexpr float kTNBalanceHighDensity = 2.3f;
constexpr float kTNBalanceSlope = 1.35f;

// Code value of a density: 3000 - 300 x d / log10(2), not clamped.
float DensityToCodeValue(float density);

// Fills the record from activityThreshold to tableFileName and the tone
// thresholds; colourSelect, colourChoice, fixedShift and useFixedShift are
// the caller's.
void TNBalanceDefaults(TNBalanceParams* params, TNToneThresholds* thresholds, std::uint16_t strength,
                       float upperAdjustment, float lowerAdjustment);

class TNBalanceOperator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_BALANCE_OPERATOR;
  static constexpr std::uint32_t kBins = 4096;

  TNBalanceOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNBalanceOperator() override;

  std::uint16_t ClassId() const override { return kClassId; }
  // An unconnected operator with the same parameters (sharing the table)
  // and result.
  TNObject* Clone() const override;

  // 23 without image or parameter link, 34 unless 3 channels, 36 unless
  // colour space 2, 29 for an unusable channel-0 descriptor, 69/70/71 for
  // parameters out of range, attribute statuses for unreadable records.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  // Brings the output link up to date.
  void Evaluate() override;
  void UpdateLink(std::uint16_t linkIndex) override;
  bool CanUpdateLink(std::uint16_t linkIndex) override;
  // Drops the links, the table and the bins.
  void Reset() override;

  const TNBalanceParams& Params() const noexcept { return params_; }
  const TNShiftDescriptor& Descriptor() const noexcept { return descriptor_; }
  TNLink* OutputLink() const noexcept { return outputLink_; }

 protected:
  void Dispose() override;

 private:
  struct Tiles {
    std::uint32_t width = 0;   // tile width
    std::uint32_t height = 0;  // tile height
  };
  Tiles Geometry(std::uint32_t regionWidth, std::uint32_t regionHeight) const;
  bool MeasureNeeded() const noexcept { return params_.strength != 0 || params_.colourSelect != 0; }
  // Runs fn(x, y, w, h) with the three channels locked on each tile.
  template <class Fn>
  void ForEachTile(bool reportRows, Fn&& fn);
  void BrightestPass(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
  void HistogramPass(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
  float TableWeight(std::uint32_t gx, std::uint32_t gy) const noexcept;
  void Estimate();
  void SelectColour();
  void DropTable() noexcept;
  void StoreAndFix();

  TNLink* outputLink_ = nullptr;
  TNBalanceParams params_{};
  std::uint32_t tableWidth_ = 0;
  std::uint32_t tableHeight_ = 0;
  const float* tableData_ = nullptr;
  TNShiftDescriptor descriptor_{};
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint16_t bytesPerSample_ = 0;
  std::uint32_t bandSamples_ = 0;
  float* histogram_ = nullptr;
  std::uint32_t histogramSize_ = kBins;
  std::uint8_t populated_ = 0;
  std::int16_t brightest_ = 0;
  std::int16_t brightestColour_[2] = {};
  // Exact sums of channels 1 and 2 over the average, highlight and
  // near-neutral populations.
  std::int64_t colourSums_[3][2] = {};
  std::uint64_t colourCounts_[3] = {};
  float blockMax_ = 0;
  float blockMin_ = 4095;
  // Current tile's rows of the three channels.
  TNRow* rows_[3] = {};
};
