// vivora-cmd as scripts run it: output in plain words and its exit codes.
#include <sys/wait.h>

#include "emulated_printer.h"

namespace {

struct CmdRun {
  int exitCode;
  std::string output;
};

class VivoraCmd : public EmulatedPrinter {
 protected:
  void SetUp() override {
    EmulatedPrinter::SetUp();
    setenv("VIVORA_ROOT", root.c_str(), 1); // for the child
  }
  CmdRun run(const std::string& args) {
    CmdRun r{-1, {}};
    std::FILE* p = popen((std::string(VIVORA_CMD) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
};

TEST_F(VivoraCmd, WritesThenReadsAnItem) {
  CmdRun written = run("--write-short 133 4 300");
  EXPECT_EQ(written.exitCode, 0) << written.output;
  CmdRun back = run("--read-short 133 0x4");
  EXPECT_EQ(back.exitCode, 0) << back.output;
  EXPECT_NE(back.output.find("command: 85 83 81 04 00 00 00 00"), std::string::npos) << back.output;
  EXPECT_NE(back.output.find("value:   300 (0x012c)"), std::string::npos) << back.output;
}

TEST_F(VivoraCmd, FailureNamesTheCategory) {
  emulator->addFault(emu::Fault::status(0));
  CmdRun r = run("130 99");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("failed, category 5 (the printer answered failure)"), std::string::npos)
      << r.output;
}

TEST_F(VivoraCmd, NoPrinterNamesTheSocketAndTheReason) {
  const std::string socket = root + "/nothing.sock";
  setenv("VIVORA_LPT1", ("unix:" + socket).c_str(), 1);
  CmdRun r = run("128 136");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("CreateFile \"LPT1\" failed (unix:" + socket + ": No such file or directory)"),
            std::string::npos)
      << r.output;
}

TEST_F(VivoraCmd, BadArgumentsAreUsageErrors) {
  // Numbers are decimal or 0x-hex and nothing else: no spaces, signs or octal.
  for (const char* args : {"", "128", "256 1", "--read-byte 133", "--write-byte 133 1 256", "--bogus", "' 128' 136",
                           "+128 136", "128 136x", "--read-byte 133 0x", "--write-byte 133 4 '1 '",
                           "--port +1 128 136"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(run(args).exitCode, 2);
  }
  EXPECT_TRUE(commands().empty());
}

} // namespace
