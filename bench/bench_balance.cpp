// The balance chain on a 12-megapixel density image (4000 x 3000, three
// signed 16-bit channels), single-threaded, in Mpixels/s next to libvips
// doing comparable work on the same pixels (band-interleaved, its own
// layout, one thread): the scene balance's two passes against vips_stats
// plus vips_hist_find; TYPCON with the exposure and colour shifts and the
// 12-bit clamp against vips_linear plus vips_cast; COLMAP with a 3 x 3
// matrix against vips_recomb (cast back to 16 bits). The last row lists
// ours / libvips for each pair.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "colour/tn_matrixtransform.h"
#include "bench_ratio.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_tilecache.h"
#include "kit/tn_testkit.h"
#include "operators/balance_operator.h"
#include "operators/colmap_operator.h"
#include "operators/typcon_operator.h"

namespace {

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;
constexpr double kMpix = double(kWidth) * kHeight / 1e6;

// A smooth scene with some texture: channel 0 spans the density codes,
// channels 1 and 2 carry a colour cast.
std::int64_t Scene(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  const std::uint32_t t = (x * 7 + y * 13) % 97;
  if (c == 0) return 600 + (x * 2500) / kWidth + (y * 600) / kHeight + t;
  if (c == 1) return -200 + static_cast<std::int64_t>((x + y) % 400) + t;
  return 150 - static_cast<std::int64_t>(y % 300) + t;
}

struct Fixture {
  Fixture() {
    TNCreateLibraryPools();
    cache = new TNTileCache(65535, 0, nullptr);
    TNImageDesc d = tnkit::Desc(3, kWidth, kHeight, TN_SAMPLE_INT16);
    d.colourSpace = 2;
    density = tnkit::ImageFromFunction(d, cache, Scene);
    interleaved.resize(std::size_t{kWidth} * kHeight * 3);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        for (std::uint32_t c = 0; c < 3; ++c)
          interleaved[(std::size_t{y} * kWidth + x) * 3 + c] = static_cast<std::int16_t>(Scene(x, y, c));
    if (VIPS_INIT("bench_balance")) std::fprintf(stderr, "libvips did not start\n");
    vips_concurrency_set(1);
    vips_cache_set_max(0);  // every run computes
    vipsIn = vips_image_new_from_memory(interleaved.data(), interleaved.size() * 2, kWidth, kHeight, 3,
                                        VIPS_FORMAT_SHORT);
  }
  TNTileCache* cache = nullptr;
  TNImage* density = nullptr;
  std::vector<std::int16_t> interleaved;
  VipsImage* vipsIn = nullptr;
  benchratio::Figures rates;  // Mpix/s by name
};

Fixture& F() {
  static Fixture f;
  return f;
}

template <class Body>
void Timed(benchmark::State& state, const char* name, Body&& body) {
  benchratio::TimedRate(state, F().rates, name, kMpix, body);
}

// Connects op to the inputs and loads its first output, then lets it go.
void RunOperator(TNOperator* op, TNObjectArray* inputs) {
  TNObjectArray* outputs = nullptr;
  if (op->Connect(&outputs, nullptr, inputs, F().cache) != 0) std::abort();
  op->Evaluate();
  TNObject::Destroy(op);
}

void BalanceOurs(benchmark::State& state) {
  F();  // pools, images and libvips first
  TNBalanceParams p{};
  TNBalanceDefaults(&p, nullptr, 100, 0, 0);
  p.colourSelect = 1;
  auto* link = new TNLink;
  link->SetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &p);
  Timed(state, "balance", [&] {
    auto* inputs = new TNObjectArray;
    inputs->SetAt(F().density, 0);
    inputs->SetAt(link, 1);
    RunOperator(new TNBalanceOperator(0, nullptr), inputs);
  });
  TNRefObject::Release(link);
}

void BalanceVips(benchmark::State& state) {
  F();  // pools, images and libvips first
  Timed(state, "balance vips", [&] {
    VipsImage* stats = nullptr;
    VipsImage* hist = nullptr;
    if (vips_stats(F().vipsIn, &stats, nullptr) || vips_hist_find(F().vipsIn, &hist, "band", 0, nullptr)) std::abort();
    g_object_unref(stats);
    g_object_unref(hist);
  });
}

TNLink* ShiftLink() {
  TNShiftDescriptor d{};
  d.exposureShift = 120.5f;
  d.colourShiftOn = 1;
  d.colourShift[0] = -14;
  d.colourShift[1] = 9;
  auto* link = new TNLink;
  TNStoreShift(link, d);
  return link;
}

