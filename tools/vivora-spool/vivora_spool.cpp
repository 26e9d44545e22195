// vivora-spool: stands in for the print spooler in front of the language
// monitor. Loads the monitor, opens one port through it (with a port
// monitor of its own below), streams each job file as one job in chunks
// (one chunk in memory at a time), and closes the port; every call is
// reported with the thread's last error.
// Exit codes: 0 every call succeeded, 1 a call failed or a job file could
// not be read while printing, 2 usage error, a job file that cannot be read,
// or the monitor could not be loaded.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "numbers.h"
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
    "Exit codes: 0 every call succeeded, 1 a call failed or a job file could not be\n"
    "read while printing, 2 usage error, unreadable JOBFILE or no monitor.\n";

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
    // Non-blocking, or opening a FIFO would wait for a writer.
    do {
      fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      problem = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      problem = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    } else {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

  // Fills `buffer` as far as the file goes: the bytes read, 0 at its end,
  // -1 when reading failed (`problem` says why).
  long fill(std::vector<BYTE>* buffer) {
    size_t got = 0;
    while (got < buffer->size()) {
      const ssize_t n = ::read(fd, buffer->data() + got, buffer->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = std::strerror(errno);
        return -1;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
  }

  unsigned long long size = 0;
  std::string problem;

 private:
  int fd = -1;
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
      if (n < 0) {
        reportUnreadable(jobs[j], file);
        spooler.failed = true;
        continue;
      }
      std::printf("job %zu: %s, %llu bytes\n", j + 1, jobs[j], file.size);
      if (!spooler.report("StartDocPort", monitor.pfnStartDocPort(handle, printer.data(), static_cast<DWORD>(j + 1), 1, nullptr)))
        continue;
      for (; n > 0; n = file.fill(&buffer)) {
        const DWORD size = static_cast<DWORD>(n);
        DWORD written = 0;
        spooler.report("WritePort", monitor.pfnWritePort(handle, buffer.data(), size, &written));
        if (written != size) std::printf("WritePort: %u of %u bytes taken\n", static_cast<unsigned>(written), static_cast<unsigned>(size));
      }
      // A read error ends the job where it stands.
      if (n < 0) {
        reportUnreadable(jobs[j], file);
        spooler.failed = true;
      }
      spooler.report("EndDocPort", monitor.pfnEndDocPort(handle));
    }
    spooler.report("ClosePort", monitor.pfnClosePort(handle));
  }
  dlclose(library);
  return spooler.failed ? 1 : 0;
}
