// Last error, local time, the Windows folders, the replaceable clock,
// priorities, critical sections and bounded formatting.
#include "platform/platform.h"
#include "platform/win32.h"
#include "internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::detail {

// Lowercases ASCII only: bytes outside 'A'..'Z', non-ASCII ones included, pass through unchanged,
// so the result never depends on the C locale.
std::string toLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The size check exits early before both strings are copied and lowered. For example, "Virtual"
// and "virtual" have equal sizes and lower to the same string, so they match.
bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && toLower(a) == toLower(b);
}

} // namespace platform::detail

// ---- last error -------------------------------------------------------------

namespace {
// Kept per thread, like the Win32 last-error value, so a failure recorded on one thread never
// shows in GetLastError on another. Each new thread starts at ERROR_SUCCESS.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

// Returns whatever the calling thread stored last. Successful calls here do not clear it, so read
// it only after a call has reported failure.
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// ---- time -------------------------------------------------------------------

void GetLocalTime(SYSTEMTIME* st) {
  // A null pointer is ignored without setting a last error.
  if (!st) return;
  timespec ts{};
  // Uses wall-clock time (CLOCK_REALTIME), not the monotonic clock behind GetTickCount, because a
  // calendar time is wanted here.
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  // localtime_r fills the caller's tm rather than a shared static buffer, so concurrent callers
  // cannot overwrite each other's result.
  localtime_r(&secs, &local);
  // tm counts years from 1900 and months from 0; for example, tm_mon 0 becomes wMonth 1.
  st->wYear = static_cast<WORD>(local.tm_year + 1900);
  st->wMonth = static_cast<WORD>(local.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  st->wDay = static_cast<WORD>(local.tm_mday);
  st->wHour = static_cast<WORD>(local.tm_hour);
  st->wMinute = static_cast<WORD>(local.tm_min);
  st->wSecond = static_cast<WORD>(local.tm_sec);
  // Nanoseconds are truncated to whole milliseconds: 999999999 ns gives 999, so the field stays
  // within 0..999.
  st->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

// Both calls go through platform::clock(). Once a VirtualClock is installed with setClock, Sleep
// returns at once and GetTickCount advances only by the slept amounts.
void Sleep(DWORD ms) { platform::clock().sleepMs(ms); }
DWORD GetTickCount() { return static_cast<DWORD>(platform::clock().nowMs()); }

// ---- Windows folders ----------------------------------------------------------

namespace {
// Win32 convention: the length copied without terminator, or the size
// needed with terminator when the buffer is too small (nothing copied).
UINT copyFolder(const char* folder, LPSTR buffer, UINT size) {
  const UINT len = static_cast<UINT>(std::strlen(folder));
  // For "C:\\WINDOWS" (10 characters), size 11 copies it and returns 10. Size 10 writes nothing
  // and returns 11, the size to retry with. A null buffer asks for the size the same way.
  if (!buffer || size < len + 1) return len + 1;
  std::memcpy(buffer, folder, len + 1);
  return len;
}
} // namespace

// A fixed path: the result never depends on the host file system.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return copyFolder("C:\\WINDOWS", buffer, size); }
namespace {
// Set through platform::setSystemDirectoryFails. It is atomic, so one thread may flip it while
// another calls GetSystemDirectoryA.
std::atomic<bool> g_systemDirectoryFails{false};
} // namespace

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  if (g_systemDirectoryFails) {
    // The buffer is left untouched. A return of 0 marks failure, since the folder string is
    // non-empty and any success returns at least 1.
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return copyFolder("C:\\WINDOWS\\SYSTEM", buffer, size);
}

namespace platform {
void setSystemDirectoryFails(bool fails) { g_systemDirectoryFails = fails; }
} // namespace platform

// ---- clock ---------------------------------------------------------------------

namespace platform {

namespace {

// A clock backed by the OS: a monotonic millisecond counter and a real sleep.
class RealClock : public Clock {
 public:
  std::uint64_t nowMs() override {
    timespec ts{};
    // CLOCK_MONOTONIC ignores wall-clock changes, so tick differences stay non-negative even if
    // the system time is set back.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, tv_sec 3 and tv_nsec 250000000 give 3000 + 250 = 3250 ms.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  }
  void sleepMs(std::uint32_t ms) override {
    // Splits the delay into seconds and nanoseconds, keeping tv_nsec below one second as nanosleep
    // requires; for example, 1500 ms becomes {1, 500000000}.
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into req. After a signal interrupts it (EINTR),
    // the loop sleeps only what is left; any other error ends the wait early.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
  }
};

// The clock installed by setClock; null selects the built-in default. It is not owned here, so the
// caller must keep the object alive while it is installed.
std::atomic<Clock*> g_clock{nullptr};

// The function-local statics are built once, thread-safely, on the first call. The environment
// variable is read only then, so changing it later has no effect.
Clock& defaultClock() {
  static RealClock real;
  static VirtualClock virtualClock;
  static const bool useVirtual = [] {
    const char* v = std::getenv("VIVORA_CLOCK");
    // The match ignores case, so "VIRTUAL" also selects the virtual clock. Unset or any other
    // value selects the real one.
    return v && detail::equalsNoCase(v, "virtual");
  }();
  if (useVirtual) return virtualClock;
  return real;
}

} // namespace

std::uint64_t VirtualClock::nowMs() {
  // Every member takes m_lock, so a sleeper on one thread and a reader on another always see m_now
  // and m_sleeps in step.
  std::lock_guard<std::mutex> lock(m_lock);
  return m_now;
}

void VirtualClock::sleepMs(std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Nothing waits: time advances by exactly the requested amount and each call is logged. For
  // example, sleeps of 100 and 250 from time 0 leave nowMs at 350 and the log at {100, 250}.
  m_now += ms;
  m_sleeps.push_back(ms);
}

// The sum is kept in 64 bits, so many 32-bit sleeps cannot overflow the total.
std::uint64_t VirtualClock::slept() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::uint64_t total = 0;
  for (auto s : m_sleeps) total += s;
  return total;
}

std::vector<std::uint32_t> VirtualClock::sleeps() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // Returns a copy made under the lock, so the caller can iterate it without holding the lock.
  return m_sleeps;
}

void VirtualClock::reset() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Resets the time to 0 and clears the log, so slept() is 0 afterwards.
  m_now = 0;
  m_sleeps.clear();
}

Clock& clock() {
  // The acquire load pairs with the release store in setClock, so another thread sees a clock
  // object that was fully built before it was installed.
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : defaultClock();
}

// Passing nullptr returns to the default clock.
void setClock(Clock* c) { g_clock.store(c, std::memory_order_release); }

} // namespace platform

// ---- priorities ------------------------------------------------------------------
//
// Linux keeps nice values per thread, so the priority class and the thread
// priority together decide the nice value of the calling thread, relative to
// the nice value the process started with. Going back to normal therefore
// never needs privileges; raising may fail, and then nothing changes.

namespace {

// Pseudo-handles: fixed sentinel values, -1 and -2 as in Win32, that name the current process and
// thread. Nothing is opened, so nothing needs closing.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Serialises reading the class, applying the nice value and storing the result, so a class change
// and a thread-priority change cannot interleave.
std::mutex g_priorityLock;
// One class for the whole process, but setting it changes only the calling thread's nice value;
// other threads keep theirs until they set a priority themselves.
DWORD g_priorityClass = NORMAL_PRIORITY_CLASS;
// Kept per thread, to match Linux's per-thread nice values.
thread_local int t_threadPriority = THREAD_PRIORITY_NORMAL;

// Caches the process's nice value on the first call; a failed getpriority counts as 0. errno is
// cleared first because -1 is a valid nice value and cannot signal failure on its own.
int baseNice() {
  static const int base = [] {
    errno = 0;
    int n = getpriority(PRIO_PROCESS, 0);
    return errno ? 0 : n;
  }();
  return base;
}

// A larger offset means a higher nice value, which means lower scheduling priority. An unknown
// class returns false and leaves *offset untouched.
bool classOffset(DWORD cls, int* offset) {
  switch (cls) {
    case IDLE_PRIORITY_CLASS: *offset = 10; return true;
    case BELOW_NORMAL_PRIORITY_CLASS: *offset = 5; return true;
    case NORMAL_PRIORITY_CLASS: *offset = 0; return true;
    case ABOVE_NORMAL_PRIORITY_CLASS: *offset = -3; return true;
    case HIGH_PRIORITY_CLASS: *offset = -6; return true;
    case REALTIME_PRIORITY_CLASS: *offset = -10; return true;
    default: return false;
  }
}

// Uses the same sign convention as classOffset: negative offsets raise priority.
bool threadOffset(int priority, int* offset) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: *offset = 8; return true;
    case THREAD_PRIORITY_LOWEST: *offset = 4; return true;
    case THREAD_PRIORITY_BELOW_NORMAL: *offset = 2; return true;
    case THREAD_PRIORITY_NORMAL: *offset = 0; return true;
    case THREAD_PRIORITY_ABOVE_NORMAL: *offset = -2; return true;
    case THREAD_PRIORITY_HIGHEST: *offset = -4; return true;
    case THREAD_PRIORITY_TIME_CRITICAL: *offset = -8; return true;
    default: return false;
  }
}

