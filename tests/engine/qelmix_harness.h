// Test harness of the exported interface: loads libqelmix.so by path the way
// callers do (dlopen, dlsym), and gives each test a fresh root folder with
// the three data folders registered and the library's data files installed.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qelmix.h"
#include "platform/platform.h"

// The library, loaded once per program.
class QelmixLibrary {
 public:
  static void* Handle() {
    static void* handle = dlopen(QELMIX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle;
  }
  template <class Fn>
  static Fn Get(const char* name) {
    void* lib = Handle();
    return lib ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
  }
  static bool Has(const char* name) { return Handle() && dlsym(Handle(), name); }
};

// Binds an export by its name and pointer type: TN(TNVInitialize)().
#define TN(name) (*Bound<PFN_##name>(#name))

template <class Fn>
Fn Bound(const char* name) {
  Fn fn = QelmixLibrary::Get<Fn>(name);
  if (!fn) {
    ADD_FAILURE() << "libqelmix.so does not export " << name;
    std::abort();
  }
  return fn;
}

class QelmixApiTest : public ::testing::Test {
 protected:
  static constexpr const char* kCommon = "C:\\TNV\\Common\\";
  static constexpr const char* kImaging = "C:\\TNV\\Imaging\\";
  static constexpr const char* kToolbox = "C:\\TNV\\Toolbox\\";

  void SetUp() override {
    ASSERT_NE(QelmixLibrary::Handle(), nullptr) << dlerror();
    char pattern[] = "/tmp/tnv-api-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The library reads the root from the environment, like our own copy of
    // the platform layer does.
    setenv("VIVORA_ROOT", root_.c_str(), 1);
    Register("Common_Files_Location", kCommon);
    Register("Imaging_Files_Location", kImaging);
    Register("Toolbox_Files_Location", kToolbox);
    Install("tnv_stat.txt", kCommon);
    Install("cs_ycc_r6.icc", kCommon);
    Install("redeye.dat", kImaging);
    Install("nswtab.dat", kImaging);
    for (int i = 0; i <= 12; ++i) Install(TreeName(i), kToolbox);
  }

  void TearDown() override {
    unsetenv("VIVORA_ROOT");
    std::filesystem::remove_all(root_);
  }

  static std::string TreeName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "t00000%02d.tre", i);
    return name;
  }

  static void Register(const std::string& location, const std::string& folder) {
    ASSERT_TRUE(platform::setRegistryString(
        "HKEY_LOCAL_MACHINE\\Software\\Kestrin Imaging\\TNV\\1.0\\" + location, "", folder));
    ASSERT_TRUE(platform::makeFolders(folder));
  }
  static void Unregister(const std::string& location) {
    platform::deleteRegistryValue("HKEY_LOCAL_MACHINE\\Software\\Kestrin Imaging\\TNV\\1.0\\" + location, "");
  }

  // The Linux path of a Windows path in the test's root.
  static std::string Local(const std::string& windowsPath) { return platform::translatePath(windowsPath); }

  static void Install(const std::string& name, const std::string& folder) {
    std::filesystem::copy_file(std::string(TNV_DATA_DIR) + "/" + name, Local(folder + name),
                               std::filesystem::copy_options::overwrite_existing);
  }
  static void WriteFile(const std::string& path, const std::string& contents) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  std::string root_;
};
