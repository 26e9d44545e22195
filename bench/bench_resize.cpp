// The print path's resize: a 4000 x 3000 RGB 8-bit photo-like picture to
// 580 x 435, in input Mpixels/s, by our RESIZE operator (fixed-point SIMD
// and floating point, tables built per run as each print does) and by
// libvips' vips_resize on the same pixels in memory, one thread. `Ratio`
// times both in one go and prints ours / libvips; `Quality` gives the PSNR
// of our two paths against the double reference of the same kernel.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "foundation/tn_image.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_stripbuffer.h"
#include "foundation/tn_tilecache.h"
#include "operators/resize_operator.h"
#include "resize_reference.h"

namespace {

constexpr std::uint32_t kWidth = 4000, kHeight = 3000, kOutWidth = 580;
// 4000 x 3000 is 12 million input pixels per run, the numerator of every Mpix/s counter.
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;

// Interleaved RGB: smooth shading, edges and grain.
const std::vector<std::uint8_t>& Photo() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(kPixels * 3);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        for (std::uint32_t c = 0; c < 3; ++c) {
          // A linear congruential step; its top four bits (state >> 28, 0 to 15) minus 8 add grain
          // of -8 to +7 on each sample.
          state = state * 1664525u + 1013904223u;
          const double shade = 128 + 90 * std::sin(x * 0.004 + c) * std::cos(y * 0.005 + 0.3 * c);
          // Blocks 250 wide and 180 tall alternate by parity, e.g. (0,0) gives -25 and (250,0)
          // gives +25, so the picture has hard edges.
          const double edge = ((x / 250 + y / 180) % 2) ? 25 : -25;
          const double v = shade + edge + double(state >> 28) - 8;
          p[(std::size_t{y} * kWidth + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
      }
    }
    return p;
  }();
  return pixels;
}

// 580 / 4000 = 0.145; the same factor on both axes turns 3000 rows into 435.
float Factor() { return static_cast<float>(kOutWidth) / kWidth; }

struct Library {
  // Built once through Lib(): the input image is filled before any timing, and every run resizes
  // the same cached image.
  Library() {
    TNCreateLibraryPools();
    cache = new TNTileCache(65535, 0, nullptr);
    TNImageDesc d{};
    d.channels = 3;
    d.width = kWidth;
    d.height = kHeight;
    d.precision = 8;
    d.sampleType = TN_SAMPLE_UINT8;
    input = CreateImageFromDesc(d, cache);
    TNStripBuffer strip(TN_WINDOW_WRITE, input, 0);
    // The copy goes band by band, and the last band is clipped: with 16 rows per band, the final
    // band is rows 2992 to 2999.
    const std::uint32_t step = input->GetChannel(0)->RowsPerBand();
    const std::vector<std::uint8_t>& p = Photo();
    for (std::uint32_t first = 0; first < kHeight; first += step) {
      const std::uint32_t last = std::min(first + step, kHeight) - 1;
      TNRow* const* rows = strip.LockRows(first, last, nullptr);
      // The locked rows are planar, one plane per channel, and indexed from the band's first row,
      // so interleaved RGB is split here.
      for (std::uint32_t c = 0; c < 3; ++c)
        for (std::uint32_t y = first; y <= last; ++y)
          for (std::uint32_t x = 0; x < kWidth; ++x) rows[c][y - first][x] = p[(std::size_t{y} * kWidth + x) * 3 + c];
      // Each band is released before the next one is locked.
      strip.Release();
    }
  }
  TNTileCache* cache = nullptr;
  TNImage* input = nullptr;
};

Library& Lib() {
  static Library lib;
  return lib;
}

// One print's resize: connect, pull every band, and (when asked) keep the
// planes' samples.
void RunOurs(bool simd, std::vector<std::uint8_t>* keep = nullptr) {
  // true selects the fixed-point SIMD path and false the floating-point path; Ratio and Quality
  // both rely on this mapping.
  TNSetMMX(simd);
  auto* op = new TNResizeOperator(0, nullptr);
  auto* inputs = new TNObjectArray;
  inputs->SetAt(Lib().input, 0);
  auto* link = new TNLink;
  std::uint8_t geometry[40] = {};
  const float f = Factor();
  // The same factor goes into both four-byte slots, so width and height scale alike.
  std::memcpy(geometry + 8, &f, 4);
  std::memcpy(geometry + 12, &f, 4);
  link->SetAttribute(TNResizeOperator::kTagGeometry, 40, geometry, true);
  inputs->SetAt(link, 1);
  TNRefObject::Release(link);
  TNObjectArray* outs = nullptr;
  if (op->Connect(&outs, nullptr, inputs, Lib().cache) != 0) throw std::runtime_error("connect");
  TNImage* out = outs->GetAtAs<TNImage>(0);
  // Pulls every output band, so the whole resize runs inside the timed call rather than lazily
  // later.
  out->LoadAll();
  if (keep) {
    const std::uint32_t w = op->OutputWidth(), h = op->OutputHeight();
    keep->assign(std::size_t{w} * h * 3, 0);
    TNStripBuffer strip(TN_WINDOW_READ, out, 0);
    // All h rows are locked at once so the planes can be interleaved into `keep` in the same order
    // as the reference.
    TNRow* const* rows = strip.LockRows(0, h - 1, nullptr);
    for (std::uint32_t c = 0; c < 3; ++c)
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) (*keep)[(std::size_t{y} * w + x) * 3 + c] = rows[c][y][x];
    strip.Release();
  }
  // A fresh operator per run, so each run pays the table building a print pays.
  TNObject::Destroy(op);
}

