// Printer handles of the spooler stand-in: a set of live handles, so a stale
// or foreign handle is refused rather than freed twice.
#include "platform/winspool.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

struct PrinterHandle {
  std::string name;
};

std::mutex g_printersLock;
std::set<PrinterHandle*>& openPrinters() {
  static auto* s = new std::set<PrinterHandle*>; // handles may close from static destructors
  return *s;
}

} // namespace

BOOL OpenPrinterA(LPSTR printerName, HANDLE* printer, PRINTER_DEFAULTSA*) {
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  if (!printerName || !*printerName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto h = std::make_unique<PrinterHandle>();
  h->name = printerName;
  std::lock_guard<std::mutex> lock(g_printersLock);
  openPrinters().insert(h.get());
  *printer = h.release();
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  auto* h = static_cast<PrinterHandle*>(printer);
  {
    std::lock_guard<std::mutex> lock(g_printersLock);
    if (!h || openPrinters().erase(h) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete h;
  return TRUE;
}

namespace platform {

int openPrinterCount() {
  std::lock_guard<std::mutex> lock(g_printersLock);
  return static_cast<int>(openPrinters().size());
}

} // namespace platform
