// vivora-spool: stands in for the print spooler in front of the language
// monitor. Loads the monitor, opens one port through it (with a port
// monitor of its own below), streams each job file as one job in chunks
// (one chunk in memory at a time), and closes the port; every call is
// reported with the thread's last error.
// A job whose file yields fewer bytes than it held when the job started
// (read error, or the file shrank) is cut short: it still ends with
// EndDocPort, which prints no page the monitor did not receive whole, and
// the run fails.
// Exit codes: 0 every call succeeded, 1 a call failed or a job was cut
// short, 2 usage error, a job file that cannot be read, or the monitor could
// not be loaded.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job_format.h"
#include "numbers.h"
#include "platform/open_path.h"
#include "platform/winspool.h"

namespace {

const char kUsage[] =
    "usage: vivora-spool [--monitor PATH] [--port NAME] [--printer NAME] [--chunk BYTES] JOBFILE...\n"
    "\n"
    "Loads the language monitor, opens the port through it and prints each JOBFILE as\n"
    "one job: StartDocPort, WritePort in chunks read from the file as they are sent,\n"
    "EndDocPort; then closes the port. A JOBFILE must be a readable regular file.\n"
    "  --monitor PATH   the monitor library (default: libkorvmon.so next to this program)\n"
    "  --port NAME      the port to open (default LPT1:)\n"
    "  --printer NAME   the printer's name (default \"Kestrin Photo Printer\")\n"
    "  --chunk BYTES    bytes per WritePort call, 1 to 16777216 (default 4096)\n"
    "Each call is reported as: CALL: TRUE|FALSE (last error N)\n"
    "A job whose file gives fewer bytes than it held at the start (a read error, or\n"
    "the file shrank) is cut short: standard error names it, with the bytes and the\n"
    "whole pages sent; no page it stopped inside prints.\n"
    "Exit codes: 0 every call succeeded, 1 a call failed or a job was cut short,\n"
    "2 usage error, unreadable JOBFILE or no monitor.\n";

constexpr unsigned long kMaxChunk = 16u << 20;

// The port monitor below the language monitor: the port itself is the
// monitor's business, so this one only hands out a handle.
int g_portToken = 0;
BOOL PortOpen(LPSTR, HANDLE* handle) {
  *handle = &g_portToken;
  return TRUE;
}
BOOL PortRead(HANDLE, LPBYTE, DWORD, LPDWORD read) {
  if (read) *read = 0;
  return FALSE;
}
BOOL PortClose(HANDLE) { return TRUE; }

std::string folderOfProgram() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string path = buf;
  return path.substr(0, path.rfind('/'));
}

class Spooler {
 public:
  using LastErrorFn = DWORD (*)();

  explicit Spooler(LastErrorFn lastError) : lastError(lastError) {}

  // Prints the call's outcome; remembers a failure.
  BOOL report(const char* call, BOOL result) {
    std::printf("%s: %s (last error %u)\n", call, result ? "TRUE" : "FALSE",
                static_cast<unsigned>(lastError ? lastError() : 0));
    std::fflush(stdout);
    if (!result) failed = true;
    return result;
  }
  bool failed = false;

 private:
  LastErrorFn lastError;
};

