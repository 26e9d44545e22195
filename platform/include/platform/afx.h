// The few application-framework services a library of this system relies on:
// the application name (the caption of its message boxes), the resource
// handle its strings come from, and message boxes by string id.
#pragma once

#include "platform/win32.h"

// The caption of AfxMessageBox; set once by the application object.
void AfxSetAppName(LPCSTR name);
LPCSTR AfxGetAppName();

// The library that string ids are loaded from; null means the program's own
// string table (platform::registerStringTable).
void AfxSetResourceHandle(HINSTANCE module);
HINSTANCE AfxGetResourceHandle();

// String `id` from the resource handle; the length copied, 0 when missing.
int AfxLoadString(UINT id, LPSTR buffer, int size);

// A message box with the application's name as caption; returns the answer.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
// The text of string `id` (empty when missing) in a message box.
int AfxMessageBox(UINT id, UINT type = MB_OK, UINT helpId = UINT(-1));
