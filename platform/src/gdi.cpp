// The raster device context and StretchDIBits over it.
#include "platform/gdi.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {

// Negative sizes are clamped to zero, which gives an empty buffer. Otherwise the buffer holds
// three bytes per pixel with rows packed and no padding, and every pixel starts black.
RasterDC::RasterDC(int width, int height)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)),
      m_rgb(static_cast<std::size_t>(m_width) * m_height * 3, 0) {}

// Coordinates outside the raster read as 0. The three stored bytes are packed as 0xRRGGBB, with
// red in the highest byte.
std::uint32_t RasterDC::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  const std::uint8_t* p = row(y) + 3 * x;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Writes outside the raster are dropped without notice. Only the low 24 bits of rgb are stored.
void RasterDC::setPixel(int x, int y, std::uint32_t rgb) {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
  std::uint8_t* p = row(y) + 3 * x;
  p[0] = static_cast<std::uint8_t>(rgb >> 16);
  p[1] = static_cast<std::uint8_t>(rgb >> 8);
  p[2] = static_cast<std::uint8_t>(rgb);
}

void RasterDC::fill(std::uint32_t rgb) { fillRect(0, 0, m_width, m_height, rgb); }

// Bounds are half-open, [x0,x1) by [y0,y1), and are clipped to the raster before anything is
// written. For example, fillRect(-5, 2, 10, 4) on a 4-wide raster fills columns 0 to 3 of rows 2
// and 3.
void RasterDC::fillRect(int x0, int y0, int x1, int y1, std::uint32_t rgb) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, m_width), y1 = std::min(y1, m_height);
  if (x0 >= x1 || y0 >= y1) return;
  // The first row is set pixel by pixel, the others are copies of it.
  const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * 3;
  std::uint8_t* first = row(y0) + 3 * x0;
  for (int x = x0; x < x1; ++x) setPixel(x, y0, rgb);
  // Every copy reads the first row, so the setPixel loop must finish before this loop runs.
  for (int y = y0 + 1; y < y1; ++y) std::memcpy(row(y) + 3 * x0, first, bytes);
}

// The stored red, green, blue rows already match the P6 byte layout, so they are written as they
// are. The result is false only if the file cannot be opened or the pixel write comes up short.
bool RasterDC::savePpm(const std::string& path) const {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return false;
  std::fprintf(f.get(), "P6\n%d %d\n255\n", m_width, m_height);
  return std::fwrite(m_rgb.data(), 1, m_rgb.size(), f.get()) == m_rgb.size();
}

} // namespace platform

int SetStretchBltMode(HDC dc, int mode) {
  // A null DC or a mode outside BLACKONWHITE..HALFTONE returns 0 and leaves the mode unchanged.
  // Otherwise the call returns the previous mode.
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  int old = dc->stretchMode();
  dc->setStretchMode(mode);
  return old;
}

int GetStretchBltMode(HDC dc) { return dc ? dc->stretchMode() : 0; }

