// The log: file numbering, stamps, repeats, levels, the failure category and
// its switches in the registry, and concurrent writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "platform/platform.h"
#include "printer/log.h"

namespace {

// Registry key that CLog reads its per-level switches from; the registry tests write DWORD values
// here before they build a log.
const char* kLogKey = "HKLM\\System\\CurrentControlSet\\Control\\Print\\Printers\\Kestrin "
                      "Vivora\\PrinterDriverData";

// Each test gets its own temporary folder as the platform root and an empty emulated registry, so
// log files and switches never leak from one test to the next.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX of this writable buffer in place, and root then copies
    // the resulting folder name.
    char pattern[] = "/tmp/vivora-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    platform::setRootFolder(root);
    platform::clearRegistry();
    // The log files are created in the emulated Windows temp folder, so it must exist before any
    // CLog is constructed.
    ASSERT_TRUE(platform::makeFolders("C:\\WINDOWS\\TEMP"));
    theLog.close(); // the process's log would write into this root too
  }
  void TearDown() override {
    // The root is reset before theLog is reopened, so the process-wide log opens outside the
    // folder that the next line deletes.
    platform::setRootFolder("");
    theLog.open();
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Maps a file in the emulated C:\WINDOWS\TEMP onto its host path under root.
  std::string file(const std::string& name) const { return root + "/c/WINDOWS/TEMP/" + name; }
  // Returns the whole file as bytes. A missing file reads as an empty string, because nothing is
  // inserted from a stream that failed to open.
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary ofstream is flushed and closed at the end of the statement, so the file is
  // complete before the next line runs.
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
  }
  bool exists(const std::string& name) const {
    struct stat st {};
    return stat(file(name).c_str(), &st) == 0;
  }

  std::string root;
};

// Replaces each entry's stamp by "@" once its digits have the stamp's shape
// (every digit written as 9); the header line keeps its shape.
std::string stamped(const std::string& text, const std::string& stampShape) {
  // Splits the text into pieces that each start at a '\n', except the first piece (the header).
  // Searching from pos + 1 skips the newline that opens the current piece. A piece such as
  // "\n12:34:56.789: plain" with shape "99:99:99.999" becomes "\n@: plain". A header such as
  // "01/02/03, 12:34:56.789" becomes "99/99/99, 99:99:99.999". A piece that opens with '\n' but
  // does not match the shape, such as the lone "\n" of a blank line, is kept as it is.
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find('\n', pos + 1);
    if (next == std::string::npos) next = text.size();
    std::string line = text.substr(pos, next - pos);
    const size_t lead = line[0] == '\n' ? 1 : 0;
    std::string shape = line.substr(lead, stampShape.size());
    for (char& c : shape)
      if (c >= '0' && c <= '9') c = '9';
    if (lead && shape == stampShape)
      line = "\n@" + line.substr(lead + stampShape.size());
    else if (!lead)
      for (char& c : line)
        if (c >= '0' && c <= '9') c = '9';
    out += line;
    pos = next;
  }
  return out;
}

// Returns false when tail is longer than text, so compare is never called with an offset below
// zero.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A module that is not registered with the local log under test (it
// registers with the process's log instead).
class Stranger : public CModule {
 public:
  Stranger() : CModule(1, "Stranger", nullptr) {}
};

// With seq000 to seq003 already present, the constructor opens seq004, the first free number. A
// repeated open on an open log returns 0 and creates nothing. A close followed by an open moves on
// to seq005 and leaves the older files alone.
TEST_F(LogTest, SequenceFileTakesFirstFreeNumberThenAdvances) {
  // The "seq00" prefix gives three-digit names only for n below 10, which is all these tests use.
  for (int n = 0; n < 4; ++n) put("seq00" + std::to_string(n) + ".txt", "old");
  CLog log(255, "The Log");
  EXPECT_NE(read("seq004.txt").find("The Log: Logging started"), std::string::npos);
  EXPECT_EQ(log.open(), 0); // already open: no new file
  EXPECT_FALSE(exists("seq005.txt"));
  log.close();
  log.open();
  log.write(LOG_SEQUENCE, "second job", 0);
  EXPECT_NE(read("seq005.txt").find("second job"), std::string::npos);
  EXPECT_EQ(read("seq004.txt").find("second job"), std::string::npos);
  EXPECT_EQ(read("seq000.txt"), "old");
}

