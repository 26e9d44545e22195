#include "foundation/tn_swapnames.h"

#include <cstdio>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_status.h"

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
  char path[kTNPathSize];
  for (std::uint32_t n = 0; n < kTNSwapFileCount; ++n) {
    TNSwapFileName(n, path, sizeof path);
    try {
      if (TNImagingPath(path, sizeof path) != 0) return;
    } catch (...) {
      return;
    }
    TNRemoveFile(path);
  }
}