void RunVips() {
  // The buffer is wrapped, not copied, so it must outlive `in`; the static photo does.
  VipsImage* in = vips_image_new_from_memory(Photo().data(), Photo().size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
  VipsImage* out = nullptr;
  if (!in || vips_resize(in, &out, Factor(), nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  std::size_t size = 0;
  // libvips evaluates lazily; writing to memory forces the whole resize to run.
  void* bytes = vips_image_write_to_memory(out, &size);
  if (!bytes) throw std::runtime_error(vips_error_buffer());
  benchmark::DoNotOptimize(bytes);
  g_free(bytes);
  g_object_unref(out);
  g_object_unref(in);
}

void Ours(benchmark::State& state) {
  Lib();
  for (auto _ : state) RunOurs(state.range(0) != 0);
  // The rate counter scales 12 Mpix by the iteration count and divides by time, giving input
  // megapixels per second.
  state.counters["Mpix/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Libvips(benchmark::State& state) {
  for (auto _ : state) RunVips();
  state.counters["Mpix/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Best of five of each, side by side: ours / libvips > 1 means ours is faster.
void Ratio(benchmark::State& state) {
  Lib();
  // The minimum of five, not the mean, to drop runs disturbed by the system.
  const auto best = [](auto&& run) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      run();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  };
  for (auto _ : state) {
    const double fixed = best([] { RunOurs(true); });
    const double floating = best([] { RunOurs(false); });
    const double vips = best([] { RunVips(); });
    state.counters["ours_fixed_ms"] = fixed * 1e3;
    state.counters["ours_float_ms"] = floating * 1e3;
    state.counters["libvips_ms"] = vips * 1e3;
    // libvips time over ours, e.g. 40 ms / 20 ms = 2.0, so ours is twice as fast.
    state.counters["ratio_fixed"] = vips / fixed;
    state.counters["ratio_float"] = vips / floating;
  }
}

double Psnr(const std::vector<std::uint8_t>& got, const std::vector<double>& want) {
  double se = 0;
  for (std::size_t i = 0; i < got.size(); ++i) se += (got[i] - want[i]) * (got[i] - want[i]);
  const double mse = se / got.size();
  // Identical images would give infinite PSNR; 99 dB stands in. For example, mse 1 gives
  // 10·log10(65025) ≈ 48.1 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

void Quality(benchmark::State& state) {
  Lib();
  std::vector<std::uint8_t> fixed, floating;
  // This loop runs exactly once (Iterations(1)); the vectors keep that run's output for scoring
  // below.
  for (auto _ : state) {
    RunOurs(true, &fixed);
    RunOurs(false, &floating);
  }
  // These sizes must equal the operator's output sizes, since Psnr walks `got` and indexes `want`
  // in step.
  const std::uint32_t w = TNScaleLength(kWidth, Factor()), h = TNScaleLength(kHeight, Factor());
  std::vector<double> want(std::size_t{w} * h * 3);
  const std::vector<std::uint8_t>& p = Photo();
  for (std::uint32_t c = 0; c < 3; ++c) {
    const auto sample = [&](int x, int y) { return double(p[(std::size_t(y) * kWidth + x) * 3 + c]); };
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        want[(std::size_t{y} * w + x) * 3 + c] =
            std::clamp(std::nearbyint(resize_reference::Sample(sample, kWidth, kHeight, w, h, x, y)), 0.0, 255.0);
  }
  state.counters["psnr_fixed_dB"] = Psnr(fixed, want);
  state.counters["psnr_float_dB"] = Psnr(floating, want);
}

}  // namespace

// Real time: libvips computes in a worker thread even with one thread.
BENCHMARK(Ours)->ArgName("simd")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Libvips)->UseRealTime()->Unit(benchmark::kMillisecond);
// One iteration, as Ratio repeats each run five times itself.
BENCHMARK(Ratio)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Quality)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  // One worker thread, to match our single-threaded operator.
  vips_concurrency_set(1);
  // With no operation cache, each vips_resize call recomputes instead of reusing the last result.
  vips_cache_set_max(0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
