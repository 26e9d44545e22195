// The command interpreter: tokens, answers, the log and command files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tn_console.h"

namespace {

// Runs the tokenizer on one line and copies out its first `count` tokens. It also expects the slot
// just past the last token to read as an empty string, so `Token(count)` must be safe to call.
std::vector<std::string> Tokens(const std::string& line) {
  TNCommandTokens tokens;
  TokenizeCommandLine(tokens, line.c_str());
  std::vector<std::string> out;
  for (int i = 0; i < tokens.count; ++i) out.push_back(tokens.Token(i));
  EXPECT_STREQ(tokens.Token(tokens.count), "");
  return out;
}

using V = std::vector<std::string>;

TEST(CommandTokens, SplitsQuotesCaseAndDelimiters) {
  struct Case {
    const char* line;
    V tokens;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"logon  out.txt", {"LOGON", "OUT.TXT"}},
      {"\"a b\"", {"a b"}},
      {"x=1.5e+3,y", {"X", "=", "1.5E+3", ",", "Y"}},
      {"A+B", {"A", "+", "B"}},
      {"-2e+5 .5E+1 e+1 2+3", {"-2E+5", ".5E+1", "E", "+", "1", "2", "+", "3"}},
      {"\t(a*b)/[c]", {"(", "A", "*", "B", ")", "/", "[", "C", "]"}},
      {"import \"Dir\\\\My \\\"x\\\".cmd\" z", {"IMPORT", "Dir\\My \"x\".cmd", "Z"}},
      {"\"open to the end", {"open to the end"}},
      {"\"ends in \\", {"ends in "}},
      {"\"\"", {""}},
      {"ab\"c", {"AB\"C"}},
  };
  for (const Case& c : cases) {
    // Names the failing line in the test output, because all cases share one loop.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Tokens(c.line), c.tokens);
  }
}

// Tokens hold at most 1024 characters, and the rest of a longer run starts a new token. So 2050
// 'a' gives 1024 + 1024 + 2. The overflow of a quoted run stays in lower case.
TEST(CommandTokens, LongRunsSplitAndCountIsCapped) {
  const V plain = Tokens(std::string(2050, 'a'));
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0], std::string(1024, 'A'));
  EXPECT_EQ(plain[2], "AA");
  // The 1030 q's split into 1024 and 6, and the 6 stay lower case because they are still quoted
  // text.
  const V quoted = Tokens("\"" + std::string(1030, 'q') + "\" next");
  ASSERT_EQ(quoted.size(), 3u);
  EXPECT_EQ(quoted[0].size(), 1024u);
  EXPECT_EQ(quoted[1], "qqqqqq");
  EXPECT_EQ(quoted[2], "NEXT");

  // 150 words and 150 commas make 300 tokens, cut to the first 100. That is 50 word/comma pairs,
  // so index 98 is the 50th word, W49, and index 99 is its comma.
  std::string words;
  for (int i = 0; i < 150; ++i) words += "w" + std::to_string(i) + ",";
  const V capped = Tokens(words);
  ASSERT_EQ(capped.size(), 100u);
  EXPECT_EQ(capped[98], "W49");
  EXPECT_EQ(capped[99], ",");
  // One-character tokens each need their own terminator.
  EXPECT_EQ(Tokens(std::string(300, ',')).size(), 100u);
}

// Each test runs in a fresh folder: the interpreter's files are relative.
class Interpreter : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX to make a unique folder. getcwd(nullptr, 0) allocates the saved
  // path, which TearDown frees. Moving into the folder makes the interpreter's relative file names
  // land there.
  void SetUp() override {
    char pattern[] = "/tmp/console_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_old = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
  }
  // The working directory is restored before the folder is removed. If SetUp stopped before
  // getcwd, m_old is still null and nothing is restored.
  void TearDown() override {
    if (m_old) {
      EXPECT_EQ(chdir(m_old), 0);
      std::free(m_old);
    }
    std::system(("rm -rf '" + m_dir + "'").c_str());
  }
  static void Write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
  static std::string Read(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The buffer starts as "unchanged", so a test can tell whether ExecuteLine wrote an answer. The
  // return value is the answer code.
  int Run(const std::string& line, std::string* text = nullptr) {
    char buffer[64] = "unchanged";
    const int code = m_interpreter.ExecuteLine(line.c_str(), buffer, sizeof buffer);
    if (text) *text = buffer;
    return code;
  }

  // One interpreter serves a whole test, so an open log and other state carry over from one Run to
  // the next.
  TNCommandInterpreter m_interpreter;
  std::string m_dir;
  char* m_old = nullptr;
};

