// Statuses of the image-quality calculators (DCT weighting, SHM).
#pragma once

#include <cstdint>

enum : std::uint16_t {
  TN_SHM_NO_STAGE = 96,           // neither sharpness matching nor noise reduction
  TN_SHM_NO_PITCH = 103,          // destination without KES4
  TN_SHM_PITCH_TYPE = 104,        // KES4 of another type
  TN_SHM_NO_CURVE = 105,          // KES1 or KES3 absent
  TN_SHM_CURVE_TYPE = 106,        // of another type
  TN_SHM_CURVE_COUNT = 107,       // not exactly one curve
  TN_SHM_CURVE_KIND = 108,        // the curve is not of kind 1
  TN_SHM_CURVE_SHORT = 109,       // fewer than 2 entries
  TN_SHM_SOURCE_COUNTS = 110,     // source KES1 and KES3 counts differ
  TN_SHM_DEST_COUNTS = 112,       // destination counts differ from the source's
  TN_SHM_NO_SOURCE = 113,
  TN_SHM_NO_DESTINATION = 114,
  TN_SHM_NO_DCT = 115,
  TN_SHM_DCT_RECORD = 116,
  TN_SHM_NO_NODE = 117,
  TN_SHM_NO_RESIZE = 118,
  TN_SHM_RESIZE_RECORD = 119,
  TN_SHM_FIT = 184,               // the kernel fit did not converge
  TN_SHM_MODEL_RANGE = 185,       // gain or width out of range
  TN_SHM_COMPUTE = 186,           // the MTF calculator answered false
  TN_KES2_MISSING = 193,          // no usable DCT weighting grid
};
