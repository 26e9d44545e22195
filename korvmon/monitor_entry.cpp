// Entry points of the language monitor: ports, jobs and printer data.
#include "monitor_entry.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "job_parser.h"
#include "monitor_strings.h"
#include "port_record.h"
#include "print_loop.h"
#include "printer/global.h"
#include "printer/log.h"
#include "printer/orvane.h"

namespace {

// Gives formatString "(null)" in place of a null pointer for a %s argument.
const char* textOf(const char* s) { return s ? s : "(null)"; }

// Deletes the job's objects and rolls the log files. A page the job stream
// stopped inside is never printed; the log says so, or the job would vanish
// without a trace.
void EndJob(IniPort* port) {
  // An aborted job drops the rest of its stream on purpose, so no warning about an unfinished page
  // is written for it.
  if ((port->PortStatus & PORT_JOB_OPEN) && !(port->JobFlags & JOB_ABORTED)) {
    const std::string page = UnfinishedPage(port);
    if (!page.empty())
      theLog.write(LOG_WARNING,
                   formatString("Job %u ended inside a page, not printed: %s", static_cast<unsigned>(port->jobId),
                                page.c_str()),
                   ERR_SOFTWARE);
  }
  MonitorSection section;
  if (port->hPrinter) ClosePrinter(port->hPrinter);
  port->hPrinter = nullptr;
  port->PortStatus &= ~(PORT_JOB_OPEN | PORT_DOC_STARTED);
  // The image and the global object were both built with device.get(), so they are released before
  // the device they point to.
  port->image.reset();
  port->global.reset();
  port->device.reset();
  theLog.close();
  theLog.open();
}

void storeLittleEndian(DWORD value, LPSTR out) {
  // Byte i takes bits 8i to 8i+7 of the value, whatever the host's byte order; for example
  // 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

BOOL InitializeMonitorEx(LPSTR, LPMONITOR monitor) {
  theLog.write(LOG_SEQUENCE, "InitializeMonitorEx", 0);
  if (!monitor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RegisterMonitorStrings();
  *monitor = MONITOR{};
  monitor->pfnOpenPortEx = OrvMonOpenPortEx;
  monitor->pfnStartDocPort = OrvMonStartDocPort;
  monitor->pfnWritePort = OrvMonWritePort;
  monitor->pfnReadPort = OrvMonReadPort;
  monitor->pfnEndDocPort = OrvMonEndDocPort;
  monitor->pfnClosePort = OrvMonClosePort;
  monitor->pfnGetPrinterDataFromPort = OrvMonGetPrinterDataFromPort;
  return TRUE;
}

BOOL OrvMonOpenPortEx(LPSTR portName, LPSTR printerName, HANDLE* handle, MONITOR* portMonitor) {
  theLog.write(LOG_SEQUENCE,
               formatString("OrvMonOpenPortEx: pPortName = %s, pPrinterName = %s",
                            textOf(portName), textOf(printerName)),
               0);
  theLog.setLastError(0);
  if (!handle || !portMonitor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Asked before the section is taken: the message waits for the user.
  const std::string name = ResolvePortName(portName);

  MonitorSection section;
  // A name that already has a record is refused with ERROR_BUSY before any new record is created.
  if (FindPortEntry(pIniFirstPort, name.c_str())) {
    theLog.write(LOG_WARNING, "Port already open", ERR_SOFTWARE);
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  IniPort* port = CreatePortEntry(name.c_str(), printerName);
  // The record is kept, and *handle is set, only when the port monitor below has opened the port.
  if (port && portMonitor->pfnOpenPort && portMonitor->pfnOpenPort(port->name.data(), &port->hPort)) {
    *handle = port;
    port->portMonitor = *portMonitor;
    return TRUE;
  }
  theLog.write(LOG_WARNING, formatString("OpenPort %s : Failed\n", name.c_str()), ERR_SOFTWARE);
  if (port) {
    // A record without a port would keep the name busy for good.
    const DWORD error = GetLastError();
    // The error left by pfnOpenPort is saved before DeletePortEntry and set again afterwards, so
    // the caller sees the error from the failed open.
    DeletePortEntry(port);
    SetLastError(error);
  } else {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return FALSE;
}

BOOL OrvMonClosePort(HANDLE handle) {
  theLog.write(LOG_SEQUENCE, "OrvMonClosePort", 0);
  IniPort* port = PortOfHandle(handle);
  if (!port) return FALSE;
  // A job the spooler never ended would keep its device and printer handle.
  if (port->PortStatus & (PORT_DOC_STARTED | PORT_JOB_OPEN)) EndJob(port);
  if (port->portMonitor.pfnClosePort && port->hPort) port->portMonitor.pfnClosePort(port->hPort);
  port->hPort = nullptr;
  MonitorSection section;
  DeletePortEntry(port);
  return TRUE;
}

BOOL OrvMonStartDocPort(HANDLE handle, LPSTR printerName, DWORD jobId, DWORD level, LPBYTE) {
  IniPort* port = PortOfHandle(handle);
  theLog.write(LOG_SEQUENCE,
               formatString("OrvMonStartDocPort: PrinterName = %s, portName = %s, JobId = %d, "
                            "Level = %d",
                            textOf(printerName), port ? port->pName : "(invalid)",
                            static_cast<int>(jobId), static_cast<int>(level)),
               0);
  theLog.setLastError(0);
  if (!port) return FALSE;
  // A second StartDoc while a job is open is refused with ERROR_BUSY, and the running job's state
  // is left as it is.
  if (port->PortStatus & (PORT_DOC_STARTED | PORT_JOB_OPEN)) {
    theLog.write(LOG_WARNING, "Port already open", ERR_SOFTWARE);
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  port->jobId = jobId;
  // Two null names count as the same printer; a null name and a non-null name count as different.
  const bool sameName = (printerName && port->printerName && std::strcmp(printerName, port->printerName) == 0) ||
                        (!printerName && !port->printerName);
  if (!sameName) {
    theLog.write(LOG_SEQUENCE,
                 formatString("Printer Name Change: old = %s, new = %s", textOf(port->printerName),
                              textOf(printerName)),
                 0);
    MonitorSection section;
    FreeString(port->printerName);
    port->printerName = AllocString(printerName);
    if (port->hPrinter) ClosePrinter(port->hPrinter);
    port->hPrinter = nullptr;
    // If OpenPrinterA fails, hPrinter stays null, and EndJob then has no printer handle to close.
    if (port->printerName) OpenPrinterA(port->printerName, &port->hPrinter, nullptr);
  }

  // A new device object is made for every job; the global object needs that device, so it is only
  // created when the device exists.
  port->device.reset(new (std::nothrow) COrvane(port->deviceInstance));
  if (port->device) port->global.reset(new (std::nothrow) CGlobal(port->device.get()));
  if (!port->device || !port->global) {
    theLog.write(LOG_FATAL, "Out of memory for COrvane or CGlobal", ERR_OUT_OF_MEMORY);
    HandlePrintError(port, TRUE);
    port->global.reset();
    port->device.reset();
    return FALSE;
  }

  // A failure to open the device or a device that is not ready is reported to the handler, but
  // only a connection error stops the job from starting.
  bool handled = false;
  if (!OpenPortDevice(port)) {
    HandlePrintError(port, TRUE);
    handled = true;
  }
  port->resetJobState();
  if (!CheckDeviceReady(port)) {
    HandlePrintError(port, TRUE);
    handled = true;
  }
  // For example, if OpenPortDevice fails with ERR_CONNECTION, the job's objects are released and
  // FALSE is returned with the saved system error. Any other failure still starts the job.
  if (handled && theLog.getLastError() == ERR_CONNECTION) {
    const DWORD error = GetLastError();
    EndJob(port);
    SetLastError(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  // The flags are set last, so a write that arrives before this point is refused by
  // OrvMonWritePort with "Port Not Opened".
  port->PortStatus |= PORT_DOC_STARTED | PORT_JOB_OPEN;
  return TRUE;
}

BOOL OrvMonReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
  theLog.write(LOG_SEQUENCE, "OrvMonReadPort", 0);
  IniPort* port = PortOfHandle(handle);
  // Reads are passed on to the port monitor below only while a job is open.
  if (port && (port->PortStatus & PORT_JOB_OPEN) && port->portMonitor.pfnReadPort)
    return port->portMonitor.pfnReadPort(port->hPort, buffer, size, read);
  if (read) *read = 0;
  return FALSE;
}

BOOL OrvMonEndDocPort(HANDLE handle) {
  theLog.write(LOG_SEQUENCE, "OrvMonEndDocPort", 0);
  IniPort* port = PortOfHandle(handle);
  if (!port) return FALSE;
  // Calling EndJob without an open job only releases objects and rolls the log, because its
  // warning depends on PORT_JOB_OPEN.
  EndJob(port);
  return TRUE;
}

BOOL OrvMonGetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPSTR valueName, LPSTR,
                                  DWORD, LPSTR outBuffer, DWORD outSize, LPDWORD needed) {
  theLog.write(LOG_SEQUENCE,
               formatString("OrvMonGetPrinterDataFromPort: cId = %d, vName = %s",
                            static_cast<int>(controlId), textOf(valueName)),
               0);
  IniPort* port = PortOfHandle(handle);
  if (!port || !(port->PortStatus & PORT_JOB_OPEN)) return FALSE;
  // Of the nonzero control ids, only kControlResetDevice does anything, and FALSE is returned for
  // all of them, including that one.
  if (controlId != 0) {
    if (controlId == kControlResetDevice) {
      theLog.write(LOG_SEQUENCE, "OrvMonGetPrinterDataFromPort: reset device", 0);
      if (port->global) port->global->reset();
    }
    return FALSE;
  }
  if (!valueName) return FALSE;
  // The value name is compared without regard to case. Both names get kPrinterMemory, which is
  // also stored in the matching field of the port record.
  DWORD* answer = strcasecmp(valueName, "Installed Memory") == 0   ? &port->installedMemory
                  : strcasecmp(valueName, "Available Memory") == 0 ? &port->availableMemory
                                                                   : nullptr;
  if (!answer) return FALSE;
  *answer = kPrinterMemory;
  // The needed size (4 bytes) is set before the buffer is checked, so a caller whose buffer is too
  // small still learns how much space to provide.
  if (needed) *needed = sizeof(DWORD);
  if (!outBuffer || outSize < sizeof(DWORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  storeLittleEndian(kPrinterMemory, outBuffer);
  return TRUE;
}
