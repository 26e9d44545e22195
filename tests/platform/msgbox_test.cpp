/*
 * Checks MessageBoxA where nobody can click. A box is answered from a script of words, or failing
 * that with a safe default, and is recorded in the list of shown boxes. Depending on the setup, a
 * box is also appended to the file named by VIVORA_MSGBOX_LOG or told on standard error. The
 * fixture turns terminal prompts off and empties both the script and the shown list, so each test
 * sees only the answers it sets. Tests that change standard error, standard input or SIGPIPE run
 * their body in a child through inChild so the test process keeps its own.
 */
#include "platform/platform.h"
#include "platform/win32.h"
#include "temp_root.h"

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class MessageBoxes : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    platform::setTerminalPrompts(false);
    platform::setScript({});
    platform::clearShownMessageBoxes();
  }
};

// The default is the harmless button: OK for an OK box, Cancel where there is one, Abort for
// abort/retry/ignore, No for yes/no; icon and foreground flags do not change it.
TEST_F(MessageBoxes, UnansweredBoxesTakeTheSafeDefault) {
  const struct {
    UINT type;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},          {MB_OKCANCEL, IDCANCEL},     {MB_RETRYCANCEL | MB_ICONWARNING, IDCANCEL},
      {MB_YESNOCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT}, {MB_YESNO | MB_SETFOREGROUND, IDNO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.answer);
  }
}

TEST_F(MessageBoxes, ScriptedAnswersAreConsumedInOrder) {
  // Words match regardless of case ("Cancel"), and a number such as "4" is taken as a button id.
  platform::setScript({"retry", "Cancel", "4", "yes", "ignore"});
  EXPECT_EQ(MessageBoxA(nullptr, "Film door open", "Vivora", MB_RETRYCANCEL), IDRETRY);
  EXPECT_EQ(MessageBoxA(nullptr, "again", "Vivora", MB_RETRYCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "by number", "Vivora", MB_RETRYCANCEL), IDRETRY);
  // "yes" is no button of an OK/Cancel box: the safe default, and "yes" is used up.
  EXPECT_EQ(MessageBoxA(nullptr, "mismatch", "Vivora", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "next", "Vivora", MB_ABORTRETRYIGNORE), IDIGNORE);
  // The script is used up, so the default No is given.
  EXPECT_EQ(MessageBoxA(nullptr, "script empty", "Vivora", MB_YESNO), IDNO);

  const auto shown = platform::shownMessageBoxes();
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0].text, "Film door open");
  EXPECT_EQ(shown[0].caption, "Vivora");
  EXPECT_EQ(shown[0].type, static_cast<unsigned>(MB_RETRYCANCEL));
  // The record keeps the answer actually given, here the default, and not the scripted word.
  EXPECT_EQ(shown[3].answer, IDCANCEL);
}

TEST_F(MessageBoxes, BoxesAreAppendedToTheLogFile) {
  const std::string log = root + "/boxes.log";
  setenv("VIVORA_MSGBOX_LOG", log.c_str(), 1);
  platform::setScript({"ok"});
  // Each log line holds caption, type, answer id and text, separated by tabs; a newline, tab or
  // backslash in the text is escaped so that one box stays on one line. A null caption is logged
  // as "Error".
  MessageBoxA(nullptr, "Printing testimag.bmp\n1 copy\tC:\\x", "Orvtest", MB_OK | MB_ICONINFORMATION);
  MessageBoxA(nullptr, "second", nullptr, MB_YESNO);
  unsetenv("VIVORA_MSGBOX_LOG");
  EXPECT_EQ(readFile(log),
            "Orvtest\t64\t1\tPrinting testimag.bmp\\n1 copy\\tC:\\\\x\n"
            "Error\t4\t7\tsecond\n");
}

TEST_F(MessageBoxes, WithoutALogUnseenBoxesAreToldOnStandardError) {
  unsetenv("VIVORA_MSGBOX_LOG");
  platform::setScript({"retry", "ok"});
  testing::internal::CaptureStderr();
  MessageBoxA(nullptr, "Vivora Communication Problem.\nCheck the cable.", "orvtest", MB_RETRYCANCEL);
  MessageBoxA(nullptr, "Not a button here", "orvtest", MB_RETRYCANCEL);
  MessageBoxA(nullptr, "Nobody answers", "orvtest", MB_YESNO);
  // Each report gives the caption in brackets, the text, and whether the answer came from the
  // script or from the default.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[orvtest]\nVivora Communication Problem.\nCheck the cable.\nanswered: retry (scripted)\n"
            "[orvtest]\nNot a button here\nanswered: cancel (the safe default)\n"
            "[orvtest]\nNobody answers\nanswered: no (the safe default)\n");

  const std::string log = root + "/boxes.log";
  setenv("VIVORA_MSGBOX_LOG", log.c_str(), 1);
  testing::internal::CaptureStderr();
  MessageBoxA(nullptr, "logged", "orvtest", MB_OK);
  unsetenv("VIVORA_MSGBOX_LOG");
  // With a log named, the box goes only to the log.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the log records it instead";
  EXPECT_EQ(readFile(log), "orvtest\t0\t1\tlogged\n");
}

