// The median luminance node on a 12-megapixel 8-bit RGB photo-like picture,
// radius 1 to 4 (luminance, window medians and the correction of all three
// channels), in Mpixels/s, beside libvips' median filter of the same window
// on the picture's 1-band luminance alone (one thread, no operation cache).
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cmath>
#include <vector>

#include "bench_picture.h"
#include "nodes/median_lum_node.h"

namespace {

using benchpic::kHeight;
using benchpic::kPixels;
using benchpic::kWidth;
using benchpic::Rate;

// Smooth shading with fine texture and a few specks, like a photo.
std::int64_t Sample(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  const double base = 128 + 80 * std::sin(x * 0.003 + c) * std::cos(y * 0.004);
  const double texture = ((x * 2654435761u + y * 40503u + c * 977u) >> 11) % 23;
  const bool speck = (x * 131 + y * 71) % 997 == 0;
  return speck ? 255 : static_cast<std::int64_t>(base + texture) & 0xFF;
}

void BM_MedianLum(benchmark::State& state) {
  static benchpic::Picture in(Sample);
  TNMedianParams prm;
  prm.radius = static_cast<std::int16_t>(state.range(0));
  prm.mode = 2;
  prm.threshold = 20;
  std::uint8_t bytes[TNMedianParams::kLength];
  prm.Encode(bytes);
  for (auto _ : state) {
    auto* node = new TNMedianLumNode(nullptr, nullptr, in.cache);
    node->SetParameter(TN_TAG_MEDIAN_PARAMS, sizeof bytes, bytes);
    node->SetLink(TN_TAG_NODE_INPUT, in.image);
    if (node->Prepare() != 0) state.SkipWithError("Prepare failed");
    node->Evaluate();
    TNRefObject::Release(node);
  }
  Rate(state);
}
BENCHMARK(BM_MedianLum)->ArgName("r")->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibvipsMedian(benchmark::State& state) {
  static std::vector<std::uint16_t> lum = [] {
    VIPS_INIT("bench_median");
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    std::vector<std::uint16_t> l(kPixels);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        l[std::size_t{y} * kWidth + x] =
            TNMedianLumNode::Luminance(static_cast<std::uint8_t>(Sample(x, y, 0)), static_cast<std::uint8_t>(Sample(x, y, 1)),
                                       static_cast<std::uint8_t>(Sample(x, y, 2)));
    return l;
  }();
  const int size = 2 * static_cast<int>(state.range(0)) + 1;
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(lum.data(), lum.size() * 2, kWidth, kHeight, 1, VIPS_FORMAT_USHORT);
    VipsImage* out = nullptr;
    if (vips_median(in, &out, size, nullptr) != 0) state.SkipWithError("libvips failed");
    std::size_t bytes = 0;
    void* memory = vips_image_write_to_memory(out, &bytes);
    benchmark::DoNotOptimize(memory);
    g_free(memory);
    g_object_unref(out);
    g_object_unref(in);
  }
  Rate(state);
}
BENCHMARK(BM_LibvipsMedian)->ArgName("r")->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
