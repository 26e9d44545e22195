// CDib: bitmap files in, quarter turns, streamed copies and preview drawing.
#include "printer/dib.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "printer/log.h"

namespace {

constexpr WORD kBitmapMagic = 0x4D42; // "BM"
constexpr int kFileHeaderSize = 14;
constexpr int kCoreHeaderSize = 12;

// Both helpers assemble the file's little-endian fields the same way whatever the host's byte
// order.
std::uint16_t le16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const BYTE* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// Bytes of an image of that size, or nothing when it does not fit the int
// sizes the image is described with.
std::optional<int> imageBytes(std::int64_t width, std::int64_t height) {
  // Width is capped so that 3 × width stays within int.
  if (width <= 0 || height <= 0 || width > INT_MAX / 3) return std::nullopt;
  // Rows are padded to a multiple of four bytes: width 5 gives 15 bytes, rounded up to 16.
  const std::int64_t stride = (3 * width + 3) & ~std::int64_t{3};
  std::int64_t size = 0;
  if (__builtin_mul_overflow(stride, height, &size) || size > INT_MAX) return std::nullopt;
  return static_cast<int>(size);
}

bool readExactly(std::FILE* file, BYTE* out, std::size_t n) {
  // A short read counts as failure, never as partial data.
  return std::fread(out, 1, n, file) == n;
}

BITMAPINFOHEADER defaultHeader(int width, int height) {
  // Fields not set below stay zero, including biSizeImage.
  BITMAPINFOHEADER h{};
  h.biSize = CDib::kHeaderSize;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  h.biXPelsPerMeter = CDib::kDefaultXPelsPerMeter;
  h.biYPelsPerMeter = CDib::kDefaultYPelsPerMeter;
  return h;
}

} // namespace

CDib::CDib(int frameHeight, int frameWidth) : m_frameHeight(frameHeight), m_frameWidth(frameWidth) {
  resetRotation();
}

CDib::CDib(const char* fileName, int frameHeight, int frameWidth) : CDib(frameHeight, frameWidth) {
  // The preview rectangle is computed only when loading succeeded.
  if (Load(fileName)) ComputePreviewRect();
}

CDib::CDib(const BITMAPINFOHEADER& header, int frameHeight, int frameWidth)
    : CDib(frameHeight, frameWidth) {
  if (Create(header.biWidth, header.biHeight)) ComputePreviewRect();
}

void CDib::adopt(const BITMAPINFOHEADER& header, Bits bits) {
  // Clearing the whole BITMAPINFO drops anything left from an earlier image before the new header
  // is copied in.
  m_info = BITMAPINFO{};
  m_info.bmiHeader = header;
  m_bits = std::move(bits);
  // The rotation cursor depends on the image size, so it is reset whenever new bits are adopted.
  resetRotation();
}

BOOL CDib::Load(const char* fileName) {
  std::string name = fileName ? fileName : "";
  if (name.empty()) {
    // The open-file dialog's answer comes from the user-action script.
    std::optional<std::string> chosen = platform::nextScripted();
    std::string lowered = chosen ? *chosen : "";
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A missing or empty answer, or "cancel" in any letter case, returns FALSE without a log
    // entry.
    if (!chosen || chosen->empty() || lowered == "cancel") return FALSE;
    name = *chosen;
  }
  // The name is stored before opening, so it is kept even when loading fails.
  m_fileName = name;

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openFile(name, "rb"), std::fclose);
  if (!file) {
    theLog.write(LOG_FATAL, "Failed to open file", ERR_SOFTWARE, this);
    return FALSE;
  }
  BOOL ok = FALSE;
  try {
    ok = Read(file.get());
  } catch (const std::exception&) {
    // A failing file or allocation must not escape into the print flow.
    ok = FALSE;
  }
  if (!ok) theLog.write(LOG_FATAL, "Failed to load file", ERR_SOFTWARE, this);
  return ok;
}