TEST_F(MessageBoxes, InitialScriptComesFromEnvironmentThenRegistry) {
  // The registry script is only used when VIVORA_ANSWERS is unset; resetScript reads both again,
  // and the space after the comma is dropped.
  ASSERT_TRUE(platform::setRegistryString("HKLM\\Software\\Vivora\\Platform", "Answers", "retry, abort"));
  setenv("VIVORA_ANSWERS", "yes,no", 1);
  platform::resetScript();
  EXPECT_EQ(MessageBoxA(nullptr, "a", "c", MB_YESNO), IDYES);
  // "yes" was used by the box, so "no" is the one word left.
  EXPECT_EQ(platform::nextScripted(), "no");
  EXPECT_EQ(platform::nextScripted(), std::nullopt);

  unsetenv("VIVORA_ANSWERS");
  platform::resetScript();
  EXPECT_EQ(MessageBoxA(nullptr, "a", "c", MB_RETRYCANCEL), IDRETRY);
  EXPECT_EQ(MessageBoxA(nullptr, "a", "c", MB_ABORTRETRYIGNORE), IDABORT);
  // Only "retry" and "abort" were in the registry script, so the third box takes the default.
  EXPECT_EQ(MessageBoxA(nullptr, "a", "c", MB_RETRYCANCEL), IDCANCEL);
}

// Runs `body` in a child with the default SIGPIPE action, as a host program
// has it; answers the child's wait status.
template <typename F>
int inChild(F body) {
  // The parent gets the raw wait status; the child exits 0 unless the body exits on its own.
  const pid_t pid = fork();
  if (pid == 0) {
    // The default action kills the child, so a SIGPIPE from writing a report would show as death
    // by signal.
    std::signal(SIGPIPE, SIG_DFL);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(MessageBoxes, AReportToAClosedPipeIsDroppedWithoutASignal) {
  unsetenv("VIVORA_MSGBOX_LOG");
  const int status = inChild([] {
    int p[2];
    if (pipe(p) != 0) _exit(10);
    close(p[0]);
    // Standard error is now a pipe with no reader, so every write to it meets EPIPE.
    dup2(p[1], STDERR_FILENO);
    MessageBoxA(nullptr, "Vivora Communication Problem.", "orvtest", MB_OK | MB_ICONWARNING);
    MessageBoxA(nullptr, "again", "orvtest", MB_RETRYCANCEL);
    // The host's signal state is as it was: SIGPIPE neither blocked nor pending.
    sigset_t set;
    sigemptyset(&set);
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    if (sigismember(&set, SIGPIPE)) _exit(11);
    sigpending(&set);
    if (sigismember(&set, SIGPIPE)) _exit(12);
  });
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MessageBoxes, ABoxSeenAtTheTerminalIsNotToldAgain) {
  unsetenv("VIVORA_MSGBOX_LOG");
  const std::string errFile = root + "/stderr.txt";
  // Ctrl-D at once, and five answers the box does not know.
  for (const char* typed : {"\x04", "x\ny\nz\nw\nv\n"}) {
    SCOPED_TRACE(typed);
    const int status = inChild([&] {
      // A pseudo-terminal makes standard input a terminal; bytes written to the master are read as
      // typed input.
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(10);
      const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
      if (slave < 0) _exit(11);
      dup2(slave, STDIN_FILENO);
      const size_t length = std::strlen(typed);
      if (write(master, typed, length) != static_cast<ssize_t>(length)) _exit(12);
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      // Prompts are turned on only in the child; the fixture keeps them off in the test process.
      platform::setTerminalPrompts(true);
      _exit(MessageBoxA(nullptr, "Film door open", "orvtest", MB_RETRYCANCEL));
    });
    ASSERT_TRUE(WIFEXITED(status));
    // Neither end of input nor unknown words pick a button, so the box falls back to Cancel.
    EXPECT_EQ(WEXITSTATUS(status), IDCANCEL);
    const std::string told = readFile(errFile);
    // The prompt was shown at the terminal, so standard error holds the prompt and no answered:
    // report.
    EXPECT_EQ(told.find("\n[orvtest]\nFilm door open\nChoose retry cancel: "), 0u) << told;
    EXPECT_EQ(told.find("answered:"), std::string::npos) << told;
  }
}

} // namespace
