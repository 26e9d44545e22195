// Handles: ordinary files and the parallel ports. A port is a Linux device
// (the printer driver's /dev/lpN) or the emulator's Unix socket, on which each
// call becomes one record of lpt_transport.h.
#include "platform/lpt_transport.h"
#include "platform/platform.h"
#include "platform/open_path.h"
#include "platform/win32.h"
#include "internal.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/lp.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {

std::uint32_t ntStatusFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ECONNRESET:
    case EPIPE:
    case ECONNREFUSED:
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ESHUTDOWN: return STATUS_DEVICE_NOT_CONNECTED_NT;
    case EBADF: return STATUS_INVALID_HANDLE_NT;
    case EINVAL: return STATUS_INVALID_PARAMETER_NT;
    case ENOMEM:
    case ENOBUFS: return STATUS_NO_MEMORY_NT;
    case EACCES:
    case EPERM: return STATUS_ACCESS_DENIED_NT;
    case EBUSY: return STATUS_DEVICE_BUSY_NT;
    case ETIMEDOUT: return STATUS_IO_TIMEOUT_NT;
    default: return STATUS_PIPE_EMPTY_NT;
  }
}

std::uint32_t win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY: return ERROR_BUSY;
    case ENAMETOOLONG: return ERROR_BAD_PATHNAME;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_INVALID_PARAMETER;
  }
}

namespace detail {
void setLastErrorFromErrno(int err) { SetLastError(win32ErrorFromErrno(err)); }
} // namespace detail

} // namespace platform

namespace {

using platform::ntStatusFromErrno;
namespace lpt = platform::lpt;

enum class Kind { File, Device, Socket };

struct Handle {
  Kind kind = Kind::File;
  int fd = -1;
  COMMTIMEOUTS timeouts{};
  bool broken = false; // the socket's record stream lost its footing
  int claim = -1;      // a socket port's claim (claimSocketPort)
  std::mutex lock;     // one call at a time per handle
  ~Handle() {
    if (fd >= 0) ::close(fd);
    if (claim >= 0) ::close(claim);
  }
};

std::mutex g_handlesLock;
std::unordered_map<std::uintptr_t, std::shared_ptr<Handle>> g_handles;
std::uintptr_t g_nextHandle = 0x1000;
std::atomic<std::uint32_t> g_safetyMs{0};

HANDLE addHandle(std::shared_ptr<Handle> h) {
  std::lock_guard<std::mutex> lock(g_handlesLock);
  const std::uintptr_t id = g_nextHandle;
  g_nextHandle += 4;
  g_handles.emplace(id, std::move(h));
  return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<Handle> findHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_handlesLock);
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == g_handles.end()) return nullptr;
  return it->second;
}

bool isPort(const Handle& h) { return h.kind != Kind::File; }

// Port failures leave NT status codes, file failures Win32 codes.
void fail(const Handle& h, int err) {
  SetLastError(isPort(h) ? ntStatusFromErrno(err) : platform::win32ErrorFromErrno(err));
}

std::uint32_t safetyMs() {
  const std::uint32_t v = g_safetyMs.load();
  return v ? v : 5000;
}

std::uint64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Waits (real time) until fd is ready for `events`; 1 ready, 0 time out,
// -1 error with errno set. A hang-up counts as ready so the next call sees it.
int waitFd(int fd, short events, std::uint64_t timeoutMs) {
  const std::uint64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    pollfd p{fd, events, 0};
    const std::uint64_t now = monotonicMs();
    const int wait = now >= deadline ? 0 : static_cast<int>(std::min<std::uint64_t>(deadline - now, 1u << 30));
    const int r = ::poll(&p, 1, wait);
    if (r > 0) {
      if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
      }
      return 1;
    }
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// ---- port names ----------------------------------------------------------------

