/*
 * Keeps the process-wide colour cache exponent, mode and key mask and the table precision in
 * file-local globals with plain store and load functions; only the size setter works its value
 * out, and the others store what they are given.
 */
#include "colour/tn_colour_settings.h"

namespace {

std::int32_t gCacheExponent = 18;
std::int32_t gCacheMode = 0;
std::uint32_t gCacheMask = 0xFFFF;
std::int32_t gLutPrecision = 15;

}  // namespace

void TNSetColorCacheSize(std::int64_t bytes) {
  // Counts down from 25 while 2^n exceeds bytes and stops at 13: 100000 bytes stops at 16, because
  // 2^17 = 131072 is too large and 2^16 = 65536 fits.
  std::int32_t n = kTNColorCacheMaxExponent;
  while (n > kTNColorCacheMinExponent && (std::int64_t{1} << n) > bytes) --n;
  gCacheExponent = n;
}
std::int32_t TNGetColorCacheSizeExponent() { return gCacheExponent; }

void TNSetColorCacheMode(std::int32_t mode) { gCacheMode = mode; }
std::int32_t TNGetColorCacheMode() { return gCacheMode; }

void TNSetColorCacheMask(std::uint32_t mask) { gCacheMask = mask; }
std::uint32_t TNGetColorCacheMask() { return gCacheMask; }

void TNSetLutPrecision(std::int32_t bits) { gLutPrecision = bits; }
std::int32_t TNGetLutPrecision() { return gLutPrecision; }
