// The whole road as it runs on a machine: vivora-job writes a job from photo
// files, vivora-spool feeds it to libkorvmon.so in a process of its own, and
// the emulated printer prints it. The programs run from a folder of their
// own that holds the stand-in image-quality library, so the images go
// through it whatever else the build holds.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "monitor_fixture.h"

namespace {

namespace fs = std::filesystem;

class JobSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vivora-jobspool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    platform::setRootFolder(root);
    installTestLuts();
    platform::setRootFolder("");
    bin = root + "/bin";
    fs::create_directories(bin);
    for (const char* file : {VIVORA_SPOOL, KORVMON_LIBRARY, LANGUAGE_LIBRARY, STANDIN_LIBRARY})
      fs::copy_file(file, bin + "/" + fs::path(file).filename().string());
    emu::EmulatorOptions options;
    options.socketPath = root + "/lpt1.sock";
    emulator = std::make_unique<emu::Emulator>(options);
    installPrinter(*emulator, script);
    std::string error;
    ASSERT_TRUE(emulator->start(&error)) << error;
    ASSERT_EQ(run("'" VIVORA_MAKE_PHOTO "' '" + root + "/landscape.bmp'"), 0) << output;
    ASSERT_EQ(run("'" VIVORA_MAKE_PHOTO "' --size 480x580 '" + root + "/portrait.bmp'"), 0) << output;
  }
  void TearDown() override {
    emulator->stop();
    fs::remove_all(root);
  }

  int run(const std::string& command) {
    const std::string cmd = "env VIVORA_ROOT='" + root + "' VIVORA_LPT1='unix:" + root +
                            "/lpt1.sock' VIVORA_CLOCK=virtual VIVORA_ANSWERS= VIVORA_MSGBOX_LOG='" + root +
                            "/boxes.txt' " + command + " 2>&1";
    output.clear();
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Writes the job with vivora-job and prints it with vivora-spool.
  int print(const std::string& jobOptions, int chunk) {
    const std::string job = root + "/job.bin";
    if (run("'" VIVORA_JOB "' -o '" + job + "' " + jobOptions) != 0) return -1;
    return run("'" + bin + "/vivora-spool' --chunk " + std::to_string(chunk) + " '" + job + "'");
  }
  std::string boxes() {
    std::ifstream in(root + "/boxes.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  unsigned prints() {
    unsigned n = 0;
    emulator->withPrinter([&](emu::EmuPrinter& p) { n = static_cast<emu::ImageLutModule*>(p.module(129))->prints(); });
    return n;
  }

  std::string root, bin, output;
  PingScript script;
  std::unique_ptr<emu::Emulator> emulator;
};

TEST_F(JobSpoolTest, TwoPageJobPrintsThreeFilms) {
  const std::string pages = "'" + root + "/landscape.bmp' --portrait --copies 2 '" + root + "/portrait.bmp'";
  ASSERT_EQ(print(pages, 777), 0) << output;
  EXPECT_EQ(output.find("FALSE"), std::string::npos) << output;
  EXPECT_EQ(prints(), 3u) << output << boxes();
  EXPECT_EQ(boxes(), "");
}

TEST_F(JobSpoolTest, FaultyJobsAreTakenWholeAndReportedWithOkOnly) {
  const std::string page = "'" + root + "/landscape.bmp' ";
  ASSERT_EQ(print(page + page + "--stray-byte --split-header 4096", 4096), 0) << output;
  EXPECT_EQ(prints(), 2u) << boxes();
  EXPECT_EQ(boxes(), "");
  ASSERT_EQ(print(page + page + "--bad-header", 4096), 0) << output;
  EXPECT_EQ(output.find("FALSE"), std::string::npos) << output;
  EXPECT_EQ(prints(), 2u) << "nothing of the faulty job printed";
  EXPECT_NE(boxes().find("\t65552\t"), std::string::npos) << boxes();
}

} // namespace
