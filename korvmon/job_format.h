// The job stream's format: escape commands and the page header. Header-only,
// so that what feeds the monitor (vivora-spool) reads the stream as it does.
#pragma once

#include "platform/win32.h"

constexpr BYTE ESC = 0x1B;

// Command bytes after ESC (JobEscape). 0x00 to 0x08 take one ignored byte;
// every code not named here is a no-op without parameters.
enum JobEscape : BYTE {
  ESC_LAST_WITH_IGNORED_BYTE = 0x08,
  ESC_START_DOC = 0x09,
  ESC_START_PAGE = 0x0A,
  ESC_END_DOC = 0x0B,
  ESC_END_PAGE = 0x0C,
  ESC_PORTRAIT = 0x0E,
  ESC_LANDSCAPE = 0x0F,
  ESC_COPY_COUNT = 0x10,  // one or two ASCII digits
  ESC_TNV_ON = 0x25,
  ESC_TNV_OFF = 0x26,
  ESC_PREVIEW_ON = 0x27,
  ESC_PREVIEW_OFF = 0x28,
  ESC_INTENSITY = 0x29,   // one byte, taken raw
  ESC_FILM_HALCYN = 0x2A,
  ESC_FILM_ZEPHEL = 0x2B,
  ESC_FILM_HALCYN_PLUS = 0x2C,
};

// The page header (PageHeader): "PR", then width, height and bytes per line
// as little-endian u16; the other 24 bytes are not interpreted.
constexpr DWORD kPageHeaderSize = 32;
struct PageHeader {
  WORD width = 0;
  WORD height = 0;
  WORD bytesPerLine = 0;
};

// FALSE when the bytes do not begin with "PR". Reads kPageHeaderSize bytes.
inline BOOL ReadPageHeader(const BYTE* data, PageHeader* header) {
  if (data[0] != 'P' || data[1] != 'R') return FALSE;
  const auto u16 = [](const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); };
  header->width = u16(data + 2);
  header->height = u16(data + 4);
  header->bytesPerLine = u16(data + 6);
  return TRUE;
}

// The length of the escape command at `data` (which starts with ESC), or 0
// when the bytes end inside it.
inline DWORD EscapeLength(const BYTE* data, DWORD size) {
  if (size < 2) return 0;
  const BYTE command = data[1];
  if (command <= ESC_LAST_WITH_IGNORED_BYTE || command == ESC_INTENSITY) return size < 3 ? 0 : 3;
  if (command != ESC_COPY_COUNT) return 2;
  // One digit when the next byte is not a second digit; a first byte that is
  // no digit is not taken as part of the count.
  const auto isDigit = [](BYTE b) { return b >= '0' && b <= '9'; };
  if (size < 3) return 0;
  if (!isDigit(data[2])) return 2;
  if (size < 4) return 0;
  return isDigit(data[3]) ? 4 : 3;
}