// Applies the nice value for (cls, priority) to the calling thread.
bool applyNice(DWORD cls, int priority) {
  // The offset helpers' results are ignored here because both callers validate their value first.
  int c = 0, t = 0;
  classOffset(cls, &c);
  threadOffset(priority, &t);
  // For example, base 0 with HIGH_PRIORITY_CLASS (-6) and THREAD_PRIORITY_HIGHEST (-4) gives -10.
  // Base 15 with IDLE_PRIORITY_CLASS (10) and THREAD_PRIORITY_IDLE (8) gives 33, which is clamped
  // to 19.
  int nice = baseNice() + c + t;
  // Clamps to the Linux nice range, -20..19.
  if (nice < -20) nice = -20;
  if (nice > 19) nice = 19;
  // With a thread id from gettid, setpriority on Linux changes only the calling thread's nice
  // value.
  const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, tid, nice) != 0) {
    // Lowering the nice value below its current level needs privilege, so EPERM or EACCES becomes
    // ERROR_ACCESS_DENIED. Callers store the new class or priority only after success, so a
    // failure leaves both unchanged.
    SetLastError(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

} // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }

DWORD GetPriorityClass(HANDLE process) {
  // Only the current-process pseudo-handle is accepted; 0 is the failure value.
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_priorityLock);
  return g_priorityClass;
}

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  int offset = 0;
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!classOffset(priorityClass, &offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_priorityLock);
  // Combines the new class with this thread's current priority. The class is recorded only if that
  // succeeds, so a failed raise changes nothing.
  if (!applyNice(priorityClass, t_threadPriority)) return FALSE;
  g_priorityClass = priorityClass;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  if (thread != kCurrentThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  // No lock is needed: the value is thread-local and only this thread touches it.
  return t_threadPriority;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  int offset = 0;
  if (thread != kCurrentThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!threadOffset(priority, &offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_priorityLock);
  // Combines the current class with the new priority, under the same lock that SetPriorityClass
  // uses.
  if (!applyNice(g_priorityClass, priority)) return FALSE;
  t_threadPriority = priority;
  return TRUE;
}

// ---- critical sections -------------------------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  // A recursive mutex lets the same thread enter again, as with Win32 critical sections; it must
  // leave once per entry. A null cs is ignored here.
  if (cs) cs->impl = new std::recursive_mutex;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  // Precondition: cs was initialized and has not been deleted since.
  static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (!cs) return;
  delete static_cast<std::recursive_mutex*>(cs->impl);
  // With impl reset to null, a second delete of the same section deletes nothing.
  cs->impl = nullptr;
}

// ---- formatting ----------------------------------------------------------------------

int wvsprintfA(LPSTR out, size_t size, LPCSTR format, va_list args) {
  // With no room even for the terminator, nothing is written and 0 is returned.
  if (!out || size == 0) return 0;
  if (!format) {
    out[0] = '\0';
    return 0;
  }
  // vsnprintf always terminates within size. It returns the length the full output would have had,
  // not the length stored.
  const int n = std::vsnprintf(out, size, format, args);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // Returns the number of characters actually stored. For example, size 8 and a 12-character
  // result store 7 characters plus the terminator and return 7.
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

int wsprintfA(LPSTR out, size_t size, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  // A va_list may be used only once, so va_start and va_end enclose exactly this one use.
  const int n = wvsprintfA(out, size, format, args);
  va_end(args);
  return n;
}