BOOL CDib::Read(std::FILE* file) {
  auto warn = [this](const std::string& text) {
    theLog.write(LOG_WARNING, text, -1, this);
    return FALSE;
  };

  // Every size in the file is checked against the file's real length.
  std::int64_t fileLength = -1;
  if (fseeko(file, 0, SEEK_END) == 0) fileLength = ftello(file);
  // A file whose length cannot be found is rejected before any header is read.
  if (fileLength < 0 || fseeko(file, 0, SEEK_SET) != 0) return warn("Failed to read file header");

  BYTE fileHeader[kFileHeaderSize];
  if (!readExactly(file, fileHeader, sizeof fileHeader)) return warn("Failed to read file header");
  if (le16(fileHeader) != kBitmapMagic) return warn("Not a bitmap file");
  // The pixel offset is the 32-bit field at byte 10 of the file header.
  const std::uint32_t pixelOffset = le32(fileHeader + 10);

  BYTE info[kHeaderSize];
  // kHeaderSize bytes are read whatever the header turns out to be. The core branch then seeks
  // back and reads its own 12 bytes.
  if (!readExactly(file, info, sizeof info)) return warn("Failed to read BITMAPINFOHEADER");
  const std::uint32_t headerSize = le32(info);
  BITMAPINFOHEADER header{};
  if (headerSize == kHeaderSize) {
    header.biSize = headerSize;
    header.biWidth = static_cast<LONG>(le32(info + 4));
    header.biHeight = static_cast<LONG>(le32(info + 8));
    header.biPlanes = le16(info + 12);
    header.biBitCount = le16(info + 14);
    header.biCompression = le32(info + 16);
    header.biSizeImage = le32(info + 20);
    header.biXPelsPerMeter = static_cast<LONG>(le32(info + 24));
    header.biYPelsPerMeter = static_cast<LONG>(le32(info + 28));
    header.biClrUsed = le32(info + 32);
    header.biClrImportant = le32(info + 36);
  } else if (headerSize == kCoreHeaderSize) {
    BYTE core[kCoreHeaderSize];
    if (fseeko(file, kFileHeaderSize, SEEK_SET) != 0 || !readExactly(file, core, sizeof core))
      return warn("Failed to read BITMAPCOREHEADER");
    // The core header's 16-bit fields are widened into a full info header. Compression stays zero,
    // which is BI_RGB.
    header.biSize = kHeaderSize;
    header.biWidth = le16(core + 4);
    header.biHeight = le16(core + 6);
    header.biPlanes = le16(core + 8);
    header.biBitCount = le16(core + 10);
  } else {
    theLog.write(LOG_DEBUG, " File is not Windows or PM DIB format", 0, this);
    return FALSE;
  }

  if (header.biBitCount != 24) {
    theLog.write(LOG_FATAL, "Only 24 bit DIBs are supported", ERR_SOFTWARE, this);
    return FALSE;
  }
  // Before the sizes: a compressed image has no stride to check them with.
  if (header.biCompression != BI_RGB) {
    theLog.write(LOG_FATAL, "Compressed (RLE) DIBs are not supported", ERR_SOFTWARE, this);
    return FALSE;
  }
  // A negative height marks rows stored top-down.
  const bool topDown = header.biHeight < 0;
  const std::int64_t rows = topDown ? -static_cast<std::int64_t>(header.biHeight) : header.biHeight;
  const std::optional<int> size = imageBytes(header.biWidth, rows);
  if (!size) {
    return warn(formatString("Bad bitmap size (%d x %d)", static_cast<int>(header.biWidth),
                             static_cast<int>(header.biHeight)));
  }
  // Pixels must start after both headers and inside the file. For a core header, that means at
  // byte 26 or later.
  if (pixelOffset < kFileHeaderSize + headerSize || pixelOffset > fileLength)
    return warn(formatString("Bad pixel offset (%u)", pixelOffset));
  // Example: a 5 × 2 image has a 16-byte stride, so at least 32 bytes must follow the pixel
  // offset.
  if (fileLength - pixelOffset < *size) return warn("Failed to read bits");

  Bits bits(static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(*size))));
  if (!bits) {
    theLog.write(LOG_FATAL, "Out of memory for DIB", ERR_OUT_OF_MEMORY, this);
    return FALSE;
  }
  if (fseeko(file, pixelOffset, SEEK_SET) != 0 ||
      !readExactly(file, bits.get(), static_cast<std::size_t>(*size)))
    return warn("Failed to read bits");

  // For an odd number of rows, the middle row stays where it is.
  if (topDown) {
    // Everything here addresses rows bottom-up.
    const std::size_t stride = static_cast<std::size_t>(strideOf(header.biWidth));
    std::vector<BYTE> swap(stride);
    for (std::int64_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
      BYTE* a = bits.get() + static_cast<std::size_t>(top) * stride;
      BYTE* b = bits.get() + static_cast<std::size_t>(bottom) * stride;
      std::memcpy(swap.data(), a, stride);
      std::memcpy(a, b, stride);
      std::memcpy(b, swap.data(), stride);
    }
    // Once flipped, the height is stored positive, as for any bottom-up bitmap.
    header.biHeight = static_cast<LONG>(rows);
  }
  adopt(header, std::move(bits));
  return TRUE;
}

