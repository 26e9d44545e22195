// Image file format codes (attribute 0x801E), shared by the image files and
// the instruction records that name them.
#pragma once

#include <cstdint>

enum : std::int32_t {
  TN_FORMAT_TIFF = 0,
  TN_FORMAT_BMP = 2,
  TN_FORMAT_NONE = 14,
  TN_FORMAT_JPEG = 15,
  TN_FORMAT_FPX = 16,
};
