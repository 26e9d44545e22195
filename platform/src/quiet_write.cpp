// Writes to pipes the host does not own (reports on standard error, a log
// read through a FIFO): a reader that went away must not kill the host with
// SIGPIPE, and a library may not change the host's signal disposition.
#include "internal.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace platform::detail {

size_t writeQuietly(int fd, const void* data, size_t size) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  // Blocked in this thread only, so the signal a dead reader raises stays
  // pending here instead of reaching the process.
  const bool blocked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &old) == 0;
  sigset_t pending;
  sigemptyset(&pending);
  const bool pendingBefore = blocked && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);

  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    error = n < 0 ? errno : EIO;
    break;
  }
  const bool brokenPipe = error == EPIPE;

  if (blocked) {
    // Consume only the SIGPIPE this write raised: one that was pending
    // before belongs to someone else.
    if (brokenPipe && !pendingBefore) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  errno = error;
  return done;
}

} // namespace platform::detail
