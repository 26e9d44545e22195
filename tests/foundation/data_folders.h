// The library's three data folders registered under the current root folder
// and filled from the build's data folder, for programs that run prints
// outside the test fixtures (benchmarks, the fuzz seed writer).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/tn_datafiles.h"
#include "platform/platform.h"

namespace datafolders {

constexpr const char* kCommon = "C:\\TNV\\Common\\";
constexpr const char* kImaging = "C:\\TNV\\Imaging\\";
constexpr const char* kToolbox = "C:\\TNV\\Toolbox\\";

struct Files {
  const char* location;  // kTN...FilesLocation
  const char* folder;
  std::vector<const char*> names;
};

// Registers each folder, creates it and copies its files from `data`; a
// missing file throws std::filesystem::filesystem_error.
inline void Install(const std::string& data, const std::vector<Files>& folders) {
  for (const Files& f : folders) {
    platform::setRegistryString(std::string("HKEY_LOCAL_MACHINE\\") + kTNDataLocationKey + f.location, "", f.folder);
    platform::makeFolders(f.folder);
    for (const char* name : f.names)
      std::filesystem::copy_file(data + "/" + name, platform::translatePath(std::string(f.folder) + name),
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace datafolders