namespace {

// Source span [first, end) that destination index d of n covers out of a
// source run of m starting at s; never empty, so enlarging repeats pixels.
struct Span {
  int first;
  int end;
};

// Only the visible destination indices [from, to) are computed.
std::vector<Span> spans(int s, int m, int n, int from, int to, bool box) {
  std::vector<Span> out(static_cast<std::size_t>(to - from));
  for (int d = from; d < to; ++d) {
    const long long a = static_cast<long long>(d) * m / n;
    long long b = static_cast<long long>(d + 1) * m / n;
    if (!box || b <= a) {
      // Nearest: the source pixel under the destination pixel's centre.
      const long long c = ((2LL * d + 1) * m) / (2LL * n);
      out[d - from] = {s + static_cast<int>(c), s + static_cast<int>(c) + 1};
    } else {
      out[d - from] = {s + static_cast<int>(a), s + static_cast<int>(b)};
    }
  }
  return out;
}

} // namespace

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop) {
  // Only uncompressed 24-bit DIBs with direct colours and a plain copy are drawn. Anything else
  // returns GDI_ERROR without touching the DC.
  if (!dc || !bits || !info || usage != DIB_RGB_COLORS || rop != SRCCOPY) return GDI_ERROR;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount != 24 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0)
    return GDI_ERROR;
  const long long width = h.biWidth;
  // A positive biHeight means rows are stored bottom-up. A negative one means top-down.
  const bool topDown = h.biHeight < 0;
  const long long height = topDown ? -static_cast<long long>(h.biHeight) : h.biHeight;
  // A negative destination size mirrors: the rectangle runs back from the
  // given corner, which stays its first (last-drawn) row or column.
  const bool flipX = destWidth < 0;
  const bool flipY = destHeight < 0;
  // INT_MIN cannot be negated, so that size stays negative and fails the check below. Example:
  // xDest 10 with destWidth -4 becomes width 4 at xDest 7, which covers columns 7 to 10.
  if (flipX && destWidth != INT_MIN) {
    destWidth = -destWidth;
    xDest = static_cast<int>(std::clamp(0LL + xDest - destWidth + 1, 0LL + INT_MIN, 0LL + INT_MAX));
  }
  if (flipY && destHeight != INT_MIN) {
    destHeight = -destHeight;
    yDest = static_cast<int>(std::clamp(0LL + yDest - destHeight + 1, 0LL + INT_MIN, 0LL + INT_MAX));
  }
  // The source rectangle must lie inside the bitmap. The sums are done in long long so that large
  // offsets cannot overflow.
  if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 || xSrc < 0 ||
      ySrc < 0 || xSrc + static_cast<long long>(srcWidth) > width ||
      ySrc + static_cast<long long>(srcHeight) > height)
    return GDI_ERROR;

  // DIB rows are padded to a multiple of four bytes. A width of 5 pixels takes 15 bytes, which
  // rounds up to 16.
  const std::size_t stride = static_cast<std::size_t>((3 * width + 3) & ~3LL);
  const auto* pixels = static_cast<const std::uint8_t*>(bits);
  // HALFTONE averages every source pixel in the span. Any other mode takes one source pixel per
  // destination pixel.
  const bool box = dc->stretchMode() == HALFTONE;
  auto memoryRow = [&](int displayRow) -> const std::uint8_t* {
    // For a bottom-up bitmap the displayed top row is stored last. With ySrc 0 and srcHeight 10,
    // displayRow 0 maps to stored row 9.
    long long r = topDown ? ySrc + displayRow : ySrc + srcHeight - 1LL - displayRow;
    return pixels + static_cast<std::size_t>(r) * stride;
  };

  // These bounds are the destination offsets that fall inside the raster. For example, yDest -3
  // with destHeight 10 on a 5-high raster gives offsets 3 to 7, which land on rows 0 to 4.
  const int y0 = static_cast<int>(std::clamp(-static_cast<long long>(yDest), 0LL, 0LL + destHeight));
  const int y1 = static_cast<int>(std::clamp(0LL + dc->height() - yDest, 0LL, 0LL + destHeight));
  const int x0 = static_cast<int>(std::clamp(-static_cast<long long>(xDest), 0LL, 0LL + destWidth));
  const int x1 = static_cast<int>(std::clamp(0LL + dc->width() - xDest, 0LL, 0LL + destWidth));
  // A draw that is fully clipped still reports srcHeight, just like a drawn one.
  if (x0 >= x1 || y0 >= y1) return srcHeight;
  // When mirrored, offset dx must show the span of the unmirrored index destWidth-1-dx. So spans
  // are built for the reflected range and read backwards below.
  const std::vector<Span> cols = flipX ? spans(xSrc, srcWidth, destWidth, destWidth - x1, destWidth - x0, box)
                                       : spans(xSrc, srcWidth, destWidth, x0, x1, box);
  // Rows of the source rectangle counted from its top as displayed.
  const std::vector<Span> rows = flipY ? spans(0, srcHeight, destHeight, destHeight - y1, destHeight - y0, box)
                                       : spans(0, srcHeight, destHeight, y0, y1, box);
  for (int dy = y0; dy < y1; ++dy) {
    std::uint8_t* out = dc->row(yDest + dy) + 3 * static_cast<std::size_t>(xDest + x0);
    const Span rs = flipY ? rows[y1 - 1 - dy] : rows[dy - y0];
    for (int dx = x0; dx < x1; ++dx, out += 3) {
      const Span cs = flipX ? cols[x1 - 1 - dx] : cols[dx - x0];
      std::uint64_t sum[3] = {0, 0, 0};
      for (int r = rs.first; r < rs.end; ++r) {
        const std::uint8_t* p = memoryRow(r) + 3 * static_cast<std::size_t>(cs.first);
        for (int c = cs.first; c < cs.end; ++c, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      // n is at least 1 because spans are never empty. Adding n/2 rounds the average to the
      // nearest value, so a sum of 5 over 2 pixels gives 3.
      const std::uint64_t n =
          static_cast<std::uint64_t>(rs.end - rs.first) * static_cast<std::uint64_t>(cs.end - cs.first);
      // DIB pixels are blue, green, red; the raster holds red, green, blue.
      out[0] = static_cast<std::uint8_t>((sum[2] + n / 2) / n);
      out[1] = static_cast<std::uint8_t>((sum[1] + n / 2) / n);
      out[2] = static_cast<std::uint8_t>((sum[0] + n / 2) / n);
    }
  }
  // Success reports srcHeight as the number of scan lines.
  return srcHeight;
}
