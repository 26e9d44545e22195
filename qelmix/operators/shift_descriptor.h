// The result of the automatic exposure and colour balance, carried as
// attribute 0x8022 (80 bytes) on the balance operator's output link to the
// operators that apply it. Level values are density code values of channel 0
// (300 per exposure step); colour values are code values of channels 1 and 2.
//
// API: TNReadShift(link, &d) -> attribute status (25 absent, 27 other
// length); TNStoreShift(link, d) -> status (replaceable); TNShiftMagnitudeOk.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "foundation/tn_attributes.h"
#include "foundation/tn_link.h"

struct TNShiftDescriptor {
  float exposureShift;         // channel-0 shift; positive brightens
  float midRangeEstimate;      // 0 when that estimate did not run
  float meanEstimate;
  float balancePointEstimate;
  float blockMax;              // highest block maximum of channel 0
  float blockMin;              // lowest block minimum of channel 0
  float rangeHigh;             // histogram bins bounding the estimates
  float rangeLow;
  float averageShift[2];       // candidate colour corrections (channels 1, 2)
  float highlightShift[2];
  float brightestShift[2];
  float neutralShift[2];
  std::uint8_t colourShiftOn;  // colourShift holds the selected pair
  std::uint8_t reserved1[3];
  float colourShift[2];
  std::uint8_t exposureApplied;  // set by a consumer that applied the shift
  std::uint8_t colourApplied;
  std::uint8_t reserved2[2];
};

static_assert(sizeof(TNShiftDescriptor) == 80, "shift descriptor is 80 bytes");
static_assert(offsetof(TNShiftDescriptor, blockMax) == 16, "");
static_assert(offsetof(TNShiftDescriptor, rangeLow) == 28, "");
static_assert(offsetof(TNShiftDescriptor, averageShift) == 32, "");
static_assert(offsetof(TNShiftDescriptor, highlightShift) == 40, "");
static_assert(offsetof(TNShiftDescriptor, brightestShift) == 48, "");
static_assert(offsetof(TNShiftDescriptor, neutralShift) == 56, "");
static_assert(offsetof(TNShiftDescriptor, colourShiftOn) == 64, "");
static_assert(offsetof(TNShiftDescriptor, colourShift) == 68, "");
static_assert(offsetof(TNShiftDescriptor, exposureApplied) == 76, "");
static_assert(offsetof(TNShiftDescriptor, colourApplied) == 77, "");

constexpr std::uint32_t kTNShiftDescriptorLength = sizeof(TNShiftDescriptor);

inline std::int32_t TNReadShift(const TNLink* link, TNShiftDescriptor* out) {
  return link->GetAttribute(TN_TAG_SHIFT_DESCRIPTOR, kTNShiftDescriptorLength, out);
}

inline std::int32_t TNStoreShift(TNLink* link, const TNShiftDescriptor& descriptor) {
  return link->SetAttribute(TN_TAG_SHIFT_DESCRIPTOR, kTNShiftDescriptorLength, &descriptor, true);
}

// Consumers ignore shifts below one code value; the plain magnitude is
// compared, not a rounded one.
inline bool TNShiftMagnitudeOk(float value) { return std::fabs(value) >= 1.0f; }
