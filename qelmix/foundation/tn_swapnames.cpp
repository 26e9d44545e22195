#include "foundation/tn_swapnames.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_status.h"
#include "platform/platform.h"

namespace {

// Whether the path still names the file open as `stream`.
bool SameFile(std::FILE* stream, const std::string& path) {
  const auto resolved = platform::resolvePath(path);
  struct stat held {}, named {};
  return resolved && ::fstat(fileno(stream), &held) == 0 && ::stat(resolved->c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

void TNSwapFileName(std::uint32_t n, char* name, std::size_t size) {
  std::snprintf(name, size, "%s%u%s", "cache", n, ".dat");
}

void NextSwapFileName(char* name, std::size_t size) {
  char path[kTNPathSize];
  for (std::uint32_t n = 0; n < kTNSwapFileCount; ++n) {
    TNSwapFileName(n, path, sizeof path);
    std::uint16_t status = TNImagingPath(path, sizeof path);
    if (status != 0) TNThrow(status);
    std::FILE* probe = TNOpenFile(path, "r+b");
    if (probe == nullptr) {
      TNSwapFileName(n, name, size);
      return;
    }
    if (TNCloseFile(probe) != 0) TNThrowStatus(TN_FILE_CLOSE, TN_DETAIL_MAGIC, path);
  }
  TNThrowStatus(TN_FILE_OPEN, TN_DETAIL_MAGIC, path);
}

void RemoveSwapFiles() noexcept {
  char folder[kTNPathSize] = "";
  try {
    if (TNImagingPath(folder, sizeof folder) != 0) return;
  } catch (...) {
    return;
  }
  TNDeleteSwapFilesIn(folder);
}

int TNDeleteSwapFilesIn(const char* folder) noexcept {
  char name[kTNSwapNameSize];
  int staying = 0;
  for (std::uint32_t n = 0; n < kTNSwapFileCount; ++n) {
    TNSwapFileName(n, name, sizeof name);
    staying += TNDeleteSwapFileIn(folder, name);
  }
  return staying;
}

int TNDeleteSwapFileIn(const char* folder, const char* name) noexcept {
  try {
    const std::string path = std::string(folder) + name;
    TNFilePtr probe(TNOpenFile(path.c_str(), "rb"));
    if (!probe) return TNDeleteFileIn(folder, name);
    if (::flock(fileno(probe.get()), LOCK_EX | LOCK_NB) != 0) return 1;  // a live cache's
    // Deleted while locked, and only when the name still means the file
    // locked: a cache that made a new file under it in the meantime keeps it.
    if (!SameFile(probe.get(), path)) return TNFileExistsIn(folder, name) ? 1 : 0;
    return TNDeleteFileIn(folder, name);
  } catch (...) {
    return 1;
  }
}

bool TNHoldSwapFile(std::FILE* stream) noexcept {
  struct stat st {};
  // Nothing but a removal's short look locks a file created exclusively, so
  // waiting is brief; a file unlinked meanwhile has no links left.
  return ::flock(fileno(stream), LOCK_EX) == 0 && ::fstat(fileno(stream), &st) == 0 && st.st_nlink > 0;
}