BOOL CDib::Create(int width, int height) {
  const std::optional<int> size = imageBytes(width, height);
  if (!size) {
    theLog.write(LOG_FATAL, formatString("Bad DIB size (%d x %d)", width, height), ERR_SOFTWARE,
                 this);
    return FALSE;
  }
  // Zeroed, so a page that arrives short never shows leftovers of other
  // memory.
  Bits bits(static_cast<BYTE*>(std::calloc(static_cast<std::size_t>(*size), 1)));
  // A failed allocation leaves the previous image in place.
  if (!bits) {
    theLog.write(LOG_FATAL, "Out of memory for DIB", ERR_OUT_OF_MEMORY, this);
    return FALSE;
  }
  adopt(defaultHeader(width, height), std::move(bits));
  return TRUE;
}

void CDib::SetPreviewRect(int x, int y, int cx, int cy) {
  m_previewX = x;
  m_previewY = y;
  m_previewCx = cx;
  m_previewCy = cy;
}

void CDib::ComputePreviewRect() {
  // Picks the largest rectangle with the frame's aspect ratio, centred in the image.
  const int w = GetWidth();
  const int h = GetHeight();
  if (w <= 0 || h <= 0 || m_frameWidth <= 0 || m_frameHeight <= 0) {
    SetPreviewRect(0, 0, w, h);
    return;
  }
  int cy = static_cast<int>(static_cast<double>(w) / m_frameWidth * m_frameHeight);
  int cx = static_cast<int>(static_cast<double>(h) / m_frameHeight * m_frameWidth);
  // Example: a 300 × 200 image with a square frame gives cy = 300 and cx = 200, so cy becomes 200
  // and x = 50, giving the rectangle (50, 0, 200, 200).
  if (cx > w)
    cx = w; // taller than the frame
  else
    cy = h;
  const int x = cx < w ? (w - cx) / 2 : 0;
  const int y0 = cy < h ? (h - cy) / 2 : h - cy;
  // y is measured from the bottom row, the way StretchDIBits addresses the source of a bottom-up
  // bitmap. For a 300 × 200 image with a frame three times as wide as high, the result is (0, 50,
  // 300, 100).
  SetPreviewRect(x, h - cy - y0, cx, cy);
}

