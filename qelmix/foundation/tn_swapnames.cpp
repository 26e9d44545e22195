#include "foundation/tn_swapnames.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_status.h"
#include "platform/platform.h"

namespace {

// What the name means now, without following a link; false when nothing.
bool Look(const std::string& path, struct stat* st) {
  const auto resolved = platform::resolvePath(path);
  return resolved && ::lstat(resolved->c_str(), st) == 0;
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
    struct stat named {};
    // Free only when nothing is there: what cannot be opened (another
    // user's cache, a folder) keeps its name.
    if (!Look(path, &named)) {
      TNSwapFileName(n, name, size);
      return;
    }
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
    struct stat named {};
    // What is no swap file (a FIFO, a link, a folder) is never opened; it
    // goes by name as any leftover.
    if (!Look(path, &named) || !S_ISREG(named.st_mode)) return TNDeleteFileIn(folder, name);
    // The open never waits (a FIFO put in its place meanwhile included).
    TNFilePtr probe(TNOpenFile(path.c_str(), "rb"));
    // A swap file that cannot be opened may be another user's live cache.
    if (!probe) return Look(path, &named) ? 1 : 0;
    struct stat held {};
    if (::fstat(fileno(probe.get()), &held) != 0) return 1;
    if (::flock(fileno(probe.get()), LOCK_EX | LOCK_NB) != 0) return 1;  // a live cache's
    // Deleted while locked, and only when the name still means the file
    // locked: a cache that made a new file under it in the meantime keeps it.
    if (!Look(path, &named)) return 0;
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return 1;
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
