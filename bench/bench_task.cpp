// A whole print with image quality off: tree 9 takes a 4000 x 3000 RGB
// photo in 16-row tiles and gives it back 580 wide in strips, beside
// libvips' vips_thumbnail_image (default threads) on the same pixels in
// memory. The record is the printer side's: a two-stage reduction, which
// reads every input row. Times are medians of five runs. `Ratio` times both
// in one go (goal: ours at most half of libvips' time). `Fidelity` compares
// the print and libvips' thumbnail with a Lanczos reduction of the photo
// (PSNR, goal: the print at least 44 dB). `PeakMemory` runs a 100-megapixel print in a process of
// its own (tiles made as they are copied in) and libvips on the pixels in
// memory in another, and compares their peak resident sizes (goal: at most
// 1.2 times). `RatioQualityOn` prints with image quality on (tree 5) beside
// the thumbnail exported from sRGB to the AdobeRGB-compatible profile, cold
// (no calculator caches, as on the printer's first print; goal: at most
// libvips' time) and warm (the caches the last print left; goal: 0.6 times),
// with the SHM node's preparation timed apart.
// `RatioFile` prints a TIFF file into a TIFF file by `Execute` beside
// vips_thumbnail on the same file, saved as TIFF.
// `Shift` measures the photo's shift descriptor (tree 12) handed in by tiles
// and read from that TIFF file, beside libvips making the 100-pixel
// thumbnail it measures, exported from sRGB to the AdobeRGB-compatible
// profile.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "data_folders.h"
#include "engine/tn_node.h"
#include "engine/tn_shifttask.h"
#include "engine/tn_task.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "platform/platform.h"
#include "rgb_pixels.h"

