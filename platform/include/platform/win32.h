// The narrow slice of the Win32 API that the printer side and qelmix call,
// implemented on POSIX. Names, constants and results follow Win32 so the code
// above this layer reads like the system's own; everything Linux-specific
// lives in platform/src.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdarg>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using ULONG = std::uint32_t;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using HANDLE = void*;
using HWND = void*;
using HINSTANCE = void*;
using HMODULE = void*;
using FARPROC = void (*)();

constexpr DWORD MAXDWORD = 0xFFFFFFFF;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define MAX_PATH 260

// ---- last error (per thread) -------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD code);

// Win32 error codes used by this system.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_PRINT_CANCELLED = 63;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// NT status codes that the parallel-port driver leaves in GetLastError.
constexpr DWORD STATUS_INVALID_HANDLE_NT = 0xC0000008;    // handle not valid
constexpr DWORD STATUS_INVALID_PARAMETER_NT = 0xC000000D; // device refused the request
constexpr DWORD STATUS_NO_MEMORY_NT = 0xC0000017;         // out of memory
constexpr DWORD STATUS_DEVICE_NOT_CONNECTED_NT = 0xC000009D;
constexpr DWORD STATUS_PIPE_EMPTY_NT = 0xC00000E9;        // unexpected I/O error
constexpr DWORD STATUS_ACCESS_DENIED_NT = 0xC0000022;
constexpr DWORD STATUS_IO_TIMEOUT_NT = 0xC00000B5;        // the device did not take the data in time
constexpr DWORD STATUS_DEVICE_BUSY_NT = 0x80000011;

// ---- time -----------------------------------------------------------------
struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
void GetLocalTime(SYSTEMTIME* st);
void Sleep(DWORD ms);        // through the replaceable clock (platform.h)
DWORD GetTickCount();        // through the replaceable clock

// ---- directories ----------------------------------------------------------
// "C:\WINDOWS" (translated by the path layer when opened). Returns the length.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
// The current directory: as a drive path ("C:\work") when it lies in a drive
// folder under the root, else the Linux path. Returns the length copied, or
// the size needed (terminator included) when the buffer is too small; 0 on
// failure.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);

// ---- registry (file-backed, see platform.h) -------------------------------
using HKEY = struct RegKey*;
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<intptr_t>(0x80000000)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<intptr_t>(0x80000001)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<intptr_t>(0x80000002)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<intptr_t>(0x80000003)))
using PHKEY = HKEY*;
using REGSAM = DWORD;
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;

// Results are Win32 error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_MORE_DATA, ERROR_INVALID_HANDLE, ...).
LONG RegOpenKeyA(HKEY parent, LPCSTR subKey, PHKEY result);
LONG RegOpenKeyExA(HKEY parent, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LONG RegCreateKeyA(HKEY parent, LPCSTR subKey, PHKEY result);
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
LONG RegCloseKey(HKEY key);

// ---- profile strings (the Windows profile's sections, an ini file) --------
DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size);
BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value);

// ---- files and the parallel port -------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

// "LPTn" opens the port that platform::portTarget(n) names (a device or the
// emulator's socket); never creates a file for a port. Other names are files.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS* timeouts);
BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts);
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               OVERLAPPED* overlapped);
BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                     DWORD outSize, LPDWORD returned, OVERLAPPED* overlapped);
BOOL CloseHandle(HANDLE handle);
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
DWORD GetFileSize(HANDLE handle, LPDWORD high);
BOOL DeleteFileA(LPCSTR name);

constexpr DWORD IOCTL_PAR_RESET = 0x220170; // the parallel-port driver's reset

// ---- processes and threads ---------------------------------------------------
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x40;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x80;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x100;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7fffffff;
DWORD GetPriorityClass(HANDLE process);               // 0 on failure
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
int GetThreadPriority(HANDLE thread);                 // THREAD_PRIORITY_ERROR_RETURN on failure
BOOL SetThreadPriority(HANDLE thread, int priority);

struct CRITICAL_SECTION {
  void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// ---- run-time libraries --------------------------------------------------------
// "qelmix" -> "libqelmix.so", searched next to the loading program or library,
// then in the folder of the "LibraryDir" setting; never the current directory.
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// String resource of a language library (or of the program's own table when
// module is null). Returns the length copied, 0 when missing.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

// ---- message boxes ---------------------------------------------------------------
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_SERVICE_NOTIFICATION = 0x200000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// Answers come from the script (platform.h), else the terminal, else the safe
// default (Cancel / Abort / No / OK for a plain box). Every box is recorded.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---- formatting -----------------------------------------------------------------
// printf-style into at most `size` bytes (terminator included); returns the
// length written. Never overflows.
int wvsprintfA(LPSTR out, size_t size, LPCSTR format, va_list args);
int wsprintfA(LPSTR out, size_t size, LPCSTR format, ...) __attribute__((format(printf, 3, 4)));
