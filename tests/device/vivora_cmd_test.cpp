// vivora-cmd as scripts run it: output in plain words and its exit codes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "emulated_printer.h"
#include "unprivileged.h"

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
  // `as` runs the tool under another user (setpriv ...).
  CmdRun run(const std::string& args, const std::string& as = "") {
    CmdRun r{-1, {}};
    std::FILE* p = popen((as + VIVORA_CMD + " " + args + " 2>&1").c_str(), "r");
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

// A registry the user may not read sends nothing to the default port, which
// may be another printer: the open fails with the registry's reason. Root
// reads anything, so the tool then runs as nobody.
TEST_F(VivoraCmd, AnUnreadableRegistryFailsThePortWithItsReason) {
  const auto unprivileged = vivora_test::UnprivilegedPrefix(root, 0777);
  if (!unprivileged) GTEST_SKIP() << "running as root without setpriv";
  const std::string& as = *unprivileged;
  const std::string registry = platform::registryFile();
  ASSERT_TRUE(platform::setRegistryString("HKLM\\Software\\Vivora\\Ports", "LPT1", "/dev/usb/lp3"));
  unsetenv("VIVORA_LPT1");
  // A file it may not read, and a folder it may not enter, where whether the
  // file is there cannot be told.
  for (const std::string& locked : {registry, root}) {
    SCOPED_TRACE(locked);
    struct stat was {};
    ASSERT_EQ(::stat(locked.c_str(), &was), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    const CmdRun r = run("128 136", as);
    ASSERT_EQ(::chmod(locked.c_str(), was.st_mode & 07777), 0);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("CreateFile \"LPT1\" failed (cannot read " + registry + ": Permission denied)"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("/dev/lp0"), std::string::npos) << r.output;
  }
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
