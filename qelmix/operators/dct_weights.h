// The weight tables of one noise-reduction weight set: per channel an 8x8
// frequency weight matrix, a 256-entry noise-level curve, a strength and a
// gain order; and the library-wide gain curves (one per order) that the
// shrink looks its gains up in. Filled by the DCT calculator, finalised once
// and applied by the NOISE operator.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/tn_link.h"

class TNRegion;
class TNRowWindow;
class TNShmMatrix;

// Gain curves by order 1..6: entry i = g^t, g = u^2 / (u^2 + 1), u = i x step.
// Built on first demand; freed when the last TNDctWeights goes.
class TNDctGainCurves {
 public:
  static constexpr int kOrders = 7;
  static const float kStep[kOrders];
  static const std::uint32_t kCount[kOrders];

  // Null for order 0 (no entries); 188 outside 0..6.
  static const float* Get(std::uint32_t order);
  static std::int32_t LiveWeights() noexcept { return live_; }
  static bool Built(std::uint32_t order) noexcept { return order < kOrders && !curves_[order].empty(); }

 private:
  friend class TNDctWeights;
  static void Attach() noexcept { ++live_; }
  static void Detach() noexcept;

  static std::vector<float> curves_[kOrders];
  static std::int32_t live_;
};

class TNDctWeights : public TNLink {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_DCT_WEIGHTS;
  static constexpr std::uint32_t kSide = 8;

  // One channel when the last two curve bit counts are both 0, else three;
  // 32 (detail -2) for channel-0 bits of 0, exactly one of the others 0, or
  // curves of more than 16 bits.
  TNDctWeights(std::uint16_t levelBits, std::uint16_t bits0, std::uint16_t bits1, std::uint16_t bits2);
  ~TNDctWeights() override;
  TNDctWeights(const TNDctWeights& other);
  TNDctWeights& operator=(const TNDctWeights&) = delete;

  TNObject* Clone() const override { return new TNDctWeights(*this); }
  std::uint16_t ClassId() const override { return kClassId; }

  // matrix[r][c] = max(values[8r + c], 1) x scale / 2^32. 193 for a zero
  // scale, 32 for a channel not in use.
  void SetMatrix(std::uint32_t channel, std::uint32_t scale, const std::uint16_t values[64]);
  // Piecewise linear over the curve from `count` (level, value) pairs, values
  // times scale / 2^32; the curve starts at index 0 and keeps the last value
  // past the last break point; points on one index: the later one wins. 193
  // for no points, a zero scale or value, or a level past the curve.
  void SetCurve(std::uint32_t channel, std::uint32_t scale, const std::uint16_t* pairs, std::uint32_t count);
  void SetStrength(std::uint32_t channel, float strength, std::uint16_t order);
  // Once: curves become 1 / (noise x sqrt(strength)), matrices lose the AAN
  // factors when the coefficients carry them, and become 1 / (step x weight).
  void Finalise(bool coefficientsScaled);
  // Shrinks one channel's coefficients over a block region (whole blocks)
  // into the output window; with a DC window the blocks' DC coefficients
  // become dcScale x its values. The level region has one value per block.
  void Apply(TNRowWindow* coefficients, TNRowWindow* dcSource, TNRowWindow* levels, TNRowWindow* output,
             const TNRegion& blocks, const TNRegion& levelRegion, const TNShmMatrix* shm, std::uint32_t channel,
             float dcScale) const;

  std::uint32_t Channels() const noexcept { return channels_; }
  bool Finalised() const noexcept { return finalised_ != 0; }
  float Strength(std::uint32_t c) const noexcept { return strength_[c]; }
  std::uint16_t Order(std::uint32_t c) const noexcept { return order_[c]; }
  std::uint32_t CurveSize(std::uint32_t c) const noexcept { return curveSize_[c]; }
  const float* Curve(std::uint32_t c) const noexcept { return curve_[c].empty() ? nullptr : curve_[c].data(); }
  // Row-major 8x8, null for a channel not in use.
  const float* Matrix(std::uint32_t c) const noexcept { return c < channels_ ? matrix_[c] : nullptr; }

  // 1 / (8 a(r) a(c)), a(0) = 1, a(k) = sqrt(2) cos(k pi / 16).
  static float AanFactor(std::uint32_t r, std::uint32_t c) noexcept;

 private:
  void CheckChannel(std::uint32_t channel) const;

  float strength_[3] = {0, 0, 0};
  std::uint16_t order_[3] = {0, 0, 0};
  std::uint16_t levelBits_;
  std::uint8_t channels_;
  std::uint8_t finalised_ = 0;
  std::uint32_t curveSize_[3] = {0, 0, 0};
  std::uint16_t curveBits_[3] = {0, 0, 0};
  std::vector<float> curve_[3];
  float matrix_[3][64] = {};
};
