// The colour transform: a fixed link that maps planar rows of one sample
// type, channel count, colour space and bit depth to rows of another, and
// the transform stream in which any transform is stored in tree data and
// node state.
//
// Row layout of Run/RunChannels: one entry per channel, each an array of row
// pointers; sample i of row r of channel c is element i of rows[c][r].
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/tn_bytes.h"
#include "foundation/tn_link.h"

// Colour-space codes of transform sides (10 matches any space).
enum : std::int32_t {
  TN_SPACE_RGB = 0,
  TN_SPACE_LUV = 1,
  TN_SPACE_DENSITY = 2,
  TN_SPACE_XYZ = 3,
  TN_SPACE_LAB = 4,
  TN_SPACE_CMY = 5,
  TN_SPACE_CMYK = 6,
  TN_SPACE_GRAY = 7,
  TN_SPACE_ANY = 10,
  TN_SPACE_YCBCR = 11,
  TN_SPACE_YXY = 12,
  TN_SPACE_HSV = 13,
  TN_SPACE_HLS = 14,
};

// Form codes of the transform family (the stream's fifth word).
enum : std::int32_t {
  TN_FORM_LUT = 1,
  TN_FORM_MATRIX = 2,
  TN_FORM_CURVE = 3,
  TN_FORM_SEQUENCE = 4,
  TN_FORM_DENSITY = 5,
  TN_FORM_CONVERTER = 6,
};

// Status codes of the transform family (beyond the foundation's).
enum : std::uint16_t {
  TN_SINGULAR_MATRIX = 59,
  TN_CURVE_MISSING = 60,
  TN_TABLE_SHARED = 61,
  TN_NOT_BUILT = 62,
};

struct TNTransformDesc {
  std::uint8_t inChannels = 0;
  std::uint8_t outChannels = 0;
  std::int32_t inType = 10;
  std::int32_t outType = 10;
  std::int32_t inSpace = TN_SPACE_ANY;
  std::int32_t outSpace = TN_SPACE_ANY;
  std::uint8_t inBits = 0;
  std::uint8_t outBits = 0;
};

// Bytes of the stream header: the descriptor (24) and the form code (4).
constexpr std::size_t kTNTransformHeaderSize = 28;

// The rows of one channel.
using TNChannelRows = void* const*;

class TNTransform : public TNLink {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_COLOUR_TRANSFORM;

  // An empty side on both ends: no channels or bits, sample types and
  // colour spaces 10 (the empty sequence).
  TNTransform() noexcept;
  // Null is 22; bits beyond what a sample type holds are 32; a sample type
  // outside 1..9 is 33.
  explicit TNTransform(const TNTransformDesc* desc);

  // A member-wise copy would share the tables a form owns and free them
  // twice, and nothing copies a transform: 22.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  // Called once before the first rows with the row length in samples.
  virtual void Prepare(std::int32_t rowLength) {}
  // Drops run-time state after the last rows. (The static
  // TNRefObject::Release(object) still gives a reference back.)
  virtual void Release() {}
  using TNRefObject::Release;
  // Runs rowCount rows of rowLength samples with the transform's own
  // channel counts.
  virtual void Run(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                   std::int32_t rowLength);
  virtual void RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                           std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) = 0;
  // Turns the transform into its inverse in place; 22 where there is none.
  virtual void Invert() = 0;
  virtual std::int32_t FormCode() const = 0;
  virtual bool IsIdentity() const = 0;
  // Writes the whole stream of the transform at the file's position: 0, or
  // 20 when the density model's body was cut short (its plain writes do not
  // throw); the other forms' short writes throw 67.
  virtual std::int32_t Write(std::FILE* file) const = 0;
  // Reads the body (the file stands after the header and form code): 0 on
  // success, non-zero on failure; damaged data may also throw 66.
  virtual std::int32_t Read(std::FILE* file) = 0;
  virtual void ReducePrecision() {}
  virtual void PrepareHook() {}
  virtual void SetParamsAll(double a, double b, double c) {}
  virtual void SetParams(double a, double b, double c) {}

  const TNTransformDesc& Desc() const noexcept { return desc_; }

  // The 24-byte descriptor and the form code, little-endian; 0.
  std::int32_t WriteHeader(std::FILE* file, std::int32_t formCode) const;

 protected:
  // Exchanges the input and output sides (channels, types, spaces, bits).
  void SwapSides() noexcept;

  TNTransformDesc desc_;

 private:
  // A sequence sets the outer colour spaces of its end members.
  friend class TNTransformSequence;
};

// Reads one transform stream. Null for a header or form code that does not
// arrive, an unknown form, a form this build cannot read yet, or a body whose
// Read answers non-zero; constructor and Read failures are thrown on. The
// transform has a reference count of 1.
TNTransform* TNReadTransform(std::FILE* file);
// The same for a member of a sequence: a sequence inside one, or a side of
// more than 8 channels, is refused (66/203) before its body is read.
TNTransform* TNReadTransformMember(std::FILE* file);

// Little-endian fields of the library's streams.
void TNWriteLE32(std::FILE* file, std::uint32_t value);
std::uint32_t TNReadLE32(std::FILE* file);
// Bytes between the position and the end of a seekable stream, -1 for one
// that cannot seek; readers bound counts by it before allocating.
std::int64_t TNStreamBytesLeft(std::FILE* file);
