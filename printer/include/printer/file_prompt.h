// The open-file dialog of the module buttons. With an on-screen window
// backend it is a dialog (file name 1152, the folder's matching files 1120,
// OK, Cancel) answered by the user; headless, the answer comes from the
// platform's script: an entry naming a file is OK with that file, "cancel"
// (or no entry at all) is Cancel.
#pragma once

#include <string>

#include "platform/win32.h"

constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

// TRUE with the chosen path; FALSE on Cancel, or when the file must exist
// and does not.
BOOL askOpenFileName(const char* filter, DWORD flags, std::string& chosen);
