// Test fixture of the data-location tests: a fresh root folder with an empty
// registry in which the three data folders are registered, each created; the
// library pools exist during each test and nothing may be left in them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_status.h"
#include "platform/platform.h"

class DataRootTest : public ::testing::Test {
 protected:
  static constexpr const char* kImaging = "C:\\TNV\\Imaging\\";
  static constexpr const char* kCommon = "C:\\TNV\\Common\\";
  static constexpr const char* kToolbox = "C:\\TNV\\Toolbox\\";

  void SetUp() override {
    char pattern[] = "/tmp/tnv-data-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    platform::setRootFolder(root_);
    platform::clearRegistry();
    Register(kTNImagingFilesLocation, kImaging);
    Register(kTNCommonFilesLocation, kCommon);
    Register(kTNToolboxFilesLocation, kToolbox);
    TNClearDataLocationOverride();
    TNLastError::Clear();
    TNCreateLibraryPools();
  }

  void TearDown() override {
    EXPECT_EQ(TNDestroyLibraryPools(), 0u) << "pool memory left in use";
    TNClearDataLocationOverride();
    platform::clearRegistry();
    platform::setRootFolder("");
    std::filesystem::remove_all(root_);
  }

  static void Register(const char* location, const std::string& folder) {
    ASSERT_TRUE(platform::setRegistryString(
        std::string("HKEY_LOCAL_MACHINE\\") + kTNDataLocationKey + location, "", folder));
    if (!folder.empty()) {
      ASSERT_TRUE(platform::makeFolders(folder));
    }
  }

  // Writes a file given by its Windows path.
  static void WriteFile(const std::string& path, const std::string& contents) {
    std::FILE* f = platform::openFile(path, "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
  }

  std::string root_;
};

// Runs `fn` and answers the status it throws and the last-error detail
// (0 and -2 when it does not throw).
template <class Fn>
std::pair<int, int> StatusAndDetail(Fn&& fn) {
  try {
    fn();
  } catch (const TNException& e) {
    return {e.Code(), TNLastError::Detail()};
  }
  return {0, TN_DETAIL_NONE};
}
