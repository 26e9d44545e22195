/*
 * Holds and prepares the tables of a noise-reduction weight set and runs the shrink with them. The
 * constructor sizes one or three channels' level curves and registers with the shared gain curves.
 * SetMatrix, SetCurve and SetStrength fill a channel, and Finalise turns curves and matrices once
 * into the reciprocals that Apply passes on. Apply locks the coefficient, level and output
 * windows, hands the tables to the block shrink and, given a DC window, overwrites each block's
 * DC. The gain curves are built per order on demand and kept while any weight set lives, counted
 * by Attach and Detach.
 */
#include "operators/dct_weights.h"

#include <cmath>
#include <cstring>

#include "foundation/tn_object.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_shrink.h"
#include "foundation/tn_status.h"
#include "operators/quality_status.h"
#include "operators/shm_matrix.h"

// Per-order step of u and entry count of each gain curve; order 0 has neither, so Get returns null
// for it and Apply passes a gain count of 0.
const float TNDctGainCurves::kStep[kOrders] = {0.0f, 0.006f, 0.0075f, 0.009f, 0.01f, 0.011f, 0.012f};
const std::uint32_t TNDctGainCurves::kCount[kOrders] = {0, 2670, 3020, 3081, 3202, 3254, 3267};
std::vector<float> TNDctGainCurves::curves_[kOrders];
// Number of weight sets alive, counting both constructed and copied ones not yet destroyed.
std::int32_t TNDctGainCurves::live_ = 0;

const float* TNDctGainCurves::Get(std::uint32_t order) {
  if (order >= kOrders) TNThrowStatus(TN_VALUE_RANGE, TN_DETAIL_NONE, nullptr);
  if (order == 0) return nullptr;
  std::vector<float>& curve = curves_[order];
  // Built on the first request for an order and then reused; e.g. order 2, i = 100: u = 0.75, g =
  // 0.5625 / 1.5625 = 0.36, entry 0.36^2 = 0.1296.
  if (curve.empty()) {
    curve.resize(kCount[order]);
    for (std::uint32_t i = 0; i < kCount[order]; ++i) {
      const float u = static_cast<float>(i) * kStep[order];
      const float g = u * u / (u * u + 1.0f);
      float p = g;
      // Raises g to the power order by repeated multiplication.
      for (std::uint32_t k = 1; k < order; ++k) p *= g;
      curve[i] = p;
    }
  }
  return curve.data();
}

void TNDctGainCurves::Detach() noexcept {
  // Only the last weight set frees the curves; swapping with an empty vector gives the memory
  // back, which clear would not, and Get rebuilds a curve if it is asked for again.
  if (--live_ != 0) return;
  for (auto& curve : curves_) std::vector<float>().swap(curve);
}

namespace {

constexpr float kTwoTo32 = 4294967296.0f;
constexpr std::uint16_t kCurveLevels = 4095;  // the level map is 12 bits

[[noreturn]] void Refuse(std::uint32_t code) { TNThrowStatus(code, TN_DETAIL_NONE, nullptr); }

// a(4) = sqrt(2) cos(pi/4) = 1, so AanFactor(0, 0) and AanFactor(4, 4) are both 1/8.
float Aan(std::uint32_t k) {
  return k == 0 ? 1.0f : static_cast<float>(std::sqrt(2.0) * std::cos(k * 3.14159265358979323846 / 16.0));
}

}  // namespace

float TNDctWeights::AanFactor(std::uint32_t r, std::uint32_t c) noexcept {
  return 1.0f / (8.0f * Aan(r) * Aan(c));
}

TNDctWeights::TNDctWeights(std::uint16_t levelBits, std::uint16_t bits0, std::uint16_t bits1, std::uint16_t bits2)
    : TNLink(TN_LINK_FIXED), levelBits_(levelBits), channels_(bits1 == 0 && bits2 == 0 ? 1 : 3) {
  // The checks run before Attach, so a refused construction never joins the live count; levelBits
  // >= bits0 keeps Apply's shift levelBits - curveBits non-negative for channel 0.
  if (bits0 == 0 || (bits1 == 0) != (bits2 == 0) || bits0 > 16 || bits1 > 16 || bits2 > 16 || levelBits > 16 ||
      levelBits < bits0)
    TNThrowStatus(TN_INDEX_RANGE, TN_DETAIL_NONE, nullptr);
  const std::uint16_t bits[3] = {bits0, bits1, bits2};
  // Only channels in use get a curve; the others stay empty, which Curve reports as null.
  for (std::uint32_t c = 0; c < channels_; ++c) {
    curveBits_[c] = bits[c];
    curveSize_[c] = 1u << bits[c];
    curve_[c].assign(curveSize_[c], 0.0f);
  }
  TNDctGainCurves::Attach();
}

