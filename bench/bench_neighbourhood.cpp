// Tone and neighbourhood operators on a 12-megapixel density image (4000 x
// 3000, channel 0 only), single-threaded, in Mpixels/s next to libvips on
// the same samples (one thread, CPU time): CONVOLVE plain and SIMD against
// vips_convi with the 5 x 5 kernel; the block tone against vips_maplut
// (4096 entries); the morphology with W = 5 against vips_rank (1 x L, then
// L x 1, minimum and maximum); the tone region against vips_labelregions
// plus a 9 x 9 vips_convi box, with the peak memory of each. The last row
// lists ours / libvips for each pair.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_tilecache.h"
#include "kit/tn_testkit.h"
#include "operators/block_tone_operator.h"
#include "operators/convolve_operator.h"
#include "operators/morph_operator.h"
#include "operators/shift_descriptor.h"
#include "operators/tone_region_operator.h"

namespace {

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;
constexpr double kMpix = double(kWidth) * kHeight / 1e6;

// Density codes across the tone range with texture: dark corners, bright
// patches, mid-tones between.
std::int64_t Scene(std::uint32_t x, std::uint32_t y, std::uint32_t) {
  const std::uint32_t t = (x * 7 + y * 13) % 97;
  return 600 + (x * 2500) / kWidth + (y * 600) / kHeight + t + ((x / 300 + y / 200) % 3 == 0 ? 500 : 0);
}

void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A memory figure of /proc/self/status ("VmHWM:" the peak since the last
// reset, "VmRSS:" the resident set now), in MB.
double StatusMB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(key);
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(length)) / 1024.0;
  return 0;
}

struct Fixture {
  Fixture() {
    TNCreateLibraryPools();
    cache = new TNTileCache(65535, 0, nullptr);
    TNImageDesc d = tnkit::Desc(1, kWidth, kHeight, TN_SAMPLE_INT16);
    d.colourSpace = 2;
    density = tnkit::ImageFromFunction(d, cache, Scene);
    samples.resize(std::size_t{kWidth} * kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) samples[std::size_t{y} * kWidth + x] = static_cast<std::int16_t>(Scene(x, y, 0));
    map = BlockMap();
    if (VIPS_INIT("bench_neighbourhood")) std::fprintf(stderr, "libvips did not start\n");
    vips_concurrency_set(1);
    vips_cache_set_max(0);  // every run computes
    vipsIn = vips_image_new_from_memory(samples.data(), samples.size() * 2, kWidth, kHeight, 1, VIPS_FORMAT_SHORT);
    vipsUnsigned = vips_image_new_from_memory(samples.data(), samples.size() * 2, kWidth, kHeight, 1, VIPS_FORMAT_USHORT);
  }

  // One entry per 4 x 4 block: values and grades of every kind.
  TNImage* BlockMap() {
    return tnkit::BlockMapImage(
        kWidth / 4, kHeight / 4, 2, 0, cache,
        [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return std::int64_t((x + y) % 7) * 40 - 120; },
        [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return std::int64_t((x * 3 + y) % 11) - 5; });
  }

  TNTileCache* cache = nullptr;
  TNImage* density = nullptr;
  TNImage* map = nullptr;
  std::vector<std::int16_t> samples;
  VipsImage* vipsIn = nullptr;
  VipsImage* vipsUnsigned = nullptr;
  benchratio::Figures rates;  // Mpix/s by name
};

Fixture& F() {
  static Fixture f;
  return f;
}

// Runs body once per iteration and keeps the rate for the ratio row; the
// rate comes from the process's CPU time, the peak from the resident set.
template <class Body>
void Timed(benchmark::State& state, const char* name, Body&& body) {
  const double before = StatusMB("VmRSS:");
  ResetPeak();
  benchratio::TimedRate(state, F().rates, name, kMpix, body);
  state.counters["peak MB"] = StatusMB("VmHWM:") - before;
}

void RunOperator(TNOperator* op, std::initializer_list<TNRefObject*> items) {
  auto* inputs = new TNObjectArray;
  std::uint32_t i = 0;
  for (TNRefObject* item : items) inputs->SetAt(item, i++);
  TNObjectArray* outputs = nullptr;
  if (op->Connect(&outputs, nullptr, inputs, F().cache) != 0) std::abort();
  op->Evaluate();
  TNObject::Destroy(op);
}

// Writes a libvips result to memory, so that every pixel is computed.
void Finish(VipsImage* out) {
  std::size_t size = 0;
  g_free(vips_image_write_to_memory(out, &size));
  g_object_unref(out);
}

const std::int16_t kKernel[6] = {40, 24, 6, 14, 4, 1};  // a soft blur, sum 256
constexpr std::uint16_t kShift = 8;

void Convolve(benchmark::State& state, bool simd) {
  F();
  TNConvolveKernel k;
  k.shift = kShift;
  std::copy(kKernel, kKernel + 6, k.k);
  std::uint8_t record[kTNConvolveKernelLength];
  k.Encode(record);
  auto* link = new TNLink;
  link->SetAttribute(TN_TAG_CONVOLVE_KERNEL, kTNConvolveKernelLength, record);
  TNSetMMX(simd);
  Timed(state, simd ? "convolve simd" : "convolve plain",
        [&] { RunOperator(new TNConvolveOperator(0, nullptr), {F().density, link}); });
  TNSetMMX(true);
  TNRefObject::Release(link);
}
void ConvolvePlain(benchmark::State& state) { Convolve(state, false); }
void ConvolveSimd(benchmark::State& state) { Convolve(state, true); }