// "LPT1", "lpt2:", "\\.\LPT3" -> the port number; 0 for any other name.
int portNumber(const std::string& name) {
  std::string n = name;
  if (n.rfind("\\\\.\\", 0) == 0) n = n.substr(4);
  if (!n.empty() && n.back() == ':') n.pop_back();
  if (n.size() < 4 || !platform::detail::equalsNoCase(n.substr(0, 3), "lpt")) return 0;
  int value = 0;
  for (size_t i = 3; i < n.size(); ++i) {
    if (n[i] < '0' || n[i] > '9' || value > 100) return 0;
    value = value * 10 + (n[i] - '0');
  }
  return value >= 1 && value <= 99 ? value : 0;
}

// ---- the socket transport ----------------------------------------------------------

void putLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t getLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Sends all bytes within timeoutMs (real time). 0 or errno.
int sendAll(int fd, const std::uint8_t* data, size_t size, std::uint64_t timeoutMs) {
  const std::uint64_t deadline = monotonicMs() + timeoutMs;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    const std::uint64_t now = monotonicMs();
    if (now >= deadline) return ETIMEDOUT;
    const int r = waitFd(fd, POLLOUT, deadline - now);
    if (r < 0) return errno;
    if (r == 0) return ETIMEDOUT;
  }
  return 0;
}

// Receives exactly `size` bytes before the deadline. 0 or errno; a closed
// peer is ECONNRESET.
int recvAll(int fd, std::uint8_t* data, size_t size, std::uint64_t deadline) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return ECONNRESET;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    const std::uint64_t now = monotonicMs();
    if (now >= deadline) return ETIMEDOUT;
    const int r = waitFd(fd, POLLIN, deadline - now);
    if (r < 0) return errno;
    if (r == 0) return ETIMEDOUT;
  }
  return 0;
}

int sendRecord(Handle& h, char tag, const void* payload, std::uint32_t size, std::uint64_t timeoutMs) {
  std::uint8_t header[5];
  header[0] = static_cast<std::uint8_t>(tag);
  putLe32(header + 1, size);
  if (int err = sendAll(h.fd, header, sizeof header, timeoutMs)) return err;
  if (size == 0) return 0;
  return sendAll(h.fd, static_cast<const std::uint8_t*>(payload), size, timeoutMs);
}

// Why a socket exchange failed, as the NT status for GetLastError. A peer
// that stops answering is treated like one that went away.
DWORD exchangeStatus(int err) {
  if (err == ETIMEDOUT) return STATUS_DEVICE_NOT_CONNECTED_NT;
  return ntStatusFromErrno(err);
}

// Reads the one answer record the peer owes: its tag must be `tag` and its
// payload at most `maxSize` bytes. Returns 0 or an NT status; on any failure
// the stream is out of step and the handle is marked broken.
DWORD receiveAnswer(Handle& h, char tag, std::uint32_t maxSize, std::vector<std::uint8_t>* payload) {
  const std::uint64_t deadline = monotonicMs() + safetyMs();
  std::uint8_t header[5];
  if (int err = recvAll(h.fd, header, sizeof header, deadline)) {
    h.broken = true;
    return exchangeStatus(err);
  }
  const std::uint32_t size = getLe32(header + 1);
  if (static_cast<char>(header[0]) != tag || size > maxSize || size > lpt::kMaxPayload) {
    h.broken = true;
    return STATUS_PIPE_EMPTY_NT;
  }
  payload->assign(size, 0);
  if (size > 0) {
    if (int err = recvAll(h.fd, payload->data(), size, deadline)) {
      h.broken = true;
      return exchangeStatus(err);
    }
  }
  return 0;
}

std::uint64_t readTotalTimeout(const Handle& h, DWORD n) {
  return static_cast<std::uint64_t>(h.timeouts.ReadTotalTimeoutMultiplier) * n +
         h.timeouts.ReadTotalTimeoutConstant;
}