TEST_F(Interpreter, AnswersEachCommand) {
  // "IMPORT folder" upper-cases its argument to FOLDER. This directory exists but cannot be opened
  // as a command file, so the answer is 7 rather than a missing-file case.
  ASSERT_EQ(mkdir("FOLDER", 0755), 0);
  struct Case {
    const char* line;
    int code;
    const char* text;
  } cases[] = {
      {"", 1, "Missing command arguments"},
      {"   ", 1, "Missing command arguments"},
      {"QUIT", 15, "Quitting..."},
      {"exit", 15, "Quitting..."},
      {"quit now", 5, "Too many command arguments"},
      {"FOO", 3, "Unrecognized command"},
      {"\"quit\"", 3, "Unrecognized command"},
      {"SHIFT a", 3, "Unrecognized command"},
      {"IMPORT", 4, "Missing command arguments"},
      {"IMPORT a b", 5, "Too many command arguments"},
      {"IMPORT a.cmd", 7, "Cannot open file"},
      {"IMPORT folder", 7, "Cannot open file"},
      {"LOGON", 4, "Missing command arguments"},
      {"LOGON a b", 5, "Too many command arguments"},
      {"LOGON \"no/such/folder/log.txt\"", 7, "Cannot open file"},
      {"LOGOFF x", 5, "Too many command arguments"},
      {"LOGOFF", 0, "Log closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text;
    EXPECT_EQ(Run(c.line, &text), c.code);
    EXPECT_EQ(text, c.text);
  }
  // The only LOGON with a valid argument count names a path that does not exist. That open fails,
  // so no log is left open after the table.
  EXPECT_FALSE(m_interpreter.LogIsOpen());
}

// Message copies the text for a code into a buffer of the given size, keeping size - 1 characters
// and a terminator. Size 5 gives "A wa". Codes 0 to 15 answer true, and 16 or -1 answer false. A
// null buffer of size 0 still answers true.
TEST(InterpreterMessage, CopiesTextCutToSize) {
  char buffer[8];
  EXPECT_TRUE(TNCommandInterpreter::Message(13, buffer, 5));
  EXPECT_STREQ(buffer, "A wa");
  EXPECT_TRUE(TNCommandInterpreter::Message(0, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Operati");
  EXPECT_FALSE(TNCommandInterpreter::Message(16, buffer, sizeof buffer));
  EXPECT_FALSE(TNCommandInterpreter::Message(-1, buffer, sizeof buffer));
  EXPECT_TRUE(TNCommandInterpreter::Message(15, nullptr, 0));
}

// The log starts with "# Log opened". It then records each later line exactly as typed, followed
// by "# " and the answer. LOGOFF records its line but not its answer. An empty line is recorded as
// an empty line. A second LOGON while a log is open answers 12.
TEST_F(Interpreter, LogKeepsLinesAndAnswers) {
  std::string text;
  EXPECT_EQ(Run("logon  out.txt", &text), 0);
  EXPECT_EQ(text, "Log opened");
  EXPECT_EQ(Run("LOGON other.txt"), 12);
  EXPECT_EQ(Run(""), 1);
  EXPECT_EQ(Run("foo bar"), 3);
  EXPECT_EQ(Run("LOGOFF"), 0);
  EXPECT_EQ(Run("FOO"), 3);  // not logged
  // Unquoted names come upper-cased; opening a new log empties it.
  EXPECT_EQ(Read("OUT.TXT"),
            "# Log opened\n"
            "LOGON other.txt\n# Log is already open\n"
            "\n# Missing command arguments\n"
            "foo bar\n# Unrecognized command\n"
            "LOGOFF\n");
  // Logging to OUT.TXT again truncates the earlier content instead of appending to it.
  EXPECT_EQ(Run("LOGON out.txt"), 0);
  EXPECT_EQ(Run("LOGON \"Mixed.txt\""), 12);
  EXPECT_EQ(Run("LOGOFF"), 0);
  EXPECT_EQ(Read("OUT.TXT"), "# Log opened\nLOGON \"Mixed.txt\"\n# Log is already open\nLOGOFF\n");
  // The quoted name keeps its case, so this log is a separate file from OUT.TXT.
  EXPECT_EQ(Run("LOGON \"Mixed.txt\""), 0);
  EXPECT_EQ(Run("LOGOFF"), 0);
  EXPECT_EQ(Read("Mixed.txt"), "# Log opened\nLOGOFF\n");
}

TEST_F(Interpreter, ImportsNestedFiles) {
  // The inner file has Windows line ends and no newline after its last line.
  Write("OUTER.CMD", "logon log.txt\nIMPORT \"inner.cmd\"\n\nlogoff\n");
  // The carriage returns are stripped, so "quit" is recorded below without one.
  Write("inner.cmd", "LOGOFF\r\nLOGON inner.txt\r\nquit");
  std::string text;
  // The inner QUIT is a warning for the inner import, and so for the outer.
  EXPECT_EQ(Run("import outer.cmd", &text), 13);
  EXPECT_EQ(text, "A warning occured during import");
  // The inner LOGOFF closes LOG.TXT in the middle of the outer import. Everything after that,
  // including the outer IMPORT's answer, goes to INNER.TXT, which the inner file opened.
  EXPECT_EQ(Read("LOG.TXT"), "# Log opened\nIMPORT \"inner.cmd\"\nLOGOFF\n");
  // After the inner import answers 13, the outer import keeps running its remaining lines. Its
  // blank line answers 1 and its logoff closes INNER.TXT.
  EXPECT_EQ(Read("INNER.TXT"), "# Log opened\nquit\n# Quitting...\n# A warning occured during import\n\n"
                               "# Missing command arguments\nlogoff\n");

  // The quoted "" yields one empty token, which is not a command. One failing line is enough to
  // make the import answer 13.
  Write("CLEAN.CMD", "LOGOFF\n\"\" \n");
  EXPECT_EQ(Run("import clean.cmd", &text), 13);  // the empty token is unknown: 3
  // LOGOFF answers 0 even with no log open, so a file of two LOGOFFs finishes with 0 and "Import
  // Complete".
  Write("CLEAN.CMD", "LOGOFF\nLOGOFF\n");
  EXPECT_EQ(Run("import clean.cmd", &text), 0);
  EXPECT_EQ(text, "Import Complete");
}

TEST_F(Interpreter, SelfImportStopsAtEightLevels) {
  Write("SELF.CMD", "IMPORT self.cmd\n");
  Write("A.CMD", "IMPORT b.cmd\n");
  Write("B.CMD", "IMPORT a.cmd\n");
  EXPECT_EQ(Run("LOGON log.txt"), 0);
  std::string text;
  // The typed IMPORT plus eight nested reads of self.cmd give nine "IMPORT self.cmd" lines. The
  // innermost import is refused with 8, and each of the eight enclosing imports answers 13.
  EXPECT_EQ(Run("IMPORT self.cmd", &text), 13);
  EXPECT_EQ(Run("LOGOFF"), 0);
  const std::string log = Read("LOG.TXT");
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("IMPORT self.cmd\n"), 9u);
  EXPECT_EQ(count("# Bad or inconsistent data in file\n"), 1u);
  EXPECT_EQ(count("# A warning occured during import\n"), 8u);
  // Importing the open log would read what it writes forever.
  Write("LOOP.CMD", "LOGON loop.txt\nIMPORT loop.txt\nLOGOFF\n");
  // IMPORT loop.txt names the log that is currently open. That import is refused with 8 instead of
  // being read.
  EXPECT_EQ(Run("IMPORT loop.cmd"), 13);
  EXPECT_EQ(Read("LOOP.TXT"), "# Log opened\nIMPORT loop.txt\n# Bad or inconsistent data in file\nLOGOFF\n");
  // A ring of two files ends the same way, and the interpreter is usable after.
  EXPECT_EQ(Run("IMPORT a.cmd"), 13);
  // A missing file still answers 7 after a ring that hit the depth limit, so the nesting count has
  // been reset.
  EXPECT_EQ(Run("IMPORT \"no such\""), 7);
}

// Files importing each other many times over would run 100^8 lines: one
// command runs at most a fixed number of imported lines, then each import
// answers 8, and the next command has the whole budget again.
TEST_F(Interpreter, ImportsFanningOutStopAtTheLineBudget) {
  std::string fan;
  for (int i = 0; i < 100; ++i) fan += "IMPORT fan.cmd\n";
  Write("FAN.CMD", fan);
  std::string text;
  // The budget is spent deep inside the fan, and the outer import answers with the same 8 and its
  // text.
  EXPECT_EQ(Run("IMPORT fan.cmd", &text), 8);
  EXPECT_EQ(text, "Bad or inconsistent data in file");
  Write("CLEAN.CMD", "LOGOFF\n");
  // The next command gets the full budget again, so a one-line import completes with 0.
  EXPECT_EQ(Run("IMPORT clean.cmd", &text), 0);
}

// TNRunConsole reads lines from `in`, runs each one and prints "code text" to `out`. It returns 15
// at quit, so the "foo" after quit is never run or printed.
TEST_F(Interpreter, ConsoleRunsLinesOfAnyLengthUntilQuit) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(in && out);
  const std::string longName(300, 'n');
  // The 300-character quoted name makes the line much longer than the 64-byte answer buffer used
  // elsewhere. The CRLF after logoff checks that console input also drops carriage returns.
  std::fputs(("logoff\r\nfoo\nIMPORT \"" + longName + "\"\nquit\nfoo\n").c_str(), in);
  std::rewind(in);
  EXPECT_EQ(TNRunConsole(m_interpreter, in, out), 15);
  std::rewind(out);
  std::string printed;
  for (int c; (c = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(c));
  EXPECT_EQ(printed, "0 Log closed\n3 Unrecognized command\n7 Cannot open file\n15 Quitting...\n");
  std::fclose(in);
  std::fclose(out);
}

}  // namespace
