// One colour through a live colour-balance handle (TNBalanceColor: a new
// one-pixel image, the tree's image nodes prepared again, the pixel pulled
// through the colour map to density) beside Little CMS 2 converting one
// pixel from the same monitor profile to Lab with a transform made once
// (cmsDoTransform). The handle is called once per colour a caller picks;
// its cost is that of preparing the nodes again, not of the pixel.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_ratio.h"
#include "qelmix.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "platform/platform.h"

namespace {

constexpr const char* kProfiles = "C:\\profiles\\";
const std::string kMonitor = std::string(TNV_DATA_DIR) + "/monitor generic PC.icc";

// A root folder with tree 10, the balance table and the monitor profile.
void MakeRoot() {
  static bool made = false;
  if (made) return;
  made = true;
  const std::string root = benchratio::TempFolder("colour-balance");
  platform::setRootFolder(root);
  const struct {
    const char* location;
    const char* folder;
    const char* file;
  } groups[] = {{kTNImagingFilesLocation, "C:\\TNV\\Imaging\\", "nswtab.dat"},
                {kTNToolboxFilesLocation, "C:\\TNV\\Toolbox\\", "t0000010.tre"},
                {kTNCommonFilesLocation, kProfiles, "monitor generic PC.icc"}};
  for (const auto& g : groups) {
    platform::setRegistryString(std::string("HKEY_LOCAL_MACHINE\\") + kTNDataLocationKey + g.location, "", g.folder);
    platform::makeFolders(g.folder);
    std::filesystem::copy_file(std::string(TNV_DATA_DIR) + "/" + g.file,
                               platform::translatePath(std::string(g.folder) + g.file),
                               std::filesystem::copy_options::overwrite_existing);
  }
  TNCreateLibraryPools();
}

TNBalanceInput Colour(std::uint32_t i) {
  TNBalanceInput in{};
  in.channelCount = 3;
  in.sampleType = 3;
  in.precision = 8;
  in.samples[0] = static_cast<std::uint8_t>(i * 37);
  in.samples[1] = static_cast<std::uint8_t>(i * 101);
  in.samples[2] = static_cast<std::uint8_t>(i * 13);
  return in;
}

void BM_BalanceColorOurs(benchmark::State& state) {
  MakeRoot();
  TNColorBalanceHandle handle = nullptr;
  if (TNColorBalanceCreate(&handle, (std::string(kProfiles) + "monitor generic PC.icc").c_str()) != 0) {
    state.SkipWithError("no colour-balance handle");
    return;
  }
  std::uint32_t i = 0;
  float out[2];
  const TNBalanceInput first = Colour(i);
  if (TNBalanceColor(handle, &first, out) != 0) state.SkipWithError("TNBalanceColor failed");
  benchratio::Timed(state, true, "one colour ours", 1, [&] {
    const TNBalanceInput in = Colour(++i);
    if (TNBalanceColor(handle, &in, out) != 0) throw std::runtime_error("TNBalanceColor failed");
    benchmark::DoNotOptimize(out);
  });
  TNColorBalanceRemove(handle);
}
BENCHMARK(BM_BalanceColorOurs);

void BM_BalanceColorLcms(benchmark::State& state) {
  cmsHPROFILE monitor = cmsOpenProfileFromFile(kMonitor.c_str(), "r");
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(monitor, TYPE_RGB_8, lab, TYPE_Lab_FLT, INTENT_PERCEPTUAL, 0);
  if (t == nullptr) {
    state.SkipWithError("no Little CMS transform");
    return;
  }
  std::uint32_t i = 0;
  benchratio::Timed(state, true, "one colour bare", 1, [&] {
    const TNBalanceInput in = Colour(++i);
    cmsCIELab out;
    cmsDoTransform(t, in.samples, &out, 1);
    benchmark::DoNotOptimize(out);
  });
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(monitor);
}
BENCHMARK(BM_BalanceColorLcms);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const benchratio::Figures& s = benchratio::Seconds();
  if (const auto ratio = s.Ratio("one colour ours", "one colour bare"))
    std::printf("TNBalanceColor one colour, best processor time: ours %.2f us, Little CMS one pixel %.3f us, "
                "ratio %.0f\n",
                *s.Median("one colour ours") * 1e6, *s.Median("one colour bare") * 1e6, *ratio);
  return 0;
}