BYTE* CDib::GetPixelAddress(int x, int y) {
  const int w = GetWidth();
  const int h = GetHeight();
  if (!m_bits || x < 0 || y < 0 || x >= w || y >= h) {
    theLog.write(LOG_WARNING, "Attempt to get out of range pixel addr", -1, this);
    return nullptr;
  }
  // Row 0 is the top of the picture but the last row in memory, so row y is found at h - y - 1.
  return m_bits.get() + static_cast<std::size_t>(h - y - 1) * GetStride() + 3 * static_cast<std::size_t>(x);
}

BYTE* CDib::CopyBits(BYTE* position, const BYTE* source, std::size_t count) {
  if (!m_bits) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(m_bits.get());
  const std::size_t total = static_cast<std::size_t>(GetImageSize());
  // A null position starts at the first byte.
  const auto at = position ? reinterpret_cast<std::uintptr_t>(position) : begin;
  // Position may equal the end of the bitmap, in which case nothing is copied.
  if (at < begin || at > begin + total) {
    theLog.write(LOG_WARNING, "CopyBits: position outside the bitmap", -1, this);
    return position;
  }
  const std::size_t offset = at - begin;
  const std::size_t n = std::min(count, total - offset);
  if (n < count) {
    theLog.write(LOG_WARNING,
                 formatString("CopyBits: %zu bytes beyond the end of the bitmap dropped", count - n),
                 -1, this);
  }
  if (n) std::memcpy(m_bits.get() + offset, source, n);
  // Returns the address just past the copied bytes, so successive calls stream consecutive chunks.
  return m_bits.get() + offset + n;
}

void CDib::resetRotation() {
  // The cursor starts at the last column and the bottom row, with 3 × height bytes due for the
  // first line.
  const int h = GetHeight();
  m_rotByte = 0;
  m_rotColumn = GetWidth() - 1;
  m_rotRow = h - 1;
  m_rotDue = 3 * static_cast<std::int64_t>(h);
  m_rotPadding = 0;
}

BYTE* CDib::CopyBitsRotated(BYTE* position, const BYTE* source, std::size_t count) {
  if (!m_bits) return nullptr;
  // Position is only tested for null. Null restarts the rotation, and anything else continues the
  // state left by the previous call.
  if (!position) resetRotation();
  const int h = GetHeight();
  const std::size_t stride = static_cast<std::size_t>(GetStride());
  const std::int64_t lineBytes = 3 * static_cast<std::int64_t>(h);
  // Each source line of 3 × h bytes is followed by its padding. Example: h = 2 gives 6 bytes plus
  // 2 bytes of padding.
  const int padding = static_cast<int>((4 - lineBytes % 4) % 4);
  BYTE* last = position ? position : m_bits.get();
  // While bytes are due in a line the row is valid, so every address below
  // lies inside the image.
  auto pixel = [&](int column, int row) {
    return m_bits.get() + static_cast<std::size_t>(h - row - 1) * stride + 3 * static_cast<std::size_t>(column);
  };

  while (count > 0) {
    if (m_rotPadding > 0) {
      const std::size_t skip = std::min<std::size_t>(count, static_cast<std::size_t>(m_rotPadding));
      source += skip;
      count -= skip;
      m_rotPadding -= static_cast<int>(skip);
      continue;
    }
    if (m_rotDue == 0) {
      // Padding is skipped only when the next line starts, so the last line's padding and any
      // extra bytes are ignored.
      if (m_rotColumn == 0) break; // the image is complete; the rest is dropped
      --m_rotColumn;
      m_rotRow = h - 1;
      m_rotDue = lineBytes;
      // Each source line fills one destination column from the bottom up. The columns are filled
      // from right to left.
      m_rotPadding = padding;
      continue;
    }
    BYTE* p = pixel(m_rotColumn, m_rotRow);
    last = p;
    // A pixel split across calls is finished one byte at a time, with m_rotByte remembering how
    // far it got.
    if (m_rotByte != 0 || count < 3) {
      while (m_rotByte < 3 && count > 0) {
        p[m_rotByte++] = *source++;
        --count;
        --m_rotDue;
      }
      if (m_rotByte == 3) {
        m_rotByte = 0;
        --m_rotRow;
      }
      continue;
    }
    // Whole pixels of this line: up the destination column, which is one
    // stride further into memory per pixel.
    const std::int64_t run = std::min<std::int64_t>(m_rotDue / 3, static_cast<std::int64_t>(count / 3));
    std::size_t offset = static_cast<std::size_t>(p - m_bits.get());
    for (std::int64_t i = 0; i < run; ++i, offset += stride, source += 3) {
      BYTE* q = m_bits.get() + offset;
      q[0] = source[0];
      q[1] = source[1];
      q[2] = source[2];
      last = q;
    }
    m_rotRow -= static_cast<int>(run);
    m_rotDue -= 3 * run;
    count -= static_cast<std::size_t>(3 * run);
  }
  // Returns the address of the last pixel written, or position when nothing was written.
  return last;
}