// A job file, read a chunk at a time. Only a regular file is taken: a FIFO
// or a device could block the spooler or never end.
class JobFile {
 public:
  explicit JobFile(const char* name) {
    // A FIFO must not hold the open up waiting for a writer.
    fd = platform::openPath(name, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      problem = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      problem = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    } else {
      size = static_cast<unsigned long long>(st.st_size);
      return;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;
  ~JobFile() {
    if (fd >= 0) ::close(fd);
  }
  bool isOpen() const { return fd >= 0; }

  // Fills `buffer` as far as the file goes and gives the bytes read, 0 at
  // its end. A read that fails sets `failed` (`problem` says why); the bytes
  // read before it are still given.
  long fill(std::vector<BYTE>* buffer) {
    size_t got = 0;
    while (got < buffer->size() && !failed) {
      const ssize_t n = ::read(fd, buffer->data() + got, buffer->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = std::strerror(errno);
        failed = true;
      } else if (n == 0) {
        break;
      } else {
        got += static_cast<size_t>(n);
      }
    }
    return static_cast<long>(got);
  }

  unsigned long long size = 0; // when it was opened: the job's size
  bool failed = false;
  std::string problem;

 private:
  int fd = -1;
};

// Follows the job stream as it is sent, as far as counting the pages that
// went whole: escapes, each page's header and pixel bytes, its End Page.
// Counting stops where the monitor would give the job up.
class PageCounter {
 public:
  void feed(const BYTE* data, size_t size) {
    while (size > 0 && !lost) {
      const size_t used = state == kPixels ? pixels(size) : state == kHeader ? header(data, size) : escapes(data, size);
      data += used;
      size -= used;
    }
  }
  unsigned long whole = 0;

 private:
  enum State { kBetweenPages, kHeader, kPixels, kAfterPixels };

  size_t pixels(size_t size) {
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(due, size));
    due -= n;
    if (due == 0) state = kAfterPixels;
    return n;
  }
  size_t header(const BYTE* data, size_t size) {
    const size_t n = std::min<size_t>(kPageHeaderSize - held, size);
    std::memcpy(part + held, data, n);
    held += n;
    if (held == kPageHeaderSize) {
      held = 0;
      PageHeader page;
      lost = !ReadPageHeader(part, &page);
      due = std::uint64_t{page.height} * page.bytesPerLine;
      state = due > 0 ? kPixels : kAfterPixels;
    }
    return n;
  }
  size_t escapes(const BYTE* data, size_t size) {
    if (held == 0 && data[0] != ESC) {
      if (state == kAfterPixels) {
        lost = true; // no End Page after the pixels
      } else if (pageOpen) {
        state = kHeader;
      } else {
        const void* next = std::memchr(data, ESC, size); // stray bytes, skipped
        return next ? static_cast<size_t>(static_cast<const BYTE*>(next) - data) : size;
      }
      return 0;
    }
    // A byte at a time: a copy count's length depends on the byte after it.
    size_t used = 0;
    DWORD length = 0;
    while ((length = EscapeLength(part, static_cast<DWORD>(held))) == 0) {
      if (used == size) return used;
      part[held++] = data[used++];
    }
    const size_t lookedAhead = held - length;
    held = 0;
    if (part[1] == ESC_START_PAGE) pageOpen = true;
    if (part[1] == ESC_END_PAGE) {
      if (state == kAfterPixels) ++whole;
      pageOpen = false;
      state = kBetweenPages;
    }
    return used - lookedAhead;
  }

  State state = kBetweenPages;
  bool pageOpen = false;
  bool lost = false;
  std::uint64_t due = 0;
  BYTE part[kPageHeaderSize] = {}; // a header or escape begun in an earlier chunk
  size_t held = 0;
};

void reportUnreadable(const char* name, const JobFile& file) {
  std::fprintf(stderr, "vivora-spool: cannot read %s: %s\n", name, file.problem.c_str());
}

} // namespace

