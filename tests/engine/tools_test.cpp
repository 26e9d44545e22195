// The engine's command-line tools given folders where they expect files:
// qelmix-tree answers its file-problem exit 3, qelmix-console cannot open its
// command file (exit 1); neither aborts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine_toolsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(Path("folder"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Exit code of the command (-1 for a signal), its messages kept aside.
  int Run(const std::string& command) const {
    const int status = std::system((command + " >'" + Path("messages") + "' 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
};

TEST_F(ToolsTest, TreeToolAnswersFoldersAsFileProblems) {
  const std::string tool = std::string(QELMIX_TREE_TOOL) + " ";
  const std::string folder = "'" + Path("folder") + "'";
  const std::string text = "'" + Path("tree.txt") + "'";
  ASSERT_EQ(Run(tool + "dump '" + TNV_DATA_DIR + "/t0000009.tre' " + text), 0);
  struct Case {
    const char* what;
    std::string arguments;
  } cases[] = {
      {"dump a folder", "dump " + folder},
      {"dump a folder to a file", "dump " + folder + " '" + Path("out.txt") + "'"},
      {"compile a folder", "compile " + folder + " '" + Path("out.tre") + "'"},
      {"compile into a folder", "compile " + text + " " + folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(tool + c.arguments), 3);
  }
  EXPECT_EQ(Run(tool + "compile " + text + " '" + Path("out.tre") + "'"), 0);
}

TEST_F(ToolsTest, ConsoleCannotOpenAFolderAsItsCommandFile) {
  EXPECT_EQ(Run(std::string(QELMIX_CONSOLE_TOOL) + " '" + Path("folder") + "'"), 1);
}

}  // namespace
