#include "replace_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/open_path.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace vivora_tools {

namespace {

// The temporary file a signal must remove; one at a time per process.
char gPending[PATH_MAX];
volatile std::sig_atomic_t gHavePending = 0;

void removePendingAndDie(int signal) {
  if (gHavePending) ::unlink(gPending);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void watchSignals() {
  ::signal(SIGXFSZ, SIG_IGN);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (::sigaction(s, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction ours {};
    ours.sa_handler = removePendingAndDie;
    sigemptyset(&ours.sa_mask);
    ::sigaction(s, &ours, nullptr);
  }
}

std::string errorText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The folder part of a path with its final "/", or "" for a bare name.
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The descriptor of this process that a name stands for (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N), or -1. Such a name is no file to replace:
// its link's target may be "pipe:[N]", or the file the shell opened.
int descriptorNamed(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    std::string("/proc/thread-self/fd/"),
                                    "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
    if (path.compare(0, folder.size(), folder) != 0) continue;
    const std::string number = path.substr(folder.size());
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(number);
  }
  return -1;
}

// What `path` names once its symbolic links are followed; the last name
// as it stands when nothing is there yet (a dangling link's target). A link
// that leads to a descriptor's name stops there, with `descriptor` set.
bool followLinks(std::string path, std::string* out, int* descriptor, std::string* error) {
  *descriptor = -1;
  for (int hops = 0; hops < 40; ++hops) {
    if ((*descriptor = descriptorNamed(path)) >= 0) {
      *out = path;
      return true;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        *error = errorText("cannot reach " + path);
        return false;
      }
      *out = path;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      *out = path;
      return true;
    }
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (n <= 0) {
      *error = errorText("cannot read the link " + path);
      return false;
    }
    const std::string next(target.data(), static_cast<std::size_t>(n));
    path = next[0] == '/' ? next : folderOf(path) + next;
  }
  *error = path + ": too many levels of symbolic links";
  return false;
}

} // namespace

bool OutputReplacement::begin(const std::string& path, std::string* error, Writer writer) {
  discard();
  intoStandardOutput_ = false;
  if (path.empty()) {
    *error = "no output file named";
    return false;
  }
  int descriptor = -1;
  if (!followLinks(path, &destination_, &descriptor, error)) return false;
  struct stat st {};
  if (descriptor >= 0) {
    // Written through the descriptor itself: it keeps its offset and its
    // append mode, and a socket works too.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) errno = EBADF;
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(descriptor, &st) != 0) {
      *error = errorText("cannot write " + path);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      *error = path + " is a folder";
      return false;
    }
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      *error = errorText("cannot write " + path);
      return false;
    }
    watchSignals();
    return beginStraight(fd, path, writer, error);
  }
  existed_ = ::stat(destination_.c_str(), &st) == 0;
  if (existed_ && S_ISDIR(st.st_mode)) {
    *error = destination_ + " is a folder";
    return false;
  }
  watchSignals();
  if (existed_ && !S_ISREG(st.st_mode)) {
    // A device, a pipe or a FIFO cannot be replaced; it takes the data as
    // they come. A FIFO waits here for its reader, as cp would.
    int fd;
    do {
      fd = ::open(destination_.c_str(), O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *error = errorText("cannot write " + destination_);
      return false;
    }
    return beginStraight(fd, destination_, writer, error);
  }
  if (existed_) {
    // Refused when the file itself may not be written, as an open in place
    // would be; opening without truncating changes nothing.
    const int probe = platform::openPath(destination_, O_WRONLY | O_CLOEXEC);
    if (probe < 0) {
      *error = errorText("cannot write " + destination_);
      return false;
    }
    ::close(probe);
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_ = 0666 & ~mask;
  }
  const std::string folder = folderOf(destination_);
  // Long names are cut so the temporary name stays a legal one.
  const std::string name = destination_.substr(folder.size()).substr(0, 120);
  std::string temp = folder + "." + name + "." + program_ + "-XXXXXX";
  if (temp.size() >= sizeof gPending) {
    *error = destination_ + ": the name is too long";
    return false;
  }
  std::vector<char> buffer(temp.begin(), temp.end());
  buffer.push_back('\0');
  gHavePending = 0;
  fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) {
    *error = errorText("cannot create a file in " + (folder.empty() ? std::string("the current folder") : folder));
    return false;
  }
  writePath_ = buffer.data();
  std::memcpy(gPending, buffer.data(), buffer.size());
  gHavePending = 1;
  replacing_ = true;
  return true;
}

bool OutputReplacement::beginStraight(int fd, const std::string& name, Writer writer, std::string* error) {
  fd_ = fd;
  destination_ = name;
  replacing_ = false;
  struct stat ours {}, out {};
  intoStandardOutput_ = ::fstat(fd, &ours) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
                        ours.st_dev == out.st_dev && ours.st_ino == out.st_ino;
  writePath_ = destination_;
  if (writer == Writer::kByName) {
    spool_ = ::memfd_create(program_.c_str(), MFD_CLOEXEC);
    if (spool_ < 0) {
      *error = errorText("cannot make room for " + name);
      closeFd();
      return false;
    }
    writePath_ = "/proc/self/fd/" + std::to_string(spool_);
  }
  return true;
}

// Sends what a writer by name left in the spool to the destination.
bool OutputReplacement::passOn(std::string* error) {
  if (::lseek(spool_, 0, SEEK_SET) != 0) {
    *error = errorText("cannot read back what was written for " + destination_);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(spool_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errorText("cannot read back what was written for " + destination_);
      return false;
    }
    if (n == 0) return true;
    if (!write(buffer.data(), static_cast<std::size_t>(n), error)) return false;
  }
}

bool OutputReplacement::write(const void* data, std::size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      *error = errorText("cannot write " + destination_);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputReplacement::commit(std::string* error) {
  if (fd_ < 0) {
    *error = "no output file begun";
    return false;
  }
  if (!replacing_) {
    const bool ok = spool_ < 0 || passOn(error);
    discard();
    return ok;
  }
  // Opened anew by name: a writer that only knows the name wrote through
  // its own descriptor.
  const int f = ::open(writePath_.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = f >= 0 && ::fsync(f) == 0;
  if (ok) {
    // The owner first: changing it clears set-id bits that the mode restores.
    if (existed_) {
      struct stat st {};
      if (::fstat(f, &st) == 0 && (st.st_uid != uid_ || st.st_gid != gid_)) (void)::fchown(f, uid_, gid_);
    }
    ok = ::fchmod(f, static_cast<mode_t>(mode_)) == 0;
  }
  if (!ok) *error = errorText("cannot finish " + destination_);
  if (f >= 0 && ::close(f) != 0 && ok) {
    ok = false;
    *error = errorText("cannot finish " + destination_);
  }
  if (ok && ::rename(writePath_.c_str(), destination_.c_str()) != 0) {
    ok = false;
    *error = errorText("cannot replace " + destination_);
  }
  if (!ok) {
    discard();
    return false;
  }
  gHavePending = 0;
  closeFd();
  writePath_.clear();
  return true;
}

void OutputReplacement::discard() {
  if (replacing_ && !writePath_.empty()) {
    gHavePending = 0;
    ::unlink(writePath_.c_str());
  }
  closeFd();
  writePath_.clear();
  replacing_ = false;
}

void OutputReplacement::closeFd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (spool_ >= 0) ::close(spool_);
  spool_ = -1;
}

} // namespace vivora_tools
