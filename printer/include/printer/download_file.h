// Reading a file that a module command downloads to the printer unchanged
// (look-up tables, firmware): whole, into one buffer, before the command is
// sent.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/win32.h"

struct FreeDownloadBytes {
  void operator()(BYTE* p) const { std::free(p); }
};
using DownloadBytes = std::unique_ptr<BYTE, FreeDownloadBytes>;

// Reads the file `name` whole. `command` opens the sequence entry
// ("<command>: open and read file "<name>""); `kind` names the file in the
// refusals: an empty file, and one over maxSize bytes, are refused before
// anything is allocated (ERR_SYSTEM). On any failure a fatal entry, a null
// buffer and size 0.
DownloadBytes readDownloadFile(const std::string& name, const char* command, const char* kind, DWORD maxSize,
                               DWORD& size);

// The data phase's opening entry: "sendCallBack: buffer (0x...), size (n)".
void logDownloadStart(const BYTE* buffer, DWORD size);
