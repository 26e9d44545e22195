// A file a file server holds a lease on is waited for by every open of a
// file a user named, in the platform layer and in the tools alike: the
// holder is told of the break, gives the lease up, and the open goes on. A
// FIFO in a file's place still never stalls an open.
#include "platform/open_path.h"
#include "platform/platform.h"
#include "platform/win32.h"
#include "lease_holder.h"
#include "temp_root.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

class Leases : public TempRoot {
 protected:
  // Exit status of a shell command in the root folder, its output in `out`.
  int sh(const std::string& command, std::string* out = nullptr) {
    const std::string file = root + "/sh.out";
    const int status = std::system(("cd '" + root + "' && VIVORA_ROOT='" + root + "' " + command + " >'" + file +
                                    "' 2>&1")
                                       .c_str());
    if (out) *out = readFile(file);
    ::unlink(file.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(Leases, EveryOpenOfANamedFileWaitsForTheLease) {
  const std::string job = std::string("'") + VIVORA_JOB + "'";
  const std::string reg = std::string("'") + VIVORA_REG_TOOL + "'";
  ASSERT_EQ(sh(std::string("'") + VIVORA_MAKE_PHOTO + "' --size 40x30 page.bmp"), 0);
  ASSERT_TRUE(platform::setRegistryString("HKLM\\Software\\Vivora", "Answers", "ok"));
  const std::string log = root + "/boxes.log";
  struct Case {
    const char* name;
    const char* file;  // under the root
    int lease;
    std::function<bool(std::string*)> open;  // true when it went as it should
  } cases[] = {
      {"the one open rule, writing", "plain.txt", F_RDLCK,
       [&](std::string* why) {
         const int fd = platform::openPath(root + "/plain.txt", O_WRONLY | O_TRUNC);
         *why = std::strerror(errno);
         return fd >= 0 && ::close(fd) == 0;
       }},
      {"the one open rule, reading", "plain.txt", F_WRLCK,
       [&](std::string* why) {
         const int fd = platform::openPath(root + "/plain.txt", O_RDONLY);
         *why = std::strerror(errno);
         return fd >= 0 && ::close(fd) == 0;
       }},
      {"vivora-job's output", "out.job", F_RDLCK,
       [&](std::string* why) { return sh(job + " -o out.job page.bmp", why) == 0; }},
      {"vivora-job's page", "page.bmp", F_WRLCK,
       [&](std::string* why) { return sh(job + " -o j.job page.bmp", why) == 0; }},
      {"qelmix-run's output", "out.bmp", F_RDLCK,
       [&](std::string* why) { return sh(std::string("'") + QELMIX_RUN + "' page.bmp out.bmp", why) == 0; }},
      {"vivora-reg get", "registry.txt", F_WRLCK,
       [&](std::string* why) { return sh(reg + " get 'HKLM\\Software\\Vivora' Answers", why) == 0 && *why == "ok\n"; }},
      {"vivora-reg set-sz", "registry.txt", F_WRLCK,
       [&](std::string* why) { return sh(reg + " set-sz 'HKLM\\Software\\Vivora' Answers no", why) == 0; }},
      {"the box log", "boxes.log", F_WRLCK,
       [&](std::string* why) {
         ::setenv("VIVORA_MSGBOX_LOG", log.c_str(), 1);
         platform::setScript({"ok"});
         MessageBoxA(nullptr, "leased", "Log", MB_OK);
         ::unsetenv("VIVORA_MSGBOX_LOG");
         *why = readFile(log);
         return why->find("leased") != std::string::npos;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = root + "/" + c.file;
    if (!std::filesystem::exists(file)) writeFile(c.file, "old");
    LeaseHolder holder;
    const char state = holder.take(file, c.lease);
    if (state == 'E') GTEST_SKIP() << "this file system refuses leases (F_SETLEASE: EINVAL)";
    ASSERT_EQ(state, 'L') << "the lease could not be taken";
    std::string why;
    EXPECT_TRUE(c.open(&why)) << why;
    EXPECT_TRUE(holder.broken()) << "the holder was not told of the break";
  }
}

// The rule keeps a FIFO from stalling the open: reading opens at once,
// writing with no reader fails at once.
TEST_F(Leases, AFifoNeverStallsTheOpen) {
  const std::string fifo = root + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const int reader = platform::openPath(fifo, O_RDONLY);
  EXPECT_GE(reader, 0) << std::strerror(errno);
  if (reader >= 0) {
    EXPECT_EQ(::fcntl(reader, F_GETFL) & O_NONBLOCK, 0) << "the descriptor does not block";
    ::close(reader);
  }
  EXPECT_EQ(platform::openPath(fifo, O_WRONLY), -1);
  EXPECT_EQ(errno, ENXIO);
}

} // namespace
