// The unsharp-mask node (the print tuning's amount 0.9, radius 2.0: nine
// taps) on a 12-megapixel 8-bit RGB picture beside libvips' sharpen (sigma
// 1.0) of the same pixels, one thread; and the red-eye operator (rectangle
// mode, the input loaded first) beside a plain copy of the image's bytes.
// Mpixels/s each, and the ratios at the end.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_picture.h"
#include "bench_ratio.h"
#include "foundation/tn_datafiles.h"
#include "nodes/unsharp_node.h"
#include "operators/redeye_operator.h"
#include "platform/platform.h"

namespace {

using benchpic::kHeight;
using benchpic::kPixels;
using benchpic::kWidth;
using benchpic::Rate;

// Smooth shading, fine texture and a red pupil near the middle.
std::int64_t Sample(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  const double dx = double(x) - 2000.0, dy = double(y) - 1500.0;
  // Pixels within 14 of (2000, 1500) form the pupil: red 200, green and blue 40, a patch that lies
  // inside the red-eye rectangle set below.
  if (dx * dx + dy * dy < 14.0 * 14.0) return c == 0 ? 200 : 40;
  const double base = 128 + 80 * std::sin(x * 0.003 + c) * std::cos(y * 0.004);
  // The texture is 0..22, and base is 48..208, so the sum stays within 48..230 and the mask never
  // wraps a value.
  const double texture = ((x * 2654435761u + y * 40503u + c * 977u) >> 11) % 23;
  return static_cast<std::int64_t>(base + texture) & 0xFF;
}

benchpic::Picture& Input() {
  // Built on first use and shared by BM_Unsharp and BM_RedEye, so both read the same pixels and
  // cache.
  static benchpic::Picture in(Sample);
  return in;
}

void BM_Unsharp(benchmark::State& state) {
  benchpic::Picture& in = Input();
  TNUnsharpParams prm;
  // Encoded once, outside the timed loop; each iteration builds, prepares and evaluates a fresh
  // node, so its setup is part of the measured time.
  prm.amount = 0.9f, prm.radius = 2.0f, prm.threshold = 0.0f;
  std::uint8_t bytes[TNUnsharpParams::kLength];
  prm.Encode(bytes);
  for (auto _ : state) {
    auto* node = new TNUnsharpNode(nullptr, nullptr, in.cache);
    node->SetParameter(TN_TAG_UNSHARP_PARAMS, sizeof bytes, bytes);
    node->SetLink(TN_TAG_NODE_INPUT, in.image);
    // A node that prepares but is not filtering counts as a failure too; SkipWithError ends the
    // loop only at its next check, so Evaluate still runs this once.
    if (node->Prepare() != 0 || !node->Filtering()) state.SkipWithError("Prepare failed");
    node->Evaluate();
    // Released inside the loop so nodes do not pile up across iterations.
    TNRefObject::Release(node);
  }
  Rate(state);
}
BENCHMARK(BM_Unsharp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibvipsSharpen(benchmark::State& state) {
  // Runs once: one worker thread and a cache of size 0, so each sharpen is computed afresh rather
  // than taken from an earlier run, on interleaved RGB of the same Sample values.
  static std::vector<std::uint8_t> rgb = [] {
    VIPS_INIT("bench_unsharp");
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    std::vector<std::uint8_t> v(kPixels * 3);
    // Interleaved layout: pixel (1, 0), channel 2 lands at (0 * kWidth + 1) * 3 + 2 = 5.
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        for (std::uint32_t c = 0; c < 3; ++c) v[(std::size_t{y} * kWidth + x) * 3 + c] = static_cast<std::uint8_t>(Sample(x, y, c));
    return v;
  }();
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(rgb.data(), rgb.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    if (vips_sharpen(in, &out, "sigma", 1.0, nullptr) != 0) state.SkipWithError("libvips failed");
    std::size_t size = 0;
    // libvips evaluates lazily; writing the result to memory is what makes the sharpen run.
    void* memory = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(memory);
    g_free(memory);
    g_object_unref(out);
    g_object_unref(in);
  }
  Rate(state);
}
BENCHMARK(BM_LibvipsSharpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// redeye.dat with its defaults in a throw-away data root.
void MakeDataRoot() {
  // Repetitions call this again; the flag keeps the data root and redeye.dat from being set up
  // twice.
  static bool done = false;
  if (done) return;
  done = true;
  platform::setRootFolder(benchratio::TempFolder("redeye"));
  const std::string folder = "C:\\TNV\\Imaging\\";
  // The registry value names the folder the data file is then written into.
  platform::setRegistryString(std::string("HKEY_LOCAL_MACHINE\\") + kTNDataLocationKey + kTNImagingFilesLocation, "",
                              folder);
  platform::makeFolders(folder);
  if (std::FILE* f = platform::openFile(folder + "redeye.dat", "wb")) {
    std::fputs("8 35 15 -5 49 25\n10 255 30 60 2500 250\n50 220 50 1800 2600 280\n3 40\n", f);
    std::fclose(f);
  }
}

void BM_RedEye(benchmark::State& state) {
  benchpic::Picture& in = Input();
  MakeDataRoot();
  // Loaded before the timed loop so loading is not part of the red-eye time.
  in.image->LoadAll();
  TNRedEyeRegion region;
  // Rectangle mode, a 200-pixel square around the pupil at (2000, 1500).
  region.mode = 1, region.left = 1900, region.top = 1400, region.right = 2099, region.bottom = 1599;
  std::uint8_t bytes[kTNRedEyeRegionLength];
  region.Encode(bytes);
  for (auto _ : state) {
    if (!benchpic::RunOperator(new TNRedEyeOperator(0, nullptr), in.image, in.cache, kTNRedEyeRegionTag,
                               sizeof bytes, bytes))
      state.SkipWithError("Connect failed");
  }
  Rate(state);
}
BENCHMARK(BM_RedEye)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  // Static buffers are allocated once; ClobberMemory keeps the copy from being optimised away.
  static std::vector<std::uint8_t> from(kPixels * 3, 7), to(kPixels * 3);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  Rate(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each repetition's rate for the ratios; the aggregate rows (mean,
// median, deviation, coefficient of variation) are not rates of a run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("Mpix/s");
      const std::string name = run.run_name.function_name;
      // Only iteration rows that ran without error and carry the Mpix/s counter are kept; the
      // aggregate rows are skipped.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && it != run.counters.end())
        rates.Add(name, it->second.value);
    }
    // Still hands every row to the console for the usual table.
    ConsoleReporter::ReportRuns(runs);
  }
  benchratio::Figures rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* a, const char* b, const char* what) {
    // Printed only when both benchmarks left rates.
    if (const auto r = reporter.rates.Ratio(a, b)) std::printf("%s (medians): %.2fx\n", what, *r);
  };
  ratio("BM_Unsharp", "BM_LibvipsSharpen", "unsharp throughput over libvips sharpen");
  // A ratio of rates is the inverse ratio of times: copy at 4000 Mpix/s and red-eye at 400 prints
  // 10.00x, red-eye taking ten times as long.
  ratio("BM_Memcpy", "BM_RedEye", "red-eye time over a copy of the bytes");
  benchmark::Shutdown();
  return 0;
}
