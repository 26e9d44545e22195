/*
 * Checks where LoadLibraryA will and will not find a library and what LoadStringA copies out. A
 * probe library is copied into folders under the temporary root. The Libraries fixture saves the
 * working directory and clears VIVORA_LIBDIR both before and after each test, so a test that
 * changes either does not carry the change into the next. A global object registers a string table
 * while statics are built, before any test runs.
 */
#include "platform/platform.h"
#include "platform/win32.h"
#include "temp_root.h"

#include <filesystem>
#include <unistd.h>

namespace {

class Libraries : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    // Saved before any test calls chdir, so TearDown can put the process back where it started.
    getcwd(saved, sizeof saved);
    unsetenv("VIVORA_LIBDIR");
  }
  void TearDown() override {
    chdir(saved);
    unsetenv("VIVORA_LIBDIR");
    TempRoot::TearDown();
  }
  // Puts the probe library into `folder` as lib<name>.so.
  std::string place(const std::string& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/lib" + name + ".so";
    // overwrite_existing keeps a second placement over an earlier copy from throwing.
    std::filesystem::copy_file(VIVORA_PROBE_LIBRARY, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }
  char saved[4096] = {};
};

// A table registered while the program's statics are built, as the monitor
// library registers its own when it is loaded, is kept.
struct EarlyTable {
  EarlyTable() { platform::registerStringTable({{9001, "registered early"}}); }
} earlyTable;

TEST(StringTable, TableRegisteredDuringStaticConstructionIsKept) {
  char text[32];
  // 16 is the length of "registered early" without its terminator.
  EXPECT_EQ(LoadStringA(nullptr, 9001, text, sizeof text), 16);
  EXPECT_STREQ(text, "registered early");
}

TEST_F(Libraries, NeverLoadsFromTheCurrentDirectory) {
  const std::string cwd = root + "/cwd";
  place(cwd, "vivoraprobe");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  setenv("LD_LIBRARY_PATH", cwd.c_str(), 1); // the loader's own search must not matter either
  EXPECT_EQ(LoadLibraryA("vivoraprobe"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // Neither the full file name nor a ./ path may reach the copy in the current directory.
  EXPECT_EQ(LoadLibraryA("libvivoraprobe.so"), nullptr);
  EXPECT_EQ(LoadLibraryA("./libvivoraprobe.so"), nullptr);
  // A relative library folder would be the current directory again.
  setenv("VIVORA_LIBDIR", ".", 1);
  EXPECT_EQ(LoadLibraryA("vivoraprobe"), nullptr);
  // TearDown does not reset LD_LIBRARY_PATH, so the test clears it here; the EXPECTs above do not
  // return early, so this line is always reached.
  unsetenv("LD_LIBRARY_PATH");
}

TEST_F(Libraries, LoadsFromTheConfiguredFolder) {
  const std::string dir = root + "/libs";
  place(dir, "vivoraprobe");
  setenv("VIVORA_LIBDIR", dir.c_str(), 1);
  // Given in upper case with a .DLL suffix, the name is expected to find libvivoraprobe.so in the
  // folder.
  HMODULE m = LoadLibraryA("VIVORAPROBE.DLL");
  ASSERT_NE(m, nullptr) << platform::lastLibraryError();
  auto probe = reinterpret_cast<int (*)()>(GetProcAddress(m, "VivoraProbe"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe(), 4711);
  EXPECT_EQ(GetProcAddress(m, "Missing"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(Libraries, LibraryFolderFromTheRegistryMayBeAWindowsPath) {
  // No VIVORA_LIBDIR is set, so the library can only be found through the registry's Windows path,
  // which is expected to lead to root/c/Vivora/Lib.
  place(root + "/c/Vivora/Lib", "vivoraprobe");
  ASSERT_TRUE(platform::setRegistryString("HKLM\\Software\\Vivora", "LibraryDir", "C:\\Vivora\\Lib"));
  HMODULE m = LoadLibraryA("vivoraprobe");
  ASSERT_NE(m, nullptr) << platform::lastLibraryError();
  FreeLibrary(m);
  // An absolute path is taken as it is.
  m = LoadLibraryA((root + "/c/Vivora/Lib/libvivoraprobe.so").c_str());
  EXPECT_NE(m, nullptr);
  FreeLibrary(m);
}

TEST_F(Libraries, LoadStringCopiesBoundedWithATerminator) {
  const std::string dir = root + "/libs";
  place(dir, "vivoraprobe");
  setenv("VIVORA_LIBDIR", dir.c_str(), 1);
  HMODULE m = LoadLibraryA("vivoraprobe");
  ASSERT_NE(m, nullptr);
  char buf[8];
  // A buffer of 8 takes 7 characters and the terminator, so the text comes back cut short and the
  // count is 7.
  EXPECT_EQ(LoadStringA(m, 700, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "Film do");
  char big[128];
  EXPECT_EQ(LoadStringA(m, 701, big, sizeof big), 43);
  // An unknown id answers 0 and leaves an empty string in the buffer.
  EXPECT_EQ(LoadStringA(m, 999, big, sizeof big), 0);
  EXPECT_STREQ(big, "");
  FreeLibrary(m);

  platform::registerStringTable({{1, "own text"}});
  // A null module reads the tables registered by the program itself.
  EXPECT_EQ(LoadStringA(nullptr, 1, big, sizeof big), 8);
  EXPECT_STREQ(big, "own text");
  EXPECT_EQ(LoadStringA(nullptr, 2, big, sizeof big), 0);
  // A buffer size of 0 copies nothing and answers 0.
  EXPECT_EQ(LoadStringA(nullptr, 1, big, 0), 0);
}

} // namespace
