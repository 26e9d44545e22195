// The job stream of the printer driver: escape commands that set the job's
// options, a 32-byte page header per page and the page's pixel bytes, which
// are assembled into the page's bitmap and printed at End Page.
#pragma once

#include <cstdint>
#include <string>

#include "job_format.h"
#include "platform/win32.h"

struct IniPort;

// Pages larger than this are refused before anything is allocated; the
// driver renders at the printer's size, well below it.
constexpr std::uint64_t kMaxPageBytes = 64u << 20;

// Applies complete escape commands from the start of `data`; stops after End
// Page, at a byte other than ESC and before a command the bytes end inside.
// Returns the bytes consumed; never reads beyond `size`.
DWORD ParseEscapes(IniPort* port, const BYTE* data, DWORD size);

// Runs the page state machine over one write of the job stream, carrying
// an unfinished header or escape over to the next write. FALSE after a parse
// failure, whose fatal entry and category are in the log; the rest of the
// buffer is then not parsed.
BOOL ParseJobStream(IniPort* port, const BYTE* data, DWORD size);

// How much of a page came when the job stream stopped inside it, as
// "N of M pixel bytes"; empty when it stands between pages.
std::string UnfinishedPage(const IniPort* port);
