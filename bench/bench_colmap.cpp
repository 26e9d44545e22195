// The colour-map node on 4000 x 3000 pixels, one thread: mode 1 (monitor
// RGB to printer density) and mode 2 (density to the film's RGB), each with
// its conversion built, beside Little CMS 2's cmsDoTransform from the
// monitor profile to Orv_000 (RGB8 to RGB8, flags 0, transform made inside
// the timing too), on a photo-like and on a random picture. Goal: ours at
// least as fast as Little CMS on the photo (ratio = ours / theirs <= 1).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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
  TNImage* rgb[2] = {nullptr, nullptr};      // photo, random
  TNImage* density[2] = {nullptr, nullptr};  // their mode-1 conversions
};

TNImage* NewImage(TNTree* tree, bool density) {
  TNImageDesc d{};
  d.channels = 3;
  d.width = kW;
  d.height = kH;
  d.colourSpace = density ? 2 : 0;
  d.precision = density ? 12 : 8;
  d.sampleType = density ? 4 : 3;
  d.rowsPerTile = kBand;
  return CreateImageFromDesc(d, tree->GetTileCache(0));
}

// Pulls every row of an image through its producers, band by band; with
// `copy` the samples are written into it.
void Drain(TNImage* image, TNImage* copy = nullptr) {
  for (std::uint32_t c = 0; c < image->ChannelCount(); ++c) {
    TNRowWindow* in = image->GetChannel(c)->NewRowWindow(TN_WINDOW_READ, 0);
    TNRowWindow* out = copy ? copy->GetChannel(c)->NewRowWindow(TN_WINDOW_WRITE, 0) : nullptr;
    for (std::uint32_t y = 0; y < kH; y += kBand) {
      const std::uint32_t last = std::min(y + kBand, kH) - 1;
      TNRow* rows = in->LockRows(y, last, nullptr);
      if (out) {
        TNRow* to = out->LockRows(y, last, nullptr);
        for (std::uint32_t i = 0; i <= last - y; ++i) std::memcpy(to[i], rows[i], kW * 2);
        out->Release();
      }
      benchmark::DoNotOptimize(rows);
      in->Release();
    }
    TNObject::Destroy(in);
    if (out) TNObject::Destroy(out);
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
    s.rgb[r] = NewImage(s.tree, false);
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
    TNColmapNode* node = Convert(s, s.rgb[r], 1);
    s.density[r] = NewImage(s.tree, true);
    Drain(Output(node), s.density[r]);
    TNRefObject::Release(node);
  }
  return s;
}

void Ours(benchmark::State& state, std::int32_t mode, bool random, const char* name) {
  Setup& s = Get();
  benchratio::Timed(state, true, name, std::int64_t{kW} * kH, [&] {
    TNColmapNode* node = Convert(s, mode == 1 ? s.rgb[random] : s.density[random], mode);
    Drain(Output(node));
    TNRefObject::Release(node);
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

void Mode1Photo(benchmark::State& s) { Ours(s, 1, false, "mode 1 photo ours"); }
void Mode2Photo(benchmark::State& s) { Ours(s, 2, false, "mode 2 photo ours"); }
void Mode1Random(benchmark::State& s) { Ours(s, 1, true, "mode 1 random ours"); }
void Mode2Random(benchmark::State& s) { Ours(s, 2, true, "mode 2 random ours"); }
void LcmsPhoto(benchmark::State& s) { Theirs(s, false, "photo bare"); }
void LcmsRandom(benchmark::State& s) { Theirs(s, true, "random bare"); }

void Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  auto& sec = benchratio::Seconds();
  for (const char* picture : {"photo", "random"})
    for (const char* mode : {"mode 1", "mode 2"}) {
      const std::string ours = std::string(mode) + " " + picture + " ours", bare = std::string(picture) + " bare";
      if (sec.count(ours) && sec.count(bare))
        std::printf("colour map %s on the %s, best processor time: ours %.1f ms, Little CMS %.1f ms, ratio %.3f\n",
                    mode, picture, sec[ours] * 1e3, sec[bare] * 1e3, sec[ours] / sec[bare]);
    }
}

}  // namespace

BENCHMARK(Mode1Photo)->Unit(benchmark::kMillisecond);
BENCHMARK(Mode2Photo)->Unit(benchmark::kMillisecond);
BENCHMARK(LcmsPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(Mode1Random)->Unit(benchmark::kMillisecond);
BENCHMARK(Mode2Random)->Unit(benchmark::kMillisecond);
BENCHMARK(LcmsRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(Ratios)->Iterations(1);
BENCHMARK_MAIN();
