// qelmix-run from the command line: a BMP file through FlashPix and back
// keeps every pixel, and a file that is no FlashPix is refused plainly;
// files whose headers declare 30000 x 30000 pixels and hold none fail at
// once with the file's status, and a failed conversion leaves no output
// file behind, while an output it could not open keeps its bytes. OUTPUT is
// replaced only when whole, through a link too; messages say what a status
// means and which file it concerns; numbers and options are read strictly.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bitmap/bmp_writer.h"
#include "files/raster.h"
#include "platform/platform.h"
#include "unprivileged.h"

using namespace filestest;

namespace {

// The pixels of a 24-bit BMP file of width x height; empty when the file is
// not one.
std::vector<std::uint8_t> Pixels(const std::vector<std::uint8_t>& file, int width, int height) {
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || file[28] != 24) return {};
  const Picture p = DecodeBmp(file);
  if (static_cast<int>(p.width) != width || static_cast<int>(p.height) != height) return {};
  return p.rgb;
}

// A little-endian TIFF header of side x side RGB pixels in one strip that
// lies past the end of the file.
std::vector<std::uint8_t> TallTiffHeader(std::uint16_t side) {
  std::vector<std::uint8_t> b{'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto put = [&b](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const std::uint32_t entries[][4] = {
      {256, 3, 1, side}, {257, 3, 1, side}, {258, 3, 3, 0}, {259, 3, 1, 1},       {262, 3, 1, 2},
      {273, 4, 1, 8},    {277, 3, 1, 3},    {278, 3, 1, side}, {279, 4, 1, 3u * side * side},
  };
  const std::uint32_t count = sizeof entries / sizeof entries[0];
  const std::uint32_t bitsAt = 8 + 2 + count * 12 + 4;
  put(count, 2);
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
    put(e[0] == 258 ? bitsAt : e[3], 4);  // a short fills the low half
  }
  put(0, 4);
  for (int c = 0; c < 3; ++c) put(8, 2);
  return b;
}

