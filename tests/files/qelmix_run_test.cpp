// qelmix-run from the command line: a BMP file through FlashPix and back
// keeps every pixel, and a file that is no FlashPix is refused plainly;
// files whose headers declare 30000 x 30000 pixels and hold none fail at
// once with the file's status, and a failed conversion leaves no output
// file behind, while an output it could not open keeps its bytes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bitmap/bmp_writer.h"
#include "files/raster.h"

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
  std::string as;
  if (::geteuid() == 0) {
    if (Shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "running as root without setpriv";
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  }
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

}  // namespace