// When all ten files exist, numbering restarts at seq000 and empties it. Nine close/open cycles
// then reach seq009, and one more wraps back to seq000 and empties it again.
TEST_F(LogTest, AllSequenceFilesPresentStartsAtZeroAndWraps) {
  for (int n = 0; n < 10; ++n) put("seq00" + std::to_string(n) + ".txt", "old");
  CLog log(255, "The Log");
  EXPECT_EQ(read("seq000.txt").find("old"), std::string::npos);
  EXPECT_NE(read("seq000.txt").find("Logging started"), std::string::npos);
  for (int i = 0; i < 9; ++i) {
    log.close();
    log.open();
  }
  EXPECT_EQ(read("seq009.txt").find("old"), std::string::npos);
  log.close();
  log.open(); // after 009 comes 000 again, emptied
  log.write(LOG_SEQUENCE, "wrapped", 0);
  // "Logging started" is gone after the wrap. It was written only by the constructor, so a plain
  // reopen does not write it again.
  EXPECT_EQ(read("seq000.txt").find("Logging started"), std::string::npos);
  EXPECT_NE(read("seq000.txt").find("wrapped"), std::string::npos);
}

// The sequence file starts with a date-and-time header and a blank line. Each entry then takes its
// own line, opening with a time stamp. The error file has no header; its stamps carry the date and
// the time, and it receives only the fatal and warning entries.
TEST_F(LogTest, StampsAndLineForms) {
  CLog log(255, "The Log");
  Stranger stranger;
  log.write(LOG_FATAL, "no port", 4, &log);
  // Stranger is not registered with this log, so its name is left out, while the code still
  // appears in parentheses.
  log.write(LOG_FATAL, "no name", 3, &stranger);
  // A warning prints no code even when one is passed, and -1 is passed here.
  log.write(LOG_WARNING, "careful", -1, &log);
  log.write(LOG_SEQUENCE, "plain", 0, nullptr);
  const char* time = "99:99:99.999";
  const char* date = "99/99/99";
  EXPECT_EQ(stamped(read("seq000.txt"), time),
            std::string(date) + ", " + time + "\n" +
                "\n@: The Log: Logging started"
                "\n@: FATAL ERROR - (4) The Log: no port"
                "\n@: FATAL ERROR - (3) no name"
                "\n@: Warning - The Log: careful"
                "\n@: plain");
  EXPECT_EQ(stamped(read("err000.txt"), std::string(date) + ", " + time),
            "\n@: FATAL ERROR - (4) The Log: no port"
            "\n@: FATAL ERROR - (3) no name"
            "\n@: Warning - The Log: careful");
}

// An entry identical to the previous one adds a "." to that line instead of starting a new line.
// Three writes of "door open" therefore give "door open..". A different text ends the run, and the
// same text written later starts a fresh line. Both files behave the same way.
TEST_F(LogTest, RepeatsCollapseToDotsUntilTheTextChanges) {
  CLog log(255, "The Log");
  for (int i = 0; i < 3; ++i) log.write(LOG_WARNING, "door open", -1);
  log.write(LOG_WARNING, "door shut", -1);
  log.write(LOG_WARNING, "door open", -1);
  for (const char* name : {"seq000.txt", "err000.txt"}) {
    const std::string text = read(name);
    EXPECT_NE(text.find("Warning - door open..\n"), std::string::npos) << name << text;
    EXPECT_NE(text.find(": Warning - door shut\n"), std::string::npos) << name << text;
    EXPECT_TRUE(endsWith(text, ": Warning - door open")) << name << text;
  }
}

// A 2000-character entry is written whole, not cut. Its repeat adds one dot, and getPreviousLine
// returns the full text.
TEST_F(LogTest, LongEntryIsKeptWholeAndRepeatsLikeAnyOther) {
  CLog log(255, "The Log");
  const std::string longText(2000, 'x');
  log.write(LOG_SEQUENCE, longText, 0);
  log.write(LOG_SEQUENCE, longText, 0);
  EXPECT_EQ(log.getPreviousLine(), longText);
  const std::string seq = read("seq000.txt");
  EXPECT_TRUE(endsWith(seq, ": " + longText + "."));
  // Guards against a repeat that writes the text a second time on the same line.
  EXPECT_EQ(seq.find(longText + longText), std::string::npos);
}

// LOG_FATAL combined with another bit still sets the category to 10 and still reaches the error
// file, but without the "FATAL ERROR - (code)" form.
TEST_F(LogTest, FatalBitWithOtherBitsSetsCategoryWithoutFatalForm) {
  CLog log(255, "The Log");
  log.write(LOG_FATAL | LOG_SEQUENCE, "film jam", 10, &log);
  EXPECT_EQ(log.getLastError(), 10);
  const std::string err = read("err000.txt");
  EXPECT_NE(err.find(": The Log: film jam"), std::string::npos) << err;
  EXPECT_EQ(err.find("FATAL ERROR"), std::string::npos);
}