int main(int argc, char** argv) {
  std::string monitorPath = folderOfProgram() + "/libkorvmon.so";
  std::string port = "LPT1:";
  std::string printer = "Kestrin Photo Printer";
  unsigned long chunk = 4096;
  std::vector<const char*> jobs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--monitor" && hasValue) {
      monitorPath = argv[++i];
    } else if (a == "--port" && hasValue) {
      port = argv[++i];
    } else if (a == "--printer" && hasValue) {
      printer = argv[++i];
    } else if (a == "--chunk" && hasValue) {
      if (!vivora_tools::parseInteger(argv[++i], 1, kMaxChunk, &chunk)) {
        std::fprintf(stderr, "vivora-spool: bad chunk size %s\n%s", argv[i], kUsage);
        return 2;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "vivora-spool: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      jobs.push_back(argv[i]);
    }
  }
  if (jobs.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A name that does not give a readable file fails the run before anything
  // is sent; the files are opened again one at a time as they are printed.
  for (const char* name : jobs) {
    if (const JobFile file(name); !file.isOpen()) {
      reportUnreadable(name, file);
      return 2;
    }
  }

  void* library = dlopen(monitorPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "vivora-spool: cannot load the monitor: %s\n", dlerror());
    return 2;
  }
  using InitFn = BOOL (*)(LPSTR, LPMONITOR);
  auto init = reinterpret_cast<InitFn>(dlsym(library, "InitializeMonitorEx"));
  // The monitor keeps the thread's last error in its own platform layer,
  // which exports GetLastError() for the spooler.
  auto lastError = reinterpret_cast<Spooler::LastErrorFn>(dlsym(library, "_Z12GetLastErrorv"));
  if (!init) {
    std::fprintf(stderr, "vivora-spool: %s has no InitializeMonitorEx\n", monitorPath.c_str());
    dlclose(library);
    return 2;
  }

  Spooler spooler(lastError);
  MONITOR monitor{};
  char root[] = "System\\CurrentControlSet\\Control\\Print\\Monitors\\Kestrin";
  if (!spooler.report("InitializeMonitorEx", init(root, &monitor)) || !monitor.pfnOpenPortEx) {
    dlclose(library);
    return 1;
  }
  MONITOR portMonitor{};
  portMonitor.pfnOpenPort = PortOpen;
  portMonitor.pfnReadPort = PortRead;
  portMonitor.pfnClosePort = PortClose;
  HANDLE handle = nullptr;
  if (spooler.report("OpenPortEx", monitor.pfnOpenPortEx(port.data(), printer.data(), &handle, &portMonitor))) {
    std::vector<BYTE> buffer(chunk);
    for (size_t j = 0; j < jobs.size(); ++j) {
      // Opened and its first chunk read before the job starts, so a file
      // that cannot be read sends nothing.
      JobFile file(jobs[j]);
      long n = file.isOpen() ? file.fill(&buffer) : -1;
      if (n <= 0 && (!file.isOpen() || file.failed)) {
        reportUnreadable(jobs[j], file);
        spooler.failed = true;
        continue;
      }
      std::printf("job %zu: %s, %llu bytes\n", j + 1, jobs[j], file.size);
      if (!spooler.report("StartDocPort", monitor.pfnStartDocPort(handle, printer.data(), static_cast<DWORD>(j + 1), 1, nullptr)))
        continue;
      unsigned long long sent = 0;
      PageCounter pages;
      for (; n > 0; n = file.fill(&buffer)) {
        const DWORD size = static_cast<DWORD>(n);
        pages.feed(buffer.data(), size);
        sent += size;
        DWORD written = 0;
        spooler.report("WritePort", monitor.pfnWritePort(handle, buffer.data(), size, &written));
        if (written != size) std::printf("WritePort: %u of %u bytes taken\n", static_cast<unsigned>(written), static_cast<unsigned>(size));
      }
      // A job cut short ends where it stands: the monitor prints a page only
      // at its End Page, so the page it stopped inside does not print.
      if (file.failed || sent < file.size) {
        std::fflush(stdout);
        std::fprintf(stderr, "vivora-spool: job %zu (%s) cut short: %llu of %llu bytes sent (%s), %lu whole page%s\n",
                     j + 1, jobs[j], sent, file.size, file.failed ? file.problem.c_str() : "the file shrank",
                     pages.whole, pages.whole == 1 ? "" : "s");
        spooler.failed = true;
      }
      spooler.report("EndDocPort", monitor.pfnEndDocPort(handle));
    }
    spooler.report("ClosePort", monitor.pfnClosePort(handle));
  }
  dlclose(library);
  return spooler.failed ? 1 : 0;
}
