// Reading a 12-megapixel JPEG and TIFF through the file classes' ReadRows
// (bands of 16 rows into channel rows) next to the bare library loop
// (jpeg_read_scanlines, TIFFReadScanline) on the same file, one thread. The
// files are made at start from a photo of the scikit-image samples, tiled
// (not enlarged, so the detail stays that of a photo); the
// ratio ours / bare (processor time of the best run) is printed at the end.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "files/tn_imagefile.h"
#include "foundation/tn_pool.h"

namespace {

// 4000 x 3000 = 12,000,000 pixels, the item count each iteration reports.
constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;
// Rows per ReadRows call: 3000 rows make 187 bands of 16 and a last band of 8.
constexpr std::uint32_t kBand = 16;

struct Files {
  std::string dir;
  std::string jpeg;
  std::string tiff;
  std::string packbits;
  // False when the Python step failed; Timed then skips every benchmark that uses these files.
  bool ok = false;
};

const Files& TheFiles() {
  // Made once on first use: the tiled photo saved as JPEG at quality 90, as a TIFF with Pillow's
  // default settings, and as a PackBits-compressed TIFF.
  static const Files files = [] {
    Files f;
    f.dir = benchratio::TempFolder("jpegtiff");
    f.jpeg = f.dir + "/photo.jpg";
    f.tiff = f.dir + "/photo.tif";
    f.packbits = f.dir + "/packbits.tif";
    f.ok = benchratio::RunPython(benchratio::TiledPhoto(kWidth, kHeight) + "i.save('" + f.jpeg +
                                 "', quality=90); i.save('" + f.tiff + "'); i.save('" + f.packbits +
                                 "', compression='packbits')");
    return f;
  }();
  return files;
}

// Passes the files' ready flag and the pixel count to the shared timer, which keeps the best
// processor time under name.
template <class F>
void Timed(benchmark::State& state, const char* name, F once) {
  benchratio::Timed(state, TheFiles().ok, name, std::int64_t{kWidth} * kHeight, once);
}

// Every band of the file through OpenImageFile and ReadRows.
void ReadThroughFile(const std::string& path, std::int32_t format) {
  // The link names the file, its format and a zero option byte; it is released once OpenImageFile
  // has used it.
  auto* link = new TNLink(TN_LINK_FIXED);
  char block[TNImageFile::kNameSize] = {};
  path.copy(block, sizeof block - 1);
  std::uint8_t v[4];
  TNPutAttrInt32(v, format);
  const std::uint8_t option = 0;
  link->SetAttribute(TN_TAG_FILE_NAME, sizeof block, block);
  link->SetAttribute(TN_TAG_FILE_FORMAT, 4, v);
  link->SetAttribute(TN_TAG_FILE_OPTION, 1, &option);
  TNImageFile* file = nullptr;
  // An open failure or a rejected description aborts, since the timing would otherwise measure no
  // decoding.
  if (OpenImageFile(link, TN_FILE_READ, &file) != 0) std::abort();
  TNRefObject::Release(link);
  TNLink* description = file->ReadDescription();
  if (file->CheckDescription(description) != 0) std::abort();
  TNRefObject::Release(description);
  // Static, so the 4000 x 16 x 3 = 192,000-byte band buffer is allocated once and reused by every
  // call and every format.
  static std::vector<std::uint8_t> planes(std::size_t{kWidth} * kBand * 3);
  TNRow rows[3][kBand];
  TNRow* table[3] = {rows[0], rows[1], rows[2]};
  for (std::uint32_t c = 0; c < 3; ++c)
    for (std::uint32_t k = 0; k < kBand; ++k) rows[c][k] = planes.data() + (std::size_t{c} * kBand + k) * kWidth;
  for (std::uint32_t first = 0; first < kHeight; first += kBand) {
    // Clamps the last band: at first = 2992 only 8 rows remain.
    const std::uint32_t n = std::min(kBand, kHeight - first);
    // The region is x, y, width and height as floats, and the three channel tables receive one row
    // array each.
    file->ReadRows(TNRegion(0, float(first), float(kWidth), float(n)), table, 3);
  }
  // Keeps the writes into planes from being optimised away.
  benchmark::DoNotOptimize(planes.data());
  TNObject::Destroy(file);
}

void BM_JpegReadRows(benchmark::State& state) {
  // The pools exist only while this benchmark runs; the bare loops run without them.
  TNCreateLibraryPools();
  Timed(state, "jpeg ours", [] { ReadThroughFile(TheFiles().jpeg, TN_FORMAT_JPEG); });
  TNDestroyLibraryPools();
}
BENCHMARK(BM_JpegReadRows)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_JpegBareLoop(benchmark::State& state) {
  Timed(state, "jpeg bare", [] {
    std::FILE* f = std::fopen(TheFiles().jpeg.c_str(), "rb");
    if (!f) std::abort();
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    std::vector<JSAMPLE> row(std::size_t{d.output_width} * d.output_components);
    // One scanline per call into a single reused row buffer; output_scanline advances with each
    // call until it reaches output_height.
    JSAMPROW p = row.data();
    while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, &p, 1);
    benchmark::DoNotOptimize(row.data());
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
  });
}
BENCHMARK(BM_JpegBareLoop)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_TiffReadRows(benchmark::State& state) {
  TNCreateLibraryPools();
  Timed(state, "tiff ours", [] { ReadThroughFile(TheFiles().tiff, TN_FORMAT_TIFF); });
  TNDestroyLibraryPools();
}
BENCHMARK(BM_TiffReadRows)->Unit(benchmark::kMillisecond)->MinTime(2);

void BareTiff(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) std::abort();
    std::uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    // The buffer is sized by libtiff's scanline size, and every row overwrites it.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize64(t)));
    for (std::uint32_t y = 0; y < height; ++y) TIFFReadScanline(t, row.data(), y, 0);
    benchmark::DoNotOptimize(row.data());
    TIFFClose(t);
}

void BM_TiffBareLoop(benchmark::State& state) {
  Timed(state, "tiff bare", [] { BareTiff(TheFiles().tiff); });
}
BENCHMARK(BM_TiffBareLoop)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_PackBitsTiffReadRows(benchmark::State& state) {
  TNCreateLibraryPools();
  Timed(state, "packbits tiff ours", [] { ReadThroughFile(TheFiles().packbits, TN_FORMAT_TIFF); });
  TNDestroyLibraryPools();
}
BENCHMARK(BM_PackBitsTiffReadRows)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_PackBitsTiffBareLoop(benchmark::State& state) {
  Timed(state, "packbits tiff bare", [] { BareTiff(TheFiles().packbits); });
}
BENCHMARK(BM_PackBitsTiffBareLoop)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

// A custom main, so the ratio lines print after every benchmark has run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the program with status 1 before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Prints a line only for the kinds whose ours and bare timings both exist.
  benchratio::PrintRatios("12 MP", {"jpeg", "tiff", "packbits tiff"});
  return 0;
}