// Warnings leave the category alone, whether it is 0 or an earlier fatal 4. Only setLastError
// clears it.
TEST_F(LogTest, WarningsNeverSetTheCategory) {
  CLog log(255, "The Log");
  log.write(LOG_WARNING, "w", 9);
  EXPECT_EQ(log.getLastError(), 0);
  log.write(LOG_FATAL, "f", 4);
  log.write(LOG_WARNING, "w2", 9);
  EXPECT_EQ(log.getLastError(), 4);
  log.setLastError(0);
  EXPECT_EQ(log.getLastError(), 0);
}

// firstProblem keeps the first warning or fatal text, even while the warning level is switched
// off. A later fatal does not replace it, and only clearProblem lets the next problem be recorded.
TEST_F(LogTest, FirstProblemIsKeptUntilClearedAndEvenWhenItsLevelIsOff) {
  CLog log(255, "The Log");
  log.write(LOG_SEQUENCE, "step", 0);
  EXPECT_EQ(log.firstProblem(), "");
  log.setLevel(LOG_WARNING, false);
  log.write(LOG_WARNING, "Bad bitmap size (1 x 1)", -1);
  log.write(LOG_FATAL, "Failed to load file", -1);
  EXPECT_EQ(log.firstProblem(), "Warning - Bad bitmap size (1 x 1)");
  log.clearProblem();
  log.write(LOG_FATAL, "device not opened", 4, &log);
  EXPECT_EQ(log.firstProblem(), "FATAL ERROR - (4) The Log: device not opened");
}

// With fatal set to 0 in the registry, a fatal write is dropped entirely: no category, no
// error-file text and no sequence entry. Hardware is switched on, and the levels not named in the
// registry keep their defaults.
TEST_F(LogTest, RegistrySwitchesOverrideDefaults) {
  ASSERT_TRUE(platform::setRegistryDword(kLogKey, "fatal", 0));
  ASSERT_TRUE(platform::setRegistryDword(kLogKey, "hardware", 1));
  CLog log(255, "The Log");
  log.write(LOG_FATAL, "dropped", 4);
  EXPECT_EQ(log.getLastError(), 0);
  EXPECT_FALSE(log.isLevelEnabled(LOG_FATAL));
  EXPECT_TRUE(log.isLevelEnabled(LOG_HARDWARE | LOG_DEBUG));
  EXPECT_TRUE(log.isLevelEnabled(LOG_WARNING));
  EXPECT_FALSE(log.isLevelEnabled(LOG_DEBUG7 | LOG_TALLY));
  // Either a missing or an empty error file satisfies this check, since read returns "" for both.
  EXPECT_EQ(read("err000.txt"), "");
  EXPECT_EQ(read("seq000.txt").find("dropped"), std::string::npos);
}

// When debug7 is on, a value missing under an existing key is reported in the sequence file, and
// readLevel returns the default it was given.
TEST_F(LogTest, MissingSwitchKeepsItsDefaultAndSaysSoAtDebug7) {
  ASSERT_TRUE(platform::setRegistryDword(kLogKey, "debug7", 1));
  CLog log(255, "The Log");
  EXPECT_EQ(log.readLevel("command", 1), 1);
  EXPECT_NE(read("seq000.txt").find(": The Log: Could not find log key command (err="),
            std::string::npos)
      << read("seq000.txt");
  platform::clearRegistry();
  EXPECT_EQ(log.readLevel("fatal", 0), 0); // no key at all: quietly the default
}

// The 13 items are the log's level switches, laid out by row and column. Saving a choice in an
// item changes the level itself: Hardware starts at "No", and saving choice 1 enables
// LOG_HARDWARE.
TEST_F(LogTest, LevelItemsMirrorTheSwitches) {
  CLog log(255, "The Log");
  const auto& items = log.getItems();
  ASSERT_EQ(items.size(), 13u);
  EXPECT_STREQ(items[0]->getLabel(), "Fatal");
  EXPECT_STREQ(items[3]->getLabel(), "Hardware");
  EXPECT_EQ(items[3]->getRow(), 4);
  EXPECT_STREQ(items[12]->getLabel(), "Debug");
  EXPECT_EQ(items[12]->getRow(), 7);
  EXPECT_EQ(items[12]->getColumn(), 1);
  for (const auto& item : items) EXPECT_EQ(item->getAccess(), ACCESS_LOCAL);
  // Item 3 is known from its label to be a value list, so the static_cast relies on that position.
  auto* hardware = static_cast<CValueListItem*>(items[3].get());
  EXPECT_STREQ(hardware->loadSelection(), "No");
  hardware->setCurrent(1);
  hardware->saveSelection();
  EXPECT_TRUE(log.isLevelEnabled(LOG_HARDWARE));
}

