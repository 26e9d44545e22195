// The root folder, Windows path translation and the case-insensitive lookup
// of path components.
#include "platform/platform.h"
#include "platform/open_path.h"
#include "platform/win32.h"
#include "internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::mutex g_rootLock;
std::string g_rootOverride;

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

std::vector<std::string> splitComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Finds `name` in `folder` ignoring case. 0 = none, 1 = found (into *match),
// 2 = several candidates.
int findNoCase(const std::string& folder, const std::string& name, std::string* match) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  const std::string wanted = detail::toLower(name);
  int count = 0;
  while (dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (entry.size() == wanted.size() && detail::toLower(entry) == wanted) {
      if (++count > 1) break;
      *match = entry;
    }
  }
  closedir(dir);
  return count;
}

} // namespace

std::string rootFolder() {
  {
    std::lock_guard<std::mutex> lock(g_rootLock);
    if (!g_rootOverride.empty()) return g_rootOverride;
  }
  if (const char* root = std::getenv("VIVORA_ROOT"); root && *root) return root;
  return homeFolder() + "/.vivora";
}

void setRootFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_rootLock);
  g_rootOverride = folder;
}

std::string translatePath(const std::string& windowsPath) {
  std::string p = windowsPath;
  // "\WINDOWS\x" is rooted on the current drive, which is C: here; a path
  // with forward slashes is already a Linux path.
  if (p.size() >= 1 && p[0] == '\\' && (p.size() < 2 || p[1] != '\\')) p = "C:" + p;
  for (char& c : p)
    if (c == '\\') c = '/';
  const bool drive = p.size() >= 2 && p[1] == ':' &&
                     ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  if (!drive) return p;
  // Within a drive ".." stops at the drive's root, as on Windows, so a path
  // never leaves its drive folder.
  std::vector<std::string> parts;
  for (const auto& part : splitComponents(p.substr(2))) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string root = rootFolder();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string out = root + "/" + static_cast<char>(detail::toLower(p.substr(0, 1))[0]) + "/";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  if (!parts.empty() && p.back() == '/') out += '/';
  return out;
}

// A drive always exists on Windows: its folder is made on first use.
void ensureDriveFolder(const std::string& windowsPath) {
  if (windowsPath.size() < 2 || windowsPath[1] != ':') return;
  const std::string drive = translatePath(windowsPath.substr(0, 2));
  struct stat st {};
  if (::stat(drive.c_str(), &st) == 0) return;
  std::string cur = drive[0] == '/' ? "/" : "";
  for (const auto& part : splitComponents(drive)) {
    cur += part;
    ::mkdir(cur.c_str(), 0777);
    cur += '/';
  }
}

std::optional<std::string> resolvePath(const std::string& windowsPath) {
  const std::string translated = translatePath(windowsPath);
  if (translated.empty()) return translated;
  ensureDriveFolder(windowsPath);
  if (exists(translated)) return translated;

  const bool absolute = translated[0] == '/';
  const bool trailingSlash = translated.size() > 1 && translated.back() == '/';
  const std::vector<std::string> parts = splitComponents(translated);
  std::string cur = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    const std::string exact = cur + name;
    std::string resolved;
    if (name == "." || name == ".." || exists(exact)) {
      resolved = exact;
    } else {
      std::string match;
      const int found = findNoCase(cur, name, &match);
      if (found > 1) {
        SetLastError(ERROR_BAD_PATHNAME);
        errno = EEXIST;
        return std::nullopt;
      }
      if (found == 0) {
        // Nothing further down can exist: the rest stays as written, so the
        // caller may create it or fail with "not found".
        std::string out = exact;
        for (size_t j = i + 1; j < parts.size(); ++j) out += "/" + parts[j];
        if (trailingSlash) out += '/';
        return out;
      }
      resolved = cur + match;
    }
    cur = resolved;
    if (i + 1 < parts.size()) cur += '/';
  }
  if (trailingSlash) cur += '/';
  return cur;
}

namespace {

// open(2) flags for an fopen mode ("r", "w+bx", ...), and the mode fdopen
// takes ('x' and 'e' become flags).
int OpenFlags(const char* mode, std::string* streamMode) {
  int flags = O_CLOEXEC;
  int access = O_RDONLY;
  for (const char* c = mode; *c; ++c) {
    switch (*c) {
      case 'w': access = O_WRONLY; flags |= O_CREAT | O_TRUNC; break;
      case 'a': access = O_WRONLY; flags |= O_CREAT | O_APPEND; break;
      case 'x': flags |= O_EXCL; continue;
      case 'e': continue;
      default: break;
    }
    *streamMode += *c;
  }
  if (streamMode->find('+') != std::string::npos) access = O_RDWR;
  return flags | access;
}

// A stream for writing to a FIFO or socket in a file's place (a log someone
// reads through a pipe): when its reader goes away, a write fails instead of
// killing the host with SIGPIPE. It has no descriptor to hand out (fileno).
int fdOf(void* cookie) { return static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)); }

std::FILE* openPipeStream(int fd, const std::string& mode) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    ssize_t n;
    do {
      n = ::read(fdOf(cookie), buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
  };
  io.write = [](void* cookie, const char* buffer, size_t size) -> ssize_t {
    return static_cast<ssize_t>(detail::writeQuietly(fdOf(cookie), buffer, size));
  };
  io.close = [](void* cookie) { return ::close(fdOf(cookie)); };
  return ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), mode.c_str(), io);
}

}  // namespace

std::FILE* openFile(const std::string& windowsPath, const char* mode) {
  const auto path = resolvePath(windowsPath);
  if (!path) return nullptr;
  std::string streamMode;
  const int flags = OpenFlags(mode, &streamMode);
  const int fd = openPath(*path, flags);
  if (fd < 0) {
    detail::setLastErrorFromErrno(errno);
    return nullptr;
  }
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  // A folder opens for reading here but is no file (CreateFileA refuses it
  // the same way).
  if (statted && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const bool pipe = statted && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) && (flags & O_ACCMODE) != O_RDONLY;
  std::FILE* f = pipe ? openPipeStream(fd, streamMode) : ::fdopen(fd, streamMode.c_str());
  if (!f) {
    const int error = errno;
    ::close(fd);
    errno = error;
    detail::setLastErrorFromErrno(error);
  }
  return f;
}

bool fileExists(const std::string& windowsPath) {
  const auto path = resolvePath(windowsPath);
  return path && exists(*path);
}

bool removeFile(const std::string& windowsPath) {
  const auto path = resolvePath(windowsPath);
  if (!path) return false;
  if (unlink(path->c_str()) != 0) {
    detail::setLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool makeFolders(const std::string& windowsPath) {
  const auto path = resolvePath(windowsPath);
  if (!path) return false;
  const std::vector<std::string> parts = splitComponents(*path);
  std::string cur = (!path->empty() && (*path)[0] == '/') ? "/" : "";
  for (const auto& part : parts) {
    cur += part;
    if (mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) {
      detail::setLastErrorFromErrno(errno);
      return false;
    }
    cur += '/';
  }
  struct stat st {};
  return stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace platform
