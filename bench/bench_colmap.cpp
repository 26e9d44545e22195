// The monitor-to-film conversion of the colour-map nodes on 4000 x 3000
// pixels, one thread: a node of mode 1 (monitor RGB to printer density)
// feeding one of mode 2 (density to the film's RGB), both conversions built,
// beside Little CMS 2's cmsDoTransform doing the same whole chain from the
// monitor profile to Orv_000 (RGB8 to RGB8, flags 0, transform made inside
// the timing too), on a photo-like and on a random picture. Goal: ours at
// least as fast as Little CMS on the photo (ratio = ours / theirs <= 1).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "colour/tn_profile.h"
#include "engine/tn_tree.h"
#include "foundation/tn_image.h"
#include "foundation/tn_plane.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_status.h"
#include "nodes/colmap_node.h"

namespace {

constexpr std::uint32_t kW = 4000, kH = 3000, kBand = 64;
const std::string kMonitor = std::string(TNV_DATA_DIR) + "/monitor generic PC.icc";
const std::string kFilm = std::string(TNV_DATA_DIR) + "/Orv_000.icc";

// Interleaved RGB: smooth shading with edges, or uniform noise.
const std::vector<std::uint8_t>& Picture(bool random) {
  static std::vector<std::uint8_t> pictures[2];
  std::vector<std::uint8_t>& p = pictures[random];
  if (p.empty()) {
    p.resize(std::size_t{kW} * kH * 3);
    std::mt19937 gen(7);
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x)
        for (std::uint32_t c = 0; c < 3; ++c) {
          const double shade = 128 + 90 * std::sin(x * 0.004 + c) * std::cos(y * 0.005 + 0.3 * c);
          const double edge = ((x / 250 + y / 180) % 2) ? 25 : -25;
          p[(std::size_t{y} * kW + x) * 3 + c] =
              random ? static_cast<std::uint8_t>(gen()) : static_cast<std::uint8_t>(std::clamp(shade + edge, 0.0, 255.0));
        }
  }
  return p;
}

struct Setup {
  TNTree* tree = nullptr;
  TNImage* rgb[2] = {nullptr, nullptr};  // photo, random
};

TNImage* NewImage(TNTree* tree) {
  TNImageDesc d{};
  d.channels = 3;
  d.width = kW;
  d.height = kH;
  d.precision = 8;
  d.sampleType = 3;
  d.rowsPerTile = kBand;
  return CreateImageFromDesc(d, tree->GetTileCache(0));
}

// Pulls every row of an image through its producers, band by band.
void Drain(TNImage* image) {
  for (std::uint32_t c = 0; c < image->ChannelCount(); ++c) {
    TNRowWindow* in = image->GetChannel(c)->NewRowWindow(TN_WINDOW_READ, 0);
    for (std::uint32_t y = 0; y < kH; y += kBand) {
      TNRow* rows = in->LockRows(y, std::min(y + kBand, kH) - 1, nullptr);
      benchmark::DoNotOptimize(rows);
      in->Release();
    }
    TNObject::Destroy(in);
  }
}

// A prepared node converting `input`; its output lives as long as the node.
TNColmapNode* Convert(Setup& s, TNImage* input, std::int32_t mode) {
  auto* node = new TNColmapNode(s.tree, s.tree->GetTileCache(0), s.tree->GetTileCache(0));
  std::uint8_t options[8] = {3, 0, 0, 0, 8, 0, 0, 0};
  node->SetParameter(TN_TAG_COLMAP_MODE, 4, &mode);
  node->SetParameter(TN_TAG_COLMAP_SOURCE_OPTIONS, 8, options);
  node->SetParameter(TN_TAG_COLMAP_DESTINATION_OPTIONS, 8, options);
  TNRef<TNParameterSet> set = TNRef<TNParameterSet>::Adopt(new TNParameterSet);
  node->SetLink(TN_TAG_COLMAP_PARAMETER_SET, set.Get());
  node->SetLink(TN_TAG_NODE_INPUT, input);
  TNThrowIfError(node->Prepare());
  return node;
}

TNImage* Output(TNColmapNode* node) {
  TNObject* out = nullptr;
  TNThrowIfError(node->GetLink(TN_TAG_NODE_OUTPUT, &out));
  return static_cast<TNImage*>(out);
}

Setup& Get() {
  static Setup s;
  if (s.tree) return s;
  TNCreateLibraryPools();
  TNRef<TNProfileObject> monitor = TNRef<TNProfileObject>::Adopt(new TNProfileObject(kMonitor.c_str()));
  TNRef<TNProfileObject> film = TNRef<TNProfileObject>::Adopt(new TNProfileObject(kFilm.c_str()));
  s.tree = new TNTree(monitor.Get(), film.Get(), nullptr, nullptr);
  for (int r = 0; r < 2; ++r) {
    const std::vector<std::uint8_t>& p = Picture(r);
    s.rgb[r] = NewImage(s.tree);
    for (std::uint32_t c = 0; c < 3; ++c) {
      TNRowWindow* w = s.rgb[r]->GetChannel(c)->NewRowWindow(TN_WINDOW_WRITE, 0);
      for (std::uint32_t y = 0; y < kH; y += kBand) {
        const std::uint32_t last = std::min(y + kBand, kH) - 1;
        TNRow* rows = w->LockRows(y, last, nullptr);
        for (std::uint32_t i = 0; i <= last - y; ++i)
          for (std::uint32_t x = 0; x < kW; ++x) rows[i][x] = p[(std::size_t{y + i} * kW + x) * 3 + c];
        w->Release();
      }
      TNObject::Destroy(w);
    }
  }
  return s;
}

// Monitor RGB to density (mode 1) to the film's RGB (mode 2), pulled through.
void Ours(benchmark::State& state, bool random, const char* name) {
  Setup& s = Get();
  benchratio::Timed(state, true, name, std::int64_t{kW} * kH, [&] {
    TNColmapNode* toDensity = Convert(s, s.rgb[random], 1);
    TNColmapNode* toFilm = Convert(s, Output(toDensity), 2);
    Drain(Output(toFilm));
    TNRefObject::Release(toFilm);
    TNRefObject::Release(toDensity);
  });
}

void Theirs(benchmark::State& state, bool random, const char* name) {
  const std::vector<std::uint8_t>& in = Picture(random);
  std::vector<std::uint8_t> out(in.size());
  benchratio::Timed(state, true, name, std::int64_t{kW} * kH, [&] {
    cmsHPROFILE monitor = cmsOpenProfileFromFile(kMonitor.c_str(), "r");
    cmsHPROFILE film = cmsOpenProfileFromFile(kFilm.c_str(), "r");
    cmsHTRANSFORM t = cmsCreateTransform(monitor, TYPE_RGB_8, film, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsDoTransform(t, in.data(), out.data(), kW * kH);
    cmsDeleteTransform(t);
    cmsCloseProfile(monitor);
    cmsCloseProfile(film);
    benchmark::DoNotOptimize(out.data());
  });
}

void OursPhoto(benchmark::State& s) { Ours(s, false, "photo ours"); }
void OursRandom(benchmark::State& s) { Ours(s, true, "random ours"); }
void LcmsPhoto(benchmark::State& s) { Theirs(s, false, "photo bare"); }
void LcmsRandom(benchmark::State& s) { Theirs(s, true, "random bare"); }

}  // namespace

BENCHMARK(OursPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(LcmsPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(OursRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(LcmsRandom)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchratio::PrintRatios("colour map, monitor to film,", {"photo", "random"}, "Little CMS");
  benchmark::Shutdown();
  return 0;
}