std::uint64_t writeTotalTimeout(const Handle& h, DWORD n) {
  return static_cast<std::uint64_t>(h.timeouts.WriteTotalTimeoutMultiplier) * n +
         h.timeouts.WriteTotalTimeoutConstant;
}

BOOL socketRead(Handle& h, std::uint8_t* buffer, DWORD toRead, DWORD* got) {
  std::uint8_t request[4];
  putLe32(request, toRead);
  if (int err = sendRecord(h, lpt::kRead, request, sizeof request, safetyMs())) {
    h.broken = true;
    SetLastError(exchangeStatus(err));
    return FALSE;
  }
  std::vector<std::uint8_t> data;
  if (DWORD status = receiveAnswer(h, lpt::kData, toRead, &data)) {
    SetLastError(status);
    return FALSE;
  }
  if (data.empty()) {
    // Nothing to say: a real port would sit out its read time-out.
    const std::uint64_t total = readTotalTimeout(h, toRead);
    if (total > 0) platform::clock().sleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
    *got = 0;
    return TRUE;
  }
  std::memcpy(buffer, data.data(), data.size());
  *got = static_cast<DWORD>(data.size());
  return TRUE;
}

BOOL socketWrite(Handle& h, const std::uint8_t* buffer, DWORD toWrite, DWORD* written) {
  *written = 0;
  if (toWrite == 0) return TRUE; // nothing reaches the cable
  if (toWrite > lpt::kMaxPayload) {
    SetLastError(STATUS_INVALID_PARAMETER_NT);
    return FALSE;
  }
  const std::uint64_t total = writeTotalTimeout(h, toWrite);
  if (int err = sendRecord(h, lpt::kWrite, buffer, toWrite, total ? total : safetyMs())) {
    // A record cut short leaves the peer mid-record.
    h.broken = true;
    SetLastError(ntStatusFromErrno(err));
    return FALSE;
  }
  *written = toWrite;
  return TRUE;
}

BOOL socketReset(Handle& h) {
  if (int err = sendRecord(h, lpt::kReset, nullptr, 0, safetyMs())) {
    h.broken = true;
    SetLastError(exchangeStatus(err));
    return FALSE;
  }
  std::vector<std::uint8_t> answer;
  if (DWORD status = receiveAnswer(h, lpt::kResetAnswer, 4, &answer)) {
    SetLastError(status);
    return FALSE;
  }
  if (answer.size() != 4) {
    h.broken = true;
    SetLastError(STATUS_PIPE_EMPTY_NT);
    return FALSE;
  }
  const std::uint32_t status = getLe32(answer.data());
  if (status != 0) {
    SetLastError(status);
    return FALSE;
  }
  return TRUE;
}

// ---- the device ---------------------------------------------------------------------

// Waits for the device on the platform clock's terms: real time with the
// real clock, virtual time (no real waiting) with a test clock.
int waitDevice(int fd, short events, std::uint64_t timeoutMs, bool realClock) {
  if (realClock) return waitFd(fd, events, timeoutMs);
  int r = waitFd(fd, events, 0);
  if (r != 0 || timeoutMs == 0) return r;
  platform::clock().sleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(timeoutMs, 0xFFFFFFFFu)));
  return waitFd(fd, events, 0);
}

bool usingRealClock() { return dynamic_cast<platform::VirtualClock*>(&platform::clock()) == nullptr; }