namespace {

constexpr std::uint32_t kOutWidth = 580;
constexpr std::uint16_t kTileRows = 16;

std::uint8_t Sample(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  const double shade = 128 + 90 * std::sin(x * 0.004 + c) * std::cos(y * 0.005 + 0.3 * c);
  const double edge = ((x / 250 + y / 180) % 2) ? 25 : -25;
  return static_cast<std::uint8_t>(std::clamp(shade + edge + double((x * 7919u + y * 104729u + c) % 17u) - 8, 0.0, 255.0));
}

void FillRows(std::uint8_t* rows, std::uint32_t width, std::uint32_t first, std::uint32_t end) {
  for (std::uint32_t y = first; y < end; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) rows[(std::size_t{y - first} * width + x) * 3 + c] = Sample(x, y, c);
}

const std::vector<std::uint8_t>& Photo(std::uint32_t w, std::uint32_t h) {
  static std::vector<std::uint8_t> pixels;
  if (pixels.size() != std::size_t{w} * h * 3) {
    pixels.resize(std::size_t{w} * h * 3);
    FillRows(pixels.data(), w, 0, h);
  }
  return pixels;
}

constexpr const char* kProfiles = "C:\\profiles\\";
constexpr const char* kToolbox = datafolders::kToolbox;
constexpr const char* kCalculatorCaches[] = {"QualCalc.dat", "QualCalcNs.dat", "ClrMapIn.dat", "ClrMapOut.dat",
                                             "ClrAtom.dat"};

// Drops what earlier prints left in the Toolbox folder, so the next print
// computes everything, as the printer's first one does.
void RemoveCalculatorCaches() {
  for (const char* name : kCalculatorCaches) std::filesystem::remove(platform::translatePath(std::string(kToolbox) + name));
}

bool HasShmCache() {
  return std::filesystem::exists(platform::translatePath(std::string(kToolbox) + "QualCalc.dat"));
}

// A root folder with the data the task reads: the folders registered, tree
// 9 and the tables installed.
void MakeRoot() {
  static bool made = false;
  if (made) return;
  made = true;
  platform::setRootFolder(benchratio::TempFolder("task"));
  datafolders::Install(TNV_DATA_DIR, {{kTNCommonFilesLocation, datafolders::kCommon, {"tnv_stat.txt", "cs_ycc_r6.icc"}},
                                      {kTNImagingFilesLocation, datafolders::kImaging, {"nswtab.dat", "redeye.dat"}},
                                      {kTNToolboxFilesLocation, kToolbox, {"t0000009.tre", "t0000005.tre", "t0000012.tre"}}});
  // The profiles of a print with image quality on.
  platform::makeFolders(kProfiles);
  for (const char* f : {"monitor generic PC.icc", "Orv_000.icc"})
    std::filesystem::copy_file(std::string(TNV_DATA_DIR) + "/" + f, platform::translatePath(std::string(kProfiles) + f),
                               std::filesystem::copy_options::overwrite_existing);
  TNCreateLibraryPools();
}

// Prepares the instruction node and then the SHM node on their own, so that
// the SHM set-up is timed apart; the task's set-up finds both prepared.
double TimeShmPreparation(TNTask* task) {
  TNTree* tree = task->Tree();
  std::uint16_t shm = 0;
  if (!tree->FindNode(&shm, TN_NODE_SHM, 0)) throw std::runtime_error("no SHM node");
  if (tree->NodeAt(0)->Prepare() != 0) throw std::runtime_error("the instruction node did not prepare");
  const auto t0 = std::chrono::steady_clock::now();
  if (tree->NodeAt(shm)->Prepare() != 0) throw std::runtime_error("the SHM node did not prepare");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The photo's description: 8-bit RGB handed in by tiles of kTileRows.
TNImageDesc PhotoDesc(std::uint32_t w, std::uint32_t h) {
  TNImageDesc in{};
  in.channels = 3;
  in.width = w;
  in.height = h;
  in.precision = 8;
  in.sampleType = 3;
  in.rowsPerTile = kTileRows;
  return in;
}

// One print: tiles copied in from `pixels` (or made tile by tile when it is
// null), every strip offered copied out. With `quality` the printer's record
// with image quality on (tree 5: colour match, sharpness, balance level 0);
// `shmSeconds` then gets the time of the SHM node's preparation.
// `result`, when given, receives the print (RGB, rows of 580).
void RunOurs(std::uint32_t w, std::uint32_t h, const std::uint8_t* pixels, bool quality = false,
             double* shmSeconds = nullptr, std::vector<std::uint8_t>* result = nullptr) {
  MakeRoot();
  TNInstructionRecord record;
  record.inputInMemory = record.outputInMemory = 1;
  record.switches[TN_SW_PRINT_SIZE] = 1;
  record.printSize = {3, 0, static_cast<float>(kOutWidth)};
  record.twoStage = 1;
  if (quality) {
    record.switches[TN_SW_COLOUR_MATCH] = 1;
    record.switches[TN_SW_SHARPNESS] = 1;
    record.switches[TN_SW_BALANCE_LEVEL] = 1;
    std::snprintf(record.sourceProfileName, sizeof record.sourceProfileName, "%smonitor generic PC.icc", kProfiles);
    std::snprintf(record.destinationProfileName, sizeof record.destinationProfileName, "%sOrv_000.icc", kProfiles);
  }
  TNTask* task = CreateTask(record);
  const TNImageDesc in = PhotoDesc(w, h);
  task->CreateInputImage(in);
  if (shmSeconds) *shmSeconds = TimeShmPreparation(task);
  task->SetUp();
  if (quality && task->QualityFallback()) throw std::runtime_error("tree 5 fell back");
  TNImageDesc out{};
  task->GetOutputImageDescription(&out);
  const std::uint16_t tile = task->GetInputImageRowsPerTile();
  std::vector<std::uint8_t> made(pixels ? 0 : std::size_t{w} * tile * 3);
  std::vector<std::uint8_t> output(std::size_t{out.width} * out.height * 3);
  std::uint32_t y = 0;
  for (;;) {
    if (y < h) {
      const std::uint32_t end = std::min<std::uint32_t>(y + tile, h);
      std::uint8_t* first = nullptr;
      if (pixels) {
        first = const_cast<std::uint8_t*>(pixels) + std::size_t{y} * w * 3;
      } else {
        FillRows(made.data(), w, y, end);
        first = made.data();
      }
      TNPixelBlock block = RgbBlock(first, w);
      task->CopyInPixels(y, end, &block);
      y = end;
    }
    TNRowRange range{};
    if (task->GetNextStrip(&range) == 0) {
      if (range.first == out.height) break;
      if (y >= h) throw std::runtime_error("no strip offered");
      continue;
    }
    TNPixelBlock block = RgbBlock(output.data() + std::size_t{range.first} * out.width * 3, out.width);
    task->CopyOutPixels(range.first, range.end, &block);
  }
  benchmark::DoNotOptimize(output.data());
  TNObject::Destroy(task);
  if (result) *result = std::move(output);
}

// With `export` the thumbnail is also converted from sRGB to the
// AdobeRGB-compatible profile (Debian's free profiles), as a colour-managed
// print would be.
// `result`, when given, receives the thumbnail (RGB).
void RunVips(std::uint32_t w, std::uint32_t h, const std::uint8_t* pixels, bool exportProfile = false,
             std::vector<std::uint8_t>* result = nullptr) {
  VipsImage* in = vips_image_new_from_memory(pixels, std::size_t{w} * h * 3, int(w), int(h), 3, VIPS_FORMAT_UCHAR);
  VipsImage* out = nullptr;
  if (!in || vips_thumbnail_image(in, &out, int(kOutWidth), nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  if (exportProfile) {
    VipsImage* exported = nullptr;
    if (vips_icc_transform(out, &exported, "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "input_profile",
                           "/usr/share/color/icc/sRGB.icc", "embedded", FALSE, nullptr) != 0)
      throw std::runtime_error(vips_error_buffer());
    g_object_unref(out);
    out = exported;
  }
  std::size_t size = 0;
  void* bytes = vips_image_write_to_memory(out, &size);
  if (!bytes) throw std::runtime_error(vips_error_buffer());
  benchmark::DoNotOptimize(bytes);
  if (result) result->assign(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);
  g_free(bytes);
  g_object_unref(out);
  g_object_unref(in);
}

constexpr std::uint32_t kW = 4000, kH = 3000;

void Ours(benchmark::State& state) {
  const auto& p = Photo(kW, kH);
  for (auto _ : state) RunOurs(kW, kH, p.data());
  state.counters["Mpix/s"] = benchmark::Counter(kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Libvips(benchmark::State& state) {
  const auto& p = Photo(kW, kH);
  for (auto _ : state) RunVips(kW, kH, p.data());
  state.counters["Mpix/s"] = benchmark::Counter(kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Median seconds of five runs; `before` runs untimed ahead of each.
template <class Run, class Before = void (*)()>
double MedianOfFive(Run&& run, Before&& before = [] {}) {
  std::vector<double> seconds;
  for (int i = 0; i < 5; ++i) {
    before();
    const auto t0 = std::chrono::steady_clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return benchratio::Median(std::move(seconds));
}

// Median of five of each, side by side; ratio = ours / libvips (goal <= 0.5).
void Ratio(benchmark::State& state) {
  const auto& p = Photo(kW, kH);
  for (auto _ : state) {
    const double ours = MedianOfFive([&] { RunOurs(kW, kH, p.data()); });
    const double vips = MedianOfFive([&] { RunVips(kW, kH, p.data()); });
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["libvips_ms"] = vips * 1e3;
    state.counters["ours_over_libvips"] = ours / vips;
  }
}

// Tree 5 beside libvips exporting the thumbnail from sRGB to the
// AdobeRGB-compatible profile. Cold: the calculator caches removed before
// each print (goal <= 1.0); warm: the cache the print before left (goal
// <= 0.6). shm_*_ms: the SHM node's preparation within those prints.
void RatioQualityOn(benchmark::State& state) {
  const auto& p = Photo(kW, kH);
  MakeRoot();
  for (auto _ : state) {
    double shmCold = 1e30, shmWarm = 1e30, shm = 0;
    const double cold = MedianOfFive(
        [&] {
          RunOurs(kW, kH, p.data(), true, &shm);
          shmCold = std::min(shmCold, shm);
        },
        [] { RemoveCalculatorCaches(); });
    if (!HasShmCache()) {
      state.SkipWithError("the print left no SHM cache");
      return;
    }
    const double warm = MedianOfFive([&] {
      RunOurs(kW, kH, p.data(), true, &shm);
      shmWarm = std::min(shmWarm, shm);
    });
    const double vips = MedianOfFive([&] { RunVips(kW, kH, p.data(), true); });
    state.counters["cold_ms"] = cold * 1e3;
    state.counters["warm_ms"] = warm * 1e3;
    state.counters["shm_cold_ms"] = shmCold * 1e3;
    state.counters["shm_warm_ms"] = shmWarm * 1e3;
    state.counters["libvips_ms"] = vips * 1e3;
    state.counters["cold_over_libvips"] = cold / vips;
    state.counters["warm_over_libvips"] = warm / vips;
  }
}

// PSNR (dB) of an RGB image against a reference of the same size.
double Psnr(const std::vector<std::uint8_t>& image, const std::uint8_t* reference) {
  double squares = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    const double d = double(image[i]) - double(reference[i]);
    squares += d * d;
  }
  const double mse = squares / double(image.size());
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// The photo reduced by a Lanczos-3 kernel alone (no block shrink first),
// to `ow` x `oh`; the reference of the fidelity figures.
std::vector<std::uint8_t> LanczosReduction(const std::uint8_t* pixels, std::uint32_t ow, std::uint32_t oh) {
  VipsImage* in = vips_image_new_from_memory(pixels, std::size_t{kW} * kH * 3, int(kW), int(kH), 3, VIPS_FORMAT_UCHAR);
  VipsImage* out = nullptr;
  if (!in || vips_resize(in, &out, double(ow) / kW, "vscale", double(oh) / kH, "kernel", VIPS_KERNEL_LANCZOS3, "gap",
                         0.0, nullptr) != 0)
    throw std::runtime_error(vips_error_buffer());
  std::size_t size = 0;
  void* bytes = vips_image_write_to_memory(out, &size);
  if (!bytes || out->Xsize != int(ow) || out->Ysize != int(oh)) throw std::runtime_error("Lanczos reduction failed");
  std::vector<std::uint8_t> reduced(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);
  g_free(bytes);
  g_object_unref(out);
  g_object_unref(in);
  return reduced;
}

// The print (tree 9) and libvips' thumbnail against the Lanczos reduction.
void Fidelity(benchmark::State& state) {
  const auto& p = Photo(kW, kH);
  for (auto _ : state) {
    std::vector<std::uint8_t> ours;
    RunOurs(kW, kH, p.data(), false, nullptr, &ours);
    const std::uint32_t oh = static_cast<std::uint32_t>(ours.size() / (kOutWidth * 3));
    const std::vector<std::uint8_t> reference = LanczosReduction(p.data(), kOutWidth, oh);
    std::vector<std::uint8_t> theirs;
    RunVips(kW, kH, p.data(), false, &theirs);
    state.counters["ours_dB"] = Psnr(ours, reference.data());
    state.counters["libvips_dB"] = theirs.size() == reference.size() ? Psnr(theirs, reference.data()) : 0.0;
  }
}

// File to file: the photo as an uncompressed TIFF, printed by `Execute` into
// a TIFF 580 wide, beside vips_thumbnail on the same file saved as TIFF.
constexpr const char* kFileFolder = "C:\\bench\\";

void RunOursFile() {
  TNInstructionRecord record;
  record.inputInMemory = record.outputInMemory = 0;
  record.inputFormat = record.outputFormat = 0;
  std::snprintf(record.inputPath, sizeof record.inputPath, "%sphoto.tif", kFileFolder);
  std::snprintf(record.outputPath, sizeof record.outputPath, "%sours.tif", kFileFolder);
  record.switches[TN_SW_PRINT_SIZE] = 1;
  record.printSize = {3, 0, static_cast<float>(kOutWidth)};
  TNTask* task = CreateTask(record);
  task->SetUp();
  task->Execute();
  TNObject::Destroy(task);
}

void RunVipsFile(const std::string& in, const std::string& out) {
  VipsImage* thumb = nullptr;
  if (vips_thumbnail(in.c_str(), &thumb, int(kOutWidth), nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  if (vips_image_write_to_file(thumb, out.c_str(), nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  g_object_unref(thumb);
}

// The photo as an uncompressed TIFF in the bench folder; its local path.
std::string WritePhotoTiff() {
  MakeRoot();
  platform::makeFolders(kFileFolder);
  const std::string photo = platform::translatePath(std::string(kFileFolder) + "photo.tif");
  const auto& p = Photo(kW, kH);
  VipsImage* in = vips_image_new_from_memory(p.data(), p.size(), int(kW), int(kH), 3, VIPS_FORMAT_UCHAR);
  if (!in || vips_image_write_to_file(in, photo.c_str(), nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  g_object_unref(in);
  return photo;
}

void RatioFile(benchmark::State& state) {
  const std::string photo = WritePhotoTiff();
  const std::string theirs = platform::translatePath(std::string(kFileFolder) + "libvips.tif");
  for (auto _ : state) {
    const double ours = MedianOfFive([] { RunOursFile(); });
    const double vips = MedianOfFive([&] { RunVipsFile(photo, theirs); });
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["libvips_ms"] = vips * 1e3;
    state.counters["ours_over_libvips"] = ours / vips;
  }
}

// The shift request of the photo, in memory or from the TIFF file.
TNShiftInstructions ShiftRequest(bool inMemory) {
  TNShiftInstructions s;
  TNShiftDefaults(s);
  s.inMemory = inMemory ? 1 : 0;
  s.format = 0;
  std::snprintf(s.inputPath, sizeof s.inputPath, "%sphoto.tif", kFileFolder);
  std::snprintf(s.profileName, sizeof s.profileName, "%sOrv_000.icc", kProfiles);
  return s;
}

void RunShiftMemory(std::uint32_t w, std::uint32_t h, const std::uint8_t* pixels) {
  TNShiftInstructions s = ShiftRequest(true);
  TNShiftTask* task = CreateShiftTask(&s);
  const TNImageDesc in = PhotoDesc(w, h);
  task->CreateInputImage(in);
  task->SetUp();
  const std::uint16_t tile = task->GetInputImageRowsPerTile();
  for (std::uint32_t y = 0; y < h; y += tile) {
    const std::uint32_t end = std::min<std::uint32_t>(y + tile, h);
    TNPixelBlock block = RgbBlock(const_cast<std::uint8_t*>(pixels) + std::size_t{y} * w * 3, w);
    task->CopyInPixels(y, end, &block);
  }
  float shift[9];
  task->GetShift(shift);
  benchmark::DoNotOptimize(shift);
  TNObject::Destroy(task);
}

void RunShiftFile() {
  TNShiftInstructions s = ShiftRequest(false);
  TNShiftTask* task = CreateShiftTask(&s);
  task->SetUp();
  task->Execute();
  float shift[9];
  task->GetShift(shift);
  benchmark::DoNotOptimize(shift);
  TNObject::Destroy(task);
}

void RunVipsShiftThumbnail(const std::uint8_t* pixels) {
  VipsImage* in = vips_image_new_from_memory(pixels, std::size_t{kW} * kH * 3, int(kW), int(kH), 3, VIPS_FORMAT_UCHAR);
  VipsImage* thumb = nullptr;
  VipsImage* exported = nullptr;
  // Shorter side 100: a 4:3 photo is 134 wide.
  if (!in || vips_thumbnail_image(in, &thumb, int(kW * 100 / kH + 1), "height", 100, nullptr) != 0 ||
      vips_icc_transform(thumb, &exported, "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "input_profile",
                         "/usr/share/color/icc/sRGB.icc", "embedded", FALSE, nullptr) != 0)
    throw std::runtime_error(vips_error_buffer());
  std::size_t size = 0;
  void* bytes = vips_image_write_to_memory(exported, &size);
  if (!bytes) throw std::runtime_error(vips_error_buffer());
  benchmark::DoNotOptimize(bytes);
  g_free(bytes);
  g_object_unref(exported);
  g_object_unref(thumb);
  g_object_unref(in);
}

void Shift(benchmark::State& state) {
  WritePhotoTiff();
  const auto& p = Photo(kW, kH);
  for (auto _ : state) {
    const double memory = MedianOfFive([&] { RunShiftMemory(kW, kH, p.data()); });
    const double file = MedianOfFive([] { RunShiftFile(); });
    const double vips = MedianOfFive([&] { RunVipsShiftThumbnail(p.data()); });
    state.counters["memory_ms"] = memory * 1e3;
    state.counters["file_ms"] = file * 1e3;
    state.counters["libvips_ms"] = vips * 1e3;
    state.counters["memory_over_libvips"] = memory / vips;
  }
}

// Peak resident size (kB) of a child running `what` on a 100-megapixel photo.
long ChildPeak(const char* self, const char* what) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, what, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

std::string gSelf;

void PeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    const long ours = ChildPeak(gSelf.c_str(), "--peak-ours");
    const long vips = ChildPeak(gSelf.c_str(), "--peak-libvips");
    state.counters["ours_MB"] = ours / 1024.0;
    state.counters["libvips_MB"] = vips / 1024.0;
    state.counters["ours_over_libvips"] = vips > 0 ? double(ours) / double(vips) : 0;
  }
}

constexpr std::uint32_t kBigW = 11547, kBigH = 8660;  // 100 megapixels, 4:3

BENCHMARK(Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Libvips)->Unit(benchmark::kMillisecond);
BENCHMARK(Ratio)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RatioQualityOn)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Fidelity)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RatioFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Shift)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  gSelf = argv[0];
  if (VIPS_INIT(argv[0])) return 1;
  if (argc == 2 && std::strcmp(argv[1], "--peak-ours") == 0) {
    RunOurs(kBigW, kBigH, nullptr);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--peak-libvips") == 0) {
    RunVips(kBigW, kBigH, Photo(kBigW, kBigH).data());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
