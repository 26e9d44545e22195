/*
 * Builds and validates the base colour transform's descriptor and writes it, with the form code,
 * as a 28-byte little-endian header. Reading mirrors this: the header is read, the form code picks
 * the concrete form to construct from the descriptor, and that form then reads its own body from
 * the same file position. Small helpers write and read 32-bit little-endian words and measure how
 * much of a stream is left.
 */
#include "colour/tn_transform.h"

#include <utility>

#include "colour/tn_convertertransform.h"
#include "colour/tn_curvetransform.h"
#include "colour/tn_densitytransform.h"
#include "colour/tn_luttransform.h"
#include "colour/tn_matrixtransform.h"
#include "colour/tn_transformsequence.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_samples.h"

namespace {

// Least significant byte first, whatever the host byte order.
void PutLE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Layout: bytes 0 and 1 hold the channel counts and 2–3 are zero. Bytes 4–19 hold four 32-bit
// words (types, then spaces), bytes 20 and 21 hold the bits, and 22–23 are zero.
void EncodeDesc(const TNTransformDesc& d, std::uint8_t* p) {
  p[0] = d.inChannels;
  p[1] = d.outChannels;
  p[2] = p[3] = 0;
  PutLE32(p + 4, static_cast<std::uint32_t>(d.inType));
  PutLE32(p + 8, static_cast<std::uint32_t>(d.outType));
  PutLE32(p + 12, static_cast<std::uint32_t>(d.inSpace));
  PutLE32(p + 16, static_cast<std::uint32_t>(d.outSpace));
  p[20] = d.inBits;
  p[21] = d.outBits;
  p[22] = p[23] = 0;
}

// Inverse of EncodeDesc; the padding bytes are not looked at.
TNTransformDesc DecodeDesc(const std::uint8_t* p) {
  TNTransformDesc d;
  d.inChannels = p[0];
  d.outChannels = p[1];
  d.inType = static_cast<std::int32_t>(TNGetLE32(p + 4));
  d.outType = static_cast<std::int32_t>(TNGetLE32(p + 8));
  d.inSpace = static_cast<std::int32_t>(TNGetLE32(p + 12));
  d.outSpace = static_cast<std::int32_t>(TNGetLE32(p + 16));
  d.inBits = p[20];
  d.outBits = p[21];
  return d;
}

}  // namespace

TNTransform::TNTransform() noexcept : TNLink(TN_LINK_FIXED) {}

TNObject* TNTransform::Clone() const { TNThrow(TN_NOT_SUPPORTED); }

TNTransform::TNTransform(const TNTransformDesc* desc) : TNLink(TN_LINK_FIXED) {
  if (desc == nullptr) TNThrow(TN_NOT_SUPPORTED);
  // Each side's stated bit depth must fit its sample type; for example, 12 bits on a type holding
  // 8 is refused.
  if (BitsPerSample(desc->inType) < desc->inBits || BitsPerSample(desc->outType) < desc->outBits)
    TNThrow(TN_INDEX_RANGE);
  desc_ = *desc;
}

void TNTransform::Run(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                      std::int32_t rowLength) {
  // Sequences override Run; other forms get the descriptor's own channel counts here.
  RunChannels(in, out, rowCount, rowLength, desc_.inChannels, desc_.outChannels);
}

std::int32_t TNTransform::WriteHeader(std::FILE* file, std::int32_t formCode) const {
  std::uint8_t header[kTNTransformHeaderSize];
  EncodeDesc(desc_, header);
  // The form code follows the 24 descriptor bytes and fills the header to kTNTransformHeaderSize.
  PutLE32(header + 24, static_cast<std::uint32_t>(formCode));
  TNWriteChecked(header, 1, sizeof header, file);
  return 0;
}

void TNTransform::SwapSides() noexcept {
  // Only the descriptor changes; any tables or coefficients a form holds are left as they are.
  std::swap(desc_.inChannels, desc_.outChannels);
  std::swap(desc_.inType, desc_.outType);
  std::swap(desc_.inSpace, desc_.outSpace);
  std::swap(desc_.inBits, desc_.outBits);
}

void TNWriteLE32(std::FILE* file, std::uint32_t value) {
  std::uint8_t bytes[4];
  PutLE32(bytes, value);
  TNWriteChecked(bytes, 1, 4, file);
}

std::uint32_t TNReadLE32(std::FILE* file) {
  std::uint8_t bytes[4];
  TNReadChecked(bytes, 1, 4, file);
  return TNGetLE32(bytes);
}

std::int64_t TNStreamBytesLeft(std::FILE* file) {
  // The position is restored before returning, so callers can read on from where they were.
  const off_t at = ftello(file);
  // -1 when the position cannot be told or the stream cannot seek to its end.
  if (at < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file);
  if (fseeko(file, at, SEEK_SET) != 0) return -1;
  return end >= at ? std::int64_t(end - at) : 0;
}

namespace {

// With member set, a nested sequence or an over-wide side is refused before anything is allocated.
TNTransform* ReadTransform(std::FILE* file, bool member) {
  std::uint8_t header[kTNTransformHeaderSize];
  // A header or form code that arrives short gives null rather than a throw.
  if (std::fread(header, 1, 24, file) != 24) return nullptr;
  if (std::fread(header + 24, 1, 4, file) != 4) return nullptr;
  const TNTransformDesc desc = DecodeDesc(header);
  const auto form = static_cast<std::int32_t>(TNGetLE32(header + 24));
  // Members nest no further and fit the sequence's scratch rows.
  if (member && (form == TN_FORM_SEQUENCE || desc.inChannels > TNTransformSequence::kMaxChannels ||
                 desc.outChannels > TNTransformSequence::kMaxChannels))
    TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, "sequence member");
  TNTransform* transform = nullptr;
  // The concrete form is constructed from the decoded descriptor, so the base constructor's checks
  // apply before any body is read.
  switch (form) {
    case TN_FORM_MATRIX:
      transform = new TNMatrixTransform(&desc);
      break;
    case TN_FORM_CURVE:
      transform = new TNCurveTransform(&desc);
      break;
    case TN_FORM_LUT:
      transform = new TNLutTransform(&desc);
      break;
    case TN_FORM_DENSITY:
      transform = new TNDensityTransform(&desc);
      break;
    case TN_FORM_CONVERTER:
      transform = new TNConverterTransform(&desc);
      break;
    case TN_FORM_SEQUENCE:
      transform = new TNTransformSequence(&desc);
      break;
    default:
      // Unknown form: nothing has been allocated, so null is returned directly.
      return nullptr;
  }
  try {
    if (transform->Read(file) != 0) {
      // The only reference, the one from new, is given back before answering null.
      TNRefObject::Release(transform);
      return nullptr;
    }
  } catch (...) {
    // Adopting and resetting hands back that reference on a throw; the exception then continues to
    // the caller.
    TNRef<TNTransform>::Adopt(transform).Reset();
    throw;
  }
  return transform;
}

}  // namespace

TNTransform* TNReadTransform(std::FILE* file) { return ReadTransform(file, false); }

TNTransform* TNReadTransformMember(std::FILE* file) { return ReadTransform(file, true); }
