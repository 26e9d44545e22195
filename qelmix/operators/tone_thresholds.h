// The levels of the local tone correction, attribute 0x8025 (12 bytes):
// dark regions lie below lowerLevel, bright ones above upperLevel, and the
// residual fraction sets the width of the soft transition.
#pragma once

#include <cstddef>
#include <cstdint>

struct TNToneThresholds {
  float upperLevel;
  float lowerLevel;
  float residualFraction;
};

static_assert(sizeof(TNToneThresholds) == 12, "tone thresholds are 12 bytes");
static_assert(offsetof(TNToneThresholds, lowerLevel) == 4, "");
static_assert(offsetof(TNToneThresholds, residualFraction) == 8, "");

constexpr std::uint32_t kTNToneThresholdsLength = sizeof(TNToneThresholds);

// Status of the tone operators for thresholds or a shift they cannot use.
constexpr std::int32_t kTNToneUnusable = 69;

// Values the tone operators store in 16 bits saturate (NaN to the minimum)
// rather than wrap.
inline std::int16_t TNSaturate16(double v) {
  if (!(v > -32768.0)) return -32768;
  if (v > 32767.0) return 32767;
  return static_cast<std::int16_t>(v);
}