void ConvolveVips(benchmark::State& state) {
  F();
  VipsImage* mask = vips_image_new_matrix(5, 5);
  const int index[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) *VIPS_MATRIX(mask, x, y) = kKernel[index[std::abs(y - 2)][std::abs(x - 2)]];
  vips_image_set_double(mask, "scale", 1 << kShift);
  Timed(state, "convolve vips", [&] {
    VipsImage* out = nullptr;
    if (vips_convi(F().vipsIn, &out, mask, nullptr)) std::abort();
    Finish(out);
  });
  g_object_unref(mask);
}

void BlockTone(benchmark::State& state) {
  F();
  auto* levels = new TNLink;
  const TNToneThresholds t{2774, 1285, 0.3f};
  levels->SetAttribute(TN_TAG_TONE_THRESHOLDS, kTNToneThresholdsLength, &t);
  Timed(state, "block tone", [&] { RunOperator(new TNBlockToneOperator(0, nullptr), {F().density, F().map, levels}); });
  TNRefObject::Release(levels);
}

void BlockToneVips(benchmark::State& state) {
  F();
  std::vector<std::int16_t> table(4096);
  for (int i = 0; i < 4096; ++i) table[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i < 1285 ? i + 100 : i > 2774 ? i - 60 : i);
  VipsImage* lut = vips_image_new_from_memory(table.data(), table.size() * 2, 4096, 1, 1, VIPS_FORMAT_SHORT);
  Timed(state, "block tone vips", [&] {
    VipsImage* out = nullptr;
    if (vips_maplut(F().vipsUnsigned, &out, lut, nullptr)) std::abort();
    Finish(out);
  });
  g_object_unref(lut);
}

void Morph(benchmark::State& state) {
  F();
  TNMorphParams p;
  p.mode = TN_MORPH_OPENING;
  p.windowSize = 5;
  p.channels = 1;
  auto* link = new TNLink;
  link->SetAttribute(kTNMorphParamsTag, kTNMorphParamsLength, &p);
  Timed(state, "morphology", [&] { RunOperator(new TNMorphOperator(0, nullptr), {F().density, link}); });
  TNRefObject::Release(link);
}

void MorphVips(benchmark::State& state) {
  F();
  constexpr int L = 3;
  Timed(state, "morphology vips", [&] {
    VipsImage* a = nullptr;
    VipsImage* b = nullptr;
    VipsImage* c = nullptr;
    VipsImage* d = nullptr;
    if (vips_rank(F().vipsIn, &a, 1, L, 0, nullptr) || vips_rank(a, &b, 1, L, L - 1, nullptr) ||
        vips_rank(b, &c, L, 1, 0, nullptr) || vips_rank(c, &d, L, 1, L - 1, nullptr))
      std::abort();
    Finish(d);
    g_object_unref(c);
    g_object_unref(b);
    g_object_unref(a);
  });
}

void ToneRegion(benchmark::State& state) {
  F();
  auto* shift = new TNLink;
  TNStoreShift(shift, TNShiftDescriptor{});
  Timed(state, "tone region", [&] { RunOperator(new TNToneRegionOperator(0, nullptr), {F().density, shift}); });
  TNRefObject::Release(shift);
}

void ToneRegionVips(benchmark::State& state) {
  F();
  VipsImage* box = vips_image_new_matrix(9, 9);
  for (int i = 0; i < 81; ++i) *VIPS_MATRIX(box, i % 9, i / 9) = 1;
  vips_image_set_double(box, "scale", 81);
  Timed(state, "tone region vips", [&] {
    VipsImage* dark = nullptr;
    VipsImage* labels = nullptr;
    VipsImage* means = nullptr;
    if (vips_less_const1(F().vipsIn, &dark, 1285, nullptr) || vips_labelregions(dark, &labels, nullptr) ||
        vips_convi(F().vipsIn, &means, box, nullptr))
      std::abort();
    Finish(means);
    g_object_unref(labels);
    g_object_unref(dark);
  });
  g_object_unref(box);
}

// ours / libvips, medians of the repetitions of the rows above (run the
// whole program for it).
void Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  auto& r = F().rates;
  const std::pair<const char*, const char*> pairs[] = {{"convolve plain", "convolve vips"},
                                                       {"convolve simd", "convolve vips"},
                                                       {"block tone", "block tone vips"},
                                                       {"morphology", "morphology vips"},
                                                       {"tone region", "tone region vips"}};
  for (const auto& p : pairs)
    if (const auto ratio = r.Ratio(p.first, p.second)) state.counters[std::string(p.first) + " ratio"] = *ratio;
}

BENCHMARK(ConvolvePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvolveSimd)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvolveVips)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockTone)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockToneVips)->Unit(benchmark::kMillisecond);
BENCHMARK(Morph)->Unit(benchmark::kMillisecond);
BENCHMARK(MorphVips)->Unit(benchmark::kMillisecond);
BENCHMARK(ToneRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(ToneRegionVips)->Unit(benchmark::kMillisecond);
BENCHMARK(Ratios)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
