// The job stream of the printer driver: escape commands that set the job's
// options, a 32-byte page header per page and the page's pixel bytes, which
// are assembled into the page's bitmap and printed at End Page.
#pragma once

#include <cstdint>

#include "platform/win32.h"

struct IniPort;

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
BOOL ReadPageHeader(const BYTE* data, PageHeader* header);

// Pages larger than this are refused before anything is allocated; the
// driver renders at the printer's size, well below it.
constexpr std::uint64_t kMaxPageBytes = 64u << 20;

// The length of the escape command at `data` (which starts with ESC), or 0
// when the bytes end inside it.
DWORD EscapeLength(const BYTE* data, DWORD size);

// Applies complete escape commands from the start of `data`; stops after End
// Page, at a byte other than ESC and before a command the bytes end inside.
// Returns the bytes consumed; never reads beyond `size`.
DWORD ParseEscapes(IniPort* port, const BYTE* data, DWORD size);

// Runs the page state machine over one write of the job stream, carrying
// an unfinished header or escape over to the next write. FALSE after a parse
// failure, whose fatal entry and category are in the log; the rest of the
// buffer is then not parsed.
BOOL ParseJobStream(IniPort* port, const BYTE* data, DWORD size);
