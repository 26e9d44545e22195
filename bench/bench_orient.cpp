// The orientation operator on a 12-megapixel 8-bit RGB picture, codes 1, 2,
// 3, 5 and 7 (the whole output pulled through the operator), in Mpixels/s,
// beside libvips' flip and rot on the same pixels (one thread, no operation
// cache) and a memcpy of the picture's bytes.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstring>
#include <vector>

#include "bench_picture.h"
#include "operators/orient_operator.h"

namespace {

using benchpic::kHeight;
using benchpic::kPixels;
using benchpic::kWidth;
using benchpic::Rate;

// Value (7x + 13y + 101c) mod 256. The same function fills the library picture and the libvips
// buffer, so both sides work on identical pixels.
std::int64_t Sample(std::uint32_t x, std::uint32_t y, std::uint32_t c) { return (x * 7 + y * 13 + c * 101) & 0xFF; }

void BM_Orient(benchmark::State& state) {
  // Static, so the picture and the pools are built on the first call and kept for every code.
  static benchpic::Picture in(Sample);
  TNOrientRecord rec;
  rec.code = static_cast<std::int32_t>(state.range(0));
  std::uint8_t bytes[TNOrientRecord::kLength];
  // Encoded once; each iteration builds, runs and destroys a new operator with these bytes.
  rec.Encode(bytes);
  for (auto _ : state) {
    // A refused Connect marks the run as an error instead of timing an operator that did nothing.
    if (!benchpic::RunOperator(new TNOrientOperator(0, nullptr), in.image, in.cache, TN_TAG_ORIENTATION,
                               TNOrientRecord::kLength, bytes))
      state.SkipWithError("Connect failed");
  }
  Rate(state);
}
BENCHMARK(BM_Orient)->ArgName("code")->Arg(1)->Arg(2)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// Interleaved RGB copy of Sample for libvips: channel c of pixel (x, y) sits at (y x 4000 + x) x 3
// + c.
struct VipsInput {
  VipsInput() {
    VIPS_INIT("bench_orient");
    vips_concurrency_set(1);
    // One worker and no operation cache, so each iteration computes every pixel on one thread.
    vips_cache_set_max(0);
    pixels.resize(kPixels * 3);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        for (std::uint32_t c = 0; c < 3; ++c)
          pixels[(std::size_t{y} * kWidth + x) * 3 + c] = static_cast<std::uint8_t>(Sample(x, y, c));
  }
  std::vector<std::uint8_t> pixels;
};

void BM_Libvips(benchmark::State& state) {
  static VipsInput input;
  const auto code = state.range(0);
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(input.pixels.data(), input.pixels.size(), kWidth, kHeight, 3,
                                               VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    VipsImage* turned = nullptr;
    int status = 0;
    // Any code other than 1, 2, 3 and 5, which among the registered codes is 7, takes the default
    // branch.
    switch (code) {
      case 1: status = vips_flip(in, &out, VIPS_DIRECTION_HORIZONTAL, nullptr); break;
      case 2: status = vips_flip(in, &out, VIPS_DIRECTION_VERTICAL, nullptr); break;
      case 3: status = vips_rot(in, &out, VIPS_ANGLE_D90, nullptr); break;
      case 5: status = vips_rot(in, &out, VIPS_ANGLE_D180, nullptr); break;
      default:  // transpose: a quarter turn and a flip
        status = vips_rot(in, &turned, VIPS_ANGLE_D90, nullptr);
        if (status == 0) status = vips_flip(turned, &out, VIPS_DIRECTION_HORIZONTAL, nullptr);
    }
    if (status != 0) state.SkipWithError("libvips failed");
    std::size_t size = 0;
    // Writing to memory makes libvips compute the whole output.
    void* memory = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(memory);
    g_free(memory);
    g_object_unref(out);
    // Only the default branch sets turned.
    if (turned) g_object_unref(turned);
    g_object_unref(in);
  }
  Rate(state);
}
BENCHMARK(BM_Libvips)->ArgName("code")->Arg(1)->Arg(2)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  // 36,000,000 bytes, the picture's size at 3 bytes a pixel; Rate still counts pixels, so this
  // rate compares directly with the others.
  std::vector<std::uint8_t> from(kPixels * 3, 1), to(kPixels * 3);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    // Keeps the copy into to from being removed as unused.
    benchmark::ClobberMemory();
  }
  Rate(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
