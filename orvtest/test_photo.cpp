// The test photo generator.
#include "orvtest/test_photo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvtest {

namespace {

// Values are written least significant byte first, as BMP fields are; put16 keeps only the low 16
// bits.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Rgb {
  int r, g, b;
};

// Pixel (x, y), y from the top.
Rgb scene(int x, int y, int width, int height) {
  // u and v are the pixel centre as a fraction of the width and height, from 0 to 1; at width 580,
  // x 0 gives u of about 0.00086.
  const double u = (x + 0.5) / width;
  const double v = (y + 0.5) / height;
  // Colour patches along the bottom: red, green, blue, cyan, magenta, yellow,
  // then grey steps.
  if (v > 0.85) {
    static const Rgb patches[] = {{220, 30, 30},  {30, 200, 40},   {30, 50, 220},   {30, 200, 210},
                                  {210, 40, 200}, {230, 220, 30},  {0, 0, 0},       {64, 64, 64},
                                  {128, 128, 128}, {192, 192, 192}, {255, 255, 255}};
    const int n = sizeof patches / sizeof patches[0];
    // There are 11 patches, so u below 1/11 is red; min keeps u times 11 from indexing past the
    // last patch.
    return patches[std::min(n - 1, static_cast<int>(u * n))];
  }
  // The hill line stays between 0.50 and 0.74, always above the 0.85 patch band, so the divisor
  // below is positive.
  const double hill = 0.62 + 0.08 * std::sin(u * 6.0) + 0.04 * std::sin(u * 17.0 + 1.0);
  if (v > hill) {
    // The green darkens from full at the hill line to 0.6 at the patch band.
    const double shade = 0.6 + 0.4 * (1.0 - (v - hill) / (0.85 - hill + 1e-9));
    return {static_cast<int>(60 * shade), static_cast<int>(150 * shade), static_cast<int>(50 * shade)};
  }
  // dy is scaled by height over width so the sun is round in pixels, with a radius of about 0.077
  // of the width.
  const double dx = u - 0.72, dy = (v - 0.25) * height / width;
  if (dx * dx + dy * dy < 0.006) return {255, 230, 120};
  // The sky lightens in red and green towards the horizon; blue stays at 235.
  return {static_cast<int>(90 + 110 * v), static_cast<int>(140 + 80 * v), 235};
}

} // namespace

std::vector<std::uint8_t> makeTestPhoto(int width, int height) {
  if (width < 1 || height < 1 || width > 8192 || height > 8192) return {};
  // Rows are padded to a multiple of 4 bytes; width 5 needs 15 bytes, rounded to 16.
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
  const std::size_t pixels = stride * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> out;
  // 54 bytes are the 14-byte file header and the 40-byte info header, which is also the pixel data
  // offset written below.
  out.reserve(54 + pixels);
  out.push_back('B');
  out.push_back('M');
  put32(out, static_cast<std::uint32_t>(54 + pixels));
  put32(out, 0);
  put32(out, 54);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  put32(out, static_cast<std::uint32_t>(height));
  put16(out, 1);
  put16(out, 24);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(pixels));
  // The resolution fields in pixels per metre, the same for both axes.
  put32(out, 2835);
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  // The padding bytes at the end of each row stay zero.
  out.resize(54 + pixels, 0);
  for (int row = 0; row < height; ++row) {
    std::uint8_t* line = out.data() + 54 + stride * static_cast<std::size_t>(row);
    const int y = height - 1 - row; // bottom-up
    for (int x = 0; x < width; ++x) {
      const Rgb c = scene(x, y, width, height);
      // BMP stores each pixel as blue, green, red.
      line[3 * x] = static_cast<std::uint8_t>(c.b);
      line[3 * x + 1] = static_cast<std::uint8_t>(c.g);
      line[3 * x + 2] = static_cast<std::uint8_t>(c.r);
    }
  }
  return out;
}

bool writeTestPhoto(const std::string& path, int width, int height) {
  const std::vector<std::uint8_t> bytes = makeTestPhoto(width, height);
  if (bytes.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked as well, because buffered bytes can still fail to reach the file when it is
  // closed.
  return std::fclose(f) == 0 && written;
}

} // namespace orvtest
