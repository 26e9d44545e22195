// Controls of our own platform layer: where the Windows world lives on disk,
// the replaceable clock, scripted user answers and the record of message
// boxes shown. Nothing above platform/ needs this header except tests, tools
// and program start-up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// ---- root folder and path translation ---------------------------------------
// The root is $VIVORA_ROOT, default ~/.vivora. "C:\WINDOWS\TEMP\x.txt" maps to
// <root>/c/WINDOWS/TEMP/x.txt; backslashes become slashes; relative paths stay
// relative to the current directory.
std::string rootFolder();
void setRootFolder(const std::string& folder); // tests; empty = back to the environment

// Translates a Windows path to a Linux path without touching the disk.
std::string translatePath(const std::string& windowsPath);

// Translates and then resolves each missing component case-insensitively: an
// exact match wins, else the one case-insensitive match; several matches make
// the lookup fail (nullopt, errno EEXIST-like ambiguity reported as
// ERROR_BAD_PATHNAME). A missing last component is returned as translated so
// the caller may create it.
std::optional<std::string> resolvePath(const std::string& windowsPath);

// fopen through resolvePath. Sets errno / GetLastError on failure.
std::FILE* openFile(const std::string& windowsPath, const char* mode);
bool fileExists(const std::string& windowsPath);
bool removeFile(const std::string& windowsPath);
// Creates every missing folder of a path (translated); true when it exists after.
bool makeFolders(const std::string& windowsPath);

// ---- clock ---------------------------------------------------------------------
// Sleep, GetTickCount and the port's read/write waits go through this clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t nowMs() = 0;
  virtual void sleepMs(std::uint32_t ms) = 0;
};
// A clock whose time moves only when someone sleeps on it: waits cost no real
// time, and tests can read how long the code believed it waited.
class VirtualClock : public Clock {
 public:
  std::uint64_t nowMs() override;
  void sleepMs(std::uint32_t ms) override;
  std::uint64_t slept() const;          // total ms slept
  std::vector<std::uint32_t> sleeps() const; // each sleep, in order
  void reset();
 private:
  mutable std::mutex m_lock;
  std::uint64_t m_now = 0;
  std::vector<std::uint32_t> m_sleeps;
};
Clock& clock();
void setClock(Clock* c); // null = the default: real, or virtual when VIVORA_CLOCK=virtual

// ---- parallel ports ------------------------------------------------------------------
// What "LPTn" opens: $VIVORA_LPTn, else the registry value "LPTn" under
// HKLM\Software\Vivora\Ports, else "/dev/lp<n-1>". "unix:PATH" is the emulator.
// Empty when the registry cannot be read or looked up: the port is then
// not opened (registryReadFailure() says why).
std::string portTarget(int n);
// The last failed port open of this thread, in words: what it tried and the
// system's reason ("/dev/lp0: No such file or directory"); empty when that
// open worked.
std::string lastPortOpenFailure();
// How long a port on the emulator's socket waits for an answer the peer owes
// (real time, on top of the read's own time-out) before calling it gone.
void setPortSafetyTimeout(std::uint32_t ms); // 0 = the default (5000 ms)

// Status codes for a failed system call: the NT status the parallel-port
// driver leaves in GetLastError, and the Win32 error of file operations.
std::uint32_t ntStatusFromErrno(int err);
std::uint32_t win32ErrorFromErrno(int err);

// Tests: GetSystemDirectoryA answers 0 (no folder) while this is on.
void setSystemDirectoryFails(bool fails);

// ---- message boxes and user actions -----------------------------------------------------
struct MessageBoxRecord {
  std::string text;
  std::string caption;
  unsigned type = 0;
  int answer = 0;
};
// Scripted answers, consumed in order: "ok", "cancel", "abort", "retry",
// "ignore", "yes", "no" or a number. Dialog actions of the window layer use
// the same queue. The initial script comes from $VIVORA_ANSWERS
// (comma-separated) or the registry value "Answers" under
// HKLM\Software\Vivora\Platform.
void setScript(const std::vector<std::string>& answers);
std::optional<std::string> nextScripted(); // pops one entry
void resetScript(); // forget it: the next use reads the environment / registry again
std::vector<MessageBoxRecord> shownMessageBoxes();
void clearShownMessageBoxes();
// Whether an unscripted box may ask on the terminal when stdin is one
// (default true; tests switch it off to see the safe defaults).
void setTerminalPrompts(bool enabled);
// When $VIVORA_MSGBOX_LOG names a file, every box is also appended to it as
// one line "caption<TAB>type<TAB>answer<TAB>text" (newlines in text as \n), so
// tests of whole programs can read what was shown.

// ---- registry file ----------------------------------------------------------------------
// The registry lives in <root>/registry.txt; missing file = empty registry.
// Reloaded when the file changes on disk, written back on every change.
std::string registryFile();
// Convenience for tests, tools and scripts: set or read a value by full path,
// e.g. setRegistryString("HKLM\\Software\\Kestrin Imaging", "ProfilesDir", "C:\\...").
// Key paths start with a hive: HKEY_LOCAL_MACHINE or HKLM, HKEY_CURRENT_USER or
// HKCU, HKEY_CLASSES_ROOT or HKCR, HKEY_USERS or HKU.
bool setRegistryString(const std::string& keyPath, const std::string& name, const std::string& value);
bool setRegistryDword(const std::string& keyPath, const std::string& name, std::uint32_t value);
bool setRegistryValue(const std::string& keyPath, const std::string& name, std::uint32_t type,
                      const std::vector<std::uint8_t>& data);
std::optional<std::string> registryString(const std::string& keyPath, const std::string& name);
std::optional<std::uint32_t> registryDword(const std::string& keyPath, const std::string& name);
bool deleteRegistryValue(const std::string& keyPath, const std::string& name);
// The line of the file that was meant to set this value but could not be
// read, to tell a person why the value is missing.
struct RegistryLine {
  int number = 0; // from 1
  std::string text;
};
std::optional<RegistryLine> registryUnreadableLine(const std::string& keyPath, const std::string& name);
// Why the registry file, which is there, cannot be read ("cannot read FILE:
// Permission denied"), or "" when it can be (or is absent: an empty
// registry). While it cannot, the Reg calls answer ERROR_ACCESS_DENIED and
// nothing writes over it.
std::string registryReadFailure();
void clearRegistry(); // tests: empties the registry and removes its file

// ---- run-time libraries ----------------------------------------------------------------
// The string table LoadStringA answers from when its module is null.
void registerStringTable(std::map<unsigned, std::string> table);
// The loader's message for the last LoadLibraryA failure of this thread.
std::string lastLibraryError();

} // namespace platform