// Serial-port rules: the total time-out bounds the whole read (none when its
// two parts are 0); the interval time-out ends a read that has begun and then
// pauses; MAXDWORD interval with no total returns at once with what is there.
BOOL deviceRead(Handle& h, std::uint8_t* buffer, DWORD toRead, DWORD* got) {
  const COMMTIMEOUTS& t = h.timeouts;
  const bool hasTotal = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
  const bool immediate = !hasTotal && t.ReadIntervalTimeout == MAXDWORD;
  const bool hasInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
  const std::uint64_t total = readTotalTimeout(h, toRead);
  const bool realClock = usingRealClock();
  const std::uint64_t start = platform::clock().nowMs();
  DWORD done = 0;
  while (done < toRead) {
    std::uint64_t wait = 0;
    if (!immediate) {
      const std::uint64_t elapsed = platform::clock().nowMs() - start;
      if (hasTotal && elapsed >= total) break;
      wait = hasTotal ? total - elapsed : std::uint64_t{1} << 30;
      if (done > 0 && hasInterval) wait = std::min<std::uint64_t>(wait, t.ReadIntervalTimeout);
    }
    const int r = waitDevice(h.fd, POLLIN, wait, realClock);
    if (r < 0) {
      fail(h, errno);
      return FALSE;
    }
    if (r == 0) {
      if (immediate || (done > 0 && hasInterval)) break;
      if (!hasTotal && !realClock) break; // virtual time never ends a wait for ever
      continue;
    }
    const ssize_t n = ::read(h.fd, buffer + done, toRead - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      fail(h, errno);
      return FALSE;
    }
  }
  *got = done;
  return TRUE;
}

BOOL deviceWrite(Handle& h, const std::uint8_t* buffer, DWORD toWrite, DWORD* written) {
  const std::uint64_t total = writeTotalTimeout(h, toWrite);
  const bool realClock = usingRealClock();
  const std::uint64_t start = platform::clock().nowMs();
  DWORD done = 0;
  while (done < toWrite) {
    const ssize_t n = ::write(h.fd, buffer + done, toWrite - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      *written = done;
      fail(h, errno);
      return FALSE;
    }
    const std::uint64_t elapsed = platform::clock().nowMs() - start;
    if (total > 0 && elapsed >= total) {
      *written = done;
      SetLastError(STATUS_IO_TIMEOUT_NT);
      return FALSE;
    }
    const int r = waitDevice(h.fd, POLLOUT, total ? total - elapsed : 1u << 30, realClock);
    if (r < 0) {
      *written = done;
      fail(h, errno);
      return FALSE;
    }
  }
  *written = done;
  return TRUE;
}

// Resets the printer on a Linux device: the printer driver's reset on
// /dev/lpN, or a pulse on the INIT line through /dev/parportN. 0 or errno.
int resetDevice(int fd) {
  if (::ioctl(fd, LPRESET) == 0) return 0;
  if (errno != ENOTTY && errno != EINVAL) return errno;
  if (::ioctl(fd, PPCLAIM) != 0) return errno == EINVAL ? ENOTTY : errno;
  unsigned char select = PARPORT_CONTROL_SELECT;
  unsigned char run = PARPORT_CONTROL_SELECT | PARPORT_CONTROL_INIT;
  int err = 0;
  if (::ioctl(fd, PPWCONTROL, &select) != 0) err = errno;
  if (!err) {
    ::usleep(100); // the line must stay low long enough for the printer to see it
    if (::ioctl(fd, PPWCONTROL, &run) != 0) err = errno;
  }
  ::ioctl(fd, PPRELEASE);
  return err;
}