class QelmixRun : public FilesTest {
 protected:
  // Exit code of qelmix-run with these arguments; its messages in `text`.
  int Run(const std::string& arguments, std::string* text = nullptr) {
    const int status = Shell(Quote(QELMIX_RUN) + " " + arguments, text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The names in the test's folder, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(QelmixRun, BmpThroughFlashPixAndBackKeepsEveryPixel) {
  bmp::Spec spec;
  spec.width = 101;  // tiles of 64 pixels, the last ones partly filled
  spec.height = 67;
  const std::vector<std::uint8_t> source = bmp::make(spec);
  WriteBytes(Path("in.bmp"), source);

  EXPECT_EQ(Run("--out-format FPX " + Quote(Path("in.bmp")) + " " + Quote(Path("photo.fpx"))), 0);
  EXPECT_EQ(Run("--in-format fpx " + Quote(Path("photo.fpx")) + " " + Quote(Path("back.bmp"))), 0);
  const std::vector<std::uint8_t> back = Pixels(ReadBytes(Path("back.bmp")), spec.width, spec.height);
  ASSERT_FALSE(back.empty()) << "no 101 x 67 BMP file came back";
  EXPECT_EQ(back, Pixels(source, spec.width, spec.height));

  EXPECT_EQ(Run("--in-format FPX " + Quote(Path("in.bmp")) + " " + Quote(Path("not.bmp"))), 1)
      << "a BMP file read as FlashPix";
}

TEST_F(QelmixRun, FailedConversionsAnswerTheFilesStatusAndLeaveNoOutput) {
  const std::string small = Path("small.jpg");
  ASSERT_EQ(WriteImageFile(small, TN_FORMAT_JPEG, MakeRaster(16, 16, 3)), 0);
  WriteBytes(Path("tall.jpg"), JpegWithEmptyScan(ReadBytes(small), 30000, true));
  WriteBytes(Path("tall.tif"), TallTiffHeader(30000));
  struct Case {
    const char* input;
    const char* format;
    const char* status;
  } cases[] = {
      {"tall.jpg", "JFIF", "status 169"},
      {"tall.tif", "TIFF", "status 66"},
  };
  const std::string out = Path("out.bmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string text;
    EXPECT_EQ(Run(std::string("--in-format ") + c.format + " " + Quote(Path(c.input)) + " " + Quote(out), &text), 1);
    EXPECT_NE(text.find(c.status), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // An input that cannot be read leaves a file already there alone; one
  // that converts is written.
  WriteBytes(out, {1, 2, 3});
  std::string text;
  EXPECT_EQ(Run("--in-format JFIF " + Quote(Path("absent.jpg")) + " " + Quote(out), &text), 1);
  EXPECT_EQ(ReadBytes(out), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(Run("--in-format JFIF " + Quote(small) + " " + Quote(out), &text), 0) << text;
  EXPECT_EQ(std::filesystem::file_size(out), 54u + 16 * 16 * 3);
}

TEST_F(QelmixRun, AnOutputItCannotOpenForWritingKeepsItsBytes) {
  // Root opens anything: the run drops to an unprivileged user, in a folder
  // that user may write, so only the file's own mode refuses it.
  const auto unprivileged = vivora_test::UnprivilegedPrefix(dir_, 0777);
  if (!unprivileged) GTEST_SKIP() << "running as root without setpriv";
  const std::string& as = *unprivileged;
  bmp::Spec spec;
  spec.width = 8;
  spec.height = 4;
  WriteBytes(Path("in.bmp"), bmp::make(spec));
  ASSERT_EQ(::chmod(Path("in.bmp").c_str(), 0644), 0);
  const std::string keep = Path("keep.bmp");
  WriteBytes(keep, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(::chmod(keep.c_str(), 0444), 0);

  std::string text;
  const int status = Shell(as + Quote(QELMIX_RUN) + " " + Quote(Path("in.bmp")) + " " + Quote(keep), &text);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 1) << text;
  EXPECT_NE(text.find("creating the output"), std::string::npos) << text;
  EXPECT_EQ(ReadBytes(keep), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

// A run that fails leaves OUTPUT, a link and its target as they were and
// nothing else behind; one that succeeds replaces the file a link names,
// keeps the link and the file's permission bits, and may read and write
// the same file.
TEST_F(QelmixRun, OutputIsReplacedOnlyWhenWhole) {
  bmp::Spec spec;
  spec.width = 200;  // 60 kB: over a file-size limit of 100 blocks of 512 bytes
  spec.height = 100;
  const std::vector<std::uint8_t> picture = bmp::make(spec);
  const std::vector<std::uint8_t> old{'o', 'l', 'd'};
  struct Case {
    const char* name;
    const char* output;     // the name given to qelmix-run
    bool link;              // output is a link to target.bmp
    bool sameAsInput;       // output is the input itself
    bool limited;           // under a file-size limit the picture exceeds
  } cases[] = {
      {"a failure over a file", "out.bmp", false, false, true},
      {"a failure through a link", "link.bmp", true, false, true},
      {"the same file as input and output", "in.bmp", false, true, false},
      {"a good run through a link", "link.bmp", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    WriteBytes(Path("in.bmp"), picture);
    const std::string file = Path(c.link ? "target.bmp" : c.output);
    if (!c.sameAsInput) WriteBytes(file, old);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (c.link) std::filesystem::create_symlink("target.bmp", Path(c.output));
    const std::vector<std::string> before = Listing();

    std::string text;
    const std::string run = Quote(QELMIX_RUN) + " " + Quote(Path("in.bmp")) + " " + Quote(Path(c.output));
    const int status = Shell(c.limited ? "(ulimit -f 100; exec " + run + ")" : run, &text);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << ": " << text;
    EXPECT_EQ(WEXITSTATUS(status), c.limited ? 1 : 0) << text;
    EXPECT_EQ(Listing(), before) << "a file left behind or taken away";
    if (c.link) {
      EXPECT_TRUE(std::filesystem::is_symlink(Path(c.output))) << "the link was replaced";
    }
    if (c.limited) {
      EXPECT_NE(text.find(c.output), std::string::npos) << text;
      EXPECT_EQ(ReadBytes(file), old) << "the old file was touched";
      continue;
    }
    EXPECT_EQ(Pixels(ReadBytes(file), spec.width, spec.height), Pixels(picture, spec.width, spec.height));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "permission bits lost";
  }
}

// An output that is an open descriptor or no regular file is written
// straight, whatever the format (TIFF seeks as it writes): into a pipe,
// after what a file opened for appending holds, into a device or a FIFO;
// nothing is made beside it, and a failed run sends nothing.
TEST_F(QelmixRun, AnOutputThatIsADescriptorOrADeviceIsWrittenStraight) {
  bmp::Spec spec;
  spec.width = 40;
  spec.height = 30;
  WriteBytes(Path("in.bmp"), bmp::make(spec));
  const std::string cd = "cd " + Quote(dir_) + " && ";
  const std::string run = Quote(QELMIX_RUN) + " ";
  struct Case {
    const char* name;
    std::string command;
    const char* result;  // the file that should hold the picture
    std::string before;  // what it held first and keeps
  } cases[] = {
      {"/dev/stdout into a pipe", run + "in.bmp /dev/stdout | cat >out", "out", ""},
      {"TIFF to /dev/stdout into a pipe", run + "--out-format TIFF in.bmp /dev/stdout | cat >out", "out", ""},
      {"/dev/stdout appended to a file", "printf HEAD >out; " + run + "in.bmp /dev/stdout >>out", "out", "HEAD"},
      {"/proc/self/fd/3 appended to a file", "printf HEAD >out; " + run + "in.bmp /proc/self/fd/3 3>>out", "out",
       "HEAD"},
      {"a FIFO with a reader", "mkfifo fifo; timeout 60 cat fifo >out & " + run + "in.bmp fifo; wait", "out", ""},
      {"/dev/null", run + "in.bmp /dev/null", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"out", "fifo", "file"}) std::filesystem::remove(Path(name));
    const bool tiff = c.command.find("TIFF") != std::string::npos;
    std::string text;
    ASSERT_EQ(Run(std::string(tiff ? "--out-format TIFF " : "") + Quote(Path("in.bmp")) + " " + Quote(Path("file")),
                  &text), 0) << text;
    ASSERT_EQ(Shell(cd + "{ " + c.command + "; }", &text), 0) << text;
    if (c.result) {
      std::vector<std::uint8_t> expected(c.before.begin(), c.before.end());
      const std::vector<std::uint8_t> file = ReadBytes(Path("file"));
      expected.insert(expected.end(), file.begin(), file.end());
      const std::vector<std::uint8_t> got = ReadBytes(Path(c.result));
      EXPECT_TRUE(got == expected) << got.size() << " bytes, not " << expected.size();
    }
    for (const auto& name : Listing())
      EXPECT_TRUE(name == "in.bmp" || name == "out" || name == "fifo" || name == "file") << name << " left behind";
  }
  // A run that fails sends nothing; standard input is no output.
  std::string text;
  EXPECT_EQ(Shell(cd + "{ " + run + "absent.bmp /dev/stdout | cat >out; }", &text), 0) << text;
  EXPECT_EQ(std::filesystem::file_size(Path("out")), 0u);
  EXPECT_EQ(Run(Quote(Path("in.bmp")) + " /dev/stdin </dev/null", &text), 1) << text;
}

// An output that cannot be written in full (a full disk, a file-size
// limit) is blamed on the output in every format, never on the input that
// was read whole, and the old OUTPUT stays. The limit is 100 blocks of 512
// bytes: the small picture's JPEG file (63 kB) still fits the stream's
// buffer, so it fails only when finished, the large one's while rows go out.
TEST_F(QelmixRun, AWriteFailureNamesTheOutputInEveryFormat) {
  struct Case {
    const char* format;
    int width;
    int height;
  } cases[] = {
      {"BMP", 400, 300}, {"TIFF", 400, 300}, {"JFIF", 400, 300}, {"JFIF", 800, 600}, {"FPX", 400, 300},
  };
  const std::vector<std::uint8_t> old{'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width));
    bmp::Spec spec;
    spec.width = c.width;
    spec.height = c.height;
    WriteBytes(Path("in.bmp"), bmp::make(spec));
    const std::string out = Path(std::string("out.") + c.format);
    WriteBytes(out, old);
    const std::vector<std::string> before = Listing();
    std::string text;
    const int status = Shell("(ulimit -f 100; exec " + Quote(QELMIX_RUN) + " --out-format " + c.format + " " +
                                 Quote(Path("in.bmp")) + " " + Quote(out) + ")",
                             &text);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << ": " << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("writing " + out + " failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("reading"), std::string::npos) << "blamed on the input: " << text;
    EXPECT_EQ(ReadBytes(out), old) << "the old file was touched";
    EXPECT_EQ(Listing(), before) << "a file left behind";
  }
}

// Failures say what the status means and which file it concerns; the
// status texts come from the installed status text file.
TEST_F(QelmixRun, FailuresNameTheFileAndSayWhy) {
  const std::string root = Path("root");
  platform::setRootFolder(root);
  ASSERT_TRUE(platform::setRegistryString(
      "HKEY_LOCAL_MACHINE\\Software\\Kestrin Imaging\\TNV\\1.0\\Common_Files_Location", "", "C:\\Common\\"));
  ASSERT_TRUE(platform::makeFolders("C:\\Common\\"));
  std::filesystem::copy_file(std::string(TNV_DATA_DIR) + "/tnv_stat.txt",
                             platform::translatePath("C:\\Common\\tnv_stat.txt"));
  platform::setRootFolder("");

  bmp::Spec spec;
  spec.width = 4;
  spec.height = 2;
  spec.topDown = true;
  WriteBytes(Path("topdown.bmp"), bmp::make(spec));
  WriteBytes(Path("huge.tif"), TallTiffHeader(65535));
  struct Case {
    const char* arguments;
    std::vector<const char*> said;
  } cases[] = {
      {"topdown.bmp out.bmp", {"reading ", "topdown.bmp", "status 176", "top-down", "bottom-up"}},
      {"--in-format TIFF huge.tif out.bmp", {"picture of huge.tif", "status 151", "too large"}},
      {"absent.bmp out.bmp", {"reading ", "absent.bmp", "status 65", "cannot be opened"}},
      {"--in-format JFIF topdown.bmp out.bmp", {"reading ", "topdown.bmp", "status 169", "JPEG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string text;
    const int status =
        Shell("cd " + Quote(dir_) + " && VIVORA_ROOT=" + Quote(root) + " " + Quote(QELMIX_RUN) + " " + c.arguments, &text);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    for (const char* words : c.said) EXPECT_NE(text.find(words), std::string::npos) << words << " missing: " << text;
    EXPECT_EQ(text.find("writing out.bmp"), std::string::npos) << "blamed on the output: " << text;
  }
}

// Numbers are read whole or refused, and options may follow the file names.
TEST_F(QelmixRun, OptionsAreReadStrictlyAndAnywhere) {
  bmp::Spec spec;
  spec.width = 8;
  spec.height = 4;
  WriteBytes(Path("in.bmp"), bmp::make(spec));
  const std::string files = Quote(Path("in.bmp")) + " " + Quote(Path("out.tif"));
  for (const char* bad : {"--quality 2x", "--quality ''", "--quality ' 5'", "--quality +5", "--quality 1e1",
                          "--compression 4.0", "--out-format 4294967296", "--resolution 0x12C",
                          "--resolution inf", "--resolution ' 300'", "--resolution 300x"}) {
    std::string text;
    EXPECT_EQ(Run(std::string(bad) + " --out-format TIFF " + files, &text), 2) << bad << ": " << text;
  }
  std::string text;
  ASSERT_EQ(Run(files + " --out-format TIFF --compression packbits", &text), 0) << text;
  const std::vector<std::uint8_t> out = ReadBytes(Path("out.tif"));
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 2), "II") << "options after the names were not taken";
}

}  // namespace
