// The language monitor's entry points: the table the spooler asks for and
// the port and job functions behind it.
#pragma once

#include "platform/winspool.h"

#define KORVMON_EXPORT extern "C" __attribute__((visibility("default")))

// Fills the monitor table; TRUE.
KORVMON_EXPORT BOOL InitializeMonitorEx(LPSTR registryRoot, LPMONITOR monitor);

BOOL OrvMonOpenPortEx(LPSTR portName, LPSTR printerName, HANDLE* port, MONITOR* portMonitor);
BOOL OrvMonClosePort(HANDLE port);
BOOL OrvMonStartDocPort(HANDLE port, LPSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
BOOL OrvMonWritePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
BOOL OrvMonReadPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
BOOL OrvMonEndDocPort(HANDLE port);
BOOL OrvMonGetPrinterDataFromPort(HANDLE port, DWORD controlId, LPSTR valueName, LPSTR inBuffer,
                                  DWORD inSize, LPSTR outBuffer, DWORD outSize, LPDWORD needed);

// The answer to "Installed Memory" and "Available Memory".
constexpr DWORD kPrinterMemory = 102400;
// The control id that resets the port device.
constexpr DWORD kControlResetDevice = 7;