TNDctWeights::TNDctWeights(const TNDctWeights& other)
    : TNLink(other),
      levelBits_(other.levelBits_),
      channels_(other.channels_),
      finalised_(other.finalised_) {
  std::memcpy(strength_, other.strength_, sizeof strength_);
  std::memcpy(order_, other.order_, sizeof order_);
  std::memcpy(curveSize_, other.curveSize_, sizeof curveSize_);
  std::memcpy(curveBits_, other.curveBits_, sizeof curveBits_);
  std::memcpy(matrix_, other.matrix_, sizeof matrix_);
  // Counts the copy as live, so the gain curves outlast the original while the copy exists.
  for (int c = 0; c < 3; ++c) curve_[c] = other.curve_[c];
  TNDctGainCurves::Attach();
}

TNDctWeights::~TNDctWeights() { TNDctGainCurves::Detach(); }

void TNDctWeights::CheckChannel(std::uint32_t channel) const {
  if (channel >= channels_) Refuse(TN_INDEX_RANGE);
}

void TNDctWeights::SetMatrix(std::uint32_t channel, std::uint32_t scale, const std::uint16_t values[64]) {
  CheckChannel(channel);
  if (scale == 0) Refuse(TN_KES2_MISSING);
  // A scale of 2^31 gives s = 0.5.
  const float s = static_cast<float>(scale) / kTwoTo32;
  for (std::uint32_t k = 0; k < 64; ++k) {
    // A zero weight is raised to 1 so that no entry is zero when Finalise takes its reciprocal.
    const std::uint16_t v = values[k] == 0 ? 1 : values[k];
    matrix_[channel][k] = static_cast<float>(v) * s;
  }
}

void TNDctWeights::SetCurve(std::uint32_t channel, std::uint32_t scale, const std::uint16_t* pairs,
                            std::uint32_t count) {
  CheckChannel(channel);
  if (count == 0 || pairs == nullptr || scale == 0) Refuse(TN_KES2_MISSING);
  const std::uint32_t size = curveSize_[channel];
  // Every pair is checked before anything is written, so a refused call leaves the curve as it
  // was; the first pair's level is not checked because the curve always starts at index 0.
  for (std::uint32_t k = 0; k < count; ++k) {
    if (pairs[2 * k + 1] == 0) Refuse(TN_KES2_MISSING);
    if (k > 0 && std::uint64_t{size - 1} * pairs[2 * k] / kCurveLevels >= size) Refuse(TN_KES2_MISSING);
  }
  const float s = static_cast<float>(scale) / kTwoTo32;
  float* curve = curve_[channel].data();
  std::uint32_t prevIndex = 0;
  float prevValue = s * static_cast<float>(pairs[1]);
  curve[0] = prevValue;
  for (std::uint32_t k = 1; k < count; ++k) {
    // Maps a level 0..4095 onto the curve with flooring: with 256 entries, level 2048 gives 255 x
    // 2048 / 4095 = 127.
    const auto index = static_cast<std::uint32_t>(std::uint64_t{size - 1} * pairs[2 * k] / kCurveLevels);
    const float value = s * static_cast<float>(pairs[2 * k + 1]);
    if (index == prevIndex) {
      curve[index] = value;
    } else if (index > prevIndex) {
      // Fills both ends of the segment; e.g. from (0, 1.0) to (4, 3.0) the slope is 0.5 and
      // entries 0..4 become 1, 1.5, 2, 2.5, 3. The next segment rewrites the shared end with the
      // same value.
      const float slope = (value - prevValue) / static_cast<float>(index - prevIndex);
      for (std::uint32_t i = prevIndex; i <= index; ++i)
        curve[i] = prevValue + slope * static_cast<float>(i - prevIndex);
    }
    prevIndex = index;
    prevValue = value;
  }
  // Levels past the last break point keep its value.
  for (std::uint32_t i = prevIndex + 1; i < size; ++i) curve[i] = prevValue;
}

void TNDctWeights::SetStrength(std::uint32_t channel, float strength, std::uint16_t order) {
  CheckChannel(channel);
  if (order >= TNDctGainCurves::kOrders) Refuse(TN_VALUE_RANGE);
  strength_[channel] = strength;
  order_[channel] = order;
}

void TNDctWeights::Finalise(bool coefficientsScaled) {
  // The guard stops a second call from inverting the already inverted tables again.
  if (finalised_) return;
  finalised_ = 1;
  for (std::uint32_t c = 0; c < channels_; ++c) {
    // The negated comparison sends zero, negative and NaN strengths all to 1e-20 before the square
    // root.
    if (!(strength_[c] >= 1e-20f)) strength_[c] = 1e-20f;
    const float root = std::sqrt(strength_[c]);
    for (float& e : curve_[c]) e = 1.0f / (e * root);
    float* m = matrix_[c];
    if (coefficientsScaled)
      for (std::uint32_t r = 0; r < 8; ++r)
        for (std::uint32_t k = 0; k < 8; ++k) m[8 * r + k] /= AanFactor(r, k);
    const float step = TNDctGainCurves::kStep[order_[c]];
    for (std::uint32_t k = 0; k < 64; ++k) m[k] = 1.0f / (step * m[k]);
  }
}

