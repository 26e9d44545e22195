// The spooler's side of a language monitor: the monitor function table that
// the spooler and a port monitor exchange, and the printer handles of
// OpenPrinterA/ClosePrinter. Strings are the ANSI forms the monitor uses.
#pragma once

#include "platform/win32.h"

struct PRINTER_DEFAULTSA;

// The 13 entries of a monitor's function table, in the spooler's order.
struct MONITOR {
  BOOL (*pfnEnumPorts)(LPSTR name, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed,
                       LPDWORD returned);
  BOOL (*pfnOpenPort)(LPSTR name, HANDLE* port);
  BOOL (*pfnOpenPortEx)(LPSTR portName, LPSTR printerName, HANDLE* port, MONITOR* portMonitor);
  BOOL (*pfnStartDocPort)(HANDLE port, LPSTR printerName, DWORD jobId, DWORD level,
                          LPBYTE docInfo);
  BOOL (*pfnWritePort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
  BOOL (*pfnReadPort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
  BOOL (*pfnEndDocPort)(HANDLE port);
  BOOL (*pfnClosePort)(HANDLE port);
  BOOL (*pfnAddPort)(LPSTR name, HWND window, LPSTR monitorName);
  BOOL (*pfnConfigurePort)(LPSTR name, HWND window, LPSTR portName);
  BOOL (*pfnDeletePort)(LPSTR name, HWND window, LPSTR portName);
  BOOL (*pfnGetPrinterDataFromPort)(HANDLE port, DWORD controlId, LPSTR valueName,
                                    LPSTR inBuffer, DWORD inSize, LPSTR outBuffer,
                                    DWORD outSize, LPDWORD returned);
  BOOL (*pfnSetPortTimeOuts)(HANDLE port, COMMTIMEOUTS* timeouts, DWORD reserved);
};
using LPMONITOR = MONITOR*;

// A printer handle names a printer of the spooler. Any non-empty name opens
// (the stand-in keeps no printer list); a null or empty name fails with
// ERROR_INVALID_PARAMETER.
BOOL OpenPrinterA(LPSTR printerName, HANDLE* printer, PRINTER_DEFAULTSA* defaults);
// ERROR_INVALID_HANDLE for a handle that is not open.
BOOL ClosePrinter(HANDLE printer);

namespace platform {
// Printer handles open now (tests look for leaks).
int openPrinterCount();
} // namespace platform
