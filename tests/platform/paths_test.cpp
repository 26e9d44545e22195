/*
 * Tests the layer that maps Windows-style paths onto a Linux tree under a root folder, and the
 * file calls that go through it. Each test runs on the TempRoot fixture: its root string,
 * writeFile and readFile build files on disk, and mapped paths are compared against root plus a
 * lowercase drive folder. Pure translation comes first, then the case-insensitive lookup shared by
 * resolvePath, openFile, fileExists, removeFile, CreateFileA and DeleteFileA. After that come
 * opens on folders, FIFOs and leased files, and last the Win32 handle calls with the GetLastError
 * codes they leave behind.
 */
#include "platform/platform.h"
#include "platform/win32.h"
#include "lease_holder.h"
#include "temp_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Adds nothing to TempRoot; it only gives these tests their own suite name.
class Paths : public TempRoot {};

TEST_F(Paths, TranslatesDriveLettersAndSeparators) {
  // Pairs a Windows path with its expected mapping, minus the root prefix that the loop adds.
  struct Case {
    const char* windows;
    std::string linux;
  };
  // The drive letter becomes a lowercase folder, so "C:" and "c:" both give /c. A bare "D:" gives
  // the drive folder with a trailing slash, "E:data\\x" is taken from the drive root, and a path
  // with only a leading backslash lands on /c. "." is dropped and ".." removes one folder, so
  // C:\a\.\b\..\c.txt becomes /c/a/c.txt; a ".." at the drive root stays there.
  const Case cases[] = {
      {"C:\\WINDOWS\\TEMP\\seq000.txt", "/c/WINDOWS/TEMP/seq000.txt"},
      {"c:\\Program Files\\Common Files\\", "/c/Program Files/Common Files/"},
      {"D:", "/d/"},
      {"E:data\\x", "/e/data/x"},
      {"\\WINDOWS\\TEMP\\", "/c/WINDOWS/TEMP/"},
      {"C:\\a\\.\\b\\..\\c.txt", "/c/a/c.txt"},
      {"C:\\..\\..\\etc\\passwd", "/c/etc/passwd"}, // never above the drive
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE tags any failure with the Windows path of the case that produced it.
    SCOPED_TRACE(c.windows);
    EXPECT_EQ(platform::translatePath(c.windows), root + c.linux);
  }
  // Only a path that starts with a drive or a backslash gets the root. A relative path has just
  // its separators turned, and one already starting with '/' comes back unchanged.
  EXPECT_EQ(platform::translatePath("sub\\file.txt"), "sub/file.txt");
  EXPECT_EQ(platform::translatePath("/abs/x"), "/abs/x");
}

// With the root override cleared, VIVORA_ROOT supplies the root for translated paths; without that
// variable, rootFolder falls back to .vivora under HOME.
TEST_F(Paths, RootComesFromTheEnvironmentWithoutAnOverride) {
  const char* home = std::getenv("HOME");
  // HOME is saved so it can be put back at the end; an unset HOME is saved as the empty string.
  const std::string savedHome = home ? home : "";
  // An empty string clears any root set through setRootFolder, so the root has to come from the
  // environment.
  platform::setRootFolder("");
  setenv("VIVORA_ROOT", "/srv/vroot", 1);
  EXPECT_EQ(platform::translatePath("C:\\x"), "/srv/vroot/c/x");
  // VIVORA_ROOT must be gone for rootFolder to use HOME.
  unsetenv("VIVORA_ROOT");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(platform::rootFolder(), "/home/someone/.vivora");
  setenv("HOME", savedHome.c_str(), 1);
}

// The names on disk and the names asked for differ only in case. Exactly one entry matches each
// component, so resolvePath returns the spelling on disk, and fileExists and openFile reach the
// same file.
TEST_F(Paths, CaseInsensitiveLookupFindsTheOneMatch) {
  writeFile("c/Windows/Temp/NSWTAB.DAT", "table");
  const auto p = platform::resolvePath("C:\\WINDOWS\\TEMP\\nswtab.dat");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root + "/c/Windows/Temp/NSWTAB.DAT");
  EXPECT_TRUE(platform::fileExists("c:\\windows\\temp\\Nswtab.Dat"));
  std::FILE* f = platform::openFile("C:\\windows\\TEMP\\nswtab.dat", "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  // fread gets 5 bytes, the length of "table". The zero-filled rest of the 8-byte buffer ends the
  // string for EXPECT_STREQ.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
  std::fclose(f);
  EXPECT_STREQ(buf, "table");
}

// When a folder holds both the exact spelling and a case variant, the exact one is chosen rather
// than treated as ambiguous.
TEST_F(Paths, ExactNameWinsOverCaseVariants) {
  writeFile("c/data/File.txt", "mixed");
  writeFile("c/data/file.txt", "lower");
  const auto p = platform::resolvePath("C:\\data\\file.txt");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root + "/c/data/file.txt");
}

