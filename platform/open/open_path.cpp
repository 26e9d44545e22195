#include "platform/open_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

} // namespace

int openPath(const std::string& path, int flags, mode_t mode) {
  int fd = openRetrying(path.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // Only a lease refuses a non-blocking open of a regular file: wait for
    // its holder to give it up.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return openRetrying(path.c_str(), flags, mode);
    errno = EWOULDBLOCK;
    return -1;
  }
  if (fd >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

} // namespace platform
