// The job-stream parser and the page state machine: escapes before a page,
// the page header, the pixel bytes (turned as they come for a portrait page
// without preview), escapes up to End Page, then preview and print.
#include "job_parser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "port_record.h"
#include "print_loop.h"
#include "printer/image.h"
#include "printer/log.h"
#include "printer/nvram.h"
#include "printer/orvane.h"

namespace {

constexpr int kMaxFilmCount = 10;

// A parse failure: the fatal entry, and the category even when fatal
// entries are switched off.
BOOL failParse(const char* text, int category) {
  theLog.write(LOG_FATAL, text, category);
  theLog.setLastError(category);
  return FALSE;
}

void sequence(const char* text) { theLog.write(LOG_SEQUENCE, text, 0); }

void applyEscape(IniPort* port, const BYTE* command, DWORD length) {
  switch (command[1]) {
    case ESC_START_DOC: port->JobFlags |= JOB_DOC_OPEN; sequence("Start Doc Escape"); break;
    case ESC_START_PAGE: port->JobFlags |= JOB_PAGE_OPEN; sequence("Start Page Escape"); break;
    case ESC_END_DOC: port->JobFlags &= ~JOB_DOC_OPEN; sequence("End Doc Escape"); break;
    case ESC_END_PAGE: port->JobFlags &= ~JOB_PAGE_OPEN; sequence("End Page Escape"); break;
    case ESC_PORTRAIT: port->JobFlags |= JOB_PORTRAIT; sequence("Portrait Escape"); break;
    case ESC_LANDSCAPE: port->JobFlags &= ~JOB_PORTRAIT; sequence("Landscape Escape"); break;
    case ESC_COPY_COUNT:
      if (length < 3) {
        theLog.write(LOG_WARNING, "copyCount Escape without a digit ignored", ERR_SOFTWARE);
        break;
      }
      port->copyCount = length == 4 ? 10 * (command[2] - '0') + (command[3] - '0') : command[2] - '0';
      theLog.write(LOG_SEQUENCE, formatString("copyCount Escape = %d", port->copyCount), 0);
      break;
    case ESC_TNV_ON: port->JobFlags |= JOB_TNV; sequence("TNV on Escape"); break;
    case ESC_TNV_OFF: port->JobFlags &= ~JOB_TNV; sequence("TNV off Escape"); break;
    case ESC_PREVIEW_ON: port->JobFlags |= JOB_PREVIEW; sequence("Preview on Escape"); break;
    case ESC_PREVIEW_OFF: port->JobFlags &= ~JOB_PREVIEW; sequence("Preview off Escape"); break;
    case ESC_INTENSITY:
      port->intensity = command[2];
      theLog.write(LOG_SEQUENCE, formatString("Intensity Escape = %d", port->intensity), 0);
      break;
    case ESC_FILM_HALCYN: port->filmType = FILM_HALCYN; sequence("FILM_HALCYN Escape"); break;
    case ESC_FILM_ZEPHEL: port->filmType = FILM_ZEPHEL; sequence("FILM_ZEPHEL Escape"); break;
    case ESC_FILM_HALCYN_PLUS: port->filmType = FILM_HALCYN_PLUS; sequence("FILM_HALCYN_PLUS Escape"); break;
    default: break;
  }
}

bool turnedWhileCopied(const IniPort* port) {
  return (port->JobFlags & JOB_PORTRAIT) && !(port->JobFlags & JOB_PREVIEW);
}

// The page header: checks it, replaces the image module by one with an empty
// bitmap of the page's size and makes the pixel bytes due.
BOOL beginPage(IniPort* port, const BYTE* data) {
  PageHeader page;
  if (!ReadPageHeader(data, &page)) return failParse("Corrupted Bitmap Header", ERR_SOFTWARE);
  theLog.write(LOG_DEBUG, formatString("input dib: w = %d, h = %d", page.width, page.height), 0);
  // The lines must be the bitmap's own (padded to 4 bytes), or the copies
  // would run past the bitmap or shear it.
  const std::uint64_t due = std::uint64_t{page.height} * page.bytesPerLine;
  if (page.width == 0 || page.height == 0 ||
      page.bytesPerLine != static_cast<DWORD>(CDib::strideOf(page.width)) || due > kMaxPageBytes) {
    return failParse(formatString("Page header out of range: w = %d, h = %d, bytes per line = %d",
                                  page.width, page.height, page.bytesPerLine)
                         .c_str(),
                     ERR_SOFTWARE);
  }
  const bool turned = turnedWhileCopied(port);
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = turned ? page.height : page.width;
  header.biHeight = turned ? page.width : page.height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  port->pageBytes = static_cast<DWORD>(due);
  port->bytesDue = port->pageBytes;
  port->image.reset();
  const int turnWhenSent = (port->JobFlags & JOB_PORTRAIT) && (port->JobFlags & JOB_PREVIEW);
  port->image.reset(new (std::nothrow) CImage(MODULE_IMAGE, "Image", header, turnWhenSent, port->device.get()));
  if (theLog.getLastError() != 0) return FALSE;
  if (!port->image || port->image->getDibSize() == 0) return failParse("Image Allocation Error", ERR_OUT_OF_MEMORY);
  port->writePosition = nullptr;
  port->parseState = PARSE_PIXELS;
  return TRUE;
}

// Asks the handler (OK only) about the log's category; true for a retry.
bool retryAfterFailure(IniPort* port) {
  return theLog.getLastError() != 0 && HandlePrintError(port, FALSE) == HANDLER_RETRY;
}

// End Page: the preview when asked for, then the page with its copies.
void endPage(IniPort* port) {
  if (!(port->JobFlags & JOB_PREVIEW)) {
    PrintPageCopies(port);
    return;
  }
  for (;;) {
    CNvRam nvram(MODULE_NV_RAM, "NV Ram", port->device.get());
    if (theLog.getLastError() != 0) {
      if (retryAfterFailure(port)) continue;
      return;
    }
    const int films = std::min<int>(nvram.getFrameCounter(), kMaxFilmCount);
    theLog.write(LOG_DEBUG7, formatString("filmCount = %d", films), 0);
    port->image->setFilmCount(films);
    if (!port->image->preview()) {
      // A preview that could not be shown is reported; a cancelled one is
      // the user's choice. Either way the rest of the job is dropped.
      if (theLog.getLastError() != 0) HandlePrintError(port, FALSE);
      port->JobFlags = JOB_ABORTED;
      return;
    }
    if (theLog.getLastError() != 0) {
      if (retryAfterFailure(port)) continue;
      return;
    }
    PrintPageCopies(port);
    return;
  }
}

// Whether `data` begins with an escape command that the bytes end inside.
bool unfinishedEscape(const BYTE* data, DWORD size) {
  return size > 0 && data[0] == ESC && EscapeLength(data, size) == 0;
}

// The state machine over one stretch of bytes. Returns the bytes used; fewer
// than `size` when the stretch ends inside a header or escape (the caller
// keeps those) or after a parse failure (*failed).
DWORD runParser(IniPort* port, const BYTE* data, DWORD size, bool* failed) {
  DWORD at = 0;
  while (at < size && !(port->JobFlags & JOB_ABORTED)) {
    const BYTE* p = data + at;
    const DWORD remaining = size - at;
    switch (port->parseState) {
      case PARSE_ESCAPES: {
        const DWORD n = ParseEscapes(port, p, remaining);
        at += n;
        if (at == size) break;
        if (unfinishedEscape(data + at, size - at)) return at;
        if (data[at] == ESC) break;  // more escapes after an End Page
        if (port->JobFlags & JOB_PAGE_OPEN) {
          port->parseState = PARSE_PAGE_HEADER;
          break;
        }
        // Outside a page nothing but escapes belongs: skip up to the next ESC.
        const BYTE* next = static_cast<const BYTE*>(std::memchr(data + at, ESC, size - at));
        const DWORD skipped = next ? static_cast<DWORD>(next - (data + at)) : size - at;
        theLog.write(LOG_WARNING, formatString("Stray bytes outside a page skipped: %u", skipped),
                     ERR_SOFTWARE);
        at += skipped;
        break;
      }
      case PARSE_PAGE_HEADER:
        if (remaining < kPageHeaderSize) return at;
        if (!beginPage(port, p)) {
          *failed = true;
          return at;
        }
        at += kPageHeaderSize;
        if (port->bytesDue == 0) port->parseState = PARSE_END_ESCAPES;
        break;
      case PARSE_PIXELS: {
        const DWORD n = std::min(port->bytesDue, remaining);
        port->writePosition = turnedWhileCopied(port) ? port->image->copyBitsRotated(port->writePosition, p, n)
                                                      : port->image->copyBits(port->writePosition, p, n);
        port->bytesDue -= n;
        at += n;
        if (port->bytesDue == 0) port->parseState = PARSE_END_ESCAPES;
        break;
      }
      case PARSE_END_ESCAPES: {
        at += ParseEscapes(port, p, remaining);
        if (port->JobFlags & JOB_PAGE_OPEN) {
          if (at == size) break;
          if (unfinishedEscape(data + at, size - at)) return at;
          if (data[at] == ESC) break;
          failParse("Post Escape Parse Error 2", ERR_SOFTWARE);
          *failed = true;
          return at;
        }
        port->parseState = PARSE_ESCAPES;
        endPage(port);
        break;
      }
      default:
        failParse("Escape Parse Error", ERR_SOFTWARE);
        *failed = true;
        return at;
    }
  }
  return size;
}

// Keeps an unfinished header or escape for the next write.
BOOL keep(IniPort* port, const BYTE* data, DWORD size) {
  if (size > sizeof port->carry) return failParse("Escape Parse Error", ERR_SOFTWARE);
  std::memcpy(port->carry, data, size);
  port->carryLength = size;
  return TRUE;
}

} // namespace

