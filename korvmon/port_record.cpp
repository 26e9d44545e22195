// Port records, their list and the monitor section.
#include "port_record.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "monitor_strings.h"
#include "printer/global.h"
#include "printer/log.h"
#include "printer/orvane.h"

// Only CreatePortEntry links records in and only DeletePortEntry unlinks them, so every listed
// record was made by CreatePortEntry.
IniPort* pIniFirstPort = nullptr;

namespace {

// The mutex is a function-local static, so it is built on first use. It is recursive, so a thread
// already inside the section can call PortOfHandle, which locks it again, without deadlocking
// itself.
std::recursive_mutex& monitorSection() {
  static std::recursive_mutex section;
  return section;
}

} // namespace

void DeviceDeleter::operator()(COrvane* device) const { delete device; }
void GlobalDeleter::operator()(CGlobal* global) const { delete global; }

IniPort::~IniPort() {
  // Modules refer to the device: they go first.
  image.reset();
  global.reset();
  device.reset();
  // printerName came from AllocString (malloc), so it goes back through FreeString. The destructor
  // does not close hPrinter; DeletePortEntry does that before it deletes the record.
  FreeString(printerName);
}

// carryLength is zeroed but the carry bytes are left as they were; only the first carryLength of
// them count.
void IniPort::resetJobState() {
  JobFlags = JOB_FIRST_PAGE;
  filmType = 0;
  intensity = 2;
  copyCount = 1;
  ejects = 0;
  progressMark = 0;
  parseState = PARSE_ESCAPES;
  pageBytes = 0;
  bytesDue = 0;
  writePosition = nullptr;
  carryLength = 0;
}

void EnterMonitorSection() { monitorSection().lock(); }
void LeaveMonitorSection() { monitorSection().unlock(); }

// Null in gives null out, and so does a failed malloc. CreatePortEntry passes only non-null text,
// so there a null result means the allocation failed.
char* AllocString(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void FreeString(char* text) {
  if (text) std::free(text);
}

// "lpt2" and "LPT2:" pass; "LPT0", "LPT10" and "LPT2x" fail. Because of short-circuit evaluation,
// name[4] is read only after name[3] was found to be a digit, and name[5] only after name[4] was
// ':', so no byte past the terminator is read.
bool IsLptPortName(const char* name) {
  if (!name || strncasecmp(name, "LPT", 3) != 0) return false;
  if (name[3] < '1' || name[3] > '9') return false;
  return name[4] == '\0' || (name[4] == ':' && name[5] == '\0');
}

std::string ResolvePortName(const char* name) {
  if (IsLptPortName(name)) return name;
  ShowOwnMessage(IDS_PORT_NOT_SUPPORTED, MB_SETFOREGROUND | MB_ICONHAND | MB_OK);
  return "LPT1:";
}

IniPort* CreatePortEntry(const char* portName, const char* printerName) {
  theLog.write(LOG_SEQUENCE, "CreatePortEntry", 0);
  // Rejecting the name before allocating means portName[3] is known to be a digit 1 to 9, so
  // deviceInstance is always 1 to 9; "LPT3:" gives 3.
  if (!IsLptPortName(portName)) return nullptr;
  IniPort* port = new (std::nothrow) IniPort;
  if (!port) return nullptr;
  port->name = portName;
  // pName points into name's buffer. The record cannot be copied, so this pointer stays valid as
  // long as name is not assigned again.
  port->pName = port->name.c_str();
  port->deviceInstance = portName[3] - '0';
  if (printerName) {
    port->printerName = AllocString(printerName);
    // The record is not linked in yet, so deleting it undoes everything done so far.
    if (!port->printerName) {
      delete port;
      return nullptr;
    }
    OpenPrinterA(port->printerName, &port->hPrinter, nullptr);
  }
  // The walk through the links to the tail keeps the list in opening order. It costs one step per
  // open port.
  IniPort** tail = &pIniFirstPort;
  while (*tail) tail = &(*tail)->next;
  *tail = port;
  return port;
}

BOOL DeletePortEntry(IniPort* port) {
  theLog.write(LOG_SEQUENCE, "DeletePortEntry", 0);
  // Walking the link pointers lets the head and a later record be unlinked by the same code. The
  // match is by identity, not by name.
  for (IniPort** link = &pIniFirstPort; *link; link = &(*link)->next) {
    if (*link != port) continue;
    *link = port->next;
    if (port->hPrinter) ClosePrinter(port->hPrinter);
    port->hPrinter = nullptr;
    delete port;
    return TRUE;
  }
  return FALSE;
}

// Returns the first match only, so a later record with the same name is never found through this
// function.
IniPort* FindPortEntry(IniPort* first, const char* portName) {
  if (!portName) return nullptr;
  for (IniPort* p = first; p; p = p->next)
    if (strcasecmp(p->pName, portName) == 0) return p;
  return nullptr;
}

bool IsListedPort(HANDLE handle) {
  for (IniPort* p = pIniFirstPort; p; p = p->next)
    if (p == handle) return p->signature == PORT_SIGNATURE;
  return false;
}

IniPort* PortOfHandle(HANDLE handle) {
  // The section is held only while the list is searched; it is released when the function returns
  // the pointer.
  MonitorSection section;
  if (IsListedPort(handle)) return static_cast<IniPort*>(handle);
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL OpenPortDevice(IniPort* port) {
  theLog.write(LOG_SEQUENCE,
               formatString("printerName = %s, portName = %s, DeviceInstance = %d",
                            port->printerName ? port->printerName : "", port->pName,
                            port->deviceInstance),
               0);
  // Recomputed from the name, so "LPT2:" gives 2 whatever the field held before. FALSE when no
  // device object exists, which is the case outside a job. An open that succeeds is closed at
  // once, so this only probes the device.
  port->deviceInstance = port->pName[3] - '0';
  if (!port->device || !port->device->open(port->deviceInstance)) return FALSE;
  port->device->close();
  return TRUE;
}
