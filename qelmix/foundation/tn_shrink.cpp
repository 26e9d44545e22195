/*
 * Shrinks the coefficients of 8x8 DCT blocks toward zero and sets block DC values. Shrink is built
 * twice, once plain and once with a per-position scale. It walks every whole block, takes the
 * block's noise level from the noise map through BlockLevel, then turns each coefficient into a
 * gain index k. Coefficients whose k falls inside the gain table are multiplied by that gain. Rows
 * and columns past the last whole block are never written. SetBlockDc writes only the first
 * coefficient of each block.
 */
#include "foundation/tn_shrink.h"

#include <cmath>

namespace {

// Side of a block; the noise map and the block-value plane hold one entry per block, indexed
// [by][bx].
constexpr std::size_t kBlock = 8;

// Nearest integer (current rounding mode, which the library keeps at nearest,
// ties to even) held inside the 32-bit range; NaN gives 0.
inline std::int32_t RoundToInt32(float v) {
  if (!(v == v)) return 0;
  // 2147483648.0f is 2^31 exactly, so anything at or above it is outside int32 and clamps; below
  // it the conversion cannot overflow.
  if (v >= 2147483648.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<std::int32_t>(std::lrint(v));
}

// Same clamping as RoundToInt32, but the cast drops the fraction toward zero: -2.7f gives -2.
inline std::int32_t TruncateToInt32(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

float BlockLevel(const TNShrinkTables& t, std::int16_t mapValue) {
  // With no level table the level is 0, so every k is 0 and, when gains exist, every coefficient
  // takes gains[0].
  if (t.levelCount == 0 || !t.levels) return 0.0f;
  // Sign-extended, then shifted as an unsigned value: -1 lands past any table.
  const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(mapValue));
  // A shift of 32 or more would be undefined for a 32-bit value, so it sends every map value to
  // index 0. Map value 5 with shift 1 gives index 2; -1 becomes 0xFFFFFFFF, and shifted by 1 that
  // is 0x7FFFFFFF.
  const std::uint32_t index = t.shift >= 32 ? 0 : bits >> t.shift;
  // Indices past the table use the last level.
  return index < t.levelCount ? t.levels[index] : t.levels[t.levelCount - 1];
}

template <bool kScaled>
void Shrink(const std::int32_t* const* in, const std::int16_t* const* noiseMap,
            std::int32_t* const* out, const TNShrinkTables& t, std::size_t width,
            std::size_t height, const float* scale) {
  const float gainCount = static_cast<float>(t.gainCount);
  const std::size_t blocksX = width / kBlock;
  const std::size_t blocksY = height / kBlock;
  for (std::size_t by = 0; by < blocksY; ++by) {
    for (std::size_t bx = 0; bx < blocksX; ++bx) {
      const float level = BlockLevel(t, noiseMap[by][bx]);
      for (std::size_t u = 0; u < kBlock; ++u) {
        // Row u of the block is image row by*8+u; weight row u pairs with it.
        const std::int32_t* src = in[by * kBlock + u] + bx * kBlock;
        std::int32_t* dst = out[by * kBlock + u] + bx * kBlock;
        const float* weight = t.weights[u];
        for (std::size_t v = 0; v < kBlock; ++v) {
          const std::int32_t x = src[v];
          const float fx = static_cast<float>(x);
          // Compared as a float, so a huge product cannot overflow an index.
          const float k = std::nearbyint(std::fabs(fx * level * weight[v]));
          // For x = 40, level 0.05 and weight 0.5, k = 1, and with 4 gains the output is
          // nearest(40 * gains[1]). For x = 400, k = 10 is not below 4, so x passes through.
          const bool shrink = k < gainCount;
          if constexpr (kScaled) {
            const float y = shrink ? fx * t.gains[static_cast<std::size_t>(k)] : fx;
            // scale holds 64 entries, row-major by (u, v); it applies after the gain, with one
            // rounding.
            dst[v] = RoundToInt32(y * scale[u * kBlock + v]);
          } else {
            // An unshrunk coefficient is copied as the integer itself, so values too large for
            // float's 24-bit mantissa stay exact.
            dst[v] = shrink ? RoundToInt32(fx * t.gains[static_cast<std::size_t>(k)]) : x;
          }
        }
      }
    }
  }
}

}  // namespace

void ShrinkBlocksTable(const std::int32_t* const* in, const std::int16_t* const* noiseMap,
                       std::int32_t* const* out, const TNShrinkTables& tables, std::size_t width,
                       std::size_t height) {
  Shrink<false>(in, noiseMap, out, tables, width, height, nullptr);
}

void ShrinkBlocksTableScaled(const std::int32_t* const* in, const std::int16_t* const* noiseMap,
                             std::int32_t* const* out, const TNShrinkTables& tables,
                             std::size_t width, std::size_t height, const float* scale) {
  Shrink<true>(in, noiseMap, out, tables, width, height, scale);
}

void SetBlockDc(std::int32_t* const* out, const std::int32_t* const* blockValues, std::size_t width,
                std::size_t height, float factor) {
  // Block (by, bx) has its DC at row by*8, column bx*8. Factor 0.5 with value 7 gives 3.5,
  // truncated to 3.
  for (std::size_t by = 0; by < height / kBlock; ++by)
    for (std::size_t bx = 0; bx < width / kBlock; ++bx)
      out[by * kBlock][bx * kBlock] =
          TruncateToInt32(factor * static_cast<float>(blockValues[by][bx]));
}
