// The monitor's record of one open port: the spooler's and the port
// monitor's handles, the objects of the job running on it and the job's
// parse and print state; and the list of records with its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/winspool.h"

class CImage;
class COrvane;
class CGlobal;

constexpr DWORD PORT_SIGNATURE = 0x4F50;

// PortStatus bits.
constexpr DWORD PORT_DOC_STARTED = 0x01;
constexpr DWORD PORT_JOB_OPEN = 0x40;

// JobFlags bits.
constexpr DWORD JOB_DOC_OPEN = 0x01;
constexpr DWORD JOB_PAGE_OPEN = 0x02;
constexpr DWORD JOB_PORTRAIT = 0x04;
constexpr DWORD JOB_TNV = 0x08;
constexpr DWORD JOB_PREVIEW = 0x10;
constexpr DWORD JOB_FIRST_PAGE = 0x20;
constexpr DWORD JOB_ABORTED = 0x8000;

// Where the job-stream parser stands.
enum ParseState : int {
  PARSE_ESCAPES = 0,      // escapes before a page
  PARSE_PAGE_HEADER = 1,  // the 32-byte page header is due
  PARSE_PIXELS = 2,       // pixel bytes are due
  PARSE_END_ESCAPES = 3,  // escapes after the pixels, up to End Page
};

// The job objects are deleted through these so that the record needs no
// complete module types.
struct ImageDeleter { void operator()(CImage* image) const; };
struct DeviceDeleter { void operator()(COrvane* device) const; };
struct GlobalDeleter { void operator()(CGlobal* global) const; };

struct IniPort {
  DWORD signature = PORT_SIGNATURE;
  IniPort* next = nullptr;
  const char* pName = nullptr; // the port name (points into `name`)
  DWORD PortStatus = 0;
  char* printerName = nullptr; // own copy (AllocString)
  DWORD jobId = 0;
  HANDLE hPort = nullptr;      // the port monitor's handle for the port
  HANDLE hPrinter = nullptr;   // OpenPrinterA on printerName
  DWORD availableMemory = 0;   // the last answers to the spooler
  DWORD installedMemory = 0;
  MONITOR portMonitor{};       // the port monitor's table, as passed to OpenPortEx

  // The job's objects: null outside a job; the image module is the page's.
  std::unique_ptr<CImage, ImageDeleter> image;
  std::unique_ptr<COrvane, DeviceDeleter> device;
  std::unique_ptr<CGlobal, GlobalDeleter> global;

  // The job state.
  int parseState = PARSE_ESCAPES;
  DWORD pageBytes = 0;         // pixel bytes the page header announced
  DWORD bytesDue = 0;          // pixel bytes still due for the page
  BYTE* writePosition = nullptr; // where the next pixel byte goes in the bitmap
  DWORD JobFlags = 0;
  int intensity = 2;
  int filmType = 0;
  int copyCount = 1;
  int ejects = 0;              // spread-motor ejects since the page last made progress
  int progressMark = 0;        // the furthest step of the page: set-up steps, then copies
  // The start of a page header or escape command that a write ended inside;
  // the next write completes it (job_parser.h).
  BYTE carry[32] = {};
  DWORD carryLength = 0;

  int deviceInstance = 1;      // the LPT number
  std::string name;

  IniPort() = default;
  ~IniPort();
  IniPort(const IniPort&) = delete;
  IniPort& operator=(const IniPort&) = delete;

  // The defaults every job starts with.
  void resetJobState();
};

// The head of the list, in opening order. Read and changed only inside the
// monitor section.
extern IniPort* pIniFirstPort;

// Whether `name` names a parallel port: "LPT" in any case, a digit 1 to 9,
// then nothing or ':'.
bool IsLptPortName(const char* name);
// The name the record takes: `name` when it is a parallel port, else "LPT1:"
// after telling the user (message 710). Call outside the monitor section:
// the message waits for the user.
std::string ResolvePortName(const char* name);

// Creates a record for `portName` (already resolved) and appends it to the
// list; null when it cannot be allocated. Call inside the section.
IniPort* CreatePortEntry(const char* portName, const char* printerName);
// Unlinks and frees a record; FALSE when it is not in the list.
BOOL DeletePortEntry(IniPort* port);
// The first record whose name equals `portName` ignoring case.
IniPort* FindPortEntry(IniPort* first, const char* portName);
// Whether `handle` is a record of the list. Call inside the section.
bool IsListedPort(HANDLE handle);
// The record behind a spooler's handle, or null (ERROR_INVALID_HANDLE).
// Takes the section itself.
IniPort* PortOfHandle(HANDLE handle);
// Opens and closes the port's device: TRUE when it can be opened.
BOOL OpenPortDevice(IniPort* port);

void EnterMonitorSection();
void LeaveMonitorSection();
// Holds the monitor section for a scope.
class MonitorSection {
 public:
  MonitorSection() { EnterMonitorSection(); }
  ~MonitorSection() { LeaveMonitorSection(); }
  MonitorSection(const MonitorSection&) = delete;
  MonitorSection& operator=(const MonitorSection&) = delete;
};

char* AllocString(const char* text);
void FreeString(char* text);
