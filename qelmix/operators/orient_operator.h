// Mirrors, turns or transposes an image by one of eight orientation codes,
// optionally cutting a rectangle out of the input first. Works on regions:
// a plane missing a band asks Process for it.
//
// Inputs: 0 the image; 1 a TNLink carrying attribute 0x800f (the orientation
// record below). Output 0 is a new image, or the input itself for code 0
// without cropping.
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"

enum : std::uint32_t { TN_TAG_ORIENTATION = 0x800f };

// Status of a crop rectangle that leaves the image.
constexpr std::uint16_t kTNCropOutside = 148;

// Attribute 0x800f, 28 bytes little-endian: code (32), crop flag (the byte at
// offset 4; writers zero the three after it), crop x, y, width, height (32
// each, in input samples), lead rows flag (byte at 24, then three zero bytes).
struct TNOrientRecord {
  static constexpr std::uint32_t kLength = 28;
  std::int32_t code = 0;
  std::uint8_t crop = 0;
  std::uint32_t cropX = 0;
  std::uint32_t cropY = 0;
  std::uint32_t cropWidth = 0;
  std::uint32_t cropHeight = 0;
  std::uint8_t leadRows = 0;

  static TNOrientRecord Decode(const std::uint8_t* bytes) noexcept;
  void Encode(std::uint8_t* bytes) const noexcept;
};

enum TNOrientCode : std::int32_t {
  TN_ORIENT_COPY = 0,
  TN_ORIENT_MIRROR = 1,         // left-right
  TN_ORIENT_FLIP = 2,           // top-bottom
  TN_ORIENT_ROTATE90 = 3,       // clockwise
  TN_ORIENT_ROTATE270 = 4,      // counter-clockwise
  TN_ORIENT_ROTATE180 = 5,
  TN_ORIENT_TRANSVERSE = 6,     // across the anti-diagonal
  TN_ORIENT_TRANSPOSE = 7,
};

// Row kernels: fill rows 0..h-1, columns 0..w-1 of `out` from the input rows
// locked for the matching input region. 1 for an unsupported sample size.
using TNOrientKernel = int (*)(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w,
                               std::uint32_t h, std::uint32_t bitsPerSample);
int TNOrientCopy(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                 std::uint32_t bits);
int TNOrientMirror(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                   std::uint32_t bits);
int TNOrientFlip(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                 std::uint32_t bits);
int TNOrientRotate90(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                     std::uint32_t bits);
int TNOrientRotate270(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                      std::uint32_t bits);
int TNOrientRotate180(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                      std::uint32_t bits);
int TNOrientTransverse(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                       std::uint32_t bits);
int TNOrientTranspose(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                      std::uint32_t bits);
// The kernel of a code 0..7; null for any other.
TNOrientKernel TNOrientKernelOf(std::int32_t code) noexcept;
// Codes 3, 4, 6 and 7 exchange width and height.
inline bool TNOrientSwapsAxes(std::int32_t code) noexcept {
  return code == TN_ORIENT_ROTATE90 || code == TN_ORIENT_ROTATE270 || code == TN_ORIENT_TRANSVERSE ||
         code == TN_ORIENT_TRANSPOSE;
}

class TNOrientOperator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_ORIENT_OPERATOR;

  TNOrientOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;

  // A new, unconnected operator with the same settings.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  std::int32_t Connect(TNObjectArray** outputs, std::int32_t* outValue, TNObjectArray* inputs,
                       TNTileCache* cache) override;
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  TNRegion InputRegion(const TNRegion& output, std::int32_t a, std::int32_t b) override;

  std::int32_t Code() const noexcept { return code_; }

 private:
  TNRegion Widened(const TNRegion& asked) const;
  void ConnectOrThrow(TNObjectArray** outputs, TNObjectArray* inputs, TNTileCache* cache);

  std::int32_t code_ = 0;
  std::uint32_t cropX_ = 0;
  std::uint32_t cropY_ = 0;
  TNOrientKernel kernel_ = nullptr;
  std::uint8_t leadRows_ = 0;
};
