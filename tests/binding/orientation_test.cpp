// Which way up a photo comes out: a bitmap file with a red top band, a blue
// bottom band and a green block at its left goes through the test program's
// image module, the stand-in library (pixels passed through) and the emulated
// printer, and the rendered print is compared pixel for pixel. A portrait page
// prints upright; a landscape page prints upside down, as its preview draws it.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "printer/image.h"
#include "printer/orvane.h"
#include "printer_fixture.h"

namespace {

constexpr int kW = 580;
constexpr int kH = 480;

struct Rgb {
  BYTE r, g, b;
};

// The photo as a person sees it, y counted from the top.
Rgb photo(int x, int y) {
  if (y < 40) return {220, 30, 30};
  if (y >= kH - 40) return {30, 30, 220};
  if (x < 60) return {30, 200, 30};
  return {static_cast<BYTE>(x / 3), static_cast<BYTE>(y / 2), 128};
}

// A 24-bit bottom-up bitmap file of the photo.
std::vector<std::uint8_t> photoFile() {
  bmp::Spec spec;
  spec.width = kW;
  spec.height = kH;
  std::vector<std::uint8_t> file = bmp::make(spec);
  const std::size_t stride = 3 * kW; // 1740: no padding
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Rgb p = photo(x, y);
      std::uint8_t* at = file.data() + 54 + (kH - 1 - y) * stride + 3 * x;
      at[0] = p.b;
      at[1] = p.g;
      at[2] = p.r;
    }
  return file;
}

// The pixels of a binary PPM of the page size, or nothing.
std::vector<std::uint8_t> printPixels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (magic != "P6" || w != kW || h != kH || max != 255) return {};
  std::vector<std::uint8_t> pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return pixels.size() == static_cast<std::size_t>(3 * kW * kH) ? pixels : std::vector<std::uint8_t>{};
}

class Orientation : public EmulatedStandIn {};

TEST_F(Orientation, PrintShowsThePhotoTheWayItsPreviewDoes) {
  const std::string path = root + "/testimag.bmp";
  const std::vector<std::uint8_t> file = photoFile();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  COrvane device(1);
  for (bool landscape : {false, true}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    CImage image(MODULE_IMAGE, "Image", &device);
    if (landscape) image.toggleOrientation();
    image.setFileName(path);
    ASSERT_TRUE(image.sendFile());
    ASSERT_TRUE(image.printImage());
    std::string printed;
    withImageModule([&](emu::ImageLutModule& m) { printed = m.printFiles().back(); });
    const std::vector<std::uint8_t> pixels = printPixels(printed);
    ASSERT_FALSE(pixels.empty()) << printed;
    // No table was sent: the print shows the levels as they came.
    for (int row = 0; row < kH; ++row)
      for (int x = 0; x < kW; ++x) {
        const Rgb want = photo(x, landscape ? kH - 1 - row : row);
        const std::uint8_t* got = pixels.data() + 3 * (static_cast<std::size_t>(row) * kW + x);
        ASSERT_TRUE(got[0] == want.r && got[1] == want.g && got[2] == want.b)
            << "print row " << row << " pixel " << x << ": " << int(got[0]) << "," << int(got[1]) << ","
            << int(got[2]) << " instead of " << int(want.r) << "," << int(want.g) << "," << int(want.b);
      }
  }
  EXPECT_EQ(theLog.getLastError(), 0);
}

} // namespace
