/*
 * Tests small Win32 emulations: last-error values kept per thread, the Windows folder queries and
 * their buffer rules, bounded wvsprintfA formatting, a virtual clock that moves only through
 * Sleep, local time, priority changes, recursive critical sections, and win.ini profile strings.
 * Most tests need no fixture; the Profile tests use TempRoot, so win.ini is read from c/WINDOWS
 * under the test root.
 */
#include "platform/platform.h"
#include "platform/win32.h"
#include "temp_root.h"

#include <cstring>
#include <thread>

namespace {

// A new thread starts with last error 0, and its SetLastError(7) leaves the main thread's 42
// untouched.
TEST(LastError, IsPerThread) {
  SetLastError(42);
  DWORD other = 1;
  std::thread([&] {
    other = GetLastError();
    SetLastError(7);
  }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 42u);
}

TEST(WindowsFolders, FollowWin32SizeRules) {
  char buf[MAX_PATH];
  // 10 and 17 are the lengths, without terminator, of C:\WINDOWS and C:\WINDOWS\SYSTEM.
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\WINDOWS");
  EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 17u);
  EXPECT_STREQ(buf, "C:\\WINDOWS\\SYSTEM");
  char small[10] = "untouched";
  EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), 11u); // needed, terminator included
  // A buffer that is too small is left as it was.
  EXPECT_STREQ(small, "untouched");
}

// Gathers the variable arguments into a va_list, so wvsprintfA can be tested with a size limit.
int format(char* out, size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = wvsprintfA(out, size, fmt, args);
  va_end(args);
  return n;
}

TEST(Formatting, NeverOverflows) {
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  // The full output "abcdef-12" is 9 characters. Size 6 keeps 5 of them plus the terminator and
  // returns 5, and buf[6] still holds the 'Z' fill, so nothing past the limit was written.
  EXPECT_EQ(format(buf, 6, "%s-%d", "abcdef", 12), 5);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(buf[6], 'Z');
  EXPECT_EQ(format(buf, sizeof buf, "%d", 42), 2);
  EXPECT_STREQ(buf, "42");
  // Size 0 writes nothing and returns 0. Size 1 has room only for the terminator, so wsprintfA
  // gives an empty string and returns 0.
  EXPECT_EQ(format(buf, 0, "%d", 42), 0);
  EXPECT_EQ(wsprintfA(buf, 1, "abc"), 0);
  EXPECT_STREQ(buf, "");
}

// With a VirtualClock installed, GetTickCount moves by exactly the Sleep amounts, 250 + 10 = 260,
// and each sleep is recorded in order. The clock is removed with setClock(nullptr) at the end.
TEST(Clock, VirtualClockMovesOnlyWhenSleptOn) {
  platform::VirtualClock vc;
  platform::setClock(&vc);
  const DWORD start = GetTickCount();
  Sleep(250);
  Sleep(10);
  EXPECT_EQ(GetTickCount() - start, 260u);
  EXPECT_EQ(vc.slept(), 260u);
  EXPECT_EQ(vc.sleeps(), (std::vector<std::uint32_t>{250, 10}));
  vc.reset();
  EXPECT_EQ(vc.slept(), 0u);
  platform::setClock(nullptr);
}

TEST(Clock, LocalTimeHasMilliseconds) {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_GE(st.wYear, 2024);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
  // Milliseconds stay below 1000.
  EXPECT_LT(st.wMilliseconds, 1000);
}

TEST(Priorities, AFailedRaiseChangesNothingAndNormalAlwaysWorks) {
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  // Raising to HIGH may be refused without privilege. Then ERROR_ACCESS_DENIED is expected and the
  // class stays NORMAL; either way, going back to NORMAL for thread and process must succeed.
  if (!SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS)) {
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  } else {
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  }
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) {
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  }
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);

  // An unknown class value is refused with ERROR_INVALID_PARAMETER, and a made-up thread handle
  // gives THREAD_PRIORITY_ERROR_RETURN.
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(0x99)), THREAD_PRIORITY_ERROR_RETURN);
}

TEST(CriticalSection, IsRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // The owning thread enters twice and must leave twice. Only after both leaves can the other
  // thread enter; otherwise the join would wait for ever.
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  bool entered = false;
  std::thread([&] {
    EnterCriticalSection(&cs);
    entered = true;
    LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&cs);
}

class Profile : public TempRoot {};

// Section and key names match in any case, blanks around keys and values are trimmed, and a buffer
// that is too small cuts the value: size 3 gives "DE" and returns 2.
TEST_F(Profile, ReadsAndWritesWinIni) {
  writeFile("c/WINDOWS/win.ini", "[windows]\r\nload=\r\n\r\n[Intl]\r\n sLanguage = DEU \r\niCountry=49\r\n");
  char buf[16];
  EXPECT_EQ(GetProfileStringA("intl", "slanguage", "ENU", buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "DEU");
  EXPECT_EQ(GetProfileStringA("intl", "sCountry", "USA  ", buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "USA"); // trailing blanks of the default go
  EXPECT_EQ(GetProfileStringA("intl", "sLanguage", "", buf, 3), 2u);
  EXPECT_STREQ(buf, "DE");

  EXPECT_TRUE(WriteProfileStringA("intl", "sLanguage", "FRA"));
  EXPECT_TRUE(WriteProfileStringA("intl", "sList", ";"));
  EXPECT_TRUE(WriteProfileStringA("new", "k", "v"));
  // A null value deletes the key, so the later read gets the default "gone".
  EXPECT_TRUE(WriteProfileStringA("windows", "load", nullptr));
  EXPECT_EQ(GetProfileStringA("INTL", "SLANGUAGE", "", buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "FRA");
  GetProfileStringA("intl", "iCountry", "", buf, sizeof buf);
  EXPECT_STREQ(buf, "49");
  GetProfileStringA("intl", "sList", "", buf, sizeof buf);
  EXPECT_STREQ(buf, ";");
  GetProfileStringA("new", "k", "", buf, sizeof buf);
  EXPECT_STREQ(buf, "v");
  GetProfileStringA("windows", "load", "gone", buf, sizeof buf);
  EXPECT_STREQ(buf, "gone");

  char names[64];
  // A null key lists the section's key names, each ended by a zero, in file order with the new
  // sList last: 9+1 + 8+1 + 5+1 = 25 bytes.
  const DWORD n = GetProfileStringA("intl", nullptr, "", names, sizeof names);
  EXPECT_EQ(std::string(names, n), std::string("sLanguage\0iCountry\0sList\0", 25));
}

TEST_F(Profile, MissingFileGivesDefaults) {
  char buf[8];
  // Without win.ini every lookup returns the default.
  EXPECT_EQ(GetProfileStringA("intl", "sLanguage", "ENU", buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "ENU");
}

} // namespace
