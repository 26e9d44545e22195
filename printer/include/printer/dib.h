// The page image of the printer side: a 24-bit bottom-up bitmap loaded from a
// file or built empty and filled as bytes arrive, with the preview rectangle
// (the centred part that has the print frame's aspect) and quarter turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/gdi.h"
#include "platform/win32.h"

class CDib {
 public:
  // The header, a zero word, then the pixel rows: GetBits is this far into
  // the packed bitmap that a file or a DIB consumer sees.
  static constexpr int kHeaderSize = 40;
  static constexpr int kBitsOffset = 44;
  static constexpr int kDefaultXPelsPerMeter = 6444;
  static constexpr int kDefaultYPelsPerMeter = 6621;

  // Loads the file (an empty name asks for one); on success computes the
  // preview rectangle. A failure leaves no image: test GetBitmapInfo.
  CDib(const char* fileName, int frameHeight, int frameWidth);
  // An image of the header's width and height (nothing else of it is used).
  CDib(const BITMAPINFOHEADER& header, int frameHeight, int frameWidth);
  virtual ~CDib() = default;
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  BOOL Load(const char* fileName);
  // Parses a bitmap file from its start; the old image is replaced only on
  // success.
  BOOL Read(std::FILE* file);
  BOOL Create(int width, int height);
  void ComputePreviewRect();

  int GetWidth() const { return m_bits ? m_info.bmiHeader.biWidth : 0; }
  int GetHeight() const { return m_bits ? m_info.bmiHeader.biHeight : 0; }
  int GetStride() const { return strideOf(GetWidth()); }
  int GetImageSize() const { return GetStride() * GetHeight(); }
  // Null when the object holds no image.
  BITMAPINFO* GetBitmapInfo() { return m_bits ? &m_info : nullptr; }
  const BITMAPINFO* GetBitmapInfo() const { return m_bits ? &m_info : nullptr; }
  BYTE* GetBits() { return m_bits.get(); }
  const BYTE* GetBits() const { return m_bits.get(); }
  RECT GetRect() const { return {0, 0, GetWidth(), GetHeight()}; }
  // left = x, top = y (from the bottom row), right = cx, bottom = cy.
  RECT GetPreviewRect() const { return {m_previewX, m_previewY, m_previewCx, m_previewCy}; }
  void SetPreviewRect(int x, int y, int cx, int cy);
  int GetFrameHeight() const { return m_frameHeight; }
  int GetFrameWidth() const { return m_frameWidth; }
  const std::string& GetFileName() const { return m_fileName; }
  void SetFileName(const std::string& name) { m_fileName = name; }

  // Pixel (x, y) with y counted from the top row; null (and a warning) when
  // outside the image.
  BYTE* GetPixelAddress(int x, int y);

  // Copies bytes to the position (null: the first pixel row) and returns the
  // position after them. Bytes that would pass the end of the image are
  // dropped with a warning.
  BYTE* CopyBits(BYTE* position, const BYTE* source, std::size_t count);
  // Streams the padded lines of an image whose width is this height and
  // whose height is this width into this image, a quarter turn
  // anticlockwise: byte b of pixel i of source line j lands in memory row i,
  // column width - 1 - j. Null restarts the stream; pass the returned
  // position back to continue it. Bytes past the last line are dropped.
  BYTE* CopyBitsRotated(BYTE* position, const BYTE* source, std::size_t count);
  // A new image turned a quarter turn, with the frame and preview turned too;
  // null when it cannot be made. This image is unchanged.
  std::unique_ptr<CDib> Rotate90() const;

  // The preview rectangle stretched into the destination; the drawing's
  // result (GDI_ERROR on failure, with a warning).
  int DrawPreview(HDC dc, int x, int y, int width, int height);
  // Makes the source rectangle the preview rectangle, then draws it.
  int DrawPreviewRect(HDC dc, int x, int y, int width, int height, int srcX, int srcY,
                      int srcWidth, int srcHeight);

  // Bytes per pixel row: 3 per pixel, padded to a multiple of 4 (for the
  // widths an image can have, whose rows fit an int).
  static int strideOf(int width) { return (3 * width + 3) & ~3; }

 private:
  struct FreeBytes {
    void operator()(BYTE* p) const { std::free(p); }
  };
  using Bits = std::unique_ptr<BYTE, FreeBytes>;

  CDib(int frameHeight, int frameWidth);
  void adopt(const BITMAPINFOHEADER& header, Bits bits);
  void resetRotation();

  int m_previewX = 0;
  int m_previewY = 0;
  int m_previewCx = 0;
  int m_previewCy = 0;
  BITMAPINFO m_info{};
  Bits m_bits;
  // Cursor of the rotated stream.
  std::int64_t m_rotDue = 0;   // bytes still due in the current source line
  int m_rotByte = 0;           // byte inside the current pixel, 0..2
  int m_rotColumn = 0;         // destination column
  int m_rotRow = 0;            // destination row, from the top
  int m_rotPadding = 0;        // padding bytes still to skip
  int m_frameHeight;
  int m_frameWidth;
  std::string m_fileName;
};
