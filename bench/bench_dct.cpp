// The lapped-DCT operators on a 12-megapixel 3-channel 16-bit density image
// (4000 x 3000), single-threaded, in Mpixels/s (CPU time): AVG8X8 beside
// libvips' vips_shrink by 4 x 4 on the same samples, and DCT8 + IDCT8 beside
// a plain double-precision separable lapped transform of ours (forward 8 x 8,
// inverse to the central 4 x 4), and the DCT8 -> NOISE -> IDCT8 chain at 3
// levels beside 1. The last rows print the ratios.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_tilecache.h"
#include "kit/tn_testkit.h"
#include "operators/avg8x8_operator.h"
#include "operators/dct8_operator.h"
#include "operators/dct_weights.h"
#include "operators/idct8_operator.h"
#include "operators/noise_operator.h"

namespace {

// Each run processes the full 4000 x 3000 frame. kMpix is therefore 12.0, the pixel count that
// every rate in this file is measured in.
constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;
constexpr std::uint32_t kChannels = 3;
constexpr double kMpix = double(kWidth) * kHeight / 1e6;

// 12-bit density codes with shading and texture.
std::int64_t Scene(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  const std::uint32_t t = (x * 7 + y * 13 + c * 5) % 97;
  // The terms are a left-to-right ramp up to 2499, a top-to-bottom ramp up to 599 and a texture
  // term t of 0 to 96. A 500 step is added on 300 x 200 tiles and shifts by channel. The largest
  // value is 300 + 2499 + 599 + 96 + 500 = 3994, so every code stays below 4096 and fits int16.
  return 300 + (x * 2500) / kWidth + (y * 600) / kHeight + t + ((x / 300 + y / 200 + c) % 3 == 0 ? 500 : 0);
}

// The fixture holds the same samples three times: as a library image, pixel-interleaved for
// libvips, and as one plane per channel for DctDouble.
struct Fixture {
  Fixture() {
    TNCreateLibraryPools();
    cache = new TNTileCache(65535, 0, nullptr);
    TNImageDesc d = tnkit::Desc(kChannels, kWidth, kHeight, TN_SAMPLE_INT16);
    d.colourSpace = 2;
    density = tnkit::ImageFromFunction(d, cache, Scene);
    // The interleaved buffer holds 36,000,000 samples. Each of the three planes holds 12,000,000.
    interleaved.resize(std::size_t{kWidth} * kHeight * kChannels);
    planes.assign(kChannels, std::vector<std::int16_t>(std::size_t{kWidth} * kHeight));
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        for (std::uint32_t c = 0; c < kChannels; ++c) {
          const auto v = static_cast<std::int16_t>(Scene(x, y, c));
          // The interleaved index is (y * 4000 + x) * 3 + c, so a pixel's three channels sit side
          // by side. This is the layout vips_image_new_from_memory reads for three bands.
          interleaved[(std::size_t{y} * kWidth + x) * kChannels + c] = v;
          planes[c][std::size_t{y} * kWidth + x] = v;
        }
    // A startup failure only prints a message; the fixture goes on to build the libvips input
    // anyway.
    if (VIPS_INIT("bench_dct")) std::fprintf(stderr, "libvips did not start\n");
    // One libvips worker keeps the comparison single-threaded. An operation cache of size 0 makes
    // every vips_shrink recompute instead of reusing an earlier result.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    // The byte size is samples times 2 for int16: 72,000,000 bytes. libvips wraps this memory
    // rather than owning it, so interleaved must outlive vipsIn, which it does inside the static
    // fixture.
    vipsIn = vips_image_new_from_memory(interleaved.data(), interleaved.size() * 2, kWidth, kHeight, kChannels,
                                        VIPS_FORMAT_SHORT);
  }