DWORD ParseEscapes(IniPort* port, const BYTE* data, DWORD size) {
  DWORD consumed = 0;
  while (consumed < size && data[consumed] == ESC) {
    const DWORD length = EscapeLength(data + consumed, size - consumed);
    if (length == 0) break;
    applyEscape(port, data + consumed, length);
    consumed += length;
    if (data[consumed - length + 1] == ESC_END_PAGE) break;
  }
  return consumed;
}

BOOL ParseJobStream(IniPort* port, const BYTE* data, DWORD size) {
  bool failed = false;
  if (port->carryLength > 0) {
    // Join the kept bytes with enough new ones to finish what they began.
    BYTE joined[2 * sizeof port->carry];
    const DWORD kept = port->carryLength;
    const DWORD taken = std::min<DWORD>(size, sizeof port->carry);
    std::memcpy(joined, port->carry, kept);
    std::memcpy(joined + kept, data, taken);
    port->carryLength = 0;
    const DWORD used = runParser(port, joined, kept + taken, &failed);
    if (failed) return FALSE;
    if (port->JobFlags & JOB_ABORTED) return TRUE;
    if (used < kept + taken && taken == size) {
      // Still unfinished: every new byte is in the join.
      return keep(port, joined + used, kept + taken - used);
    }
    // A header or escape begun in the kept bytes ends within the 32 new ones.
    if (used < kept) return failParse("Escape Parse Error", ERR_SOFTWARE);
    data += used - kept;
    size -= used - kept;
  }
  const DWORD used = runParser(port, data, size, &failed);
  if (failed) return FALSE;
  if (used < size && !(port->JobFlags & JOB_ABORTED)) return keep(port, data + used, size - used);
  return TRUE;
}

std::string UnfinishedPage(const IniPort* port) {
  switch (port->parseState) {
    case PARSE_PAGE_HEADER:
      return formatString("%u of %u header bytes", static_cast<unsigned>(port->carryLength),
                          static_cast<unsigned>(kPageHeaderSize));
    case PARSE_PIXELS:
      return formatString("%u of %u pixel bytes", static_cast<unsigned>(port->pageBytes - port->bytesDue),
                          static_cast<unsigned>(port->pageBytes));
    case PARSE_END_ESCAPES:
      return formatString("all %u pixel bytes, no End Page", static_cast<unsigned>(port->pageBytes));
    default:
      // Start Page came, its header did not.
      return (port->JobFlags & JOB_PAGE_OPEN) ? formatString("0 of %u header bytes", static_cast<unsigned>(kPageHeaderSize))
                                              : std::string();
  }
}
