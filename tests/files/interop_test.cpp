// BMP files of other programs read pixel-exact, and ours read by them: the
// reference tools (ImageMagick, Pillow) convert to and from PPM, a format
// this test writes itself.
#include <cstdio>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/tn_reader.h"
#include "files/tn_writer.h"

using namespace filestest;

namespace {

bool Usable(const char* tool) {
  const std::string t = tool;
  // A tool counts as usable when its path is non-empty and contains no NOTFOUND.
  return !t.empty() && t.find("NOTFOUND") == std::string::npos;
}

// Runs a command; its exit status and what it printed (both streams).
int Shell(const std::string& command, std::string* output = nullptr) {
  // Appending 2>&1 merges stderr into the pipe, so the output holds both streams; -1 means the
  // pipe could not be opened.
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  // pclose gives the command's termination status, so 0 means a normal exit with code 0.
  const int status = pclose(pipe);
  if (output) *output = text;
  return status;
}

// Single quotes make the shell take a path with spaces as one word.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The widths 1, 3, 37 and 101 give BMP rows that need padding to four bytes (3 pixels are 9 bytes,
// padded to 12), and 64 gives rows that need none.
const std::pair<std::uint32_t, std::uint32_t> kSizes[] = {{1, 1}, {3, 2}, {37, 23}, {64, 5}, {101, 67}};

class InteropTest : public FilesTest {
 protected:
  // The file's pixels through the reader operator.
  Picture ReadThroughReader(const std::string& path) {
    TNReader reader(0, nullptr);
    auto* inputs = new TNObjectArray;
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(path, TN_FORMAT_BMP));
    inputs->SetAt(link.Get(), 0);
    TNObjectArray* outputs = nullptr;
    // The reader produces its output image from the link in input slot 0, using the fixture's
    // cache_.
    const std::int32_t status = reader.Connect(&outputs, nullptr, inputs, cache_);
    EXPECT_EQ(status, 0) << path;
    if (status != 0) return Picture{};
    TNImage* image = outputs->GetAtAs<TNImage>(0);
    Picture p;
    p.width = image->GetChannel(0)->Width();
    p.height = image->GetChannel(0)->Height();
    p.rgb.resize(std::size_t{p.width} * p.height * 3);
    for (std::uint32_t c = 0; c < 3; ++c) {
      const std::vector<std::int64_t> samples = tnkit::ReadChannel(image, c);
      // The channel samples come in row order, and each is placed at i * 3 + c to interleave RGB
      // like MakePicture.
      for (std::size_t i = 0; i < samples.size(); ++i) p.rgb[i * 3 + c] = static_cast<std::uint8_t>(samples[i]);
    }
    return p;
  }

  // Writes the picture through the writer operator, bands of 8 rows.
  void WriteThroughWriter(const Picture& p, const std::string& path) {
    // Three 8-bit channels, with each sample taken from the picture through the lambda.
    TNImage* image = tnkit::ImageFromFunction(
        tnkit::Desc(3, p.width, p.height, TN_SAMPLE_UINT8, 8), cache_,
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) -> std::int64_t { return p.At(x, y, c); });
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(path, TN_FORMAT_BMP));
    SetResolution(link.Get(), 1, 300, 300);
    auto* inputs = new TNObjectArray;
    inputs->SetAt(image, 0);
    inputs->SetAt(link.Get(), 1);
    // After the image is placed in input slot 0, the test's own reference is dropped.
    TNRefObject::Release(image);
    TNWriter writer(0, nullptr);
    ASSERT_EQ(writer.Connect(nullptr, nullptr, inputs, nullptr), 0);
    // Evaluate writes the file, and Reset disconnects the writer before the object goes out of
    // scope.
    writer.Evaluate();
    writer.Reset();
  }
};

TEST_F(InteropTest, ImageMagickFilesReadPixelExact) {
  if (!Usable(FILES_IM_CONVERT)) GTEST_SKIP() << "ImageMagick convert not installed";
  for (const auto& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
    const Picture p = MakePicture(size.first, size.second);
    WritePpm(Path("ref.ppm"), p);
    std::string out;
    // BMP3: with -type TrueColor asks ImageMagick for a 24-bit file with the 40-byte header, which
    // byte 14 then confirms.
    ASSERT_EQ(Shell(std::string(FILES_IM_CONVERT) + " " + Quote(Path("ref.ppm")) + " -type TrueColor BMP3:" +
                      Quote(Path("im.bmp")),
                  &out),
              0)
        << out;
    const std::vector<std::uint8_t> bytes = ReadBytes(Path("im.bmp"));
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes[14], 40) << "a 40-byte information header";
    const Picture back = ReadThroughReader(Path("im.bmp"));
    EXPECT_EQ(back.width, p.width);
    EXPECT_EQ(back.height, p.height);
    EXPECT_TRUE(back.rgb == p.rgb) << "pixels differ";
  }
}

TEST_F(InteropTest, OurFilesMatchForImageMagick) {
  if (!Usable(FILES_IM_COMPARE)) GTEST_SKIP() << "ImageMagick compare not installed";
  for (const auto& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
    const Picture p = MakePicture(size.first, size.second);
    WritePpm(Path("ref.ppm"), p);
    WriteThroughWriter(p, Path("ours.bmp"));
    std::string out;
    // compare -metric AE prints the count of differing pixels, and null: throws away the
    // difference image; the output must be exactly 0.
    const int status = Shell(std::string(FILES_IM_COMPARE) + " -metric AE " + Quote(Path("ref.ppm")) + " " +
                               Quote(Path("ours.bmp")) + " null:",
                           &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "0") << "differing pixels";
  }
}

TEST_F(InteropTest, PillowFilesReadAndOursReadByPillow) {
  // The test is skipped when there is no python3 or when importing PIL fails.
  if (!Usable(FILES_PYTHON3) || Shell(std::string(FILES_PYTHON3) + " -c 'import PIL'") != 0)
    GTEST_SKIP() << "Pillow not installed";
  const std::string python = FILES_PYTHON3;
  for (const auto& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
    const Picture p = MakePicture(size.first, size.second);
    WritePpm(Path("ref.ppm"), p);
    std::string out;
    // Pillow picks BMP from the output name's extension.
    ASSERT_EQ(Shell(python + " -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' " +
                      Quote(Path("ref.ppm")) + " " + Quote(Path("pil.bmp")),
                  &out),
              0)
        << out;
    const Picture back = ReadThroughReader(Path("pil.bmp"));
    EXPECT_EQ(back.width, p.width);
    EXPECT_TRUE(back.rgb == p.rgb) << "pixels of Pillow's file differ";

    WriteThroughWriter(p, Path("ours.bmp"));
    // The script exits 0 only if our file reads as RGB, has the same size as the PPM, and has the
    // same bytes.
    const int status =
        Shell(python +
                " -c 'import sys; from PIL import Image; a = Image.open(sys.argv[1]); b = Image.open(sys.argv[2]); "
                "sys.exit(0 if a.mode == \"RGB\" and a.size == b.size and a.tobytes() == b.tobytes() else 1)' " +
                Quote(Path("ours.bmp")) + " " + Quote(Path("ref.ppm")),
            &out);
    EXPECT_EQ(status, 0) << "Pillow reads other pixels from our file: " << out;
  }
}

}  // namespace
