// A child process that holds a file server's lease on a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

// A child that holds a lease on a file until another open breaks it, then
// gives it up, as a file server does.
class LeaseHolder {
 public:
  // 'L' held, 'E' the file system refuses leases, anything else a failure.
  char take(const std::string& file, int kind) {
    int toParent[2];
    if (::pipe(toParent) != 0) return '?';
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toParent[0]);
      sigset_t io;
      sigemptyset(&io);
      sigaddset(&io, SIGIO);
      sigprocmask(SIG_BLOCK, &io, nullptr);
      const int fd = ::open(file.c_str(), kind == F_RDLCK ? O_RDONLY : O_RDWR);
      if (fd < 0 || ::fcntl(fd, F_SETLEASE, kind) != 0) {
        const char why = errno == EINVAL ? 'E' : 'F';
        _exit(::write(toParent[1], &why, 1) == 1 ? 0 : 1);
      }
      if (::write(toParent[1], "L", 1) != 1) _exit(1);
      const timespec wait{10, 0};
      const bool broken = sigtimedwait(&io, nullptr, &wait) == SIGIO;
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      _exit(::write(toParent[1], broken ? "B" : "T", 1) == 1 ? 0 : 1);
    }
    ::close(toParent[1]);
    fd_ = toParent[0];
    char state = '?';
    if (pid_ < 0 || ::read(fd_, &state, 1) != 1) return '?';
    return state;
  }
  // Whether the holder was told of a break (and gave the lease up).
  bool broken() {
    char state = '?';
    const bool read = ::read(fd_, &state, 1) == 1;
    release();
    return read && state == 'B';
  }
  ~LeaseHolder() { release(); }

 private:
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
};
