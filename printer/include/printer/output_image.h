// The command that carries one page to the printer: the printer image buffer
// (482 lines of 1740 bytes, one 580-byte segment per colour, red and blue
// displaced by one and two lines against green) and its data phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "printer/orvane.h"

class COutputImage : public CCommand {
 public:
  static constexpr int kLines = 480;          // image lines per page
  static constexpr int kSegment = 580;        // bytes of one colour of one line
  static constexpr int kBufferLines = 482;
  static constexpr int kLineBytes = 3 * kSegment;
  static constexpr DWORD kBufferSize = kBufferLines * kLineBytes; // 838680
  // Colour indices; each colour is displaced by one buffer line more.
  static constexpr int kGreen = 0;
  static constexpr int kRed = 1;
  static constexpr int kBlue = 2;

  // Offset of line `line` (0..479) of colour `colour` with the landscape
  // reversal applied: the printer image format, for writers and readers.
  static std::size_t segmentOffset(int line, int colour, bool landscape) {
    const int r = landscape ? kLines - 1 - line : line;
    return static_cast<std::size_t>(colour) * (kLineBytes + kSegment) +
           static_cast<std::size_t>(r) * kLineBytes;
  }

  COutputImage(int module, int code, COrvane* device);
  ~COutputImage() override = default;

  // Null when the buffer could not be allocated.
  BYTE* getBuffer() { return buffer.get(); }
  const BYTE* getBuffer() const { return buffer.get(); }
  DWORD getBufferSize() const { return bufferSize; }
  void setLandscape(int value) { landscape = value; }
  int getLandscape() const { return landscape; }
  void setBlockSize(DWORD size) { blockSize = size; }
  DWORD getBlockSize() const { return blockSize; }

  // The data phase: the whole buffer to the device at raised priority.
  BOOL sendCallBack() override;

  // Copies the source into the colour's segment of lines first .. first +
  // count - 1. A range outside 0..479 is refused (FALSE, warning); a line
  // longer than a segment is cut to it.
  virtual BOOL writeRedLine(const BYTE* source, int length, int first, int count);
  virtual BOOL writeGreenLine(const BYTE* source, int length, int first, int count);
  virtual BOOL writeBlueLine(const BYTE* source, int length, int first, int count);
  virtual BOOL writeLine(const BYTE* source, int length, int first, int count, int colour);

 private:
  struct FreeBytes {
    void operator()(BYTE* p) const { std::free(p); }
  };

  std::unique_ptr<BYTE, FreeBytes> buffer;
  DWORD bufferSize = kBufferSize;
  DWORD blockSize = kBufferSize;
  int landscape = 0;
};
