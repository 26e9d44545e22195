// The demo replaces only what an earlier demo left: a folder it did not mark
// as its own keeps everything, and the demo stops before building.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

int RunShell(const std::string& command, std::string* output) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  output->clear();
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) *output += buffer;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "mine\n";
}

class DemoFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("demo-folder-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  int Prepare(const fs::path& out, std::string* said) {
    return RunShell(std::string(VIVORA_SOURCE_DIR) + "/scripts/demo-folder.sh '" + out.string() + "'", said);
  }
  fs::path dir_;
};

TEST_F(DemoFolder, AFolderTheDemoDidNotMarkKeepsEverything) {
  struct Case {
    const char* what;
    const char* file;
  } cases[] = {{"a user's file among prints", "prints/holiday.txt"},
               {"a user's emulator.txt", "emulator.txt"},
               {"a user's root folder", "root/c/keep.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    Touch(out / c.file);
    std::string said;
    EXPECT_EQ(Prepare(out, &said), 1);
    EXPECT_NE(said.find(out.string()), std::string::npos) << said;
    EXPECT_NE(said.find("DEMO_OUT"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(out / c.file));
    EXPECT_FALSE(fs::exists(out / ".vivora-demo"));
  }
}

TEST_F(DemoFolder, ANewFolderIsMarkedAndAMarkedOneLosesOnlyTheDemosFiles) {
  const fs::path out = dir_ / "new" / "out";
  std::string said;
  ASSERT_EQ(Prepare(out, &said), 0) << said;
  EXPECT_TRUE(fs::exists(out / ".vivora-demo"));

  // What an earlier demo left goes; a file of another name stays.
  Touch(out / "prints" / "print0001.ppm");
  Touch(out / "emulator.txt");
  Touch(out / "notes.txt");
  ASSERT_EQ(Prepare(out, &said), 0) << said;
  EXPECT_FALSE(fs::exists(out / "prints"));
  EXPECT_FALSE(fs::exists(out / "emulator.txt"));
  EXPECT_TRUE(fs::exists(out / "notes.txt"));

  // A folder holding none of the demo's names is taken and marked.
  const fs::path other = dir_ / "other";
  Touch(other / "notes.txt");
  ASSERT_EQ(Prepare(other, &said), 0) << said;
  EXPECT_TRUE(fs::exists(other / ".vivora-demo"));
  EXPECT_TRUE(fs::exists(other / "notes.txt"));
}

TEST_F(DemoFolder, TheDemoStopsBeforeBuildingOnAFolderItDidNotMark) {
  const fs::path out = dir_ / "out";
  Touch(out / "prints" / "holiday.txt");
  std::string said;
  // The build folder does not exist: had the demo gone on, it would start a build.
  const int code = RunShell("cd '" + dir_.string() + "' && DEMO_OUT='" + out.string() + "' BUILD_DIR='" +
                           (dir_ / "no-build").string() + "' timeout 60 " + VIVORA_SOURCE_DIR + "/scripts/demo.sh",
                       &said);
  EXPECT_EQ(code, 1) << said;
  EXPECT_TRUE(fs::exists(out / "prints" / "holiday.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "no-build"));
}

}  // namespace