void TypconOurs(benchmark::State& state) {
  F();  // pools, images and libvips first
  std::uint8_t conversion[kTNConversionLength] = {};
  for (int i = 0; i < 3; ++i) conversion[4 + 4 * i] = TN_SAMPLE_INT16;
  auto* params = new TNLink;
  params->SetAttribute(TN_TAG_CONVERSION, kTNConversionLength, conversion);
  const std::uint8_t clamp = 1;
  params->SetAttribute(TN_TAG_CLAMP12, 1, &clamp);
  Timed(state, "typcon", [&] {
    TNLink* shift = ShiftLink();  // fresh: the operator marks what it applied
    auto* inputs = new TNObjectArray;
    inputs->SetAt(F().density, 0);
    inputs->SetAt(params, 1);
    inputs->SetAt(shift, 2);
    TNRefObject::Release(shift);
    RunOperator(new TNTypconOperator(0, nullptr), inputs);
  });
  TNRefObject::Release(params);
}

void TypconVips(benchmark::State& state) {
  F();  // pools, images and libvips first
  double a[3] = {1, 1, 1}, b[3] = {120, -14, 9};
  Timed(state, "typcon vips", [&] {
    VipsImage* sum = nullptr;
    VipsImage* out = nullptr;
    if (vips_linear(F().vipsIn, &sum, a, b, 3, nullptr) || vips_cast(sum, &out, VIPS_FORMAT_SHORT, nullptr)) std::abort();
    std::size_t size = 0;
    void* pixels = vips_image_write_to_memory(out, &size);
    g_free(pixels);
    g_object_unref(out);
    g_object_unref(sum);
  });
}

const float kMatrix[9] = {0.8f, 0.1f, 0.1f, 0.2f, 0.7f, 0.1f, 0.1f, 0.2f, 0.7f};

void ColmapOurs(benchmark::State& state) {
  F();  // pools, images and libvips first
  // The density image, read as unsigned 16-bit samples by a 3 x 3 matrix.
  TNTransformDesc d;
  d.inChannels = d.outChannels = 3;
  d.inType = TN_SAMPLE_UINT16;
  d.outType = TN_SAMPLE_UINT16;
  d.inSpace = TN_SPACE_DENSITY;
  d.outSpace = TN_SPACE_RGB;
  d.inBits = d.outBits = 16;
  auto* m = static_cast<float*>(TNPoolAlloc(TNMainPool, sizeof kMatrix));
  std::copy(kMatrix, kMatrix + 9, m);
  auto* transform = new TNMatrixTransform(&d, m);
  Timed(state, "colmap", [&] {
    auto* inputs = new TNObjectArray;
    inputs->SetAt(F().density, 0);
    inputs->SetAt(transform, 1);
    RunOperator(new TNColmapOperator(0, nullptr), inputs);
  });
  TNRefObject::Release(transform);
}

void ColmapVips(benchmark::State& state) {
  F();  // pools, images and libvips first
  VipsImage* matrix = vips_image_new_matrix(3, 3);
  for (int i = 0; i < 9; ++i) *VIPS_MATRIX(matrix, i % 3, i / 3) = kMatrix[i];
  Timed(state, "colmap vips", [&] {
    VipsImage* mixed = nullptr;
    VipsImage* out = nullptr;
    if (vips_recomb(F().vipsIn, &mixed, matrix, nullptr) || vips_cast(mixed, &out, VIPS_FORMAT_USHORT, nullptr))
      std::abort();
    std::size_t size = 0;
    void* pixels = vips_image_write_to_memory(out, &size);
    g_free(pixels);
    g_object_unref(out);
    g_object_unref(mixed);
  });
  g_object_unref(matrix);
}

// ours / libvips, medians of the repetitions of the rows above (run the
// whole program for it).
void Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  for (const char* name : {"balance", "typcon", "colmap"})
    if (const auto ratio = F().rates.Ratio(name, std::string(name) + " vips"))
      state.counters[std::string(name) + " ratio"] = *ratio;
}

BENCHMARK(BalanceOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BalanceVips)->Unit(benchmark::kMillisecond);
BENCHMARK(TypconOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(TypconVips)->Unit(benchmark::kMillisecond);
BENCHMARK(ColmapOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ColmapVips)->Unit(benchmark::kMillisecond);
BENCHMARK(Ratios)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
