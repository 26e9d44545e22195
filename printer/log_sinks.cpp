// The log's three sinks. The files are opened, appended to and closed for
// every entry, so nothing is lost when the process dies.
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "printer/log.h"

namespace {

struct Stamp {
  char date[9];  // MM/DD/YY
  char time[9];  // HH:MM:SS
  unsigned milliseconds;
};

// Each field is reduced to two digits (milliseconds to three) so the text fits the 9-byte buffers:
// eight characters plus the NUL.
Stamp now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  Stamp s{};
  std::snprintf(s.date, sizeof s.date, "%02u/%02u/%02u", st.wMonth % 100u, st.wDay % 100u,
                st.wYear % 100u);
  std::snprintf(s.time, sizeof s.time, "%02u:%02u:%02u", st.wHour % 100u, st.wMinute % 100u,
                st.wSecond % 100u);
  s.milliseconds = st.wMilliseconds % 1000u;
  return s;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openLogFile(const std::string& path, const char* mode) {
  return File(platform::openFile(path, mode));
}

} // namespace

void showScreenLog(void* target, const char* text) {}

BOOL CScreenLog::write(const char* text, unsigned level) {
  // No screen is attached: the hook has no target in this system.
  return TRUE;
}

std::string CFileLog::folder() {
  char dir[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
  // n is 0 on failure, and n at or above MAX_PATH means the folder does not fit the buffer; both
  // fall back to the fixed folder.
  if (n == 0 || n >= MAX_PATH) return "C:\\WINDOWS\\TEMP\\";
  return std::string(dir) + "\\TEMP\\";
}

std::string CFileLog::pathOf(const char* pattern, int number) {
  char name[32];
  // Example: pattern "seq%3.3d.txt" with number 7 gives "seq007.txt".
  std::snprintf(name, sizeof name, pattern, number);
  return folder() + name;
}

BOOL CFileLog::close() {
  // No file handle is held between entries, so closing only stops further appends.
  openMarker = false;
  return TRUE;
}

BOOL CFileLog::append(const char* text, bool withDate) {
  if (!openMarker) return FALSE;
  File f = openLogFile(path, "a");
  if (!f) return FALSE;
  // A "." repeat marker is appended with no stamp and no new line, so it joins the line it
  // repeats.
  if (std::string_view(text) != ".") {
    Stamp s = now();
    if (withDate)
      std::fprintf(f.get(), "\n%s, %s.%3.3u: ", s.date, s.time, s.milliseconds);
    else
      std::fprintf(f.get(), "\n%s.%3.3u: ", s.time, s.milliseconds);
  }
  std::fputs(text, f.get());
  bool ok = !std::ferror(f.get());
  // release() stops the unique_ptr from closing the file a second time, so the result of fclose
  // can be counted; a write error or a failed close gives FALSE.
  return std::fclose(f.release()) == 0 && ok ? TRUE : FALSE;
}

CSequenceLog::CSequenceLog() : CFileLog(0) {
  // Starts at the first number from 0 to 9 whose file does not exist; when all ten exist,
  // fileNumber keeps its initial value.
  for (int n = 0; n < 10; ++n) {
    if (!platform::fileExists(pathOf("seq%3.3d.txt", n))) {
      fileNumber = n;
      return;
    }
  }
}

BOOL CSequenceLog::open() {
  path = pathOf("seq%3.3d.txt", fileNumber);
  // Each open moves to the next of the ten numbers, wrapping 9 to 0, and mode "w" overwrites that
  // file.
  fileNumber = (fileNumber + 1) % 10;
  // The Windows TEMP folder always existed; under our root it may not yet.
  platform::makeFolders(folder());
  File f = openLogFile(path, "w");
  if (!f) {
    openMarker = false;
    return FALSE;
  }
  Stamp s = now();
  // The file begins with a dated header line; its entries then carry only the time.
  std::fprintf(f.get(), "%s, %s.%3.3u\n", s.date, s.time, s.milliseconds);
  openMarker = true;
  return TRUE;
}

BOOL CSequenceLog::write(const char* text, unsigned level) { return append(text, false); }

BOOL CErrorLog::open() {
  path = pathOf("err%3.3d.txt", 0);
  platform::makeFolders(folder());
  File f = openLogFile(path, "a");
  if (!f) return FALSE;
  // An error log grown past kMaxSize is reopened with "w" and starts empty; otherwise entries are
  // appended.
  if (std::fseek(f.get(), 0, SEEK_END) == 0 && std::ftell(f.get()) > kMaxSize) {
    f.reset();
    f = openLogFile(path, "w");
    if (!f) return FALSE;
  }
  openMarker = true;
  return TRUE;
}

BOOL CErrorLog::write(const char* text, unsigned level) { return append(text, true); }
