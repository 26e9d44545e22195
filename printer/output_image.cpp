// COutputImage: the printer image buffer, its line writers and the transfer.
#include "printer/output_image.h"

#include <algorithm>
#include <cstring>

#include "printer/log.h"

namespace {

// Indexed directly by the colour value writeLine accepts, so the entries have to follow the colour
// constants' order.
const char* const kColourNames[] = {"Green", "Red", "Blue"};

// Raises the process and the calling thread for the transfer and puts both
// back on every path out. A refused raise costs only a warning: the transfer
// still runs, only less protected from other work on the machine.
class RaisedPriority {
 public:
  // The saved values are read before raising, so the destructor can restore them.
  RaisedPriority() {
    savedClass = GetPriorityClass(GetCurrentProcess());
    savedThread = GetThreadPriority(GetCurrentThread());
    if (!SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS))
      theLog.write(LOG_WARNING, "SetPriorityClass: Failed", -1);
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
      theLog.write(LOG_WARNING, "SetThreadPriority: Failed", -1);
  }
  // A failed read is recorded as 0 or THREAD_PRIORITY_ERROR_RETURN, and only a value that was read
  // is put back.
  ~RaisedPriority() {
    if (savedClass != 0) SetPriorityClass(GetCurrentProcess(), savedClass);
    if (savedThread != THREAD_PRIORITY_ERROR_RETURN) SetThreadPriority(GetCurrentThread(), savedThread);
  }
  RaisedPriority(const RaisedPriority&) = delete;
  RaisedPriority& operator=(const RaisedPriority&) = delete;

 private:
  DWORD savedClass;
  int savedThread;
};

} // namespace

COutputImage::COutputImage(int module, int code, COrvane* device)
    : CCommand(module, code, FLAGS_CHANGE, device),
      // Zeroed: the six segments no image line reaches, and the rest of a
      // smaller page, go out as 0 instead of stale memory.
      buffer(static_cast<BYTE*>(std::calloc(kBufferSize, 1))) {}

// The three colour writers differ only in the colour they pass to writeLine.
BOOL COutputImage::writeRedLine(const BYTE* source, int length, int first, int count) {
  return writeLine(source, length, first, count, kRed);
}

BOOL COutputImage::writeGreenLine(const BYTE* source, int length, int first, int count) {
  return writeLine(source, length, first, count, kGreen);
}

BOOL COutputImage::writeBlueLine(const BYTE* source, int length, int first, int count) {
  return writeLine(source, length, first, count, kBlue);
}

BOOL COutputImage::writeLine(const BYTE* source, int length, int first, int count, int colour) {
  // The range test is written as count > kLines - first, so first + count is never computed when
  // it could overflow. A count of 0 passes and writes nothing.
  if (colour < kGreen || colour > kBlue || first < 0 || count < 0 || first >= kLines ||
      count > kLines - first || length < 0 || (length > 0 && !source)) {
    theLog.write(LOG_WARNING,
                 formatString("COutputImage::writeLine: refused (colour %d, lines %d + %d, length %d)",
                              colour, first, count, length),
                 -1);
    return FALSE;
  }
  // The cut keeps a line inside its own segment instead of overwriting the next one.
  if (length > kSegment) {
    theLog.write(LOG_WARNING, formatString("COutputImage::writeLine: line of %d bytes cut to %d", length, kSegment), -1);
    length = kSegment;
  }
  const bool debug = theLog.isLevelEnabled(LOG_DEBUG7);
  for (int line = first; line < first + count; ++line) {
    const std::size_t offset = segmentOffset(line, colour, landscape != 0);
    if (debug) {
      // The mirrored line and the destination index are computed here only for the log line; the
      // copy uses segmentOffset.
      const int r = landscape ? kLines - 1 - line : line;
      theLog.write(LOG_DEBUG7,
                   formatString("COutputImage::write%sLine: source (0x%lx, %d), dest (0x%lx, %d), length (%d)",
                                kColourNames[colour], static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(source)),
                                line,
                                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(buffer.get()) + offset),
                                3 * r + 4 * colour, length),
                   0);
    }
    // Without a buffer nothing is copied, but the call still returns TRUE; sendCallBack is where a
    // missing buffer is refused.
    if (buffer && length > 0) std::memcpy(buffer.get() + offset, source, static_cast<std::size_t>(length));
  }
  return TRUE;
}

BOOL COutputImage::sendCallBack() {
  theLog.write(LOG_SEQUENCE,
               formatString("sendCallBack: buffer (0x%lx), size (%d)",
                            static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(buffer.get())),
                            static_cast<int>(bufferSize)),
               0);
  if (!buffer) {
    theLog.write(LOG_FATAL, "sendCallBack: no image buffer", ERR_OUT_OF_MEMORY);
    return FALSE;
  }
  // Priority stays raised for all the device writes and is restored on every return by the
  // destructor.
  RaisedPriority raised;
  // With blockSize equal to bufferSize the loop makes one device write of the whole buffer, which
  // the device splits into frames, and rest is 0.
  blockSize = bufferSize;
  const BYTE* data = buffer.get();
  const DWORD whole = bufferSize / blockSize * blockSize;
  for (DWORD at = 0; at < whole; at += blockSize) {
    if (device->write(data + at, static_cast<int>(blockSize)) != static_cast<int>(blockSize)) return FALSE;
  }
  const DWORD rest = bufferSize - whole;
  if (rest > 0 && device->write(data + whole, static_cast<int>(rest)) != static_cast<int>(rest)) return FALSE;
  return TRUE;
}
