// The RESIZE operator: resamples every channel of an image by two scale
// factors with a 3-tap kernel from the cosine transform (100 phases per
// pixel), rows first, then columns, band by band as the output is pulled.
// Unsigned 8-bit and signed 16-bit channels, each in floating point (modes
// 2, 5) and, when the processor class allows it, 16-bit fixed point (1, 4).
//
// API: Connect(inputs: [0] image, [1] link with the geometry record 0x8028);
// Process(region, channel); CanProcess; InputRegion. TNScaleLength sizes
// images for the layout calculator and the resize nodes too.
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"

// length x factor in single precision, truncated; negative and NaN give 0,
// products past 32 bits the largest length.
std::uint32_t TNScaleLength(std::uint32_t length, float factor);

// The kernel: 3 taps, 100 phases per source pixel, 201 phases 0..200.
constexpr int kTNResizeTaps = 3;
constexpr int kTNResizePhases = 100;
constexpr int kTNResizeWeightRows = (kTNResizeTaps - 1) * kTNResizePhases + 1;

// Raw tap weights of every phase, in single precision as the fixed-point
// and floating-point tables are derived from them.
void TNResizeRawWeights(float raw[kTNResizeWeightRows][kTNResizeTaps]);
// Fixed-point weights in 1/4096: the first two truncated, the third makes
// the sum 4096.
void TNResizeFixedWeights(std::int16_t fixed[kTNResizeWeightRows][kTNResizeTaps]);

// A new image of the input's description whose channels are width x height,
// made from an input of the size they record as their source.
TNImage* TNResizedImage(TNImage* input, std::uint32_t width, std::uint32_t height, std::uint32_t bandLimit,
                        TNTileCache* cache);

class TNResizeOperator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_RESIZE_OPERATOR;

  enum Mode : std::int32_t { kFixed8 = 1, kFloat8 = 2, kFixed16 = 4, kFloat16 = 5 };
  // Geometry record: double angle, float x and y factors, four float fills.
  static constexpr std::uint32_t kTagGeometry = 0x8028;
  static constexpr std::uint32_t kGeometryLength = 40;

  TNResizeOperator(std::int32_t unused, TNProgressSink* ownerTree);
  ~TNResizeOperator() override;

  std::uint16_t ClassId() const override { return kClassId; }
  void Reset() override;
  bool Answer() const { return true; }

  // 0, or 34 for an image without channels; every other failure is thrown
  // (33 for samples other than unsigned 8-bit or signed 16-bit, 150 for an
  // input or output under 2 pixels either way).
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  TNRegion InputRegion(const TNRegion& output, std::int32_t a, std::int32_t b) override;

  std::int32_t KernelMode() const noexcept { return mode_; }
  std::uint32_t OutputWidth() const noexcept { return outWidth_; }
  std::uint32_t OutputHeight() const noexcept { return outHeight_; }

  // Source position of an output column or row: exact at both ends, never a
  // running sum, so phases do not drift and no band changes them.
  static double SourcePosition(std::uint32_t index, std::uint32_t inSize, std::uint32_t outSize) noexcept {
    return outSize < 2 ? 0.0 : double(index) * double(inSize - 1) / double(outSize - 1);
  }
  // First tap (position rounded, minus one) and phase 50..150 of a position.
  static void TapAndPhase(double position, std::int32_t* firstTap, std::int32_t* phase) noexcept;

 private:
  void BuildOutput(TNTileCache* cache);
  void BuildTables();
  // Input rows (first, end) that output rows first..last read.
  void SourceRows(std::int32_t firstRow, std::int32_t lastRow, std::int32_t* first, std::int32_t* end) const;
  void VerticalPass(TNRow const* src, std::int32_t phase);
  void HorizontalPass(std::uint8_t* out) const;

  float xScale_ = 0;
  float yScale_ = 0;
  std::uint32_t inWidth_ = 0;
  std::uint32_t inHeight_ = 0;
  std::uint32_t outWidth_ = 0;
  std::uint32_t outHeight_ = 0;
  std::int32_t sampleType_ = 0;
  std::int32_t mode_ = 0;
  // Floating-point weights per phase, fixed-point (m, o, t) per phase.
  float* floatWeights_ = nullptr;          // kTNResizeWeightRows x 3
  std::int16_t* fixedWeights_ = nullptr;   // kTNResizeWeightRows x 3
  std::uint8_t* clamp_ = nullptr;          // 768 entries, mode 2
  void* workRow_ = nullptr;                // (taps + width + 16) entries
  std::int32_t* columnTaps_ = nullptr;     // first tap per output column
  std::int32_t* columnPhases_ = nullptr;   // phase per output column
  std::int16_t* columnWeights_ = nullptr;  // fixed point: m, o, t, 0 per output column
  std::int32_t cachedFirst_ = 1;
  std::int32_t cachedEnd_ = 0;
  bool cachedAnswer_ = false;
};
