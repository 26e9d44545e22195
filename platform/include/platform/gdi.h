// Raster drawing: the device-independent bitmap records and StretchDIBits
// over an in-memory RGB device context that tests can inspect and save. A
// window backend draws from the same raster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// In memory only; files are parsed field by field.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight; // positive: rows bottom-up
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr int GDI_ERROR = -1;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

namespace platform {

// An RGB raster, rows top-down, 3 bytes per pixel in the order red, green,
// blue. It stands where a window's or a printer's device context would.
class RasterDC {
 public:
  RasterDC(int width, int height);

  int width() const { return m_width; }
  int height() const { return m_height; }
  int stretchMode() const { return m_stretchMode; }
  void setStretchMode(int mode) { m_stretchMode = mode; }

  // Pixel (x, y), y from the top; out-of-range reads give black.
  std::uint32_t pixel(int x, int y) const; // 0xRRGGBB
  void setPixel(int x, int y, std::uint32_t rgb);
  void fill(std::uint32_t rgb);
  // Fills [x0, x1) x [y0, y1), clipped to the surface, a row at a time.
  void fillRect(int x0, int y0, int x1, int y1, std::uint32_t rgb);
  std::uint8_t* row(int y) { return m_rgb.data() + static_cast<std::size_t>(y) * m_width * 3; }
  const std::uint8_t* row(int y) const {
    return m_rgb.data() + static_cast<std::size_t>(y) * m_width * 3;
  }
  // Binary PPM (P6), for a person to look at what was drawn.
  bool savePpm(const std::string& path) const;

 private:
  int m_width;
  int m_height;
  int m_stretchMode = COLORONCOLOR;
  std::vector<std::uint8_t> m_rgb;
};

} // namespace platform

using HDC = platform::RasterDC*;

int SetStretchBltMode(HDC dc, int mode); // the previous mode, 0 on failure
int GetStretchBltMode(HDC dc);

// Draws the source rectangle of a 24-bit BI_RGB DIB (ySrc counted from the
// bottom row as the DIB addresses rows; top-down DIBs from the top) stretched
// into the destination rectangle; parts outside the context are clipped.
// COLORONCOLOR picks the nearest pixel, HALFTONE averages the source pixels
// each destination pixel covers. Returns the source height, or GDI_ERROR for
// a format it cannot draw, SRCCOPY aside any other raster operation, or a
// source rectangle outside the bitmap. A negative destination width or height
// mirrors the drawing: the rectangle runs back from the given corner.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop);
