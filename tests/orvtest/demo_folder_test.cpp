// The demo replaces only what an earlier demo left: a folder it did not mark
// as its own is taken only when the demo's names in it hold nothing but what a
// demo leaves; otherwise it keeps everything, and the demo stops before
// building.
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

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void Touch(const fs::path& path) { Write(path, "mine\n"); }

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What an earlier demo, one that wrote no mark, leaves in `out`: its root
// filled by the installers as the demo fills it, with the photos, the
// firmware file and the logs; the emulator's records; its transcript, the
// message logs, the job and the spooler's output.
void LeaveAsAnEarlierDemo(const fs::path& out) {
  const std::string build = BUILD_DIR;
  const fs::path root = out / "root";
  std::string said;
  for (const char* installer : {"install-luts.sh", "install-data.sh", "install-profiles.sh"}) {
    ASSERT_EQ(RunShell("VIVORA_ROOT=" + Quoted(root) + " " + VIVORA_SOURCE_DIR + "/scripts/" + installer + " " +
                           Quoted(build),
                       &said),
              0)
        << said;
  }
  for (const char* file : {"c/scratch/testimag.bmp", "c/scratch/page1.bmp", "c/scratch/page2.bmp",
                           "c/firmware/demo.hex", "c/WINDOWS/TEMP/seq000.txt", "c/WINDOWS/TEMP/seq001.txt",
                           "c/WINDOWS/TEMP/err000.txt"})
    Write(root / file, "demo\n");
  // Numbers run past four digits once there are that many records.
  for (const char* file : {"print0001.ppm", "print0001-codes.ppm", "print10000.ppm", "print10000-codes.ppm",
                           "factory0001.ppm", "firmware0001.hex"})
    Write(out / "prints" / file, "P6\n580 480\n255\n");
  Write(out / "emulator.txt", "note listening on /tmp/vivora-demo.Ab12/lpt1.sock\n"
                              "vivora-emu: listening on /tmp/vivora-demo.Ab12/lpt1.sock\n#1 connect\n");
  const std::string box = "orvtest\t0\t1\tPrint .bmp file \"C:\\\\scratch\\\\testimag.bmp\" 1 times\n";
  Write(out / "message-boxes.txt", box);
  Write(out / "message-boxes-iq.txt", box);
  Write(out / "job-message-boxes.txt", "Vivora\t48\t1\tThe printer is out of film.\n");
  Write(out / "spool.txt", "InitializeMonitorEx: TRUE (last error 0)\nOpenPortEx: TRUE (last error 0)\n");
  const fs::path page = out / "page.bmp";
  ASSERT_EQ(RunShell(build + "/bin/vivora-make-photo --size 64x48 " + Quoted(page) + " && " + build +
                         "/bin/vivora-job -o " + Quoted(out / "job.bin") + " " + Quoted(page),
                     &said),
            0)
      << said;
  fs::remove(page);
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

TEST_F(DemoFolder, AFolderAnEarlierDemoLeftWithoutTheMarkIsTakenAndMarked) {
  const fs::path out = dir_ / "out";
  ASSERT_NO_FATAL_FAILURE(LeaveAsAnEarlierDemo(out));
  Touch(out / "notes.txt");
  std::string said;
  ASSERT_EQ(Prepare(out, &said), 0) << said;
  EXPECT_TRUE(fs::exists(out / ".vivora-demo"));
  for (const char* name : {"root", "prints", "emulator.txt", "message-boxes.txt", "message-boxes-iq.txt", "job.bin",
                           "spool.txt", "job-message-boxes.txt"})
    EXPECT_FALSE(fs::exists(out / name)) << name;
  EXPECT_TRUE(fs::exists(out / "notes.txt"));
}

TEST_F(DemoFolder, AnEarlierDemosFolderWithSomethingOfAUsersInsideIsLeftWhole) {
  struct Case {
    const char* what;
    const char* file;
    const char* named; // what the refusal names
  } cases[] = {{"a user's file among the prints", "prints/holiday.txt", "prints/holiday.txt"},
               {"a copy beside a print", "prints/print0001.ppm.orig", "prints/print0001.ppm.orig"},
               {"a user's file in the root", "root/c/keep.txt", "root/c/keep.txt"},
               {"a user's folder in the root", "root/c/My Documents/letter.txt", "root/c/My Documents"},
               {"a user's transcript", "emulator.txt", "emulator.txt"}};
  const fs::path earlier = dir_ / "earlier";
  ASSERT_NO_FATAL_FAILURE(LeaveAsAnEarlierDemo(earlier));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    fs::copy(earlier, out, fs::copy_options::recursive);
    Touch(out / c.file);
    std::string said;
    EXPECT_EQ(Prepare(out, &said), 1);
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    // Only what is not the demo's is named.
    EXPECT_EQ(said.find("print0001-codes.ppm"), std::string::npos) << said;
    EXPECT_EQ(said.find("registry.txt"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(out / c.file));
    EXPECT_TRUE(fs::exists(out / "prints" / "print0001.ppm"));
    EXPECT_TRUE(fs::exists(out / "root" / "registry.txt"));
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
