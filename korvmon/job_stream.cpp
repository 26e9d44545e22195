// OrvMonWritePort: the job stream of the printer driver. Until the stream
// parser joins, a job's data is accepted and dropped; the page state it
// will fill lives in the port record.
#include "monitor_entry.h"
#include "port_record.h"
#include "print_loop.h"
#include "printer/log.h"

BOOL OrvMonWritePort(HANDLE handle, LPBYTE, DWORD size, LPDWORD written) {
  theLog.write(LOG_SEQUENCE, "OrvMonWritePort", 0);
  theLog.setLastError(0);
  IniPort* port = nullptr;
  {
    MonitorSection section;
    if (IsListedPort(handle)) port = static_cast<IniPort*>(handle);
  }
  if (written) *written = size;
  if (!port) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(port->PortStatus & PORT_JOB_OPEN)) {
    theLog.write(LOG_FATAL, "Port Not Opened", ERR_SOFTWARE);
    theLog.setLastError(ERR_SOFTWARE); // also when fatal entries are switched off
    HandlePrintError(port, FALSE);
    port->parseState = PARSE_ESCAPES;
    return TRUE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