  TNTileCache* cache = nullptr;
  TNImage* density = nullptr;
  std::vector<std::int16_t> interleaved;
  std::vector<std::vector<std::int16_t>> planes;
  VipsImage* vipsIn = nullptr;
  benchratio::Figures rates;  // Mpix/s by name
};

// The fixture is built on the first call. Each benchmark calls F() before Timed, so this setup
// stays out of the timed runs.
Fixture& F() {
  static Fixture f;
  return f;
}

template <class Body>
void Timed(benchmark::State& state, const char* name, Body&& body) {
  benchratio::TimedRate(state, F().rates, name, kMpix, body);
}

// Items go into slots 0, 1, 2 ... in the order listed. Operators read their inputs by position, so
// list order matters.
TNObjectArray* Inputs(std::initializer_list<TNRefObject*> items) {
  auto* inputs = new TNObjectArray;
  std::uint32_t i = 0;
  for (TNRefObject* item : items) inputs->SetAt(item, i++);
  return inputs;
}

// Any connect failure aborts the whole binary. The first output is returned so it can feed the
// next operator.
TNImage* ConnectOrDie(TNOperator* op, std::initializer_list<TNRefObject*> items) {
  TNObjectArray* outputs = nullptr;
  if (op->Connect(&outputs, nullptr, Inputs(items), F().cache) != 0) std::abort();
  return outputs->GetAtAs<TNImage>(0);
}

void Avg8x8(benchmark::State& state) {
  F();
  auto* link = new TNLink;
  std::uint8_t b[kTNBlockParamsLength];
  TNBlockParams{kChannels, 50, 8, 1}.Encode(b);
  link->SetAttribute(TN_TAG_BLOCK_PARAMS, kTNBlockParamsLength, b);
  // Each timed run creates, connects, evaluates and destroys a fresh operator, so connection cost
  // is counted. The parameter link is made once and shared by all runs.
  Timed(state, "avg8x8 ours", [&] {
    auto* op = new TNAvg8x8Operator(0, nullptr);
    ConnectOrDie(op, {F().density, link});
    op->Evaluate();
    TNObject::Destroy(op);
  });
  TNRefObject::Release(link);
}

void ShrinkVips(benchmark::State& state) {
  F();
  Timed(state, "avg8x8 vips", [&] {
    VipsImage* out = nullptr;
    if (vips_shrink(F().vipsIn, &out, 4.0, 4.0, nullptr)) std::abort();
    std::size_t size = 0;
    // vips_shrink only builds a pipeline. Writing to memory forces the pixels to be computed, and
    // the buffer is freed at once.
    g_free(vips_image_write_to_memory(out, &size));
    g_object_unref(out);
  });
}

void DctRoundTrip(benchmark::State& state) {
  F();
  auto* dct = new TNLink;
  std::uint8_t b[kTNDctParamsLength];
  // (1u << 3) - 1 = 7 sets one bit for each of the three channels.
  TNEncodeDctParams((1u << kChannels) - 1, b);
  dct->SetAttribute(TN_TAG_DCT_PARAMS, kTNDctParamsLength, b);
  auto* idct = new TNLink;
  // The first byte of t selects int16 output. Deblocking is off here; NoiseChain turns it on.
  std::uint8_t t[4] = {TN_SAMPLE_INT16, 0, 0, 0}, deblock = 0;
  idct->SetAttribute(TN_TAG_OUTPUT_TYPE, 4, t);
  idct->SetAttribute(TN_TAG_DEBLOCK, 1, &deblock);
  Timed(state, "dct ours", [&] {
    auto* forward = new TNDct8Operator(0, nullptr);
    auto* inverse = new TNIdct8Operator(0, nullptr);
    TNImage* coefficients = ConnectOrDie(forward, {F().density, dct});
    ConnectOrDie(inverse, {coefficients, idct});
    // Only the last operator in the chain is evaluated. It is destroyed before the forward
    // operator that feeds it.
    inverse->Evaluate();
    TNObject::Destroy(inverse);
    TNObject::Destroy(forward);
  });
  TNRefObject::Release(dct);
  TNRefObject::Release(idct);
}

// DCT8 -> NOISE -> IDCT8 with the block averages from AVG8X8, all three
// channels, at `levels` levels.
void NoiseChain(benchmark::State& state, std::uint16_t levels, const char* name) {
  F();
  auto* dct = new TNLink;
  std::uint8_t b[kTNDctParamsLength];
  TNEncodeDctParams((1u << kChannels) - 1, b);
  dct->SetAttribute(TN_TAG_DCT_PARAMS, kTNDctParamsLength, b);
  auto* avg = new TNLink;
  std::uint8_t a[kTNBlockParamsLength];
  TNBlockParams{kChannels, 50, 8, 1}.Encode(a);
  avg->SetAttribute(TN_TAG_BLOCK_PARAMS, kTNBlockParamsLength, a);
  auto* idct = new TNLink;
  std::uint8_t t[4] = {TN_SAMPLE_INT16, 0, 0, 0}, deblock = 1;
  idct->SetAttribute(TN_TAG_OUTPUT_TYPE, 4, t);
  idct->SetAttribute(TN_TAG_DEBLOCK, 1, &deblock);
  auto* record = new TNLink;
  // The level count is stored in a single byte, so levels must fit 0 to 255.
  std::uint8_t r[kTNNoiseLevelsLength] = {static_cast<std::uint8_t>(levels), 0, 0, 0};
  record->SetAttribute(TN_TAG_NOISE_LEVELS, kTNNoiseLevelsLength, r);
  Timed(state, name, [&] {
    // Weights are finalised by their operator: fresh ones per run.
    std::vector<TNDctWeights*> weights;
    // A flat matrix: all 64 entries are 256.
    std::uint16_t ones[64];
    for (auto& v : ones) v = 256;
    // Two curve points, both at 1000, at codes 0 and 4095. They cover the whole 12-bit range that
    // Scene produces.
    const std::uint16_t pairs[4] = {0, 1000, 4095, 1000};
    // All three weight sets are built even when levels is 1. Both runs then pass the same six
    // inputs and differ only in the record link.
    for (int level = 0; level < 3; ++level) {
      auto* w = new TNDctWeights(12, 8, 8, 8);
      for (std::uint32_t c = 0; c < kChannels; ++c) {
        w->SetMatrix(c, 1u << 24, ones);
        // Shifting by the level halves the factor at each step: 171798692, 85899346, 42949673.
        w->SetCurve(c, 171798692u >> level, pairs, 2);  // noise 40, 20, 10
        w->SetStrength(c, 1, 3);
      }
      weights.push_back(w);
    }
    auto* forward = new TNDct8Operator(0, nullptr);
    auto* average = new TNAvg8x8Operator(0, nullptr);
    auto* noise = new TNNoiseOperator(0, nullptr);
    auto* inverse = new TNIdct8Operator(0, nullptr);
    noise->SetInnerCache(F().cache);
    TNImage* coefficients = ConnectOrDie(forward, {F().density, dct});
    // The averages are taken from the density image itself, not from the coefficients.
    TNImage* averages = ConnectOrDie(average, {F().density, avg});
    // Input order is coefficients, averages, record link, then one weight set per level.
    TNImage* cleaned = ConnectOrDie(noise, {coefficients, averages, record, weights[0], weights[1], weights[2]});
    ConnectOrDie(inverse, {cleaned, idct});
    inverse->Evaluate();
    // Operators are destroyed in reverse order of creation, consumers before producers. The
    // weights are released after them.
    for (TNOperator* op : {static_cast<TNOperator*>(inverse), static_cast<TNOperator*>(noise),
                           static_cast<TNOperator*>(average), static_cast<TNOperator*>(forward)})
      TNObject::Destroy(op);
    for (TNDctWeights* w : weights) TNRefObject::Release(w);
  });
  for (TNLink* l : {dct, avg, idct, record}) TNRefObject::Release(l);
}
// Noise1 and Noise3 differ only in the level count. Dividing rate 1 by rate 3 gives time 3 / time
// 1.
void Noise1(benchmark::State& state) { NoiseChain(state, 1, "noise 1"); }
void Noise3(benchmark::State& state) { NoiseChain(state, 3, "noise 3"); }

// The same lapped transform in doubles, separable, straight from the
// cosines: forward 8 x 8 per block, inverse of the central 4 x 4.
void DctDouble(benchmark::State& state) {
  F();
  const double pi = 3.14159265358979323846;
  double fwd[8][8], inv[4][8];
  // fwd[k][n] is cos((2n + 1)kπ/16), scaled by 2cos(kπ/16) for k > 0. Row 0 is all ones, so
  // X[0][0] of an 8 x 8 block holding the constant v is 64v.
  for (int k = 0; k < 8; ++k)
    for (int n = 0; n < 8; ++n) fwd[k][n] = (k == 0 ? 1.0 : 2.0 * std::cos(k * pi / 16)) * std::cos((2 * n + 1) * k * pi / 16);
  for (int n = 0; n < 4; ++n)
    for (int k = 0; k < 8; ++k)
      inv[n][k] = k == 0 ? 1.0 / 8 : std::cos((2 * (n + 2) + 1) * k * pi / 16) / (4 * 2.0 * std::cos(k * pi / 16));
  // One plane is shared by all three channels, each overwriting it.
  std::vector<std::int16_t> out(std::size_t{kWidth} * kHeight);
  // Whole-sample mirroring: -1 maps to 0, -2 to 1, n to n - 1 and n + 1 to n - 2. It only holds
  // within n samples of an edge; here windows reach at most 2 outside.
  auto mirror = [](std::int64_t i, std::int64_t n) { return i < 0 ? -1 - i : i >= n ? 2 * n - 1 - i : i; };
  Timed(state, "dct double", [&] {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      const std::int16_t* in = F().planes[c].data();
      // Blocks step by 4 while windows span 8, so neighbouring windows overlap (lapped). That
      // gives (3000 + 3) / 4 = 750 block rows and 1000 block columns.
      for (std::uint32_t br = 0; br < (kHeight + 3) / 4; ++br)
        for (std::uint32_t bc = 0; bc < (kWidth + 3) / 4; ++bc) {
          double x[8][8], t[8][8], X[8][8], h[8][4];
          for (int m = 0; m < 8; ++m)
            for (int n = 0; n < 8; ++n)
              x[m][n] = in[mirror(4 * std::int64_t{br} - 2 + m, kHeight) * kWidth + mirror(4 * std::int64_t{bc} - 2 + n, kWidth)];
          for (int m = 0; m < 8; ++m)
            for (int k = 0; k < 8; ++k) {
              double s = 0;
              for (int n = 0; n < 8; ++n) s += fwd[k][n] * x[m][n];
              t[m][k] = s;
            }
          for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
              double s = 0;
              for (int m = 0; m < 8; ++m) s += fwd[v][m] * t[m][u];
              X[v][u] = s;
            }
          // The inverse is done in two passes: first along u into the four central columns, then
          // along v into the four central rows.
          for (int v = 0; v < 8; ++v)
            for (int n = 0; n < 4; ++n) {
              double s = 0;
              for (int u = 0; u < 8; ++u) s += inv[n][u] * X[v][u];
              h[v][n] = s;
            }
          for (int m = 0; m < 4; ++m)
            for (int n = 0; n < 4; ++n) {
              const std::uint32_t y = 4 * br + m, xx = 4 * bc + n;
              // 4000 and 3000 are both multiples of 4, so this never triggers at these sizes. It
              // keeps other sizes in range.
              if (y >= kHeight || xx >= kWidth) continue;
              double s = 0;
              for (int v = 0; v < 8; ++v) s += inv[m][v] * h[v][n];
              // The inverse exactly undoes the forward transform on the central samples, so the
              // rounded result equals the input sample.
              out[std::size_t{y} * kWidth + xx] = static_cast<std::int16_t>(std::lround(s));
            }
        }
    }
    // Keeps the writes to out from being discarded.
    benchmark::DoNotOptimize(out.data());
  });
}

