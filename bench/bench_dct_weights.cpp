// The noise-weighting Apply of TNDctWeights over one 4000 x 3000 channel of
// DCT coefficients (signed 32-bit, with its 500 x 375 level map), next to the
// bare block shrink (ShrinkBlocksTable) on the same rows held in memory:
// Apply adds the row windows, the table set-up and the DC pass. Strips of
// 64 rows as the NOISE operator asks for them; one thread, CPU time; the
// last row gives Apply / bare (goal: at most 1.1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/tn_pool.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_shrink.h"
#include "foundation/tn_tilecache.h"
#include "kit/tn_testkit.h"
#include "operators/dct_weights.h"
#include "operators/shm_matrix.h"

namespace {

constexpr std::uint32_t kWidth = 4000, kHeight = 3000, kStrip = 64;
constexpr std::size_t plainBlocks() { return std::size_t{kWidth / 8} * (kHeight / 8); }
constexpr double kMpix = double(kWidth) * kHeight / 1e6;

// Mostly small coefficients (noise) with some large ones (detail).
std::int32_t Coefficient(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u + 0x9E37u);
  const std::int32_t small = static_cast<std::int32_t>(h % 61) - 30;
  return (h >> 12) % 11 == 0 ? small * 40 : small;
}
std::int16_t Level(std::uint32_t bx, std::uint32_t by) { return static_cast<std::int16_t>((bx * 8 + by * 11) % 4096); }

struct Fixture {
  Fixture() {
    TNCreateLibraryPools();
    cache = new TNTileCache(65535, 0, nullptr);
    weights = new TNDctWeights(12, 8, 0, 0);
    const std::uint16_t pairs[] = {0, 40000, 2048, 20000, 4095, 30000};
    weights->SetCurve(0, 429497, pairs, 3);
    std::uint16_t table[64];
    for (int k = 0; k < 64; ++k) table[k] = static_cast<std::uint16_t>(20000 + 400 * k);
    weights->SetMatrix(0, 107374, table);
    weights->SetStrength(0, 1.5f, 2);
    weights->Finalise(false);
    in = tnkit::ImageFromFunction(tnkit::Desc(1, kWidth, kHeight, TN_SAMPLE_INT32), cache,
                                  [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return Coefficient(x, y); });
    map = tnkit::ImageFromFunction(tnkit::Desc(1, kWidth / 8, kHeight / 8, TN_SAMPLE_INT16), cache,
                                   [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return Level(x, y); });
    dc = tnkit::ImageFromFunction(tnkit::Desc(1, kWidth / 8, kHeight / 8, TN_SAMPLE_INT32), cache,
                                  [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return (x + y) % 300; });
    // The same data as plain rows for the bare shrink.
    plain.resize(std::size_t{kWidth} * kHeight);
    plainOut.resize(plain.size());
    plainMap.resize(std::size_t{kWidth / 8} * (kHeight / 8));
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) plain[std::size_t{y} * kWidth + x] = Coefficient(x, y);
    for (std::uint32_t y = 0; y < kHeight / 8; ++y)
      for (std::uint32_t x = 0; x < kWidth / 8; ++x) plainMap[std::size_t{y} * (kWidth / 8) + x] = Level(x, y);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      inRows.push_back(plain.data() + std::size_t{y} * kWidth);
      outRows.push_back(plainOut.data() + std::size_t{y} * kWidth);
    }
    for (std::uint32_t y = 0; y < kHeight / 8; ++y) mapRows.push_back(plainMap.data() + std::size_t{y} * (kWidth / 8));
    for (int r = 0; r < 8; ++r) matrixRows[r] = weights->Matrix(0) + 8 * r;
  }
  TNTileCache* cache = nullptr;
  TNDctWeights* weights = nullptr;
  TNImage *in = nullptr, *map = nullptr, *dc = nullptr;
  std::vector<std::int32_t> plain, plainOut;
  std::vector<std::int16_t> plainMap;
  std::vector<const std::int32_t*> inRows;
  std::vector<std::int32_t*> outRows;
  std::vector<const std::int16_t*> mapRows;
  const float* matrixRows[8] = {};
  std::map<std::string, double> rates;
};

Fixture& F() {
  static Fixture f;
  return f;
}

// Only body is timed; before and after make and drop what one run writes.
template <class Body, class Before = void (*)(), class After = void (*)()>
void Timed(benchmark::State& state, const char* name, Body&& body, Before before = [] {}, After after = [] {}) {
  double seconds = 0;
  for (auto _ : state) {
    before();
    const std::clock_t start = std::clock();
    body();
    seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    after();
  }
  const double rate = kMpix * static_cast<double>(state.iterations()) / seconds;
  F().rates[name] = rate;
  state.counters["Mpix/s"] = rate;
}