namespace {

// The window's plane must hold the region and samples of the given type.
void CheckWindow(const TNRowWindow* window, const TNRegion& region, std::int32_t sampleType) {
  if (window == nullptr) Refuse(TN_MISSING);
  const TNPlane* plane = window->Plane();
  if (plane == nullptr || plane->SampleType() != sampleType) Refuse(TN_PARAM_RANGE);
  // The origin tests are negated comparisons so that NaN is refused; the sums are taken in 64 bits
  // so that a large origin plus extent cannot wrap.
  if (region.intWidth < 0 || region.intHeight < 0 || !(region.origin.x >= 0) || !(region.origin.y >= 0) ||
      std::uint64_t(region.origin.x) + std::uint64_t(region.intWidth) > plane->Width() ||
      std::uint64_t(region.origin.y) + std::uint64_t(region.intHeight) > plane->Height())
    Refuse(TN_INDEX_RANGE);
}

// Gives a window's lock back however Apply leaves.
struct WindowLock {
  TNRowWindow* window = nullptr;
  TNRow* rows = nullptr;
  void Lock(TNRowWindow* w, const TNRegion& region) {
    rows = w->LockRegion(region, nullptr);
    window = w;
  }
  void Release() {
    // The window is cleared before it is released, so a release that throws is not retried by the
    // destructor, which swallows any exception.
    TNRowWindow* w = window;
    window = nullptr;
    if (w) w->Release();
  }
  ~WindowLock() {
    try {
      Release();
    } catch (...) {
    }
  }
};

}  // namespace

void TNDctWeights::Apply(TNRowWindow* coefficients, TNRowWindow* dcSource, TNRowWindow* levels, TNRowWindow* output,
                         const TNRegion& blocks, const TNRegion& levelRegion, const TNShmMatrix* shm,
                         std::uint32_t channel, float dcScale) const {
  CheckChannel(channel);
  CheckWindow(coefficients, blocks, TN_SAMPLE_INT32);
  CheckWindow(output, blocks, TN_SAMPLE_INT32);
  CheckWindow(levels, levelRegion, TN_SAMPLE_INT16);
  if (dcSource) CheckWindow(dcSource, levelRegion, TN_SAMPLE_INT32);
  // These are sample extents; the level check below floors, so w = 20 needs only 2 level columns.
  const auto w = static_cast<std::size_t>(blocks.intWidth);
  const auto h = static_cast<std::size_t>(blocks.intHeight);
  // One level value per whole block of the region.
  if (static_cast<std::size_t>(levelRegion.intWidth) < w / kSide ||
      static_cast<std::size_t>(levelRegion.intHeight) < h / kSide)
    Refuse(TN_INDEX_RANGE);

  const std::uint16_t order = order_[channel];
  const float* gains = TNDctGainCurves::Get(order);
  const float* rows[8];
  for (std::uint32_t r = 0; r < 8; ++r) rows[r] = matrix_[channel] + 8 * r;
  TNShrinkTables tables;
  tables.weights = rows;
  tables.levels = curve_[channel].data();
  tables.levelCount = curveSize_[channel];
  // Shift from the level map's bits down to the curve's index bits; e.g. 12-bit levels into an
  // 8-bit curve shift by 4.
  tables.shift = static_cast<std::uint32_t>(levelBits_ - curveBits_[channel]);
  tables.gains = gains;
  tables.gainCount = TNDctGainCurves::kCount[order];

  // On any exception the destructors release the locks. The explicit releases below free the
  // inputs before the DC pass, and the output stays locked until its DC values are written.
  WindowLock out, in, map;
  out.Lock(output, blocks);
  in.Lock(coefficients, blocks);
  map.Lock(levels, levelRegion);
  const auto src = reinterpret_cast<const std::int32_t* const*>(in.rows);
  const auto dst = reinterpret_cast<std::int32_t* const*>(out.rows);
  const auto levelRows = reinterpret_cast<const std::int16_t* const*>(map.rows);
  float scaled[64];
  if (shm) {
    const float* s = shm->Coefficients();
    // The shm coefficients are multiplied by 64 before the scaled shrink, and the DC factor below
    // scales entry 0 the same way.
    for (int k = 0; k < 64; ++k) scaled[k] = s[k] * 64.0f;
    ShrinkBlocksTableScaled(src, levelRows, dst, tables, w, h, scaled);
  } else {
    ShrinkBlocksTable(src, levelRows, dst, tables, w, h);
  }
  in.Release();
  map.Release();
  if (dcSource) {
    WindowLock dc;
    dc.Lock(dcSource, levelRegion);
    const float factor = shm ? dcScale * shm->Coefficients()[0] * 64.0f : dcScale;
    SetBlockDc(dst, reinterpret_cast<const std::int32_t* const*>(dc.rows), w, h, factor);
    dc.Release();
  }
  out.Release();
}
