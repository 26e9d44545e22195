// qelmix-run from the command line: a BMP file through FlashPix and back
// keeps every pixel, and a file that is no FlashPix is refused plainly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap/bmp_writer.h"

namespace {

namespace fs = std::filesystem;

int QelmixRun(const std::string& arguments) {
  const int status = std::system((std::string("'" QELMIX_RUN "' ") + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// The pixel rows of a bottom-up 24-bit BMP file, padding dropped, bottom row
// first; empty when the file is not one.
std::vector<std::uint8_t> Pixels(const std::vector<std::uint8_t>& file, int width, int height) {
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || static_cast<int>(U32(file, 18)) != width ||
      static_cast<int>(U32(file, 22)) != height || file[28] != 24)
    return {};
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
  const std::size_t offset = U32(file, 10);
  if (file.size() < offset + stride * height) return {};
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < height; ++y)
    rows.insert(rows.end(), file.begin() + offset + y * stride, file.begin() + offset + y * stride + 3 * width);
  return rows;
}

TEST(QelmixRun, BmpThroughFlashPixAndBackKeepsEveryPixel) {
  char pattern[] = "/tmp/qelmix-run-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  bmp::Spec spec;
  spec.width = 101;  // tiles of 64 pixels, the last ones partly filled
  spec.height = 67;
  const std::vector<std::uint8_t> source = bmp::make(spec);
  std::ofstream(dir + "/in.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size()));

  EXPECT_EQ(QelmixRun("--out-format FPX '" + dir + "/in.bmp' '" + dir + "/photo.fpx'"), 0);
  EXPECT_EQ(QelmixRun("--in-format fpx '" + dir + "/photo.fpx' '" + dir + "/back.bmp'"), 0);
  const std::vector<std::uint8_t> back = Pixels(ReadFile(dir + "/back.bmp"), spec.width, spec.height);
  ASSERT_FALSE(back.empty()) << "no 101 x 67 BMP file came back";
  EXPECT_EQ(back, Pixels(source, spec.width, spec.height));

  EXPECT_EQ(QelmixRun("--in-format FPX '" + dir + "/in.bmp' '" + dir + "/not.bmp'"), 1) << "a BMP file read as FlashPix";
  fs::remove_all(dir);
}

}  // namespace
