// qelfpx-fixture: writes a FlashPix file of ours with the library's own
// writer, for tests, fuzz seeds and timing. The tile size sets how many
// levels the file gets (halving until one tile holds the image).
//   qelfpx-fixture [--tile N] [--jpeg Q] [--alpha] [--viewing I] [--flat] OUT WIDTH HEIGHT
// Exit codes: 0 written, 1 the library failed, 2 usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "numbers.h"
#include "qelfpx.h"

namespace {

// Printed to stderr for any bad option, bad number or wrong argument count, always with exit 2.
const char kUsage[] =
    "usage: qelfpx-fixture [--tile N] [--jpeg Q] [--alpha] [--viewing I] [--flat] OUT WIDTH HEIGHT\n"
    "Writes a smooth test picture as a FlashPix file: tiles of N pixels (64), JPEG strips of\n"
    "quality Q (raw without), an alpha component, viewing parameter I (0..5) set, only the\n"
    "full resolution (--flat).\n";

// Succeeds only for an integer within low..high, stored through out; the bounds are widened to
// long long for parseInteger.
bool Number(const char* text, unsigned long low, unsigned long high, std::uint32_t* out) {
  return vivora_tools::parseInteger(text, static_cast<long long>(low), static_cast<long long>(high), out);
}

}  // namespace

int main(int argc, char** argv) {
  // The viewing value 99 means the option was not given, since only 0..5 reach FPX_SetViewing.
  std::uint32_t tile = 64, quality = 0, viewing = 99, width = 0, height = 0;
  bool jpeg = false, alpha = false, flat = false;
  int i = 1;
  // Options are read only while words start with "--"; the first other word is OUT, and exactly
  // WIDTH and HEIGHT must follow it.
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string option = argv[i];
    bool ok = true;
    if (option == "--alpha") alpha = true;
    else if (option == "--flat") flat = true;
    else if (i + 1 >= argc) ok = false;
    else if (option == "--tile") ok = Number(argv[++i], 1, 4096, &tile);
    else if (option == "--jpeg") ok = (jpeg = Number(argv[++i], 0, 100, &quality));
    else if (option == "--viewing") ok = Number(argv[++i], 0, 5, &viewing);
    else ok = false;
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // argv[i] is OUT, argv[i + 1] WIDTH and argv[i + 2] HEIGHT, each 1..65535.
  if (argc - i != 3 || !Number(argv[i + 1], 1, 65535, &width) || !Number(argv[i + 2], 1, 65535, &height)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  QelfpxColorSpace cs;
  FPX_CreateFPXColorSpace(alpha ? QELFPX_BASELINE_RGBA : QELFPX_BASELINE_RGB, &cs);
  QelfpxImage* image = nullptr;
  // The tile size is used for both tile width and tile height; the compression argument is 2 only
  // with --jpeg.
  std::uint32_t error = FPX_CreateImageByFilename(argv[i], width, height, tile, tile, cs, 0, 0, 0, 0, jpeg ? 2 : 0,
                                                  &image);
  // Each setting runs only while error is still 0, so the first failure skips the rest, but the
  // image is still closed below.
  if (error == 0 && jpeg) error = FPX_SetJPEGCompression(image, quality);
  if (error == 0 && flat) error = FPX_DoNotComputeHierarchy(image);
  if (error == 0 && viewing <= 5) error = FPX_SetViewing(image, viewing);
  if (error == 0 && alpha) error = FPX_SetAlphaType(image, 1);
  if (error == 0) {
    // A smooth picture, row by row.
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    QelfpxImageDesc desc{};
    desc.componentCount = cs.componentCount;
    for (std::uint32_t c = 0; c < cs.componentCount; ++c)
      desc.components[c] = {cs.components[c].color, 0, 1, 1, 4, static_cast<std::int32_t>(4 * width), row.data() + c};
    for (std::uint32_t y = 0; y < height && error == 0; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // Red rises with x and green with y, reaching 255 at the last column or row; a width or
        // height of 1 divides by 1 instead of 0. Blue uses (x + y) / (width + height), so it stays
        // below 255.
        row[4 * x] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
        row[4 * x + 1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
        row[4 * x + 2] = static_cast<std::uint8_t>((x + y) * 255 / (width + height));
        row[4 * x + 3] = 255;
      }
      // Writes the single row y from column 0 to width - 1; the loop stops at the first error.
      error = FPX_WriteImageRectangle(image, 0, y, width - 1, y, &desc);
    }
  }
  if (image != nullptr) {
    // The close status counts only when nothing failed earlier, so the first error is the one
    // reported.
    const std::uint32_t closed = FPX_CloseImage(image);
    if (error == 0) error = closed;
  }
  if (error != 0) {
    std::fprintf(stderr, "qelfpx-fixture: FlashPix error %u\n", error);
    return 1;
  }
  return 0;
}
