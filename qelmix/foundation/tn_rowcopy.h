// Row kernels that move samples between band rows and a caller's memory
// described by a TNChannelLayout, and the interleaved 8-bit three-channel
// split and join of the strip copies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelmix.h"

// Whether a layout can be copied for samples of this size: a pixel step of
// one sample moves whole rows; other steps work for 1, 2 and 4-byte samples.
bool TNRowCopySupported(std::uint32_t bytesPerSample, const TNChannelLayout& layout) noexcept;

// Caller rows start at layout.data and advance by rowStride / 8 bytes.
void TNCopyRowsIn(std::uint8_t* const* rows, std::size_t rowCount, std::size_t count,
                  std::uint32_t bytesPerSample, const TNChannelLayout& layout) noexcept;
void TNCopyRowsOut(std::uint8_t* const* rows, std::size_t rowCount, std::size_t count,
                   std::uint32_t bytesPerSample, const TNChannelLayout& layout) noexcept;

// Pixel triples at `src` (rows rowStep bytes apart) to three planes' rows:
// byte 0 of each triple to dst0, 1 to dst1, 2 to dst2.
void TNSplitInterleaved8(const std::uint8_t* src, std::ptrdiff_t rowStep, std::uint8_t* const* dst0,
                         std::uint8_t* const* dst1, std::uint8_t* const* dst2, std::size_t rowCount,
                         std::size_t count) noexcept;
// The reverse.
void TNJoinInterleaved8(std::uint8_t* dst, std::ptrdiff_t rowStep, std::uint8_t* const* src0,
                        std::uint8_t* const* src1, std::uint8_t* const* src2, std::size_t rowCount,
                        std::size_t count) noexcept;
