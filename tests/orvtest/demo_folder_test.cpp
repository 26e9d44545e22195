// The demo's folder: the demo removes only what its mark lists as it left it;
// anything else where it writes is moved aside whole into earlier-DATE-TIME,
// and the rest stays where it is. Links are never followed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "unprivileged.h"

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

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

const std::string kScript = std::string(VIVORA_SOURCE_DIR) + "/scripts/demo-folder.sh";
// The script runs in the locale most shells have: a name that ends in a lone
// multibyte lead byte must not swallow the next one there.
const std::string kUserLocale = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 ";

// How the script names what it leaves or moves: bash's printf %q, in the C
// locale, so every byte outside ASCII shows as an escape.
std::string ShownAs(const std::string& name) {
  ::setenv("DEMO_FOLDER_NAME", name.c_str(), 1);
  std::string shown;
  RunShell("LC_ALL=C bash -c 'printf %q \"$DEMO_FOLDER_NAME\"'", &shown);
  ::unsetenv("DEMO_FOLDER_NAME");
  return shown;
}

// What a demo writes into `out`: its root filled by the installers as the
// demo fills it, with the photos, the firmware file and the logs; the
// emulator's records; its transcript, the message logs, the job and the
// spooler's output.
void WriteAsTheDemo(const fs::path& out) {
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
  Write(out / "emulator.txt", "note listening on /tmp/vivora-demo.Ab12/lpt1.sock\n");
  const std::string box = "orvtest\t0\t1\tPrint .bmp file \"C:\\\\scratch\\\\testimag.bmp\" 1 times\n";
  for (const char* file : {"message-boxes.txt", "message-boxes-iq.txt", "job-message-boxes.txt"})
    Write(out / file, box);
  Write(out / "spool.txt", "InitializeMonitorEx: TRUE (last error 0)\n");
  Write(out / "job.bin", "\x1b" "job\n");
}

// Everything below `dir`, links not followed: what each entry is, its bytes
// or where it points, and its modification time.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(dir))) return tree;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string what;
    if (S_ISLNK(st.st_mode)) {
      what = "link " + fs::read_symlink(p).string();
    } else if (S_ISDIR(st.st_mode)) {
      what = "folder";
    } else {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      what = "file " + bytes.str() + " at " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
    }
    tree[fs::relative(p, dir).string()] = what;
  }
  return tree;
}

// Names that end in a lone multibyte lead byte (a Latin-1 "Café", say), put
// into `folder` below `out`.
std::vector<std::string> OddLatin1Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const char* lead : {"\xc2", "\xe9", "\xf0", "\xf4"})
    for (const char* stem : {"Caf", "a", "page1.bmp", "z"}) names.push_back(folder + "/" + stem + lead);
  return names;
}

// Rewrites `path` in place with `text` of the same size, then gives it its
// old access and modification times back.
void RewriteInPlaceKeepingItsTime(const fs::path& path, const std::string& text) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  ASSERT_EQ(static_cast<size_t>(st.st_size), text.size());
  { std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << text; }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Rewrites the mark in `out` as the demo wrote it before it kept change times.
void AsAMarkWithoutChangeTimes(const fs::path& out) {
  std::ifstream in(out / ".vivora-demo");
  std::string line, old;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n == 1) {
      line = "while they are as the demo left them, and moves aside whatever else stands where it writes.";
    } else if (n > 1) {
      size_t tab = 0;
      for (int field = 0; field < 4; ++field) tab = line.find('\t', tab) + 1;
      line.erase(tab, line.find('\t', tab) + 1 - tab);
    }
    old += line + "\n";
  }
  in.close();
  std::ofstream(out / ".vivora-demo", std::ios::trunc) << old;
}

// The one earlier-DATE-TIME folder in `out`, or "" when there is none.
fs::path Earlier(const fs::path& out) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().filename().string().rfind("earlier-", 0) == 0) found.push_back(e.path());
  EXPECT_LE(found.size(), 1u);
  return found.empty() ? fs::path() : found[0];
}

class DemoFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("demo-folder-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::string said;
    RunShell("chmod -R u+rwX " + Quoted(dir_), &said);
    fs::remove_all(dir_);
  }
  int Prepare(const fs::path& out, std::string* said, const std::string& as = "") {
    return RunShell(as + kUserLocale + kScript + " " + Quoted(out), said);
  }
  // A folder as a demo leaves it: prepared, written and recorded, with what
  // `beside` puts there while the demo runs.
  void RunAsTheDemo(const fs::path& out, const std::function<void(const fs::path&)>& beside = nullptr) {
    std::string said;
    ASSERT_EQ(Prepare(out, &said), 0) << said;
    ASSERT_NO_FATAL_FAILURE(WriteAsTheDemo(out));
    if (beside) beside(out);
    ASSERT_EQ(RunShell(kUserLocale + kScript + " --record " + Quoted(out), &said), 0) << said;
  }
  fs::path dir_;
};

TEST_F(DemoFolder, NothingItDidNotMakeIsRemoved) {
  const std::string registry = "[HKEY_LOCAL_MACHINE\\Software\\Vivora\\Ports]\n\"LPT1\"=sz:/dev/usb/lp3\n";
  struct Case {
    const char* what;
    bool marked;                                  // a demo ran there first
    std::function<void(const fs::path&)> change;  // what the user did then
    std::vector<std::string> moved;               // what is then moved aside whole
    std::vector<std::string> stays;               // what stays where it is
    std::function<void(const fs::path&)> beside = nullptr;  // put there while the demo ran
  } cases[] = {
      {"a user's registry, photo and note in a folder without the mark", false,
       [&](const fs::path& out) {
         Write(out / "root/registry.txt", registry);
         Write(out / "root/c/scratch/testimag.bmp", "BM my photo");
         Write(out / "emulator.txt", "note to self\n");
       },
       {"root", "emulator.txt"}, {}},
      {"an earlier demo's folder without the mark", false, [](const fs::path& out) { WriteAsTheDemo(out); },
       {"root", "prints", "emulator.txt", "message-boxes.txt", "message-boxes-iq.txt", "job.bin", "spool.txt",
        "job-message-boxes.txt"},
       {}},
      {"links without the mark", false,
       [&](const fs::path& out) {
         fs::create_directories(out);
         fs::create_symlink(out.parent_path() / "target", out / "root");
         fs::create_symlink(out.parent_path() / "target/note.txt", out / "emulator.txt");
       },
       {"root", "emulator.txt"}, {}},
      {"a user's files among the demo's", true,
       [](const fs::path& out) {
         Write(out / "prints/holiday.txt", "mine\n");
         Write(out / "root/c/My Documents/letter.txt", "mine\n");
       },
       {}, {"prints/holiday.txt", "root/c/My Documents"}},
      {"a file the demo wrote, changed since, and one put under its names", true,
       [&](const fs::path& out) {
         Write(out / "root/registry.txt", registry);
         fs::remove(out / "emulator.txt");
         Write(out / "emulator.txt", "note to self\n");
         Write(out / "prints/print0002.ppm", "mine\n");
       },
       {"root/registry.txt", "emulator.txt", "prints/print0002.ppm"}, {}},
      {"links among the demo's", true,
       [](const fs::path& out) {
         fs::create_symlink(out.parent_path() / "target", out / "prints/link");
         fs::remove_all(out / "root/c/scratch");
         fs::create_symlink(out.parent_path() / "target", out / "root/c/scratch");
       },
       {"root/c/scratch"}, {"prints/link"}},
      // Odd names are read whole: never cut into one of the demo's names.
      {"odd names there when the mark was written, then a user's file under the demo's name", true,
       [](const fs::path& out) {
         fs::remove(out / "prints/print0001.ppm");
         Write(out / "prints/print0001.ppm", "USER PHOTO\n");
       },
       {"prints/print0001.ppm"}, {"prints/print0001.ppm\nold", "prints/print0001.ppm\t"},
       [](const fs::path& out) {
         Write(out / "prints/print0001.ppm\nold", "odd\n");
         Write(out / "prints/print0001.ppm\t", "odd\n");
       }},
      {"odd names put in a marked folder", true,
       [](const fs::path& out) {
         Write(out / "root/registry.txt\nnote", "odd\n");
         Write(out / "prints/print0002.ppm\nx", "odd\n");
         Write(out / "prints/-f \t", "odd\n");
       },
       {}, {"root/registry.txt\nnote", "prints/print0002.ppm\nx", "prints/-f \t"}},
      {"an odd name in a folder without the mark", false,
       [](const fs::path& out) {
         Write(out / "prints/print0001.ppm\nold", "odd\n");
         Write(out / "prints/print0001.ppm", "mine\n");
       },
       {"prints"}, {}},
      // Names that end in a lone lead byte are read whole in a UTF-8 locale:
      // none swallows the user's file or link listed after it.
      {"names ending in a lone lead byte around a user's file under the demo's name", true,
       [](const fs::path& out) {
         for (const auto& name : OddLatin1Names("root/c/scratch")) Write(out / name, "n");
         fs::remove(out / "root/c/scratch/page2.bmp");
         Write(out / "root/c/scratch/page2.bmp", "USER PHOTO\n");
       },
       {"root/c/scratch/page2.bmp"}, OddLatin1Names("root/c/scratch")},
      {"names ending in a lone lead byte beside a link in place of the demo's folder", true,
       [](const fs::path& out) {
         for (const auto& name : OddLatin1Names("root/c")) Write(out / name, "n");
         fs::remove_all(out / "root/c/scratch");
         fs::create_symlink(out.parent_path() / "target", out / "root/c/scratch");
       },
       {"root/c/scratch"}, OddLatin1Names("root/c")},
      // Its change time gives a rewrite away, whatever time it is given back.
      {"a file the demo wrote, rewritten at its size with its time set back", true,
       [](const fs::path& out) { RewriteInPlaceKeepingItsTime(out / "root/c/scratch/testimag.bmp", "mine\n"); },
       {"root/c/scratch/testimag.bmp"}, {}},
      {"a mark written before change times were kept", true, AsAMarkWithoutChangeTimes,
       {"root/c/scratch/testimag.bmp", "prints/print0001.ppm", "job.bin"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    fs::remove_all(dir_ / "target");
    Write(dir_ / "target/note.txt", "the link's target\n");
    const auto target = Tree(dir_ / "target");
    if (c.marked) {
      ASSERT_NO_FATAL_FAILURE(RunAsTheDemo(out, c.beside));
    }
    c.change(out);
    const auto before = Tree(out);
    std::string said;
    ASSERT_EQ(Prepare(out, &said), 0) << said;
    EXPECT_TRUE(fs::is_regular_file(out / ".vivora-demo"));
    EXPECT_EQ(Tree(dir_ / "target"), target);

    // What was moved aside is there whole, with its bytes, times and links.
    const fs::path earlier = Earlier(out);
    EXPECT_EQ(earlier.empty(), c.moved.empty()) << said;
    for (const auto& moved : c.moved) {
      SCOPED_TRACE(moved);
      EXPECT_NE(said.find(ShownAs(moved)), std::string::npos) << said;
      EXPECT_FALSE(fs::exists(fs::symlink_status(out / moved)));
      for (const auto& [path, what] : before) {
        if (path != moved && path.rfind(moved + "/", 0) != 0) continue;
        const auto away = Tree(earlier);
        const auto it = away.find(path);
        ASSERT_NE(it, away.end()) << path;
        if (what.rfind("folder", 0) != 0) {
          EXPECT_EQ(it->second, what) << path;
        }
      }
    }
    for (const auto& stays : c.stays) {
      SCOPED_TRACE(stays);
      EXPECT_NE(said.find(ShownAs(stays)), std::string::npos) << said;
      for (const auto& [path, what] : before) {
        if (path == stays || path.rfind(stays + "/", 0) == 0) {
          EXPECT_EQ(Tree(out)[path], what) << path;
        }
      }
    }
    // Of the demo's own files, none is left in its way.
    for (const char* demos :
         {"prints/print0001.ppm", "root/c/WINDOWS/TEMP/seq000.txt", "root/c/scratch/page1.bmp", "job.bin"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(out / demos))) << demos;
  }
}

TEST_F(DemoFolder, TheDemoRunsAgainAndAgainInTheSameFolder) {
  const fs::path out = dir_ / "out";
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_NO_FATAL_FAILURE(RunAsTheDemo(out));
  }
  std::string said;
  ASSERT_EQ(Prepare(out, &said), 0) << said;
  EXPECT_EQ(said, "");
  EXPECT_TRUE(Earlier(out).empty());
  EXPECT_EQ(Tree(out).size(), 1u) << "only the mark is left";
}

// Entries that cannot be moved aside stop the demo before it builds, with
// everything where it was.
TEST_F(DemoFolder, WhatCannotBeMovedAsideStopsTheDemo) {
  const auto unprivileged = vivora_test::UnprivilegedPrefix(dir_.string(), 0755);
  if (!unprivileged) GTEST_SKIP() << "running as root without setpriv";
  const std::string& as = *unprivileged;
  const fs::path out = dir_ / "out";
  Write(out / "root/registry.txt", "mine\n");
  ASSERT_EQ(::chmod(out.c_str(), 0555), 0);
  const auto before = Tree(out);
  std::string said;
  // The build folder does not exist: had the demo gone on, it would start a build.
  const int code = RunShell("cd " + Quoted(dir_) + " && " + as + "env DEMO_OUT=" + Quoted(out) +
                                " BUILD_DIR=" + Quoted(dir_ / "no-build") + " timeout 60 " + VIVORA_SOURCE_DIR +
                                "/scripts/demo.sh",
                            &said);
  EXPECT_EQ(code, 1) << said;
  EXPECT_NE(said.find("cannot"), std::string::npos) << said;
  EXPECT_EQ(Tree(out), before);
  EXPECT_FALSE(fs::exists(dir_ / "no-build"));
}

// A listed file that cannot be removed stops the step with the reason, and
// the mark stays as it was.
TEST_F(DemoFolder, WhatCannotBeRemovedStopsTheDemo) {
  const fs::path out = dir_ / "out";
  std::string said;
  // Opened to be listed before the mark is written: a mode changed later
  // changes the files' change times, and they would be moved aside instead.
  ASSERT_NO_FATAL_FAILURE(RunAsTheDemo(out, [&](const fs::path&) {
    ASSERT_EQ(RunShell("chmod -R a+rX " + Quoted(out), &said), 0) << said;
  }));
  const auto unprivileged = vivora_test::UnprivilegedPrefix(dir_.string(), 0755);
  if (!unprivileged) GTEST_SKIP() << "running as root without setpriv";
  ASSERT_EQ(RunShell("chmod a+r " + Quoted(out / ".vivora-demo") + " && chmod a-w " +
                         Quoted(out / "root/c/WINDOWS/TEMP"),
                     &said),
            0)
      << said;
  const auto mark = Tree(out)[".vivora-demo"];
  EXPECT_EQ(Prepare(out, &said, *unprivileged), 1) << said;
  EXPECT_EQ(said.rfind("cannot remove " + out.string() + "/", 0), 0u) << said;
  EXPECT_NE(said.find("Permission denied): the demo stops here.\n"), std::string::npos) << said;
  EXPECT_EQ(Tree(out)[".vivora-demo"], mark);
  EXPECT_TRUE(fs::exists(out / "root/c/WINDOWS/TEMP/seq000.txt"));
}

// The folder is resolved once, against the working folder: "-" is a folder
// named "-", never the previous working folder.
TEST_F(DemoFolder, TheFolderIsResolvedOnceAgainstTheWorkingFolder) {
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  const struct {
    std::string given, resolved;
  } cases[] = {
      {"-", (work / "-").string()},
      {"-c/out//", (work / "-c/out").string()},
      {"/tmp/demo/", "/tmp/demo"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string said;
    EXPECT_EQ(RunShell("cd " + Quoted(dir_) + " && cd " + Quoted(work) + " && " + kScript + " --resolve " +
                           Quoted(c.given),
                       &said),
              0);
    EXPECT_EQ(said, c.resolved + "\n");
  }
  EXPECT_TRUE(fs::is_empty(work));
}

// Its reports name files one per line, so a folder whose path holds a
// newline is refused before anything is made: named so, or named relative
// to a working folder whose path holds one.
TEST_F(DemoFolder, AFolderNamedWithANewlineIsRefusedAtOnce) {
  const fs::path out = dir_ / "out\nput";
  std::string said;
  EXPECT_EQ(Prepare(out, &said), 1) << said;
  EXPECT_NE(said.find("newline"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(dir_));

  const fs::path work = dir_ / "work\nhere";
  fs::create_directories(work);
  // The build folder does not exist: had the demo gone on, it would start a build.
  EXPECT_EQ(RunShell("cd " + Quoted(work) + " && " + kUserLocale + "DEMO_OUT=demo BUILD_DIR=" + Quoted(dir_ / "no-build") +
                         " timeout 60 " + VIVORA_SOURCE_DIR + "/scripts/demo.sh",
                     &said),
            1)
      << said;
  EXPECT_NE(said.find(ShownAs((work / "demo").string()) + " holds a newline"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_FALSE(fs::exists(dir_ / "no-build"));
}

}  // namespace
