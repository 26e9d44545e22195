// The one rule for opening a file a user named, shared by the platform layer
// and the tools (which do not link the rest of it).
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// open(2) on a Linux path such that a FIFO in a file's place never stalls the
// open (a read open returns at once, a write open with no reader fails with
// ENXIO), while a regular file that a file server holds a lease on is waited
// for, as a plain open would. The descriptor it returns blocks as usual.
// -1 with errno set on failure; EINTR is retried.
int openPath(const std::string& path, int flags, mode_t mode = 0666);

} // namespace platform
