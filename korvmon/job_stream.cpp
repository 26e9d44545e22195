// OrvMonWritePort: the job stream of the printer driver, parsed and printed
// page by page (job_parser.h). Every buffer is reported written in full, so
// the spooler goes on feeding the job even after a failure.
#include "job_parser.h"
#include "monitor_entry.h"
#include "port_record.h"
#include "print_loop.h"
#include "printer/log.h"

BOOL OrvMonWritePort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written) {
  theLog.write(LOG_SEQUENCE, "OrvMonWritePort", 0);
  theLog.setLastError(0);
  IniPort* port = PortOfHandle(handle);
  if (written) *written = size;
  if (!port) return FALSE;
  bool failed = false;
  if (!(port->PortStatus & PORT_JOB_OPEN)) {
    theLog.write(LOG_FATAL, "Port Not Opened", ERR_SOFTWARE);
    theLog.setLastError(ERR_SOFTWARE); // also when fatal entries are switched off
    failed = true;
  } else if (!(port->JobFlags & JOB_ABORTED) && size > 0) {
    failed = !buffer || !ParseJobStream(port, buffer, size);
    if (failed && theLog.getLastError() == 0) theLog.setLastError(ERR_SOFTWARE);
  }
  if (failed) {
    HandlePrintError(port, FALSE);
    port->parseState = PARSE_ESCAPES;
    port->carryLength = 0;
    return TRUE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
