// The base of the image file formats and the factory that picks one by the
// format code of a link. A file describes its content as attributes on a
// fixed link and moves pixels as rows of separate channels; interleaving is
// the format's business.
//
// API: OpenImageFile(link, mode, &file) -> status; then ReadDescription,
// CheckDescription, ReadRows (mode 0) or WriteDescription, WriteRows (mode 1);
// delete with TNObject::Destroy (which closes the file).
#pragma once

#include <cstdint>
#include <cstring>

#include "files/tn_formats.h"
#include "foundation/tn_attributes.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_link.h"
#include "foundation/tn_object.h"
#include "foundation/tn_operator.h"
#include "foundation/tn_plane.h"


enum : std::int32_t {
  TN_FILE_READ = 0,
  TN_FILE_WRITE = 1,
};

// Statuses of the image files.
enum : std::uint16_t {
  TN_FILE_MODE = 172,
  TN_FILE_SHORT_READ = 173,
  TN_FILE_SHORT_WRITE = 174,
  TN_FILE_BAD_HEADER = 175,
  TN_FILE_HEADER_CHECK = 176,
  TN_FILE_PRECISION = 177,
  TN_FILE_CHANNEL_COUNT = 178,
  TN_FILE_NO_RESOLUTION = 179,
  TN_FILE_NO_DESCRIPTION = 180,
  TN_FILE_COLOUR_SPACE = 223,
  TN_FILE_CHANNELS = 87,  // 2 or more than 4 channels (JPEG, TIFF)
};

// Further tags of file descriptions.
enum : std::uint32_t {
  TN_TAG_PHOTOMETRIC = 0x8020,
  TN_TAG_ORIENTATION = 0x8034,
  TN_TAG_STORED_COLOUR_SPACE = 0x8035,
  TN_TAG_OUTPUT_COLOUR_SPACE = 0x8036,
  TN_TAG_JPEG_QUALITY = 0x8037,
  TN_TAG_FPX_WRITE_OPTIONS = 0x8077,
  TN_TAG_FPX_READ_OPTIONS = 0x8078,
};

// Attribute values are little-endian byte blocks.
inline std::int32_t TNAttrInt32(const std::uint8_t* b) noexcept { return static_cast<std::int32_t>(TNGetLE32(b)); }
inline void TNPutAttrInt32(std::uint8_t* b, std::int32_t value) noexcept {
  TNPutLE32(b, static_cast<std::uint32_t>(value));
}
inline float TNAttrFloat(const std::uint8_t* b) noexcept {
  const auto bits = static_cast<std::uint32_t>(TNAttrInt32(b));
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline void TNPutAttrFloat(std::uint8_t* b, float value) noexcept {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  TNPutAttrInt32(b, static_cast<std::int32_t>(bits));
}

class TNImageFile : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_OBJECT;
  static constexpr std::size_t kNameSize = 256;
  static constexpr std::size_t kMaxNameLength = 254;

  // With a name: SetName, then a mode other than 0 and 1 throws 172 (detail
  // -1, the name as text). Without a name any mode is accepted.
  TNImageFile(const char* name, std::int32_t mode);

  // Opens the file for the object's mode; throws on failure.
  virtual bool Open() { return true; }
  // A new fixed link (count 1, the caller's) describing the file; the file
  // stays positioned for ReadRows.
  virtual TNLink* ReadDescription() = 0;
  // Takes geometry and sample format from `description`, file options from
  // `writerLink`; writes or prepares the header. 0 or a status.
  virtual std::int32_t WriteDescription(TNLink* writerLink, const TNAttributeList* description) = 0;
  // 0 when the reader can deliver what the link describes.
  virtual std::int32_t CheckDescription(TNLink* description) = 0;
  // Rows of the region between the file and one row table per channel.
  virtual void ReadRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) = 0;
  virtual void WriteRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) = 0;

  // Names of more than 254 characters throw 188 (detail -1, no text).
  void SetName(const char* name);
  // A copy of the name in a TNMainPool block of 256 bytes; the caller frees it.
  char* GetName() const;
  const char* Name() const noexcept { return name_; }
  std::int32_t Format() const noexcept { return format_; }
  std::int32_t Mode() const noexcept { return mode_; }
  std::int32_t Granularity() const noexcept { return granularity_; }

  // One replaceable descriptor per channel (0x9388 + c), all alike: the
  // size, bits of the sample type, precision, row granularity 1. A failure
  // releases the link and throws.
  static void SetChannelDescriptors(TNLink* link, std::uint32_t channels, std::uint32_t width, std::uint32_t height,
                                    std::int32_t sampleType, std::uint8_t precision);
  // Sets an attribute on the link; a failure releases the link and throws.
  static void SetDescriptionAttribute(TNLink* link, std::uint32_t tag, std::uint32_t length, const void* data,
                                      bool replaceable);

 protected:
  char name_[kNameSize] = {};
  std::int32_t format_ = TN_FORMAT_NONE;
  std::int32_t mode_ = TN_FILE_READ;
  std::int32_t granularity_ = 1;
};

// The channel count (0x8003) and one descriptor per channel of a link that a
// reader will deliver: 0 channels give 0, 2 or more than 4 give 87, a
// missing attribute its status; `check` judges each descriptor (0 or a status).
template <class Check>
std::int32_t CheckChannelDescriptors(const TNLink* description, Check check) {
  std::uint8_t count = 0;
  std::int32_t status = description->GetAttribute(TN_TAG_CHANNEL_COUNT, 1, &count);
  if (status != 0) return status;
  if (count == 0) return TN_OK;
  if (count == 2 || count > 4) return TN_FILE_CHANNELS;
  for (std::uint32_t c = 0; c < count; ++c) {
    std::uint8_t bytes[kTNChannelDescLength];
    status = description->GetAttribute(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes);
    if (status != 0) return status;
    status = check(TNChannelDesc::Decode(bytes));
    if (status != 0) return status;
  }
  return TN_OK;
}

// Creates and opens the file object for the link's format (0x801E) and name
// (0x801D). `out` must hold null; on success it owns the opened object, on
// failure it is null. 29 for a mode other than 0 and 1, 22 for a format
// this library cannot handle, the attribute list's status for a missing
// name, format or option.
std::int32_t OpenImageFile(TNLink* link, std::int32_t mode, TNImageFile** out);

// The operators at the ends of a tree own one file object each; resetting
// deletes it (closing the file) and runs before the operator's own release.
class TNFileOperator : public TNOperator {
 public:
  TNImageFile* File() const noexcept { return file_; }

 protected:
  TNFileOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept : TNOperator(unused, ownerTree) {}
  // Closes a file still open; failures are dropped here (Dispose reports them).
  ~TNFileOperator() override;
  // Reset, then the operator's release; a failure of the reset is thrown
  // after both.
  void Dispose() override;
  // Deletes the file object; a failure to finish the file is thrown.
  void CloseFile();

  TNImageFile* file_ = nullptr;
};