std::unique_ptr<CDib> CDib::Rotate90() const {
  if (!m_bits) return nullptr;
  const int w = GetWidth();
  const int h = GetHeight();
  // The turned image swaps width and height, and the frame dimensions are swapped with them.
  std::unique_ptr<CDib> turned(new (std::nothrow) CDib(defaultHeader(h, w), m_frameWidth, m_frameHeight));
  if (!turned) {
    theLog.write(LOG_DEBUG, "temp. CDib memory alloc failed", 0, this);
    return nullptr;
  }
  // A null bitmap info is taken to mean that the bits of the turned image could not be allocated.
  if (!turned->GetBitmapInfo()) {
    theLog.write(LOG_DEBUG, "tempDib bits memory alloc failed", 0, this);
    return nullptr;
  }
  // The whole source buffer, padding included, is fed in one call starting from a fresh rotation.
  turned->CopyBitsRotated(nullptr, m_bits.get(), static_cast<std::size_t>(GetImageSize()));
  turned->SetFileName(m_fileName);
  // The preview rectangle is turned with the image: x becomes h - y - cy, y becomes x, and the
  // sizes swap. For h = 200, (50, 0, 200, 200) becomes (0, 50, 200, 200).
  turned->SetPreviewRect(h - m_previewY - m_previewCy, m_previewX, m_previewCy, m_previewCx);

  auto show = [this](const char* label, const RECT& r) {
    theLog.write(LOG_DEBUG,
                 formatString("%sx,y,cx,cy = %d,%d,%d,%d", label, static_cast<int>(r.left),
                              static_cast<int>(r.top), static_cast<int>(r.right),
                              static_cast<int>(r.bottom)),
                 0, this);
  };
  show("dib rect:         ", GetRect());
  show("dib preview rect: ", GetPreviewRect());
  show("new dib rect:         ", turned->GetRect());
  show("new dib preview rect: ", turned->GetPreviewRect());
  return turned;
}

int CDib::DrawPreview(HDC dc, int x, int y, int width, int height) {
  // Only the stored preview rectangle of the bits is stretched into the destination. StretchDIBits
  // returns the number of scan lines copied, or GDI_ERROR.
  const int result = StretchDIBits(dc, x, y, width, height, m_previewX, m_previewY, m_previewCx,
                                   m_previewCy, m_bits.get(), GetBitmapInfo(), DIB_RGB_COLORS, SRCCOPY);
  if (result == GDI_ERROR) theLog.write(LOG_WARNING, "DrawPreview Failed", -1, this);
  return result;
}

int CDib::DrawPreviewRect(HDC dc, int x, int y, int width, int height, int srcX, int srcY,
                          int srcWidth, int srcHeight) {
  // The new source rectangle replaces the stored preview, so later DrawPreview calls use it too.
  SetPreviewRect(srcX, srcY, srcWidth, srcHeight);
  return DrawPreview(dc, x, y, width, height);
}
