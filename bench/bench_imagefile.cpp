// BMP read and write through the reader and writer operators, in MB/s of
// file bytes, next to `vips copy` of the same file when vips is installed
// (one process per run, so its start-up is counted).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "files/tn_imagefile.h"
#include "foundation/tn_pool.h"
#include "files/tn_reader.h"
#include "foundation/tn_tilecache.h"
#include "files/tn_writer.h"

namespace {

// 3000 x 2000 pixels at 3 bytes each gives 9000 bytes a row, already a multiple of 4, so the BMP
// rows carry no padding.
constexpr std::uint32_t kWidth = 3000;
constexpr std::uint32_t kHeight = 2000;

// The run's temporary folder, its input and output BMP paths, and the input's size in bytes, which
// every benchmark uses for its byte rate.
struct Files {
  std::string dir;
  std::string in;
  std::string out;
  std::int64_t bytes = 0;
};

// A BMP of a smooth picture, written once per run.
const Files& TheFiles() {
  // A function-local static, so the file is written once per process on the first call and shared
  // by all four benchmarks.
  static const Files files = [] {
    Files f;
    f.dir = benchratio::TempFolder("imagefile");
    f.in = f.dir + "/in.bmp";
    f.out = f.dir + "/out.bmp";
    // BMP rows are rounded up to a multiple of 4 bytes; here (9000 + 3) & ~3 = 9000.
    const std::uint32_t rowBytes = (kWidth * 3 + 3) & ~3u;
    // 54 header bytes (14 file, 40 info) plus 9000 x 2000 pixel bytes make 18,000,054; the buffer
    // starts zeroed, so header fields not set below, such as compression, stay 0.
    std::vector<std::uint8_t> b(54 + std::size_t{rowBytes} * kHeight, 0);
    // Writes the low n bytes of v little-endian at offset o, as BMP header fields are stored.
    const auto put = [&](std::size_t o, std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b[o + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, 0x4D42, 2);
    put(2, static_cast<std::uint32_t>(b.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, kWidth, 4);
    put(22, kHeight, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    // Horizontal and vertical resolution in pixels per metre, 100 times the 118.11 that FileLink
    // sets.
    put(38, 11811, 4);
    put(42, 11811, 4);
    // Each byte is (x + y) mod 256 across the row's 9000 channel bytes, so every row is a gradient
    // shifted by one from the row before.
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth * 3; ++x) b[54 + std::size_t{y} * rowBytes + x] = static_cast<std::uint8_t>(x + y);
    std::FILE* file = std::fopen(f.in.c_str(), "wb");
    // Aborts when the file can't be opened or the write comes up short, since every benchmark
    // needs this input.
    if (!file || std::fwrite(b.data(), 1, b.size(), file) != b.size()) std::abort();
    std::fclose(file);
    f.bytes = static_cast<std::int64_t>(b.size());
    return f;
  }();
  return files;
}

// Returns a new link naming a BMP file, with its format and resolution. The name goes into a
// zeroed block of kNameSize bytes, cut to one less so a zero byte always ends it; v is refilled
// for each attribute in turn.
TNLink* FileLink(const std::string& name) {
  auto* link = new TNLink(TN_LINK_FIXED);
  char block[TNImageFile::kNameSize] = {};
  name.copy(block, sizeof block - 1);
  std::uint8_t v[8];
  TNPutAttrInt32(v, TN_FORMAT_BMP);
  link->SetAttribute(TN_TAG_FILE_NAME, sizeof block, block);
  link->SetAttribute(TN_TAG_FILE_FORMAT, 4, v);
  TNPutAttrInt32(v, 2);
  link->SetAttribute(TN_TAG_RESOLUTION_UNIT, 4, v);
  TNPutAttrFloat(v, 118.11f);
  TNPutAttrFloat(v + 4, 118.11f);
  link->SetAttribute(TN_TAG_RESOLUTION, 8, v);
  return link;
}

// Connects the reader to the input file; its image.
TNImage* ConnectReader(TNReader& reader, TNTileCache* cache) {
  // Adopt takes over the reference FileLink returned, so it is released when link leaves scope.
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(TheFiles().in));
  auto* inputs = new TNObjectArray;
  inputs->SetAt(link.Get(), 0);
  TNObjectArray* outputs = nullptr;
  if (reader.Connect(&outputs, nullptr, inputs, cache) != 0) std::abort();
  // The reader's first output, the image that its Evaluate or a writer pulls from the file.
  return outputs->GetAtAs<TNImage>(0);
}

void WriteImage(TNImage* image) {
  TNWriter writer(0, nullptr);
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(TheFiles().out));
  auto* inputs = new TNObjectArray;
  inputs->SetAt(image, 0);
  inputs->SetAt(link.Get(), 1);
  // The image goes in slot 0 and the output link in slot 1; a nonzero Connect aborts the run.
  if (writer.Connect(nullptr, nullptr, inputs, nullptr) != 0) std::abort();
  writer.Evaluate();
  writer.Reset();
}

// The pools, and the input file made before the timing starts.
struct Pools {
  Pools() {
    // Writing the input file here keeps its creation out of the first timed iteration.
    TheFiles();
    TNCreateLibraryPools();
  }
  ~Pools() { TNDestroyLibraryPools(); }
};

void BM_BmpRead(benchmark::State& state) {
  Pools pools;
  for (auto _ : state) {
    // A fresh cache and reader each iteration, so every pass decodes the file instead of finding
    // tiles from an earlier pass.
    TNTileCache cache(65535, 0, nullptr);
    TNReader reader(0, nullptr);
    ConnectReader(reader, &cache);
    reader.Evaluate();
  }
  // File bytes per iteration, 18,000,054 each, so the reported rate is MB/s of the BMP.
  state.SetBytesProcessed(state.iterations() * TheFiles().bytes);
}
BENCHMARK(BM_BmpRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BmpWrite(benchmark::State& state) {
  Pools pools;
  TNTileCache cache(65535, 0, nullptr);
  TNReader reader(0, nullptr);
  // Read once before the loop, so only the writing is timed; each iteration overwrites out.bmp.
  TNImage* image = ConnectReader(reader, &cache);
  reader.Evaluate();
  for (auto _ : state) WriteImage(image);
  state.SetBytesProcessed(state.iterations() * TheFiles().bytes);
}
BENCHMARK(BM_BmpWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// File to file, as qelmix-run does it.
void BM_BmpCopy(benchmark::State& state) {
  Pools pools;
  for (auto _ : state) {
    TNTileCache cache(65535, 0, nullptr);
    TNReader reader(0, nullptr);
    // Connecting the reader and writing the image both fall inside the timed iteration.
    WriteImage(ConnectReader(reader, &cache));
  }
  state.SetBytesProcessed(state.iterations() * TheFiles().bytes);
}
BENCHMARK(BM_BmpCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsCopy(benchmark::State& state) {
  // A nonzero exit status from the version check skips the benchmark instead of timing a missing
  // command.
  if (std::system("vips --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("vips is not installed");
    return;
  }
  // The paths are single-quoted for the shell, and the output goes to vips.bmp, so out.bmp is left
  // untouched.
  const std::string command = "vips copy '" + TheFiles().in + "' '" + TheFiles().dir + "/vips.bmp' > /dev/null 2>&1";
  for (auto _ : state) {
    // Each iteration starts a new process; a failed copy stops the benchmark before any byte rate
    // is set.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("vips copy failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * TheFiles().bytes);
}
BENCHMARK(BM_VipsCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
