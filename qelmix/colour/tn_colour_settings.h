// Process-wide settings of colour conversion: the colour cache's size, mode
// and key mask, and the look-up-table precision. The
// exported setters validate; these store. The colour transforms read them.
#pragma once

#include <cstdint>

// Cache size: the table has 2^exponent bytes, exponent 13..25 (initially 18).
constexpr std::int32_t kTNColorCacheMinExponent = 13;
constexpr std::int32_t kTNColorCacheMaxExponent = 25;
// The largest exponent whose power of two does not exceed `bytes`, kept
// within 13..25 (zero or negative sizes give 13).
void TNSetColorCacheSize(std::int64_t bytes);
std::int32_t TNGetColorCacheSizeExponent();

// Mode: 0 automatic, 1 whenever the sequence qualifies, 2 never (initially 0).
void TNSetColorCacheMode(std::int32_t mode);
std::int32_t TNGetColorCacheMode();

// Key mask: 0xFFFF, 0xFEFE or 0xFCFC (initially 0xFFFF).
void TNSetColorCacheMask(std::uint32_t mask);
std::uint32_t TNGetColorCacheMask();

// Look-up-table precision in bits: 14, 15 or 16 (initially 15). The
// keep-precision switch lives with the colour options.
void TNSetLutPrecision(std::int32_t bits);
std::int32_t TNGetLutPrecision();
