// libkorvmon.so as the spooler meets it: loaded by vivora-spool in a process
// of its own, steered through the environment (root folder, port, clock,
// answers) and read back through the message-box log and its output.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "monitor_fixture.h"

namespace {

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vivora-spool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    emu::EmulatorOptions options;
    options.socketPath = root + "/lpt1.sock";
    emulator = std::make_unique<emu::Emulator>(options);
    installPrinter(*emulator, script);
    std::string error;
    ASSERT_TRUE(emulator->start(&error)) << error;
    job = root + "/job.bin";
    std::ofstream(job, std::ios::binary) << std::string(10000, 'j');
  }
  void TearDown() override {
    emulator->stop();
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Runs vivora-spool (ended after a minute: no job file may hang it);
  // returns its exit code and fills `output`.
  int spool(const std::string& arguments, const std::string& answers) {
    const std::string cmd = "env VIVORA_ROOT='" + root + "' VIVORA_LPT1='unix:" + root +
                            "/lpt1.sock' VIVORA_CLOCK=virtual VIVORA_ANSWERS='" + answers +
                            "' VIVORA_MSGBOX_LOG='" + root + "/boxes.txt' timeout 60 '" VIVORA_SPOOL "' " +
                            arguments + " 2>&1";
    output.clear();
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<std::string> boxCaptionsAndTypes() {
    std::ifstream in(root + "/boxes.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string caption, type, answer, text;
      std::getline(fields, caption, '\t');
      std::getline(fields, type, '\t');
      std::getline(fields, answer, '\t');
      std::getline(fields, text);
      out.push_back(type + " " + text.substr(0, text.find("\\n")));
    }
    return out;
  }

  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = output.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  }

  std::string root, job, output;
  PingScript script;
  std::unique_ptr<emu::Emulator> emulator;
};

TEST_F(SpoolTest, JobRunsThroughTheLoadedMonitor) {
  ASSERT_EQ(spool("--chunk 4000 '" + job + "' '" + job + "'", ""), 0) << output;
  const char* expected[] = {"InitializeMonitorEx: TRUE (last error 0)", "OpenPortEx: TRUE (last error 0)",
                            "StartDocPort: TRUE (last error 0)", "WritePort: TRUE (last error 0)",
                            "EndDocPort: TRUE (last error 0)", "ClosePort: TRUE (last error 0)"};
  for (const char* line : expected) EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  // Two jobs of three chunks each.
  EXPECT_EQ(count("WritePort: TRUE"), 6u);
  EXPECT_TRUE(boxCaptionsAndTypes().empty());
  // Each job wrote its own sequence file.
  std::ifstream seq1(root + "/c/WINDOWS/TEMP/seq001.txt"), seq2(root + "/c/WINDOWS/TEMP/seq002.txt");
  EXPECT_TRUE(seq1.good() && seq2.good());
}

TEST_F(SpoolTest, UserMessagesOfTheLoadedMonitorAreShownAndAnswered) {
  ASSERT_TRUE(emulator->setMemory(128, 10, {emu::kErrorDoorOpen}));
  EXPECT_EQ(spool("--port FILE: '" + job + "'", "ok,cancel"), 0) << output;
  const auto boxes = boxCaptionsAndTypes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "65552 Communications Port Not Supported.");
  EXPECT_EQ(boxes[1], "65589 Kestrin Photo Printer Film Door Open");
  // Cancelled: the job is accepted and its data dropped.
  EXPECT_NE(output.find("StartDocPort: TRUE (last error 0)"), std::string::npos) << output;

  emulator->dropConnections();
  EXPECT_EQ(spool("'" + job + "'", "cancel"), 0) << output;
  EXPECT_NE(output.find("StartDocPort: TRUE"), std::string::npos) << output;
}

TEST_F(SpoolTest, UsageErrorsAndAMissingMonitorExitWith2) {
  EXPECT_EQ(spool("", ""), 2);
  EXPECT_EQ(spool("--chunk 0 '" + job + "'", ""), 2);
  EXPECT_EQ(spool("--chunk ' 4000' '" + job + "'", ""), 2);
  EXPECT_EQ(spool("--chunk +4000 '" + job + "'", ""), 2);
  EXPECT_EQ(spool("--monitor /nonexistent/libkorvmon.so '" + job + "'", ""), 2);
  EXPECT_NE(output.find("cannot load the monitor"), std::string::npos);
  EXPECT_EQ(spool("--help", ""), 0);
}

// A job file that cannot be read sends nothing. A name that gives no
// readable regular file (a FIFO would block a reader) stops the run before
// the monitor is loaded; a file that opens but fails to read is left out
// before its StartDocPort and the other jobs print.
TEST_F(SpoolTest, UnreadableJobFileSendsNothing) {
  const std::string fifo = root + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& bad : {root + "/missing.bin", root, fifo}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(spool("'" + job + "' '" + bad + "'", ""), 2) << output;
    EXPECT_NE(output.find("cannot read " + bad + ": "), std::string::npos) << output;
    EXPECT_EQ(output.find("InitializeMonitorEx"), std::string::npos) << output;
  }
  // A regular file whose first read fails: nothing is mapped at address 0.
  EXPECT_EQ(spool("'" + job + "' /proc/self/mem '" + job + "'", ""), 1) << output;
  EXPECT_NE(output.find("cannot read /proc/self/mem: "), std::string::npos) << output;
  EXPECT_EQ(count("StartDocPort: TRUE"), 2u) << output;
  EXPECT_EQ(count("EndDocPort: TRUE"), 2u) << output;
  EXPECT_EQ(count("FALSE"), 0u) << output;
}

TEST_F(SpoolTest, LibraryExportsOnlyTheMonitorEntry) {
  void* library = dlopen(KORVMON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_NE(dlsym(library, "InitializeMonitorEx"), nullptr);
  for (const char* hidden : {"_Z16OrvMonOpenPortExPcS_PPvP7MONITOR", "_Z15CreatePortEntryPKcS0_",
                             "_Z16HandlePrintErrorP7IniPorti", "theLog", "_Z17registerStringTable"})
    EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
  dlclose(library);
}

} // namespace
