// Fuzzes the status text file parse: the input is the file. It is looked up
// directly for a few numbers and buffer lengths, and described through the
// file in a temporary Common folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_statusdesc.h"
#include "platform/platform.h"

namespace {
// The file path is set once in LLVMFuzzerInitialize and rewritten by each input.
std::string gStatusFile;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char root[] = "/tmp/tnv-fuzz-XXXXXX";
  if (!mkdtemp(root)) std::abort();
  platform::setRootFolder(root);
  // Points the Common files location at C:\Common\, so TNDescribeStatus finds the status file
  // written there.
  platform::setRegistryString(
      std::string("HKEY_LOCAL_MACHINE\\") + kTNDataLocationKey + kTNCommonFilesLocation, "",
      "C:\\Common\\");
  platform::makeFolders("C:\\Common\\");
  gStatusFile = "C:\\Common\\tnv_stat.txt";
  TNCreateLibraryPools();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* block = reinterpret_cast<const char*>(data);
  char buffer[300];
  // Status numbers include 0 and one past 16 bits (65539).
  for (int number : {0, 2, 17, 204, 65536 + 3}) {
    for (int length : {1, 7, 300}) {
      // Filling with 0x7F means a missing terminator shows up as a length mismatch.
      std::memset(buffer, 0x7F, sizeof buffer);
      // The result must stay below length and, when non-negative, equal the string length.
      const int r = TNFindStatusText(buffer, length, number, block, size);
      if (r >= length || (r >= 0 && std::strlen(buffer) != static_cast<std::size_t>(r)))
        std::abort();
    }
  }

  std::FILE* f = platform::openFile(gStatusFile, "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A last error is set before describing the same status 66.
  TNLastError::Set(66, 204, "file.bin");
  for (int length : {1, 20, 300}) {
    std::memset(buffer, 0x7F, sizeof buffer);
    const int r = TNDescribeStatus(TNStatus(66), buffer, length);
    if (r >= length || (r >= 0 && std::strlen(buffer) != static_cast<std::size_t>(r))) std::abort();
  }
  // The scratch pool must hold no bytes after each input.
  if (TNScratchPool->BytesInUse() != 0) std::abort();
  return 0;
}
