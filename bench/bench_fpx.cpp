// Reading a 12-megapixel FlashPix file through TNFpxFile (the factory,
// ReadRows in bands of 64 rows) next to the bare work on the same file: for
// JPEG strips, libjpeg decoding each strip's stream; for raw strips, a plain
// read of the strips' bytes. The file is written at start (a sample photo
// tiled, by the library's own writer); the ratios of processor time are
// printed at the end.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "files/tn_fpxfile.h"
#include "foundation/tn_pool.h"
#include "qelfpx.h"

namespace {

// Rows are read in bands of 64: 46 full bands (2944 rows) and a last band of 56.
constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;
constexpr std::uint32_t kBand = 64;

// ok is true only when the photo read back as 4000 x 3000 and both files were written.
struct Files {
  std::string dir, raw, jpeg;
  bool ok = false;
};

bool WriteFpx(const std::string& path, const std::vector<std::uint8_t>& rgb, bool jpeg) {
  QelfpxColorSpace cs;
  FPX_CreateFPXColorSpace(QELFPX_BASELINE_RGB, &cs);
  QelfpxImage* image = nullptr;
  if (FPX_CreateImageByFilename(path.c_str(), kWidth, kHeight, 64, 64, cs, 0, 0, 0, 0, jpeg ? 2 : 0, &image) != 0)
    return false;
  if (jpeg) FPX_SetJPEGCompression(image, 90);
  FPX_DoNotComputeHierarchy(image);
  QelfpxImageDesc desc{};
  desc.componentCount = 3;
  for (std::uint32_t c = 0; c < 3; ++c)
    desc.components[c] = {cs.components[c].color, 0, 1, 1, 3, static_cast<std::int32_t>(3 * kWidth),
                          const_cast<std::uint8_t*>(rgb.data()) + c};
  const bool written = FPX_WriteImageRectangle(image, 0, 0, kWidth - 1, kHeight - 1, &desc) == 0;
  // The image is closed even after a failed write. Success needs both the write and the close to
  // succeed.
  return FPX_CloseImage(image) == 0 && written;
}

const Files& TheFiles() {
  // Built once, on first use. Timed reads TheFiles().ok as an argument, so the files are written
  // before any timed run.
  static const Files files = [] {
    Files f;
    f.dir = benchratio::TempFolder("fpx");
    f.raw = f.dir + "/raw.fpx";
    f.jpeg = f.dir + "/jpeg.fpx";
    const std::string ppm = f.dir + "/photo.ppm";
    if (benchratio::RunPython(benchratio::TiledPhoto(kWidth, kHeight) + "i.save('" + ppm + "')")) {
      std::ifstream in(ppm, std::ios::binary);
      std::string magic;
      unsigned w = 0, h = 0, max = 0;
      in >> magic >> w >> h >> max;
      // Skips the single whitespace byte between the PPM header and the pixel data.
      in.get();
      std::vector<std::uint8_t> rgb(std::size_t{kWidth} * kHeight * 3);
      in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
      // in is false after a short read of the 36,000,000 bytes. The JPEG file is written only if
      // the raw one succeeded.
      f.ok = in && w == kWidth && h == kHeight && WriteFpx(f.raw, rgb, false) && WriteFpx(f.jpeg, rgb, true);
    }
    return f;
  }();
  return files;
}

template <class F>
void Timed(benchmark::State& state, const char* name, F once) {
  benchratio::Timed(state, TheFiles().ok, name, std::int64_t{kWidth} * kHeight, once);
}

void ReadThroughFile(const std::string& path) {
  auto* link = new TNLink(TN_LINK_FIXED);
  char block[TNImageFile::kNameSize] = {};
  // At most kNameSize - 1 characters are copied. Longer paths are cut short, and the zeroed block
  // keeps a terminator.
  path.copy(block, sizeof block - 1);
  std::uint8_t v[8] = {};
  TNPutAttrInt32(v, TN_FORMAT_FPX);
  link->SetAttribute(TN_TAG_FILE_NAME, sizeof block, block);
  link->SetAttribute(TN_TAG_FILE_FORMAT, 4, v);
  // v is reused: 2 goes into its first four bytes and the rest stay zero.
  TNPutAttrInt32(v, 2);
  link->SetAttribute(TN_TAG_FPX_READ_OPTIONS, 8, v);
  TNImageFile* file = nullptr;
  if (OpenImageFile(link, TN_FILE_READ, &file) != 0) std::abort();
  TNRefObject::Release(link);
  TNRefObject::Release(file->ReadDescription());
  // Allocated once for all runs, 768,000 bytes. Each band overwrites it.
  static std::vector<std::uint8_t> planes(std::size_t{kWidth} * kBand * 3);
  TNRow rows[3][kBand];
  TNRow* table[3] = {rows[0], rows[1], rows[2]};
  for (std::uint32_t c = 0; c < 3; ++c)
    for (std::uint32_t k = 0; k < kBand; ++k) rows[c][k] = planes.data() + (std::size_t{c} * kBand + k) * kWidth;
  for (std::uint32_t first = 0; first < kHeight; first += kBand)
    file->ReadRows(TNRegion(0, float(first), float(kWidth), float(std::min(kBand, kHeight - first))), table, 3);
  benchmark::DoNotOptimize(planes.data());
  // The file is opened and destroyed inside every run, so open cost is part of the timing.
  TNObject::Destroy(file);
}

// The strips of the full level, read straight from the file (FORMAT.md).
std::vector<std::vector<std::uint8_t>> Strips(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto u32 = [&](std::size_t o) {
    return std::uint32_t{b[o]} | std::uint32_t{b[o + 1]} << 8 | std::uint32_t{b[o + 2]} << 16 |
           std::uint32_t{b[o + 3]} << 24;
  };
  // All values are little-endian. The level's strip count is at +20 and its table offset at +24.
  // Each 12-byte entry holds the strip's offset at 0 and its length at 8.
  const std::size_t level = 72;  // one level
  const std::uint32_t count = u32(level + 20);
  const std::size_t table = u32(level + 24);
  std::vector<std::vector<std::uint8_t>> strips;
  for (std::uint32_t s = 0; s < count; ++s) {
    const std::size_t offset = u32(table + 12 * s), length = u32(table + 12 * s + 8);
    strips.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(offset),
                        b.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  return strips;
}

void BM_FpxJpegReadRows(benchmark::State& state) {
  TNCreateLibraryPools();
  Timed(state, "jpeg ours", [] { ReadThroughFile(TheFiles().jpeg); });
  TNDestroyLibraryPools();
}
BENCHMARK(BM_FpxJpegReadRows)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FpxJpegBareLibjpeg(benchmark::State& state) {
  if (!TheFiles().ok) {
    state.SkipWithError("no file");
    return;
  }
  // Strips are pulled out of the file before timing, so only decoding is measured.
  const auto strips = Strips(TheFiles().jpeg);
  Timed(state, "jpeg bare", [&] {
    // A single 12000-sample row buffer takes every scanline in turn.
    std::vector<JSAMPLE> row(std::size_t{kWidth} * 3);
    for (const auto& s : strips) {
      jpeg_decompress_struct d;
      jpeg_error_mgr err;
      d.err = jpeg_std_error(&err);
      jpeg_create_decompress(&d);
      jpeg_mem_src(&d, s.data(), static_cast<unsigned long>(s.size()));
      jpeg_read_header(&d, TRUE);
      jpeg_start_decompress(&d);
      JSAMPROW p = row.data();
      while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, &p, 1);
      jpeg_finish_decompress(&d);
      jpeg_destroy_decompress(&d);
    }
    benchmark::DoNotOptimize(row.data());
  });
}
BENCHMARK(BM_FpxJpegBareLibjpeg)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FpxRawReadRows(benchmark::State& state) {
  TNCreateLibraryPools();
  Timed(state, "raw ours", [] { ReadThroughFile(TheFiles().raw); });
  TNDestroyLibraryPools();
}
BENCHMARK(BM_FpxRawReadRows)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FpxRawPlainRead(benchmark::State& state) {
  Timed(state, "raw bare", [] {
    std::FILE* f = std::fopen(TheFiles().raw.c_str(), "rb");
    if (!f) std::abort();
    std::vector<std::uint8_t> buffer(std::size_t{kWidth} * kBand * 3);
    // Reads the whole file, header included, in 768,000-byte chunks until the first short read.
    while (std::fread(buffer.data(), 1, buffer.size(), f) == buffer.size()) {
    }
    benchmark::DoNotOptimize(buffer.data());
    std::fclose(f);
  });
}
BENCHMARK(BM_FpxRawPlainRead)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  benchratio::PrintRatios("FlashPix 12 MP", {"jpeg", "raw"});
  // The FlashPix library is shut down only after all reading and ratio printing.
  ShutDownFpx();
  return 0;
}
