/*
 * Implements the shared parts of the image-file base, the file operator's teardown, and the
 * factory that reads a link's format code and name, builds the matching format object and opens
 * it. The link-filling helpers release the link before throwing, so a half-built description never
 * needs cleaning up by its builder. OpenImageFile turns every TNException into a returned status.
 */
#include "files/tn_imagefile.h"

#include <cstring>

#include "files/tn_bmpfile.h"
#include "files/tn_fpxfile.h"
#include "files/tn_jpegfile.h"
#include "files/tn_tifffile.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"

// A null name skips both SetName and the mode check, leaving name_ all zero; the JPEG format, for
// one, then fails in Open for want of a name.
TNImageFile::TNImageFile(const char* name, std::int32_t mode) : mode_(mode) {
  if (name == nullptr) return;
  SetName(name);
  if (mode != TN_FILE_READ && mode != TN_FILE_WRITE) TNThrowStatus(TN_FILE_MODE, TN_DETAIL_TEXT, name_);
}

void TNImageFile::SetName(const char* name) {
  // strnlen stops at kNameSize (256), so an unterminated buffer is never read past; a length of
  // 255 or 256 throws before name_ is touched, while 254 characters copy and put the terminator at
  // index 254.
  const std::size_t n = name ? strnlen(name, kNameSize) : 0;
  if (n > kMaxNameLength) TNThrowStatus(TN_VALUE_RANGE, TN_DETAIL_TEXT, nullptr);
  std::memcpy(name_, name ? name : "", n);
  name_[n] = '\0';
}

char* TNImageFile::GetName() const {
  // The whole 256-byte field is copied into a zeroed block, so the terminator and zero tail come
  // along.
  auto* copy = static_cast<char*>(TNPoolAlloc(TNMainPool, kNameSize, TN_ZERO));
  std::memcpy(copy, name_, kNameSize);
  return copy;
}

void TNImageFile::SetDescriptionAttribute(TNLink* link, std::uint32_t tag, std::uint32_t length, const void* data,
                                          bool replaceable) {
  std::int32_t status;
  // Both a throw and a nonzero status drop the caller's reference to the link before leaving, so
  // builders of a fresh link need no cleanup of their own.
  try {
    status = link->SetAttribute(tag, length, data, replaceable);
  } catch (...) {
    TNRefObject::Release(link);
    throw;
  }
  if (status != 0) {
    TNRefObject::Release(link);
    TNThrow(static_cast<std::uint32_t>(status));
  }
}

void TNImageFile::SetChannelDescriptors(TNLink* link, std::uint32_t channels, std::uint32_t width,
                                        std::uint32_t height, std::int32_t sampleType, std::uint8_t precision) {
  TNChannelDesc desc;
  desc.width = width;
  desc.height = height;
  // BitsPerSample may throw for an unknown sample type; the link is released first, matching
  // SetDescriptionAttribute.
  try {
    desc.bits = BitsPerSample(sampleType);
  } catch (...) {
    TNRefObject::Release(link);
    throw;
  }
  desc.precision = precision;
  desc.sampleType = sampleType;
  desc.granularity = 1;
  desc.pixelWidth = width;
  desc.pixelHeight = height;
  std::uint8_t bytes[kTNChannelDescLength] = {};
  desc.Encode(bytes);
  for (std::uint32_t c = 0; c < channels; ++c)
    SetDescriptionAttribute(link, TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes, true);
}

TNFileOperator::~TNFileOperator() {
  // file_ is cleared before the object is destroyed, so the operator never keeps a pointer to a
  // deleted file, even when CloseFile's Destroy throws.
  TNImageFile* file = file_;
  file_ = nullptr;
  TNObject::DestroyQuietly(file);
}

void TNFileOperator::CloseFile() {
  TNImageFile* file = file_;
  file_ = nullptr;
  TNObject::Destroy(file);
}

void TNFileOperator::Dispose() { DisposeAfterReset(); }

std::int32_t OpenImageFile(TNLink* link, std::int32_t mode, TNImageFile** out) {
  if (out == nullptr) return TN_NULL_ARGUMENT;
  *out = nullptr;
  if (mode != TN_FILE_READ && mode != TN_FILE_WRITE) return TN_PARAM_RANGE;
  if (link == nullptr) return TN_MISSING;
  try {
    std::uint8_t format[4];
    std::int32_t status = link->GetAttribute(TN_TAG_FILE_FORMAT, 4, format);
    if (status != 0) return status;
    const std::int32_t code = TNAttrInt32(format);
    // An unknown format is thrown rather than returned, so it ends in the catch below as
    // TN_NOT_SUPPORTED.
    if (code != TN_FORMAT_TIFF && code != TN_FORMAT_BMP && code != TN_FORMAT_JPEG && code != TN_FORMAT_FPX)
      TNThrow(TN_NOT_SUPPORTED);
    char name[TNImageFile::kNameSize];
    status = link->GetAttribute(TN_TAG_FILE_NAME, sizeof name, name);
    if (status != 0) return status;
    // The attribute need not carry its own terminator.
    name[sizeof name - 1] = '\0';
    switch (code) {
      case TN_FORMAT_BMP:
        *out = new TNBmpFile(name, mode);
        break;
      case TN_FORMAT_TIFF: {
        // The option byte is required although the file only keeps it.
        std::uint8_t option;
        status = link->GetAttribute(TN_TAG_FILE_OPTION, 1, &option);
        if (status != 0) return status;
        *out = new TNTiffFile(name, mode, option);
        break;
      }
      case TN_FORMAT_JPEG:
        *out = new TNJpegFile(name, mode);
        break;
      case TN_FORMAT_FPX: {
        std::uint8_t options[12];
        const std::uint32_t tag = mode == TN_FILE_READ ? TN_TAG_FPX_READ_OPTIONS : TN_TAG_FPX_WRITE_OPTIONS;
        // Read options are 8 bytes, write options 12; here a missing attribute is thrown and its
        // status returned through the catch.
        TNThrowIfError(link->GetAttribute(tag, mode == TN_FILE_READ ? 8 : 12, options));
        if (mode == TN_FILE_READ) *out = new TNFpxFile(name, mode, TNFpxReadChoice::Decode(options));
        else *out = new TNFpxFile(name, mode, TNFpxWriteChoice::Decode(options));
        break;
      }
      default:
        TNThrow(TN_NOT_SUPPORTED);
    }
    (*out)->Open();
  } catch (const TNException& e) {
    // A constructor that throws leaves *out null, because the pointer is assigned only after new
    // returns; a failed Open destroys the built object.
    TNObject::DestroyQuietly(*out);
    *out = nullptr;
    return e.Code();
  }
  return TN_OK;
}