// Two case variants and no exact name make the lookup ambiguous. resolvePath fails with
// ERROR_BAD_PATHNAME, openFile, fileExists and removeFile all refuse, and both files stay on disk.
TEST_F(Paths, SeveralCaseVariantsWithoutExactMatchFail) {
  writeFile("c/data/File.txt");
  writeFile("c/data/FILE.txt");
  // Cleared first, so the later check shows that resolvePath itself set the error.
  SetLastError(0);
  EXPECT_FALSE(platform::resolvePath("C:\\data\\file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
  EXPECT_EQ(platform::openFile("C:\\data\\file.txt", "rb"), nullptr);
  EXPECT_FALSE(platform::fileExists("C:\\data\\file.txt"));
  EXPECT_FALSE(platform::removeFile("C:\\data\\file.txt"));
  EXPECT_TRUE(std::filesystem::exists(root + "/c/data/File.txt"));
  EXPECT_TRUE(std::filesystem::exists(root + "/c/data/FILE.txt"));
}

// A last component that does not exist yet resolves to the matched folders plus the name as
// written. That lets openFile with "w" create it inside the existing Windows/Temp rather than in a
// new WINDOWS/TEMP.
TEST_F(Paths, MissingLastComponentIsKeptForCreation) {
  // The keep file only makes the c/Windows/Temp folders exist.
  writeFile("c/Windows/Temp/keep");
  const auto p = platform::resolvePath("C:\\WINDOWS\\TEMP\\new.txt");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root + "/c/Windows/Temp/new.txt");
  std::FILE* f = platform::openFile("C:\\WINDOWS\\TEMP\\new.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(std::filesystem::exists(root + "/c/Windows/Temp/new.txt"));
  // A missing folder in the middle: the rest stays as written and opening fails.
  const auto q = platform::resolvePath("C:\\WINDOWS\\nothing\\x.txt");
  ASSERT_TRUE(q);
  // The components up to the missing folder take their spelling from the disk (Windows); from the
  // missing folder on, the path stays as written.
  EXPECT_EQ(*q, root + "/c/Windows/nothing/x.txt");
  // The open fails because c/Windows/nothing does not exist; opening a file does not create its
  // folders.
  EXPECT_EQ(platform::openFile("C:\\WINDOWS\\nothing\\x.txt", "w"), nullptr);
}

// CREATE_NEW and fopen-style "x" both find the existing file despite its different case, and both
// refuse. DeleteFileA also resolves case-insensitively, and a second delete of the same name
// reports ERROR_FILE_NOT_FOUND.
TEST_F(Paths, DeletingAndExclusiveCreationGoThroughTheLookup) {
  writeFile("c/Imaging/CACHE0.DAT");
  HANDLE h = CreateFileA("C:\\imaging\\cache0.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // "wbx" creates exclusively, so the file that exists under another case must block it.
  EXPECT_EQ(platform::openFile("C:\\imaging\\cache0.dat", "wbx"), nullptr);
  EXPECT_TRUE(DeleteFileA("c:\\IMAGING\\Cache0.dat"));
  EXPECT_FALSE(std::filesystem::exists(root + "/c/Imaging/CACHE0.DAT"));
  EXPECT_FALSE(DeleteFileA("c:\\IMAGING\\Cache0.dat"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Paths, FoldersDoNotOpenAsFiles) {
  // Whatever the mode, as CreateFileA: refused with access denied.
  writeFile("c/Jobs/Inner/keep");
  // For each mode the loop only needs some error to be set; the exact code, ERROR_ACCESS_DENIED,
  // is checked once below for "r" and for CreateFileA.
  for (const char* mode : {"r", "rb", "r+", "w", "a"}) {
    SCOPED_TRACE(mode);
    SetLastError(0);
    EXPECT_EQ(platform::openFile("C:\\jobs\\inner", mode), nullptr);
    EXPECT_NE(GetLastError(), 0u);
  }
  SetLastError(0);
  EXPECT_EQ(platform::openFile("C:\\jobs", "r"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileA("C:\\jobs", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Write modes such as "w" and "a" must neither truncate nor replace the folder, so its contents
  // are still there.
  EXPECT_TRUE(std::filesystem::exists(root + "/c/Jobs/Inner/keep"));
}

TEST_F(Paths, OpenModesAndAFifoInAFilesPlace) {
  // put reports success only if the write and the fclose both succeed, so a failed flush at close
  // also counts as failure.
  const auto put = [](const char* name, const char* mode, const char* text) {
    std::FILE* f = platform::openFile(name, mode);
    if (!f) return false;
    const bool ok = std::fputs(text, f) >= 0;
    return std::fclose(f) == 0 && ok;
  };
  const auto get = [](const char* name) {
    std::FILE* f = platform::openFile(name, "rb");
    if (!f) return std::string("<none>");
    char text[64] = "";
    // The count fread returns is used as the index of the terminator, so a short or empty read
    // still gives a proper string.
    text[std::fread(text, 1, sizeof text - 1, f)] = '\0';
    std::fclose(f);
    return std::string(text);
  };
  ASSERT_TRUE(put("C:\\modes.txt", "wb", "first"));
  EXPECT_TRUE(put("C:\\modes.txt", "a", "+more"));
  EXPECT_EQ(get("C:\\modes.txt"), "first+more");
  EXPECT_TRUE(put("C:\\modes.txt", "w", "new"));
  EXPECT_EQ(get("C:\\modes.txt"), "new") << "w truncates";
  // errno comes from the failed exclusive open inside put, with nothing called in between that
  // could change it.
  EXPECT_FALSE(put("C:\\modes.txt", "wbx", "x")) << "x creates exclusively";
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(put("C:\\fresh.txt", "w+bx", "made"));
  EXPECT_EQ(get("C:\\fresh.txt"), "made");
  // "r+b" needs an existing file, so nothing is created and the open fails.
  EXPECT_EQ(platform::openFile("C:\\absent.txt", "r+b"), nullptr);

  // Nobody writes into the FIFO: reading it finds nothing at once, and
  // writing it is refused, instead of either waiting for a peer.
  ASSERT_EQ(::mkfifo((root + "/c/pipe.dat").c_str(), 0600), 0);
  ::alarm(20);
  // The alarm(20) above kills the process if either open blocks, which turns a hang into a
  // failure; it is cancelled once both calls return.
  EXPECT_EQ(get("C:\\pipe.dat"), "");
  EXPECT_EQ(platform::openFile("C:\\pipe.dat", "wb"), nullptr);
  ::alarm(0);
}

// A child process opens the FIFO for reading, then opens it through openFile for appending. After
// one write it closes the reader, and the next write must fail with EPIPE even though SIGPIPE is
// at its default action, which would otherwise kill the process.
TEST_F(Paths, AFifoWhoseReaderLeftFailsTheWriteWithoutASignal) {
  const std::string fifo = root + "/c/log.txt";
  std::filesystem::create_directories(root + "/c");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The fork keeps the default SIGPIPE setting, and any death by signal, away from the test
  // process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL); // as a host program has it
    // O_NONBLOCK lets the read end open with no writer present. Once it is open the FIFO has a
    // reader, so the open for writing does not wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::FILE* f = platform::openFile("C:\\log.txt", "a");
    // Exit codes 10, 11 and 12 tell the parent which step failed; 0 means the second write failed
    // with EPIPE.
    if (reader < 0 || !f) _exit(10);
    if (std::fputs("read", f) < 0 || std::fflush(f) != 0) _exit(11);
    ::close(reader);
    const bool failed = (std::fputs("gone", f) < 0 || std::fflush(f) != 0) && errno == EPIPE;
    std::fclose(f);
    _exit(failed ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A death by SIGPIPE shows as WIFSIGNALED and is reported with its signal number before the exit
  // status is checked.
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file server's lease: the holder is told when another open breaks it and
// gives it up; the open waits for that instead of failing.
TEST_F(Paths, OpeningALeasedFileWaitsForTheLease) {
  writeFile("c/shared.txt", "served");
  LeaseHolder holder;
  // take answers with a state character: 'E' means the file system refuses leases and skips the
  // test, and 'L' means the lease is held.
  const char state = holder.take(root + "/c/shared.txt", F_RDLCK);
  if (state == 'E') GTEST_SKIP() << "this file system refuses leases (F_SETLEASE: EINVAL)";
  ASSERT_EQ(state, 'L') << "the lease could not be taken";

  std::FILE* f = platform::openFile("C:\\shared.txt", "wb");
  // errno is saved at once, before later calls can change it, so the failure message shows the
  // open's own error.
  const int openError = errno;
  // broken is checked before f, so a missing break notice is reported even when the open failed as
  // well.
  EXPECT_TRUE(holder.broken()) << "the holder was not told of the break";
  ASSERT_NE(f, nullptr) << std::strerror(openError);
  EXPECT_GE(std::fputs("written", f), 0);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(readFile(root + "/c/shared.txt"), "written");
}

// makeFolders reuses the "Program Files" folder for the component asked as "PROGRAM FILES" and
// creates only the missing ones, so no second folder differing only in case appears.
TEST_F(Paths, MakeFoldersReusesExistingCase) {
  writeFile("c/Program Files/keep");
  ASSERT_TRUE(platform::makeFolders("c:\\PROGRAM FILES\\Common Files\\Kestrin"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/c/Program Files/Common Files/Kestrin"));
  EXPECT_FALSE(std::filesystem::exists(root + "/c/PROGRAM FILES"));
}

// Writes five bytes with CREATE_ALWAYS and checks the size. A second CloseHandle on the same
// handle must fail. The file is reopened under another case and read, and a read at end of file
// still succeeds but returns zero bytes.
TEST_F(Paths, FilesThroughCreateFile) {
  HANDLE h = CreateFileA("C:\\out.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));

  h = CreateFileA("c:\\OUT.BIN", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[16] = {};
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u); // end of file
  CloseHandle(h);

  EXPECT_EQ(CreateFileA("C:\\missing.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing parent folder gives ERROR_PATH_NOT_FOUND, while a missing file in an existing folder
  // gave ERROR_FILE_NOT_FOUND just above.
  EXPECT_EQ(CreateFileA("C:\\no\\such\\folder.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace
