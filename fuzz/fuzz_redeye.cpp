// Fuzzes redeye.dat and the red-eye search: the first 16 bytes choose the
// depth, the search (whole image, rectangle, seeds) and its coordinates, the
// rest is written as redeye.dat into a temporary Imaging folder. A 48 x 40
// image with pupils of several sizes is searched and read back: Connect
// answers 0, nothing outside the rectangle changes, and corrected pixels
// are neutral (8-bit) or have no chroma left (density).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/tn_datafiles.h"
#include "fuzz_imaging_root.h"
#include "foundation/tn_link.h"
#include "foundation/tn_objectarray.h"
#include "foundation/tn_pool.h"
#include "kit/tn_testkit.h"
#include "operators/redeye_operator.h"
#include "platform/platform.h"

namespace {

// The image is 48 x 40, while each coordinate byte is read as signed (-128 to 127), so rectangles
// and seeds can fall off every edge.
constexpr std::uint32_t kW = 48, kH = 40;

// Pixel gives the source image, and the check below calls it again to tell whether each output
// pixel changed; pupils are three blocks plus scattered pixels where (7x + 3y) % 13 == 0, so (0,
// 0) is one.
std::int64_t Pixel(std::uint32_t x, std::uint32_t y, std::uint32_t c, bool density) {
  const bool pupil = (x >= 4 && x < 9 && y >= 4 && y < 9) || (x >= 20 && x < 40 && y >= 12 && y < 30) ||
                     (x >= 2 && x < 4 && y >= 30 && y < 32) || ((x * 7 + y * 3) % 13 == 0);
  const std::int64_t k = (x + y) % 4;
  // In density, pupil red rises and green falls with k; at x = 1, y = 2, k = 3 gives red 2210 and
  // green 880.
  if (density) return pupil ? (c == 0 ? 2150 + 20 * k : c == 1 ? 1000 - 40 * k : 500) : (c == 0 ? 2200 : 0);
  // In 8-bit, background is grey 128, and pupils are red 195 to 204 over 40 to 43.
  return pupil ? (c == 0 ? 195 + 3 * k : 40 + k) : 128;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFuzzImagingRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first 16 bytes are the control header, so shorter inputs are skipped.
  if (size < 16) return 0;
  std::FILE* f = platform::openFile("C:\\Imaging\\redeye.dat", "wb");
  // Failing to write the file is a harness failure rather than an input result, so it aborts.
  if (!f) std::abort();
  std::fwrite(data + 16, 1, size - 16, f);
  std::fclose(f);

  const bool density = data[0] & 1;
  TNRedEyeRegion region;
  region.mode = data[0] & 2 ? 1 : 0;
  // Seeds are used only when bit 2 is set; data[1] = 30 gives 30 % 13 = 4 seeds.
  region.seedCount = data[0] & 4 ? static_cast<std::uint16_t>(data[1] % 13) : 0;
  // Signed bytes reach outside the image on every side.
  region.left = static_cast<std::int8_t>(data[2]), region.top = static_cast<std::int8_t>(data[3]);
  region.right = static_cast<std::int8_t>(data[4]), region.bottom = static_cast<std::int8_t>(data[5]);
  for (int i = 0; i < 5; ++i) {
    region.seeds[i][0] = static_cast<std::int8_t>(data[6 + 2 * i]);
    region.seeds[i][1] = static_cast<std::int8_t>(data[7 + 2 * i]);
  }
  // Seeds past the fifth sit at (24, 20), inside the large pupil, so counts of 6 to 12 reach fixed
  // seeds.
  for (int i = 5; i < kTNRedEyeMaxSeeds; ++i) region.seeds[i][0] = 24, region.seeds[i][1] = 20;

  // Any object left alive by the operator shows up as a change in this count at the end.
  const std::int32_t live = TNObject::LiveCount;
  auto* cache = new TNTileCache(65535, 0, nullptr);
  TNImageDesc desc = tnkit::Desc(3, kW, kH, density ? TN_SAMPLE_INT16 : TN_SAMPLE_UINT8, 8);
  desc.colourSpace = density ? 2 : 0;
  const tnkit::PixelFn fn = [density](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return Pixel(x, y, c, density);
  };
  TNImage* image = tnkit::ImageFromFunction(desc, cache, fn);
  auto* link = new TNLink;
  std::uint8_t bytes[kTNRedEyeRegionLength];
  region.Encode(bytes);
  link->SetAttribute(kTNRedEyeRegionTag, sizeof bytes, bytes);
  auto* inputs = new TNObjectArray;
  inputs->SetAt(image, 0);
  inputs->SetAt(link, 1);
  TNRefObject::Release(link);
  auto* op = new TNRedEyeOperator(0, nullptr);
  TNObjectArray* outputs = nullptr;
  // Connect must answer 0 for any redeye.dat and region.
  if (op->Connect(&outputs, nullptr, inputs, cache) != 0) std::abort();
  auto* out = outputs->GetAtAs<TNImage>(0);
  std::vector<std::int64_t> got[3];
  for (std::uint32_t c = 0; c < 3; ++c) got[c] = tnkit::ReadChannel(out, c);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::size_t i = std::size_t{y} * kW + x;
      bool same = true;
      for (std::uint32_t c = 0; c < 3; ++c) same = same && got[c][i] == Pixel(x, y, c, density);
      if (same) continue;
      // In mode 1 the bounds are inclusive and compared as signed; left = -5 with right = 3 admits
      // x = 0 to 3.
      const bool inside = region.mode != 1 || (std::int32_t(x) >= region.left && std::int32_t(x) <= region.right &&
                                               std::int32_t(y) >= region.top && std::int32_t(y) <= region.bottom);
      if (!inside) std::abort();
      // A changed pixel must keep no chroma in density, or be neutral (equal channels) in 8-bit.
      if (density ? got[1][i] != 0 || got[2][i] != 0 : got[0][i] != got[1][i] || got[1][i] != got[2][i]) std::abort();
    }
  }
  // The operator goes before the image, and the cache last, before the live count is compared.
  TNObject::Destroy(op);
  TNRefObject::Release(image);
  TNObject::Destroy(cache);
  if (TNObject::LiveCount != live) std::abort();
  return 0;
}
