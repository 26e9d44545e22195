// Unsharp masking of 8-bit RGB by a luminance detail: a radially symmetric
// kernel of 3, 5, 7 or 9 taps (a narrow Gaussian less a weighted raised
// cosine) in 16-bit fixed point, a soft-threshold table for the detail, and
// the row filter. The detail is one value per pixel added to R, G and B alike.
#pragma once

#include <cstdint>

// Entries of the detail table: details -255..255 at index d + 255.
constexpr int kTNUnsharpTableSize = 511;
constexpr int kTNUnsharpMaxTaps = 9;

enum : std::int32_t {
  TN_UNSHARP_KERNEL_SIZE = 230,  // a kernel trimmed to one tap (or none)
  TN_UNSHARP_NO_TABLE = 231,
  TN_UNSHARP_NO_COEFFICIENTS = 232,
};

struct TNUnsharpKernel {
  std::uint8_t size = 9;   // N, taps per side
  std::uint8_t count = 0;  // distinct coefficients, (h + 1)(h + 2) / 2
  std::uint16_t unit = 1;  // the fixed-point 1.0
  std::uint8_t shift = 0;  // log2 of unit
  float k1 = 0.0f, k2 = 0.0f;
  // Cells (y, x) of the top-left quadrant with y <= x <= h, row by row; the
  // last one is the centre, corrected so the whole kernel sums to unit.
  std::int16_t coefficients[15] = {};
  // The N x N float kernel before quantising (row-major).
  float cells[kTNUnsharpMaxTaps * kTNUnsharpMaxTaps] = {};

  std::uint32_t Half() const noexcept { return (size - 1u) / 2u; }
};

// Designs the kernel for an amount and a radius. 0, or 230 when trimming
// leaves a size other than 3, 5, 7, 9. Amount and radius must be finite and
// not negative.
std::int32_t TNDesignUnsharpKernel(float amount, float radius, TNUnsharpKernel* kernel) noexcept;

// The soft-threshold table (x 64) of a threshold in 0..255.
void TNFillUnsharpTable(float threshold, std::int16_t* table) noexcept;

// Weights by distance from the centre: weights[a * (h + 1) + b] for row and
// column offsets of magnitude a and b, the centre's less unit (the kernel's
// output minus the centre luminance).
void TNUnsharpWeights(const TNUnsharpKernel& kernel, std::int16_t* weights) noexcept;

inline std::int16_t TNUnsharpLuminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
  return static_cast<std::int16_t>((5033u * r + 9882u * g + 1919u * b) >> 11);
}

// Luminance of one row into lum[h .. h + width - 1], the h columns each side
// reflected about the edge samples (the edge itself not repeated).
void TNUnsharpLuminanceRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint32_t width,
                           std::uint32_t h, std::int16_t* lum) noexcept;

// Details of one output row from the N padded luminance rows around it
// (rows[0] is the top): (sum of weight x luminance) >> (shift + 3), wrapped
// to 16 bits. `scratch` holds (h + 1) * (width + N - 1) samples.
void TNUnsharpDetailRow(const std::int16_t* const* rows, std::uint32_t width, std::uint32_t size,
                        const std::int16_t* weights, std::uint32_t shift, std::int16_t* scratch,
                        std::int16_t* detail) noexcept;

// Adds each pixel's step (steps[d + 255], the table over 64, d clamped to
// -255..255) to its three samples, held so that none leaves 0..255.
void TNUnsharpApplyRow(const std::uint8_t* const in[3], const std::int16_t* detail, const std::int16_t* steps,
                       std::uint32_t width, std::uint8_t* const out[3]) noexcept;
