// Image data objects: strip copies of interleaved 8-bit pixels against
// memcpy, the cost of a band lock and release, the pull through a chain of
// trivial operators, and the band memory of a swap-file cache against the
// image size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_image.h"
#include "foundation/tn_operator.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_stripbuffer.h"
#include "foundation/tn_tilecache.h"
#include "kit/tn_testkit.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

// The library pools exist while a benchmark runs.
struct Pools {
  Pools() { TNCreateLibraryPools(); }
  ~Pools() { TNDestroyLibraryPools(); }
};

TNImageDesc Desc(std::uint32_t channels, std::uint32_t width, std::uint32_t height, std::uint32_t step) {
  TNImageDesc d{};
  d.channels = channels;
  d.width = width;
  d.height = height;
  d.precision = 8;
  d.sampleType = 3;
  d.rowsPerTile = step;
  return d;
}

// A pixel block over interleaved RGB rows starting at `row`.
TNPixelBlock Interleaved(std::uint8_t* row, std::uint32_t width) {
  TNPixelBlock b{};
  b.channelCount = 3;
  for (std::uint32_t c = 0; c < 3; ++c) {
    b.used[c] = 1;
    b.channel[c] = TNChannelLayout{row + c, 3, 8, 0, 24, static_cast<std::int32_t>(24 * width)};
  }
  return b;
}

void CopyInAll(TNImage* image, std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height) {
  TNStripBuffer strip(TN_WINDOW_WRITE, image, 0);
  const std::uint32_t step = image->GetChannel(0)->RowsPerBand();
  for (std::uint32_t first = 0; first < height; first += step) {
    TNPixelBlock block = Interleaved(pixels.data() + std::size_t{first} * width * 3, width);
    strip.CopyIn(first, std::min(first + step, height), &block);
  }
}

void BM_StripCopyIn(benchmark::State& state) {
  Pools pools;
  TNTileCache cache(65535, 0, nullptr);
  const std::uint32_t width = kWidth, height = 600;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3, 17);
  for (auto _ : state) {
    state.PauseTiming();
    TNImage* image = CreateImageFromDesc(Desc(3, width, height, 0), &cache);
    state.ResumeTiming();
    CopyInAll(image, pixels, width, height);
    state.PauseTiming();
    TNRefObject::Release(image);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_StripCopyIn)->Unit(benchmark::kMillisecond);

void BM_StripCopyOut(benchmark::State& state) {
  Pools pools;
  TNTileCache cache(65535, 0, nullptr);
  const std::uint32_t width = kWidth, height = 600;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3, 17);
  TNImage* image = CreateImageFromDesc(Desc(3, width, height, 0), &cache);
  CopyInAll(image, pixels, width, height);
  std::vector<std::uint8_t> out(pixels.size());
  const std::uint32_t step = image->GetChannel(0)->RowsPerBand();
  {
    TNStripBuffer strip(TN_WINDOW_READ, image, 0);
    for (auto _ : state) {
      for (std::uint32_t first = 0; first < height; first += step) {
        TNPixelBlock block = Interleaved(out.data() + std::size_t{first} * width * 3, width);
        strip.CopyOut(first, std::min(first + step, height), &block);
      }
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
  TNRefObject::Release(image);
}
BENCHMARK(BM_StripCopyOut)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> a(std::size_t{kWidth} * 600 * 3, 17), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(a.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// Lock and release of one ready band through a read window.
void BM_BandLockRelease(benchmark::State& state) {
  Pools pools;
  TNTileCache cache(65535, 0, nullptr);
  TNImage* image = CreateImageFromDesc(Desc(1, 640, 1000, 0), &cache);
  TNPlane* plane = image->GetChannel(0);
  {
    TNRowWindow writer(TN_WINDOW_WRITE, plane, 0);
    writer.LockRows(0, 999, nullptr);
    writer.Release();
  }
  const auto ring = static_cast<std::uint16_t>(state.range(0));
  {
    TNRowWindow window(TN_WINDOW_READ, plane, ring);
    const std::uint32_t bands = plane->BandCount(), rows = plane->RowsPerBand();
    std::uint32_t k = 0;
    for (auto _ : state) {
      TNRow* p = window.LockRows(k * rows, k * rows + rows - 1, nullptr);
      benchmark::DoNotOptimize(p);
      window.Release();
      k = (k + 1) % bands;
    }
  }
  state.SetItemsProcessed(state.iterations());
  TNRefObject::Release(image);
}
BENCHMARK(BM_BandLockRelease)->Arg(0)->Arg(2);

// Fills every band it is asked for with one value per row: the cheapest
// producer, so the chain's own cost shows. At the bottom of a pull every
// band above it is locked, so that is where the cache's memory peaks.
class RowSource : public TNElement {
 public:
  RowSource(TNImage* image, const TNTileCache* watched) : image_(image), watched_(watched) {
    rowMode = TN_ROW_MODE_ROWS;
    image_->SetSource(this);
  }
  void Evaluate() override {}
  bool IsTreeNode() const override { return false; }
  bool CanProcess(std::int32_t, std::int32_t, std::int32_t) override { return true; }
  void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) override {
    TNPlane* plane = image_->GetChannel(static_cast<std::uint32_t>(channel));
    TNRowWindow window(TN_WINDOW_WRITE, plane, 0);
    TNRow* rows = window.LockRows(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), nullptr);
    for (std::int32_t y = 0; y <= last - first; ++y) std::memset(rows[y], (first + y) & 0xFF, plane->Width());
    peak = std::max(peak, watched_->BytesInUse());
    window.Release();
  }

  std::size_t peak = 0;

 private:
  TNImage* image_;
  const TNTileCache* watched_;
};