void ApplyStrips(bool withShm, bool withDc, benchmark::State& state, const char* name) {
  Fixture& f = F();
  TNShmMatrix* shm = withShm ? new TNShmMatrix : nullptr;
  // A fresh output image each run (its bands can be written once), made
  // outside the timing, as the bare shrink's output array is.
  TNImage* out = nullptr;
  Timed(
      state, name,
      [&] {
        TNRowWindow inW(TN_WINDOW_READ, f.in->GetChannel(0), 0), mapW(TN_WINDOW_READ, f.map->GetChannel(0), 0),
            dcW(TN_WINDOW_READ, f.dc->GetChannel(0), 0), outW(TN_WINDOW_WRITE, out->GetChannel(0), 0);
        for (std::uint32_t y = 0; y < kHeight; y += kStrip) {
          const std::uint32_t h = std::min(kStrip, kHeight - y);
          f.weights->Apply(&inW, withDc ? &dcW : nullptr, &mapW, &outW, TNRegion(0, float(y), kWidth, float(h)),
                           TNRegion(0, float(y / 8), kWidth / 8, float(h / 8)), shm, 0, 8.0f);
        }
      },
      [&] { out = CreateImageFromDesc(tnkit::Desc(1, kWidth, kHeight, TN_SAMPLE_INT32), f.cache); },
      [&] { TNRefObject::Release(out); });
  if (shm) TNRefObject::Release(shm);
}

void Apply(benchmark::State& state) { ApplyStrips(false, false, state, "apply"); }
void ApplyShmDc(benchmark::State& state) { ApplyStrips(true, true, state, "apply shm dc"); }

TNShrinkTables BareTables() {
  Fixture& f = F();
  TNShrinkTables t;
  t.weights = f.matrixRows;
  t.levels = f.weights->Curve(0);
  t.levelCount = 256;
  t.shift = 4;
  t.gains = TNDctGainCurves::Get(2);
  t.gainCount = TNDctGainCurves::kCount[2];
  return t;
}

void BareShrink(benchmark::State& state) {
  Fixture& f = F();
  const TNShrinkTables t = BareTables();
  Timed(state, "bare", [&] {
    for (std::uint32_t y = 0; y < kHeight; y += kStrip) {
      const std::uint32_t h = std::min(kStrip, kHeight - y);
      ShrinkBlocksTable(f.inRows.data() + y, f.mapRows.data() + y / 8, f.outRows.data() + y, t, kWidth, h);
    }
    benchmark::DoNotOptimize(f.plainOut.data());
  });
}

// The same into output memory not touched before, as Apply's new output
// image is: the first writes fault its pages in.
void BareShrinkFreshOutput(benchmark::State& state) {
  Fixture& f = F();
  const TNShrinkTables t = BareTables();
  std::int32_t* fresh = nullptr;
  std::vector<std::int32_t*> rows(kHeight);
  Timed(
      state, "bare fresh",
      [&] {
        for (std::uint32_t y = 0; y < kHeight; y += kStrip) {
          const std::uint32_t h = std::min(kStrip, kHeight - y);
          ShrinkBlocksTable(f.inRows.data() + y, f.mapRows.data() + y / 8, rows.data() + y, t, kWidth, h);
        }
        benchmark::DoNotOptimize(fresh);
      },
      [&] {
        fresh = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * kWidth * kHeight));
        for (std::uint32_t y = 0; y < kHeight; ++y) rows[y] = fresh + std::size_t{y} * kWidth;
      },
      [&] { std::free(fresh); });
}

// The scaled shrink and the DC pass, as Apply does them with an SHM matrix
// and a DC window.
void BareShrinkScaledDc(benchmark::State& state) {
  Fixture& f = F();
  const TNShrinkTables t = BareTables();
  float scale[64];
  for (int k = 0; k < 64; ++k) scale[k] = TNShmMatrix::kScale[k] * 64.0f;
  std::vector<std::int32_t> dcValues(plainBlocks(), 5);
  std::vector<const std::int32_t*> dcRows;
  for (std::uint32_t y = 0; y < kHeight / 8; ++y) dcRows.push_back(dcValues.data() + std::size_t{y} * (kWidth / 8));
  Timed(state, "bare scaled dc", [&] {
    for (std::uint32_t y = 0; y < kHeight; y += kStrip) {
      const std::uint32_t h = std::min(kStrip, kHeight - y);
      ShrinkBlocksTableScaled(f.inRows.data() + y, f.mapRows.data() + y / 8, f.outRows.data() + y, t, kWidth, h,
                              scale);
      SetBlockDc(f.outRows.data() + y, dcRows.data() + y / 8, kWidth, h, 8.0f);
    }
    benchmark::DoNotOptimize(f.plainOut.data());
  });
}

void Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  auto& r = F().rates;
  if (r.count("apply") && r.count("bare")) state.counters["apply/bare time"] = r["bare"] / r["apply"];
  if (r.count("apply") && r.count("bare fresh")) state.counters["apply/bare fresh time"] = r["bare fresh"] / r["apply"];
  if (r.count("apply shm dc") && r.count("bare scaled dc"))
    state.counters["apply shm dc/bare time"] = r["bare scaled dc"] / r["apply shm dc"];
}

}  // namespace

BENCHMARK(BareShrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BareShrinkFreshOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(Apply)->Unit(benchmark::kMillisecond);
BENCHMARK(BareShrinkScaledDc)->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyShmDc)->Unit(benchmark::kMillisecond);
BENCHMARK(Ratios)->Iterations(1);

BENCHMARK_MAIN();
