// Integer kernels of the lapped 8 x 8 DCT: blocks start every 4 samples, the
// forward transform is a scaled (AAN) DCT whose DC coefficient is the block
// sum, and the reduced inverse gives only what the reconstruction uses: the
// central 4 x 4 samples and the values at the corners of that tile, which
// de-blocking makes neighbouring tiles agree on.
//
// Arithmetic is integer with flooring shifts; products and intermediates are
// 64-bit, so 16-bit unsigned or 32-bit samples and sharpened coefficients do
// not overflow. Results are stored as 32-bit values.
#pragma once

#include <cstdint>

// Per-frequency factors that the reduced inverse expects on top of the
// forward scaling: coefficient (v, u) is multiplied by t[v] x t[u].
extern const double kTNIdctFactors[8];

// The vertical transforms of the most recent block's 8 columns, entry
// [k][v]; carries 4 of them into the next block of the same block row.
struct TNFdctScratch {
  std::int64_t column[8][8];
  std::int32_t narrow[8][8];  // of TNFdct8x8Narrow
};

// Forward transform of input rows inRow..inRow+7, columns inCol..inCol+7
// into output rows outRow.., columns outCol..; row v holds vertical frequency
// v, column u horizontal frequency u. reuse 4 takes columns 0..3 from the
// previous call's columns 4..7 (the block 4 columns to the left, same rows);
// reuse 0 computes all 8.
void TNFdct8x8(const std::int32_t* const* in, std::int32_t* const* out, std::uint32_t inRow, std::uint32_t inCol,
               std::uint32_t outRow, std::uint32_t outCol, std::uint32_t reuse, TNFdctScratch& scratch);

// The same in 32-bit arithmetic, for samples within +-kTNFdctNarrowLimit
// (12-bit data), where no intermediate can leave 32 bits; bit-equal to
// TNFdct8x8 there. A block row takes one of the two throughout.
constexpr std::int32_t kTNFdctNarrowLimit = 4095;
void TNFdct8x8Narrow(const std::int32_t* const* in, std::int32_t* const* out, std::uint32_t inRow,
                     std::uint32_t inCol, std::uint32_t outRow, std::uint32_t outCol, std::uint32_t reuse,
                     TNFdctScratch& scratch);

// Central 4 x 4 samples of the block whose coefficients start at (cRow, cCol).
void TNIdct8x8Center(const std::int32_t* const* coef, std::int32_t* const* out, std::uint32_t cRow, std::uint32_t cCol,
                     std::uint32_t oRow, std::uint32_t oCol);
// Values at the corners of the central tile (half-sample positions 1.5 and
// 5.5): corner row kRow the top pair, kRow + 1 the bottom pair.
void TNIdct8x8Corners(const std::int32_t* const* coef, std::uint32_t cRow, std::uint32_t cCol,
                      std::int32_t* const* corners, std::uint32_t kRow, std::uint32_t kCol);
// Both of the above from one horizontal pass; bit-equal to them.
void TNIdct8x8CenterCorners(const std::int32_t* const* coef, std::int32_t* const* out, std::uint32_t cRow,
                            std::uint32_t cCol, std::uint32_t oRow, std::uint32_t oCol, std::int32_t* const* corners,
                            std::uint32_t kRow, std::uint32_t kCol);

// Subtracts from every 4 x 4 tile (tile row r = sample rows 4r..4r+3) the
// bilinear interpolation of its four corner corrections (corner rows 2r,
// 2r + 1, columns 2c, 2c + 1), in units of 1/8.
void TNDeblockTiles(const std::int32_t* const* corners, std::int32_t* const* samples, std::uint32_t cornerColumns,
                    std::uint32_t cornerRows);
