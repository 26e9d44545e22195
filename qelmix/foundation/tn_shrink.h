// Per-block loops of the noise reduction's weighting: every coefficient of an
// 8x8 DCT block shrinks toward zero by a gain looked up from its size relative
// to the block's noise level and its frequency weight; and the per-block DC set.
#pragma once

#include <cstddef>
#include <cstdint>

// Planes are arrays of row pointers; width and height count coefficients and
// only whole 8x8 blocks are processed. Input and output rows may be the same.
struct TNShrinkTables {
  const float* const* weights = nullptr;  // 8 rows of 8: weight (u, v)
  const float* levels = nullptr;           // noise level by map index
  std::size_t levelCount = 0;
  std::uint32_t shift = 0;                 // map value (as 32 bits) >> shift = index
  const float* gains = nullptr;            // gain by rounded |x * level * weight|
  std::size_t gainCount = 0;
};

// For each coefficient x: k = nearest(|x * level * weight(u, v)|); the output
// is nearest(x * gain(k)) when k < gain count, else x unchanged.
void ShrinkBlocksTable(const std::int32_t* const* in, const std::int16_t* const* noiseMap,
                       std::int32_t* const* out, const TNShrinkTables& tables, std::size_t width,
                       std::size_t height);
// The same with the shrunk value (or x) multiplied by scale[u * 8 + v] before
// rounding.
void ShrinkBlocksTableScaled(const std::int32_t* const* in, const std::int16_t* const* noiseMap,
                             std::int32_t* const* out, const TNShrinkTables& tables,
                             std::size_t width, std::size_t height, const float* scale);
// The first coefficient of every block := factor x the block's value,
// truncated toward zero; the others are not touched.
void SetBlockDc(std::int32_t* const* out, const std::int32_t* const* blockValues, std::size_t width,
                std::size_t height, float factor);
