/*
 * Reads and writes uncompressed 24-bit BMP images through one stdio stream, with header fields
 * held in members shared by both paths. Reading runs Open, then ReadDescription, whose ReadHeader
 * parses and checks the file header and info header against the real file length and seeks to the
 * pixels. CheckDescription then confirms that the pixel block fits inside the file, after which
 * ReadRows copies any band of rows. Writing runs Open, then WriteDescription, which fills the
 * header from the description and writer link, writes it and gives the file its full size, after
 * which WriteRows places bands at their offsets. Going by the seek and reversed loop in both row
 * methods, the file holds rows bottom row first, with bytes in blue, green, red order.
 */
#include "files/tn_bmpfile.h"

#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "colour/tn_resolution.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"

namespace {

constexpr std::uint16_t kTypeBM = 0x4D42;  // "BM" read as a little-endian number
// A 64 KiB stdio buffer, installed by Open.
constexpr std::size_t kStreamBuffer = 1 << 16;


// A resolution in pixels per metre as the header's signed field; values
// that do not fit are held at the field's range.
std::int32_t PixelsPerMetre(float value) {
  // NaN fails the self-comparison and becomes 0. Other values truncate toward zero and are clamped
  // to the field's range. For example, 2835.7 becomes 2835.
  if (!(value == value)) return 0;
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

TNBmpFile::TNBmpFile(const char* name, std::int32_t mode) : TNImageFile(name, mode) { format_ = TN_FORMAT_BMP; }

// The destructor ignores a failed close, whereas Dispose reports one.
TNBmpFile::~TNBmpFile() { Close(); }

bool TNBmpFile::Close() noexcept {
  // Returns false when no stream is open, so Dispose can tell "already closed" from "close
  // failed".
  if (stream_ == nullptr) return false;
  // fclose lets the stream go even when it fails, so it is never closed twice.
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return closed;
}

void TNBmpFile::Dispose() {
  const bool wasOpen = stream_ != nullptr;
  // A failed close is reported only in write mode, where buffered pixel data may have been lost.
  if (!Close() && wasOpen && mode_ == TN_FILE_WRITE) Fail(TN_FILE_SHORT_WRITE, TN_DETAIL_IMAGE_FILE, true);
}

void TNBmpFile::Fail(std::uint16_t status, std::int32_t detail, bool withName) const {
  TNThrowStatus(status, detail, withName ? name_ : nullptr);
}

bool TNBmpFile::Open() {
  // Opening twice is an error rather than a reopen.
  if (stream_ != nullptr) Fail(TN_ALREADY_OPEN, TN_DETAIL_IMAGE_FILE, true);
  if (name_[0] == '\0') Fail(TN_NO_FILE_NAME, TN_DETAIL_IMAGE_FILE, false);
  if (mode_ != TN_FILE_READ && mode_ != TN_FILE_WRITE) Fail(TN_FILE_MODE, TN_DETAIL_IMAGE_FILE, false);
  stream_ = TNOpenFile(name_, mode_ == TN_FILE_READ ? "rb" : "wb");
  if (stream_ == nullptr) Fail(TN_DATA_FILE, TN_DETAIL_IMAGE_FILE, true);
  // setvbuf must come before any I/O on the stream.
  std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
  return true;
}

void TNBmpFile::ReadHeader() {
  if (stream_ == nullptr) Fail(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, true);
  // Reading always starts from byte 0, so ReadHeader may be called again.
  if (fseeko(stream_, 0, SEEK_SET) != 0) Fail(TN_SEEK, TN_DETAIL_IMAGE_FILE, true);
  std::uint8_t b[kHeaderSize];
  // Only the 14-byte file header is read first. The info header lands at b + 14 after the length
  // checks.
  if (std::fread(b, 1, 14, stream_) != 14) Fail(TN_FILE_SHORT_READ, TN_DETAIL_IMAGE_FILE, true);
  type = TNGetLE16(b);
  fileSize = TNGetLE32(b + 2);
  reserved1 = TNGetLE16(b + 6);
  reserved2 = TNGetLE16(b + 8);
  pixelOffset = TNGetLE32(b + 10);
  if (type != kTypeBM) Fail(TN_FILE_BAD_HEADER, TN_DETAIL_TEXT, true);

  // Measures the file's real length, then returns to byte 14.
  const off_t here = ftello(stream_);
  if (here < 0) Fail(TN_FILE_SHORT_READ, TN_DETAIL_IMAGE_FILE, true);
  if (fseeko(stream_, 0, SEEK_END) != 0) Fail(TN_SEEK, TN_DETAIL_IMAGE_FILE, true);
  const off_t end = ftello(stream_);
  if (end < 0) Fail(TN_FILE_SHORT_READ, TN_DETAIL_IMAGE_FILE, true);
  if (fseeko(stream_, here, SEEK_SET) != 0) Fail(TN_SEEK, TN_DETAIL_IMAGE_FILE, true);
  fileLength_ = end;
  // A declared size or pixel offset beyond the real file length is refused.
  if (fileSize > fileLength_) Fail(TN_FILE_BAD_HEADER, TN_DETAIL_TEXT, true);
  if (pixelOffset < kHeaderSize || pixelOffset > fileLength_) Fail(TN_FILE_BAD_HEADER, TN_DETAIL_TEXT, true);

  std::uint8_t* info = b + 14;
  if (std::fread(info, 1, kInfoSize, stream_) != kInfoSize) Fail(TN_FILE_SHORT_READ, TN_DETAIL_IMAGE_FILE, true);
  infoSize = TNGetLE32(info);
  // Width and height are read as signed. Zero or negative values are refused later by
  // CheckDescription, not here.
  width = static_cast<std::int32_t>(TNGetLE32(info + 4));
  height = static_cast<std::int32_t>(TNGetLE32(info + 8));
  planes = TNGetLE16(info + 12);
  bitsPerPixel = TNGetLE16(info + 14);
  compression = TNGetLE32(info + 16);
  imageSize = TNGetLE32(info + 20);
  xPixelsPerMetre = static_cast<std::int32_t>(TNGetLE32(info + 24));
  yPixelsPerMetre = static_cast<std::int32_t>(TNGetLE32(info + 28));
  coloursUsed = TNGetLE32(info + 32);
  coloursImportant = TNGetLE32(info + 36);
  // Accepts only an info header of exactly kInfoSize bytes, with one plane, 24 bits per pixel and
  // no compression.
  if (infoSize != kInfoSize || planes != 1 || bitsPerPixel != 24 || compression != 0)
    Fail(TN_FILE_BAD_HEADER, TN_DETAIL_TEXT, true);

  // Leaves the stream at the first pixel byte.
  if (fseeko(stream_, pixelOffset, SEEK_SET) != 0) Fail(TN_SEEK, TN_DETAIL_IMAGE_FILE, true);
}

TNLink* TNBmpFile::ReadDescription() {
  ReadHeader();
  auto* link = new TNLink(TN_LINK_FIXED);
  std::uint8_t v[8];
  const auto put = [&](std::uint32_t tag, std::int32_t value) {
    TNPutAttrInt32(v, value);
    SetDescriptionAttribute(link, tag, 4, v, false);
  };
  put(TN_TAG_PHOTOMETRIC, 1);
  put(TN_TAG_FILE_PROPERTY, 0);
  put(TN_TAG_COLOUR_SPACE, 0);
  put(TN_TAG_DESC_MARKER, 0);
  // Resolution is reported only when both axes exceed 100 pixels per metre. It is divided by 100
  // with unit 2; for example, 2835 becomes 28.35.
  if (xPixelsPerMetre > 100 && yPixelsPerMetre > 100) {
    put(TN_TAG_RESOLUTION_UNIT, 2);
    TNPutAttrFloat(v, static_cast<float>(xPixelsPerMetre / 100.0));
    TNPutAttrFloat(v + 4, static_cast<float>(yPixelsPerMetre / 100.0));
    SetDescriptionAttribute(link, TN_TAG_RESOLUTION, 8, v, false);
  }
  put(TN_TAG_ORIENTATION, 1);
  // Always three 8-bit unsigned channels, matching the 24 bits per pixel checked in ReadHeader.
  const std::uint8_t channels = 3;
  SetDescriptionAttribute(link, TN_TAG_CHANNEL_COUNT, 1, &channels, false);

  SetChannelDescriptors(link, channels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                        TN_SAMPLE_UINT8, 8);
  return link;
}

std::int32_t TNBmpFile::CheckDescription(TNLink*) {
  // Sizes are compared in 64 bits, and the pixels must lie inside the file,
  // so no image is made for rows the file does not hold.
  if (width <= 0 || height <= 0) return TN_FILE_HEADER_CHECK;
  // The product is taken in 64 bits. For example, a RowBytes of 12 and a height of 10 give 120
  // bytes, which must fit between pixelOffset and the end of the file.
  const std::int64_t pixelBytes = RowBytes() * height;
  const bool ok = type == kTypeBM && fileSize >= pixelBytes + kHeaderSize && pixelOffset >= kHeaderSize &&
                  infoSize == kInfoSize && planes == 1 && bitsPerPixel == 24 && compression == 0 &&
                  (imageSize == 0 || imageSize == pixelBytes) && std::int64_t{pixelOffset} + pixelBytes <= fileLength_;
  return ok ? std::int32_t{TN_OK} : std::int32_t{TN_FILE_HEADER_CHECK};
}

void TNBmpFile::RegionRows(const TNRegion& region, std::int64_t* first, std::int64_t* count,
                           std::int64_t* pixels) const {
  // Columns always start at 0: only the region's width is used, not its x origin.
  if (stream_ == nullptr) Fail(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, true);
  *first = static_cast<std::int64_t>(region.origin.y);
  *count = region.intHeight;
  *pixels = region.intWidth;
  // For example, a height of 100 with first row 90 and count 20 reaches row 110 and throws
  // TN_OUTSIDE_PLANE.
  if (*first < 0 || *count < 0 || *pixels < 0 || *first + *count > height || *pixels > width)
    TNThrow(TN_OUTSIDE_PLANE);
}

void TNBmpFile::ReadRows(const TNRegion& region, TNRow* const* rows, std::uint32_t) {
  std::int64_t first, count, pixels;
  RegionRows(region, &first, &count, &pixels);
  // An empty region does nothing, not even a seek.
  if (count == 0) return;
  const std::int64_t rowBytes = RowBytes();
  TNPoolBlock buffer(TNScratchPool, static_cast<std::size_t>(rowBytes));
  const auto* in = buffer.As<std::uint8_t>();
  const std::int64_t last = first + count - 1;
  // The region's last row comes earliest in the file. For example, with height 100 and rows 10 to
  // 19, last is 19, the seek goes to file row 80, and k fills from 9 down to 0.
  if (fseeko(stream_, RowOffset(height - 1 - last), SEEK_SET) != 0) Fail(TN_SEEK, TN_DETAIL_IMAGE_FILE, true);
  TNRow const* red = rows[0];
  TNRow const* green = rows[1];
  TNRow const* blue = rows[2];
  for (std::int64_t k = count - 1; k >= 0; --k) {
    if (std::fread(buffer.Get(), 1, static_cast<std::size_t>(rowBytes), stream_) != static_cast<std::size_t>(rowBytes))
      Fail(TN_FILE_SHORT_READ, TN_DETAIL_IMAGE_FILE, true);
    std::uint8_t* r = red[k];
    std::uint8_t* g = green[k];
    std::uint8_t* b = blue[k];
    for (std::int64_t x = 0; x < pixels; ++x) {
      // Each file pixel is blue, green, red; only the first pixels of each row are copied.
      b[x] = in[3 * x];
      g[x] = in[3 * x + 1];
      r[x] = in[3 * x + 2];
    }
  }
}

// Width, height, resolution and fileSize are not touched here; WriteDescription sets them next.
void TNBmpFile::PrepareHeader() noexcept {
  type = kTypeBM;
  reserved1 = reserved2 = 0;
  compression = 0;
  imageSize = 0;
  coloursUsed = coloursImportant = 0;
  pixelOffset = kHeaderSize;
  infoSize = kInfoSize;
  planes = 1;
  bitsPerPixel = 24;
}

std::int32_t TNBmpFile::WriteDescription(TNLink* writerLink, const TNAttributeList* description) {
  // Missing inputs and absent attributes return a status. A wrong channel count or precision
  // throws instead.
  if (writerLink == nullptr || description == nullptr) return TN_MISSING;
  if (stream_ == nullptr) Fail(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, true);
  PrepareHeader();
  std::uint8_t channels = 0;
  std::int32_t status = description->Get(TN_TAG_CHANNEL_COUNT, 1, &channels);
  // An absent attribute maps to TN_FILE_NO_DESCRIPTION; any other nonzero status is returned as it
  // is.
  if (status != 0) return status == TN_ATTR_ABSENT ? TN_FILE_NO_DESCRIPTION : status;
  if (channels != 3) Fail(TN_FILE_CHANNEL_COUNT, TN_DETAIL_TEXT, true);
  std::uint8_t bytes[kTNChannelDescLength];
  status = description->Get(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes);
  if (status != 0) return status == TN_ATTR_ABSENT ? TN_FILE_NO_DESCRIPTION : status;
  const TNChannelDesc desc = TNChannelDesc::Decode(bytes);
  // Precision times channels must equal 24, which means 8 bits per channel for the three channels.
  if (std::uint32_t{desc.precision} * channels != 24) Fail(TN_FILE_PRECISION, TN_DETAIL_TEXT, true);

  std::uint8_t v[8];
  status = writerLink->GetAttribute(TN_TAG_RESOLUTION_UNIT, 4, v);
  if (status != 0) return status == TN_ATTR_ABSENT ? TN_FILE_NO_RESOLUTION : status;
  // The unit and the two values are converted by TNResolution to pixels per metre.
  const std::int32_t unit = ResolutionUnitCode(TNAttrInt32(v));
  status = writerLink->GetAttribute(TN_TAG_RESOLUTION, 8, v);
  if (status != 0) return status == TN_ATTR_ABSENT ? TN_FILE_NO_RESOLUTION : status;
  TNResolution resolution;
  resolution.Set(unit, TNAttrFloat(v), TNAttrFloat(v + 4));
  float xPerMetre, yPerMetre;
  resolution.GetFloat(TNResolution::kPerMetre, xPerMetre, yPerMetre);

  // The header holds signed 32-bit sizes and a 32-bit file size.
  if (desc.width == 0 || desc.height == 0) Fail(TN_SIZE_ZERO, TN_DETAIL_IMAGE_FILE, true);
  // Larger values would turn negative in the header's signed fields.
  if (desc.width > 0x7FFFFFFFu || desc.height > 0x7FFFFFFFu) Fail(TN_SIZE_TOO_LARGE, TN_DETAIL_IMAGE_FILE, true);
  width = static_cast<std::int32_t>(desc.width);
  height = static_cast<std::int32_t>(desc.height);
  const std::int64_t total = RowBytes() * height + kHeaderSize;
  // The file size field is 32 bits. For example, RowBytes 30000 with height 200000 exceeds it and
  // throws.
  if (total > 0xFFFFFFFFll) Fail(TN_SIZE_TOO_LARGE, TN_DETAIL_IMAGE_FILE, true);
  xPixelsPerMetre = PixelsPerMetre(xPerMetre);
  yPixelsPerMetre = PixelsPerMetre(yPerMetre);
  fileSize = static_cast<std::uint32_t>(total);
  // WriteHeader seeks to 0 itself, and leaves the stream just after the header.
  WriteHeader();

  // The file gets its full size now, so strips can be placed in any order;
  // the rows read as zeros until written.
  const off_t start = ftello(stream_);
  if (start < 0) Fail(TN_FILE_SHORT_WRITE, TN_DETAIL_IMAGE_FILE, true);
  // The file is extended with ftruncate after flushing. If either step fails, zero rows are
  // written instead from just after the header, one for each image row.
  if (std::fflush(stream_) != 0 || ftruncate(fileno(stream_), total) != 0) {
    TNPoolBlock zeros(TNScratchPool, static_cast<std::size_t>(RowBytes()), TN_ZERO);
    for (std::int32_t r = 0; r < height; ++r) {
      if (std::fwrite(zeros.Get(), 1, static_cast<std::size_t>(RowBytes()), stream_) !=
          static_cast<std::size_t>(RowBytes()))
        Fail(TN_FILE_SHORT_WRITE, TN_DETAIL_IMAGE_FILE, true);
    }
  }
  // Back to the start; WriteRows seeks to each band anyway.
  if (fseeko(stream_, 0, SEEK_SET) != 0) Fail(TN_SEEK, TN_DETAIL_IMAGE_FILE, true);
  // Recorded so the file length matches the total just laid out.
  fileLength_ = total;
  return TN_OK;
}

void TNBmpFile::WriteHeader() {
  // Fixed offsets: the file header is bytes 0 to 13 and the info header starts at 14. Each field
  // is written little-endian.
  if (fseeko(stream_, 0, SEEK_SET) != 0) Fail(TN_SEEK, TN_DETAIL_IMAGE_FILE, true);
  std::uint8_t b[kHeaderSize];
  TNPutLE16(b, type);
  TNPutLE32(b + 2, fileSize);
  TNPutLE16(b + 6, reserved1);
  TNPutLE16(b + 8, reserved2);
  TNPutLE32(b + 10, pixelOffset);
  TNPutLE32(b + 14, infoSize);
  TNPutLE32(b + 18, static_cast<std::uint32_t>(width));
  TNPutLE32(b + 22, static_cast<std::uint32_t>(height));
  TNPutLE16(b + 26, planes);
  TNPutLE16(b + 28, bitsPerPixel);
  TNPutLE32(b + 30, compression);
  TNPutLE32(b + 34, imageSize);
  TNPutLE32(b + 38, static_cast<std::uint32_t>(xPixelsPerMetre));
  TNPutLE32(b + 42, static_cast<std::uint32_t>(yPixelsPerMetre));
  TNPutLE32(b + 46, coloursUsed);
  TNPutLE32(b + 50, coloursImportant);
  if (std::fwrite(b, 1, kHeaderSize, stream_) != kHeaderSize) Fail(TN_FILE_SHORT_WRITE, TN_DETAIL_IMAGE_FILE, true);
}

void TNBmpFile::WriteRows(const TNRegion& region, TNRow* const* rows, std::uint32_t) {
  std::int64_t first, count, pixels;
  RegionRows(region, &first, &count, &pixels);
  if (count == 0) return;
  const std::int64_t rowBytes = RowBytes();
  // Zeroed once, so padding and columns beyond the region are written as 0.
  TNPoolBlock buffer(TNScratchPool, static_cast<std::size_t>(rowBytes), TN_ZERO);
  auto* out = buffer.As<std::uint8_t>();
  const std::int64_t last = first + count - 1;
  // This uses the same bottom-first placement as ReadRows, so a band can be written in any order
  // after WriteDescription.
  if (fseeko(stream_, RowOffset(height - 1 - last), SEEK_SET) != 0) Fail(TN_SEEK, TN_DETAIL_IMAGE_FILE, true);
  TNRow const* red = rows[0];
  TNRow const* green = rows[1];
  TNRow const* blue = rows[2];
  for (std::int64_t k = count - 1; k >= 0; --k) {
    const std::uint8_t* r = red[k];
    const std::uint8_t* g = green[k];
    const std::uint8_t* b = blue[k];
    for (std::int64_t x = 0; x < pixels; ++x) {
      // Samples are stored as blue, green, red, the reverse of the rows' red, green, blue.
      out[3 * x] = b[x];
      out[3 * x + 1] = g[x];
      out[3 * x + 2] = r[x];
    }
    if (std::fwrite(out, 1, static_cast<std::size_t>(rowBytes), stream_) != static_cast<std::size_t>(rowBytes))
      Fail(TN_FILE_SHORT_WRITE, TN_DETAIL_IMAGE_FILE, true);
  }
}