void PrintRatios() {
  const benchratio::Figures& r = F().rates;
  // A line prints only when Ratio yields a value. Per the labels, Ratio divides the first name's
  // rate by the second's, so "noise 1" over "noise 3" reads as time 3 over time 1.
  if (const auto ratio = r.Ratio("avg8x8 ours", "avg8x8 vips"))
    std::printf("AVG8X8 %.1f Mpix/s, vips_shrink 4 x 4 %.1f Mpix/s: ours / libvips %.2fx (goal >= 1.0x)\n",
                *r.Median("avg8x8 ours"), *r.Median("avg8x8 vips"), *ratio);
  if (const auto ratio = r.Ratio("dct ours", "dct double"))
    std::printf("DCT8 + IDCT8 %.1f Mpix/s, double lapped transform %.1f Mpix/s: ours / double %.2fx (goal >= 2x)\n",
                *r.Median("dct ours"), *r.Median("dct double"), *ratio);
  if (const auto ratio = r.Ratio("noise 1", "noise 3"))
    std::printf("DCT8 -> NOISE -> IDCT8 at 3 levels %.1f Mpix/s, at 1 level %.1f Mpix/s: time 3 / 1 %.3fx (goal <= 1.15x)\n",
                *r.Median("noise 3"), *r.Median("noise 1"), *ratio);
}

}  // namespace

// Iteration counts are fixed: 3 for the averaging pair and 2 for the rest.
BENCHMARK(Avg8x8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ShrinkVips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DctRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(DctDouble)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Noise1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Noise3)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Runs after every benchmark, so all rates are already recorded.
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
