// Preloaded into a program under test: reads of the file READ_FAULT_FILE
// fail with EIO from byte READ_FAULT_AFTER on, as a failing disk would.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isFaultyFile(int fd, const char* path) {
  char link[64], target[PATH_MAX], real[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0 || !::realpath(path, real)) return false;
  target[n] = '\0';
  return std::strcmp(target, real) == 0;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  using ReadFn = ssize_t (*)(int, void*, size_t);
  static const ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  const char* path = std::getenv("READ_FAULT_FILE");
  const char* after = std::getenv("READ_FAULT_AFTER");
  if (path && after && isFaultyFile(fd, path)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const off_t limit = static_cast<off_t>(std::strtoll(after, nullptr, 10));
    if (at >= limit) {
      errno = EIO;
      return -1;
    }
    size = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(size), limit - at));
  }
  return real(fd, buffer, size);
}