// Copies its input rows to its output, all channels at once.
class CopyOperator : public tnkit::StripOperator {
 public:
  CopyOperator() : StripOperator(TN_ROW_MODE_ROWS) {}
  void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t) override {
    const auto a = static_cast<std::uint32_t>(first), b = static_cast<std::uint32_t>(last);
    TNRow* const* in = In()->LockRows(a, b, nullptr);
    TNRow* const* out = Out()->LockRows(a, b, nullptr);
    for (std::uint32_t c = 0; c < Channels(); ++c)
      for (std::uint32_t y = 0; y <= b - a; ++y) std::memcpy(out[c][y], in[c][y], Width());
    Out()->Release();
    In()->Release();
  }
};

void BM_PullThroughFiveOperators(benchmark::State& state) {
  Pools pools;
  TNTileCache drop(65535, 1000000, nullptr);
  TNImage* source = CreateImageFromDesc(Desc(3, kWidth, kHeight, 64), &drop);
  RowSource producer(source, &drop);
  std::vector<CopyOperator*> chain;
  TNImage* last = source;
  for (int i = 0; i < 5; ++i) {
    auto* op = new CopyOperator;
    chain.push_back(op);
    last = tnkit::ConnectOne(op, last, &drop);
    if (last == nullptr) break;
  }
  if (last == nullptr) state.SkipWithError("connect failed");
  std::vector<std::uint8_t> strip(std::size_t{kWidth} * 3 * 64);
  for (auto _ : state) {
    // Each pass pulls the whole image once, strip by strip; the dropping
    // cache lets every band go once it has been read, so it can be made
    // again on the next pass.
    TNStripBuffer reader(TN_WINDOW_READ, last, 0);
    const std::uint32_t step = last->GetChannel(0)->RowsPerBand();
    for (std::uint32_t first = 0; first < kHeight; first += step) {
      TNPixelBlock block = Interleaved(strip.data(), kWidth);
      reader.CopyOut(first, std::min(first + step, kHeight), &block);
    }
  }
  const std::size_t peak = producer.peak;
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                  benchmark::Counter::kIsRate);
  state.counters["band_bytes_peak"] = static_cast<double>(peak);
  for (CopyOperator* op : chain) TNObject::Destroy(op);
  TNRefObject::Release(source);
}
BENCHMARK(BM_PullThroughFiveOperators)->Unit(benchmark::kMillisecond);

// A 4000 x 3000 x 3 image through a swap-file cache: every band is written
// once, read back once, and the cache holds only a few bands at a time.
void BM_SwapFileCacheMemory(benchmark::State& state) {
  // A folder of this run's own, removed at exit: runs side by side keep
  // their swap files apart.
  static const std::string root = benchratio::TempFolder("swap");
  platform::setRootFolder(root);
  platform::setRegistryString(std::string("HKEY_LOCAL_MACHINE\\") + kTNDataLocationKey + kTNImagingFilesLocation, "",
                              "C:\\Imaging\\");
  platform::makeFolders("C:\\Imaging\\");
  Pools pools;
  std::size_t peak = 0;
  for (auto _ : state) {
    auto* swap = new TNTileCache(65535, 1000, "cache0.dat");
    TNImage* image = CreateImageFromDesc(Desc(3, kWidth, kHeight, 0), swap);
    {
      RowSource producer(image, swap);
      std::vector<std::uint8_t> strip(std::size_t{kWidth} * 3 * 64);
      for (int pass = 0; pass < 2; ++pass) {
        TNStripBuffer reader(TN_WINDOW_READ, image, 0);
        const std::uint32_t step = image->GetChannel(0)->RowsPerBand();
        for (std::uint32_t first = 0; first < kHeight; first += step) {
          TNPixelBlock block = Interleaved(strip.data(), kWidth);
          reader.CopyOut(first, std::min(first + step, kHeight), &block);
          peak = std::max(peak, swap->BytesInUse());
        }
      }
      peak = std::max(peak, producer.peak);
      swap->SetClosing(true);
      TNRefObject::Release(image);
    }
    TNObject::Destroy(swap);
  }
  state.counters["band_bytes_peak"] = static_cast<double>(peak);
  state.counters["image_bytes"] = static_cast<double>(std::size_t{kWidth} * kHeight * 3);
  platform::setRootFolder("");
}
BENCHMARK(BM_SwapFileCacheMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