struct ErrorFileCase {
  long size;
  bool emptied;
};

// Names each case by its size in gtest output, instead of a raw byte dump.
void PrintTo(const ErrorFileCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class ErrorFileSize : public LogTest, public ::testing::WithParamInterface<ErrorFileCase> {};

// An existing err000.txt is emptied at construction only when it is larger than 500000 bytes. At
// exactly 500000 bytes it is kept.
TEST_P(ErrorFileSize, EmptiedOnlyWhenLargerThanLimit) {
  put("err000.txt", std::string(static_cast<size_t>(GetParam().size), 'e'));
  CLog log(255, "The Log");
  struct stat st {};
  ASSERT_EQ(stat(file("err000.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, GetParam().emptied ? 0 : GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Limit, ErrorFileSize,
                         ::testing::Values(ErrorFileCase{500000, false},
                                           ErrorFileCase{500001, true}),
                         [](const auto& info) { return std::to_string(info.param.size); });

// A directory named err000.txt cannot be opened as a file. The write still returns true and still
// sets the category. Once the directory is removed, open succeeds and writes reach the error file
// again.
TEST_F(LogTest, UnwritableErrorFileClosesTheLogButNeverFailsTheCaller) {
  ASSERT_EQ(mkdir(file("err000.txt").c_str(), 0777), 0);
  CLog log(255, "The Log");
  EXPECT_TRUE(log.write(LOG_FATAL, "lost", 4));
  EXPECT_EQ(log.getLastError(), 4);
  EXPECT_FALSE(exists("seq000.txt")); // the sinks after the failed one stay closed
  log.close();
  ASSERT_EQ(rmdir(file("err000.txt").c_str()), 0);
  EXPECT_TRUE(log.open());
  log.write(LOG_WARNING, "back", -1);
  EXPECT_NE(read("err000.txt").find("back"), std::string::npos);
}

// Six threads each write 150 fatal entries with distinct texts, so repeat-collapsing never merges
// two lines. The sequence file then holds 1 newline after the header, 1 before "Logging started"
// and 900 entry newlines, which is 902. The final category is whichever thread's code (t + 1) was
// written last, so it lies between 1 and 6.
TEST_F(LogTest, ConcurrentWritersLoseNoEntry) {
  CLog log(255, "The Log");
  constexpr int kThreads = 6;
  constexpr int kEntries = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEntries; ++i) {
        log.write(LOG_FATAL, "thread " + std::to_string(t) + " entry " + std::to_string(i), t + 1);
        (void)log.getLastError();
      }
    });
  for (auto& th : threads) th.join();
  const std::string seq = read("seq000.txt");
  size_t lines = 0;
  for (char c : seq) lines += c == '\n';
  EXPECT_EQ(lines, 2u + kThreads * kEntries); // header, blank, "Logging started", entries
  EXPECT_GE(log.getLastError(), 1);
  EXPECT_LE(log.getLastError(), kThreads);
}

// formatAlloc returns a buffer that the caller releases with std::free. It holds at most 1023
// characters plus the terminator, so a 3000-character argument is cut. formatString keeps the full
// text.
TEST(FormatAlloc, FormatsIntoAnOwnedBufferAndCutsAt1024) {
  char* text = formatAlloc("%s(%d)", "LPT", 1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "LPT(1)");
  std::free(text);
  const std::string longText(3000, 'y');
  text = formatAlloc("%s", longText.c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), longText.substr(0, 1023));
  std::free(text);
  EXPECT_EQ(formatString("%s", longText.c_str()), longText);
}

// The process-wide theLog counts a CModule as registered only while that module exists; theLog
// registers itself as well.
TEST(TheLog, ModulesRegisterWhileTheyLive) {
  const CModule* address = nullptr;
  {
    Stranger module;
    address = &module;
    EXPECT_TRUE(theLog.isRegistered(&module));
    EXPECT_TRUE(theLog.isRegistered(&theLog));
  }
  // Only the stored address is compared, and the destroyed module is never dereferenced.
  EXPECT_FALSE(theLog.isRegistered(address));
}

} // namespace