// A parallel port is one host's at a time: its driver refuses a second open
// with EBUSY. The emulator's socket would take any number of hosts and mix
// their frames, so an open socket port holds an abstract socket named after
// the socket file; a second open, in any process, finds the name taken. The
// kernel frees it with the handle, also when the process dies. The claim's
// descriptor, or -1 with errno.
int claimSocketPort(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "vivora-lpt/%llx/%llx",
                              static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(n));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), size) != 0) {
    const int err = errno == EADDRINUSE ? EBUSY : errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

thread_local std::string t_portOpenFailure;

// A failed port open: the status for GetLastError, and the target with the
// reason in words.
HANDLE portOpenFailed(const std::string& target, const char* reason, DWORD status) {
  t_portOpenFailure = target + ": " + reason;
  SetLastError(status);
  return INVALID_HANDLE_VALUE;
}
HANDLE portOpenFailed(const std::string& target, int err) {
  return portOpenFailed(target, std::strerror(err), ntStatusFromErrno(err));
}

HANDLE openPort(int n) {
  const std::string target = platform::portTarget(n);
  t_portOpenFailure.clear();
  if (target.empty()) {
    std::string why = platform::registryReadFailure();
    t_portOpenFailure = why.empty() ? "cannot read " + platform::registryFile() : why;
    SetLastError(STATUS_ACCESS_DENIED_NT);
    return INVALID_HANDLE_VALUE;
  }
  auto h = std::make_shared<Handle>();
  if (target.rfind("unix:", 0) == 0) {
    const std::string path = target.substr(5);
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path)
      return portOpenFailed(target, path.empty() ? "no socket path" : "socket path too long",
                            STATUS_INVALID_PARAMETER_NT);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    h->kind = Kind::Socket;
    h->claim = claimSocketPort(path);
    if (h->claim < 0) return portOpenFailed(target, errno);
    h->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (h->fd < 0) return portOpenFailed(target, errno);
    int r;
    do {
      r = ::connect(h->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return portOpenFailed(target, errno);
  } else {
    // Read and write whatever was asked: the port is a two-way device.
    const int flags = O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    h->kind = Kind::Device;
    do {
      h->fd = ::open(target.c_str(), flags);
    } while (h->fd < 0 && errno == EINTR);
    if (h->fd < 0) return portOpenFailed(target, errno);
  }
  SetLastError(ERROR_SUCCESS);
  return addHandle(std::move(h));
}

HANDLE openFile(const char* name, DWORD access, DWORD disposition) {
  int flags = O_CLOEXEC;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
  else if (access & GENERIC_WRITE) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  const auto path = platform::resolvePath(name);
  if (!path) return INVALID_HANDLE_VALUE; // ambiguous name; the lookup set the error
  struct stat st {};
  const bool existed = ::stat(path->c_str(), &st) == 0;
  auto h = std::make_shared<Handle>();
  h->fd = platform::openPath(*path, flags);
  if (h->fd < 0) {
    DWORD code = platform::win32ErrorFromErrno(errno);
    if (errno == ENOENT && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING)
      code = ERROR_PATH_NOT_FOUND; // creating, so the folder is what is missing
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  if (struct stat opened {}; ::fstat(h->fd, &opened) == 0 && S_ISDIR(opened.st_mode)) {
    // A folder is no file: opening one as a file is refused (the handle
    // closes the descriptor).
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return addHandle(std::move(h));
}

// The handle of a read or write, or null with the error set.
std::shared_ptr<Handle> ioHandle(HANDLE handle, const void* buffer, DWORD size) {
  auto h = findHandle(handle);
  if (!h) {
    SetLastError(STATUS_INVALID_HANDLE_NT);
    return nullptr;
  }
  if (!buffer && size > 0) {
    SetLastError(isPort(*h) ? STATUS_INVALID_PARAMETER_NT : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return h;
}

// A socket whose record stream lost its footing is as good as unplugged.
bool streamUsable(const Handle& h) {
  if (!h.broken) return true;
  SetLastError(STATUS_DEVICE_NOT_CONNECTED_NT);
  return false;
}

} // namespace

namespace platform {

std::string portTarget(int n) {
  const std::string name = "LPT" + std::to_string(n);
  if (const char* env = std::getenv(("VIVORA_" + name).c_str()); env && *env) return env;
  if (auto value = registryString("HKEY_LOCAL_MACHINE\\Software\\Vivora\\Ports", name); value && !value->empty())
    return *value;
  // A registry that is there but unreadable may name another printer than
  // the default one: no guess.
  if (!registryReadFailure().empty()) return {};
  return "/dev/lp" + std::to_string(n - 1);
}

std::string lastPortOpenFailure() { return t_portOpenFailure; }

void setPortSafetyTimeout(std::uint32_t ms) { g_safetyMs.store(ms); }

} // namespace platform

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // A port is never created, whatever the disposition asks.
  if (int port = portNumber(name)) return openPort(port);
  return openFile(name, access, disposition);
}

BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS* timeouts) {
  auto h = ioHandle(handle, timeouts, 1);
  if (!h) return FALSE;
  std::lock_guard<std::mutex> lock(h->lock);
  h->timeouts = *timeouts;
  return TRUE;
}

BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
  auto h = ioHandle(handle, timeouts, 1);
  if (!h) return FALSE;
  std::lock_guard<std::mutex> lock(h->lock);
  *timeouts = h->timeouts;
  return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED* overlapped) {
  DWORD got = 0;
  if (read) *read = 0;
  auto h = ioHandle(handle, buffer, toRead);
  if (!h) return FALSE;
  std::lock_guard<std::mutex> lock(h->lock);
  BOOL ok = TRUE;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  switch (h->kind) {
    case Kind::Socket: ok = streamUsable(*h) && socketRead(*h, bytes, toRead, &got); break;
    case Kind::Device: ok = deviceRead(*h, bytes, toRead, &got); break;
    case Kind::File:
      while (got < toRead) {
        const ssize_t n = ::read(h->fd, bytes + got, toRead - got);
        if (n > 0) got += static_cast<DWORD>(n);
        else if (n == 0) break;
        else if (errno != EINTR) {
          fail(*h, errno);
          ok = FALSE;
          break;
        }
      }
      break;
  }
  if (read) *read = got;
  return ok;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, OVERLAPPED* overlapped) {
  DWORD done = 0;
  if (written) *written = 0;
  auto h = ioHandle(handle, buffer, toWrite);
  if (!h) return FALSE;
  std::lock_guard<std::mutex> lock(h->lock);
  BOOL ok = TRUE;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  switch (h->kind) {
    case Kind::Socket: ok = streamUsable(*h) && socketWrite(*h, bytes, toWrite, &done); break;
    case Kind::Device: ok = deviceWrite(*h, bytes, toWrite, &done); break;
    case Kind::File:
      while (done < toWrite) {
        const ssize_t n = ::write(h->fd, bytes + done, toWrite - done);
        if (n > 0) done += static_cast<DWORD>(n);
        else if (n < 0 && errno == EINTR) continue;
        else {
          fail(*h, n < 0 ? errno : EIO);
          ok = FALSE;
          break;
        }
      }
      break;
  }
  if (written) *written = done;
  return ok;
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED* overlapped) {
  if (returned) *returned = 0;
  auto h = findHandle(handle);
  if (!h) {
    SetLastError(STATUS_INVALID_HANDLE_NT);
    return FALSE;
  }
  if (code != IOCTL_PAR_RESET || h->kind == Kind::File) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(h->lock);
  if (h->kind == Kind::Socket) return streamUsable(*h) && socketReset(*h);
  int err = resetDevice(h->fd);
  if (err == 0) return TRUE;
  if (err == ENOTTY || err == EINVAL || err == ENOSYS) SetLastError(ERROR_NOT_SUPPORTED);
  else fail(*h, err);
  return FALSE;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == GetCurrentProcess() || handle == GetCurrentThread()) return TRUE;
  std::shared_ptr<Handle> h;
  {
    std::lock_guard<std::mutex> lock(g_handlesLock);
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    h = std::move(it->second);
    g_handles.erase(it);
  }
  return TRUE; // the descriptor closes when the last user lets go
}

DWORD GetFileSize(HANDLE handle, LPDWORD high) {
  auto h = findHandle(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  struct stat st {};
  if (::fstat(h->fd, &st) != 0) {
    fail(*h, errno);
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (high) *high = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL DeleteFileA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return platform::removeFile(name) ? TRUE : FALSE;
}
