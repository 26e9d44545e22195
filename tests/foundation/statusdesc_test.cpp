// Status descriptions: the line format of the status text file, the
// assembled description and its fitting rules, and our installed file.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "data_root_fixture.h"
#include "foundation/tn_statusdesc.h"

namespace {

// Finds the shipped status file two folders above this source file, under data. Binary mode keeps
// the CR LF line ends that the parser needs. An unreadable file gives an empty string, which the
// installed-file test rejects.
std::string InstalledStatusFile() {
  std::string here = __FILE__;
  here.resize(here.rfind('/'));
  std::ifstream in(here + "/../../data/tnv_stat.txt", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Find(const std::string& block, std::int32_t number, int length = 256,
                 int* result = nullptr) {
  char buffer[512];
  std::memset(buffer, '#', sizeof buffer);
  const int r = TNFindStatusText(buffer, length, number, block.data(), block.size());
  if (result) *result = r;
  return r < 0 ? "<none>" : std::string(buffer);
}

TEST(StatusText, LineForm) {
  const std::string block =
      "; no digits here\r\n"
      "Class 12 = spaced\r\n"
      "13=\r\n"
      "13=later\r\n"
      "14\r\n"
      "14x text=after x\r\n"
      "15=first\r\n"
      "15=second\r\n"
      "a=b 18 c\r\n"
      "99999999999999999999=big\r\n"
      "7=seven=with equals\r\n"
      "16=no line end";
  EXPECT_EQ(Find(block, 12), " spaced") << "the text starts right after the equals sign";
  EXPECT_EQ(Find(block, 13), "later") << "a line that ends at its equals sign is skipped";
  EXPECT_EQ(Find(block, 14), "after x") << "a number running to the line's end is skipped";
  EXPECT_EQ(Find(block, 15), "first");
  EXPECT_EQ(Find(block, 65536 + 15), "first") << "the wanted number is taken modulo 65536";
  EXPECT_EQ(Find(block, 18), "<none>") << "no equals sign after the number";
  EXPECT_EQ(Find(block, 16), "<none>") << "a last line without CR LF is never read";
  EXPECT_EQ(Find(block, 7), "seven=with equals");
  EXPECT_EQ(Find(block, 0), "<none>");
  EXPECT_EQ(Find(block, 1316134911), "<none>") << "a long digit run does not wrap";
}

TEST(StatusText, CutToTheBufferAndToTheLineLimit) {
  int result = 0;
  // Length 4 keeps three characters plus the terminator and returns the kept count, 3; length 1
  // leaves room only for the terminator and returns 0.
  EXPECT_EQ(Find("3=abcdef\r\n", 3, 4, &result), "abc");
  EXPECT_EQ(result, 3);
  EXPECT_EQ(Find("3=abcdef\r\n", 3, 1, &result), "");
  EXPECT_EQ(result, 0);
  const std::string longLine = "17=" + std::string(400, 'x') + "\r\n4=next\r\n";
  // Length 400 would fit more, so the 256 x's come from the line limit: 259 characters minus the
  // three of "17=".
  EXPECT_EQ(Find(longLine, 17, 400), std::string(256, 'x')) << "a line holds at most 259 characters";
  // The overlong line is consumed whole, so the line after it still parses.
  EXPECT_EQ(Find(longLine, 4), "next");
}

TEST(StatusText, NextLineNeedsCrLf) {
  // Only CR LF ends a line: a lone LF or CR stays inside the text, and the unterminated "last" is
  // never returned.
  const std::string block = "one\r\ntwo\nthree\rfour\r\nlast";
  char line[kTNStatusLineSize];
  // Each call advances pos in place, so this one variable carries the scan from line to line.
  std::size_t pos = 0;
  ASSERT_TRUE(TNNextLine(block.data(), pos, line, block.size()));
  EXPECT_STREQ(line, "one");
  ASSERT_TRUE(TNNextLine(block.data(), pos, line, block.size()));
  EXPECT_STREQ(line, "two\nthree\rfour");
  EXPECT_FALSE(TNNextLine(block.data(), pos, line, block.size()));
}

// The file must define 0..18, 200..211, 300..368, 456 and 608.
TEST(StatusText, InstalledFileHasEveryClassAndDetail) {
  const std::string block = InstalledStatusFile();
  ASSERT_FALSE(block.empty());
  auto has = [&](int n) { return Find(block, n) != "<none>"; };
  for (int n = 0; n <= 18; ++n) EXPECT_TRUE(has(n)) << n;
  for (int n = 200; n <= 211; ++n) EXPECT_TRUE(has(n)) << n;
  for (int n = 300; n <= 368; ++n) EXPECT_TRUE(has(n)) << n;
  EXPECT_TRUE(has(456));
  EXPECT_TRUE(has(608));
  // The last line is checked for CR LF because a last line without one is never read.
  EXPECT_EQ(block.substr(block.size() - 2), "\r\n");
  EXPECT_EQ(Find(block, 2), "There is not enough memory.");
}

class Describe : public DataRootTest {
 protected:
  // Each test gets a fresh data root with the installed file written under the Common folder, so
  // TNDescribeStatus has a status file to read.
  void SetUp() override {
    DataRootTest::SetUp();
    WriteFile(std::string(kCommon) + "TNV_STAT.TXT", InstalledStatusFile());
    // The lambda captures nothing, so it converts to the plain function pointer; it rereads the
    // installed file on every call.
    classText_ = [](int n) { return Find(InstalledStatusFile(), n); };
  }
  std::string Run(std::uint32_t code, int length = 512, int* result = nullptr) {
    char buffer[512];
    std::memset(buffer, '#', sizeof buffer);
    const int r = TNDescribeStatus(TNStatus(code), buffer, length);
    if (result) *result = r;
    // Negative returns become "<fails>"; otherwise the result is the text up to the first NUL, or
    // empty if no NUL lies in the 512 bytes.
    return r < 0 ? "<fails>" : std::string(buffer, std::strlen(buffer) < 512 ? std::strlen(buffer) : 0);
  }
  std::string (*classText_)(int) = nullptr;
};

TEST_F(Describe, ClassTextAndCode) {
  int result = 0;
  // Code 14 is in class 2, so the class 2 line comes first and " - 14" follows; the return is the
  // length written.
  const std::string d = Run(14, 512, &result);
  EXPECT_EQ(d, "There is not enough memory. - 14");
  EXPECT_EQ(result, static_cast<int>(d.size()));
  EXPECT_EQ(Run(233), classText_(17) + " - 233") << "codes past the table are class 17";
  EXPECT_EQ(Run(0), classText_(0) + " - 0");
}

TEST_F(Describe, DetailsOfTheSameCodeAreAppended) {
  // A detail of -1 adds no detail line, only the record's text after the code.
  TNLastError::Set(79, -1, "Software\\Kestrin Imaging\\TNV\\1.0\\Common_Files_Location");
  EXPECT_EQ(Run(79), classText_(8) + " - 79 Software\\Kestrin Imaging\\TNV\\1.0\\Common_Files_Location");
  TNLastError::Set(66, 204, "");
  // A real detail adds "; " and its own line after the code; an empty record text adds nothing
  // more.
  EXPECT_EQ(Run(66), classText_(3) + " - 66; " + classText_(204));
  TNLastError::Set(65, 200, "photo.bmp");
  EXPECT_EQ(Run(65), classText_(5) + " - 65; " + classText_(200) + " photo.bmp");
  EXPECT_EQ(Run(21), classText_(5) + " - 21") << "another code's record adds nothing";
  TNLastError::Set(64, 999, "");
  EXPECT_EQ(Run(64), classText_(18) + " - 64") << "a detail without a line adds nothing";
}

// With n the class text's length, " - 14" plus its NUL needs n + 6 bytes, so n + 5 gives the class
// text alone. A buffer of 10 cuts even the class text, to 9 characters plus NUL.
TEST_F(Describe, PartsAreAddedOnlyWhenTheyFitWhole) {
  const std::string text = classText_(2);  // "There is not enough memory."
  const int n = static_cast<int>(text.size());
  int result = 0;
  EXPECT_EQ(Run(14, n + 5, &result), text) << "no room for \" - 14\" and the NUL";
  EXPECT_EQ(result, n);
  EXPECT_EQ(Run(14, n + 6), text + " - 14");
  EXPECT_EQ(Run(14, 10, &result), text.substr(0, 9));
  EXPECT_EQ(result, 9);
  TNLastError::Set(14, 204, "x");
  EXPECT_EQ(Run(14, n + 5, &result), text) << "no code, so no detail either";
  EXPECT_EQ(result, n);
  const std::string full = text + " - 14; " + classText_(204) + " x";
  // A buffer of exactly full.size() has no room for the NUL, so the trailing " x" is dropped whole
  // while the detail line stays.
  EXPECT_EQ(Run(14, static_cast<int>(full.size())), text + " - 14; " + classText_(204));
  EXPECT_EQ(Run(14, static_cast<int>(full.size()) + 1), full);
}

TEST_F(Describe, OneCharacterBufferGetsAnEmptyText) {
  char one[1] = {'#'};
  // A one-byte buffer receives only the terminator and the call returns 0.
  EXPECT_EQ(TNDescribeStatus(TNStatus(14), one, 1), 0);
  EXPECT_EQ(one[0], '\0');
  // A zero length or a null buffer also returns 0.
  EXPECT_EQ(TNDescribeStatus(TNStatus(14), one, 0), 0);
  EXPECT_EQ(TNDescribeStatus(TNStatus(14), nullptr, 10), 0);
}

// Each case takes away one thing the description needs: a usable file, the class line, the file
// itself, and then a readable Common folder.
TEST_F(Describe, MissingOrUselessFileFails) {
  const std::string path = std::string(kCommon) + "tnv_stat.txt";
  int result = 0;
  // Four bytes with no CR LF define no line at all.
  WriteFile(path, "0=ok");  // four bytes
  EXPECT_EQ(Run(0, 512, &result), "<fails>");
  // Code 14 needs the class 2 line, which this file lacks, so the call fails with -1.
  WriteFile(path, "1=general\r\n");  // no line for class 2
  EXPECT_EQ(Run(14, 512, &result), "<fails>");
  EXPECT_EQ(result, -1);
  platform::removeFile(path);
  EXPECT_EQ(Run(14, 512, &result), "<fails>");
  EXPECT_EQ(result, -1);
  WriteFile(path, InstalledStatusFile());
  // The full file is back in place, so this failure comes from the cleared registry alone.
  platform::clearRegistry();  // the Common folder cannot be read
  EXPECT_EQ(Run(14, 512, &result), "<fails>");
}

}  // namespace
