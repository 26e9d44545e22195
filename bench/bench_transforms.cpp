// Curve-then-matrix transforms built from the tone curves and colorants of
// an sRGB profile, converting 8-bit RGB to 16-bit XYZ, in Mpixels/s, next
// to Little CMS 2's cmsDoTransform for the same profile and pixels (planar,
// as our transforms run, and interleaved). Images: a 3000 x 2000 photo-like
// picture and random pixels.
//
// The profile is Debian's sRGB.icc unless VIVORA_SRGB_ICC names another.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour/tn_curvetransform.h"
#include "colour/tn_matrixtransform.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;
constexpr int kStripRows = 16;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;

const char* ProfilePath() {
  const char* env = std::getenv("VIVORA_SRGB_ICC");
  return env ? env : "/usr/share/color/icc/sRGB.icc";
}

// The few tags the benchmark needs, read straight from the file.
struct SrgbTags {
  std::vector<std::uint16_t> trc[3];  // red, green, blue
  double colorant[3][3] = {};         // [r|g|b][X|Y|Z]
};

std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("profile too short");
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

SrgbTags ReadSrgb() {
  std::FILE* f = std::fopen(ProfilePath(), "rb");
  if (!f) throw std::runtime_error(std::string("cannot open ") + ProfilePath());
  std::vector<std::uint8_t> b;
  for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  SrgbTags tags;
  const char* trcNames[3] = {"rTRC", "gTRC", "bTRC"};
  const char* xyzNames[3] = {"rXYZ", "gXYZ", "bXYZ"};
  const std::uint32_t count = Be32(b, 128);
  for (std::uint32_t i = 0; i < count && i < 100; ++i) {
    const std::uint32_t sig = Be32(b, 132 + 12 * i), off = Be32(b, 136 + 12 * i);
    const std::string name = {char(sig >> 24), char(sig >> 16), char(sig >> 8), char(sig)};
    for (int c = 0; c < 3; ++c) {
      if (name == trcNames[c]) {
        if (Be32(b, off) != 0x63757276) throw std::runtime_error("TRC is not a 'curv'");
        const std::uint32_t n = Be32(b, off + 8);
        if (n < 2 || n > 65536) throw std::runtime_error("TRC is not a sampled curve");
        for (std::uint32_t k = 0; k < n; ++k) {
          const std::size_t at = off + 12 + 2 * k;
          if (at + 2 > b.size()) throw std::runtime_error("TRC outside the file");
          tags.trc[c].push_back(static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]));
        }
      }
      if (name == xyzNames[c])
        for (int k = 0; k < 3; ++k) tags.colorant[c][k] = std::int32_t(Be32(b, off + 8 + 4 * k)) / 65536.0;
    }
  }
  for (const auto& t : tags.trc)
    if (t.empty()) throw std::runtime_error("profile lacks a tone curve");
  return tags;
}

// The library's pools and the two transforms, made once.
struct Pipeline {
  TNRef<TNCurveTransform> curves;
  TNRef<TNMatrixTransform> matrix;

  Pipeline() {
    TNCreateLibraryPools();
    const SrgbTags tags = ReadSrgb();
    TNTransformDesc d{3, 3, TN_SAMPLE_UINT8, TN_SAMPLE_UINT16, TN_SPACE_RGB, TN_SPACE_RGB, 8, 16};
    curves = TNRef<TNCurveTransform>::Adopt(new TNCurveTransform(&d));
    for (int c = 0; c < 3; ++c) {
      TNCurveRecord* curve = TNNewCurve(static_cast<std::uint32_t>(tags.trc[c].size()), TN_SAMPLE_UINT16);
      std::copy(tags.trc[c].begin(), tags.trc[c].end(), static_cast<std::uint16_t*>(curve->data));
      curves->SetCurve(curve, c);
    }
    curves->Build();
    // XYZ16 holds 1.0 as 0x8000, as Little CMS encodes it.
    auto* m = static_cast<float*>(TNPoolAlloc(TNMainPool, 9 * sizeof(float)));
    for (int o = 0; o < 3; ++o)
      for (int i = 0; i < 3; ++i) m[o * 3 + i] = static_cast<float>(tags.colorant[i][o] * 32768.0 / 65535.0);
    TNTransformDesc md{3, 3, TN_SAMPLE_UINT16, TN_SAMPLE_UINT16, TN_SPACE_RGB, TN_SPACE_XYZ, 16, 16};
    matrix = TNRef<TNMatrixTransform>::Adopt(new TNMatrixTransform(&md, m));
  }
};

Pipeline& Ours() {
  static Pipeline pipeline;
  return pipeline;
}

// Planar 8-bit RGB: three planes of kPixels.
std::vector<std::uint8_t> MakeImage(bool photo) {
  std::vector<std::uint8_t> img(3 * kPixels);
  std::mt19937 rng(1234);
  if (!photo) {
    for (auto& v : img) v = static_cast<std::uint8_t>(rng());
    return img;
  }
  // Smooth sky-to-ground gradients, a few soft discs and mild sensor noise.
  std::normal_distribution<float> noise(0.0f, 1.5f);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float fy = float(y) / kHeight, fx = float(x) / kWidth;
      float rgb[3] = {90 + 120 * fy, 140 + 60 * fy * fx, 220 - 150 * fy};
      const float dx = fx - 0.6f, dy = fy - 0.4f;
      const float disc = std::exp(-(dx * dx + dy * dy) * 40);
      rgb[0] += 100 * disc;
      rgb[1] += 40 * disc;
      rgb[2] -= 80 * disc;
      for (int c = 0; c < 3; ++c)
        img[c * kPixels + std::size_t(y) * kWidth + x] =
            static_cast<std::uint8_t>(std::clamp(rgb[c] + noise(rng), 0.0f, 255.0f));
    }
  return img;
}

const std::vector<std::uint8_t>& Image(bool photo) {
  static const std::vector<std::uint8_t> photoImage = MakeImage(true);
  static const std::vector<std::uint8_t> randomImage = MakeImage(false);
  return photo ? photoImage : randomImage;
}

void RunOurs(const std::vector<std::uint8_t>& img, std::vector<std::uint16_t>& xyz, std::vector<std::uint16_t>& linear) {
  Pipeline& p = Ours();
  // Strips of rows: RGB8 -> linear RGB16 (curves) -> XYZ16 (matrix).
  std::vector<void*> in[3], mid[3], out[3];
  for (int c = 0; c < 3; ++c) {
    in[c].resize(kStripRows);
    mid[c].resize(kStripRows);
    out[c].resize(kStripRows);
  }
  TNChannelRows inRows[3] = {in[0].data(), in[1].data(), in[2].data()};
  TNChannelRows midRows[3] = {mid[0].data(), mid[1].data(), mid[2].data()};
  TNChannelRows outRows[3] = {out[0].data(), out[1].data(), out[2].data()};
  for (int y = 0; y < kHeight; y += kStripRows) {
    const int rows = std::min(kStripRows, kHeight - y);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < rows; ++r) {
        const std::size_t at = std::size_t(y + r) * kWidth;
        in[c][r] = const_cast<std::uint8_t*>(img.data() + c * kPixels + at);
        mid[c][r] = linear.data() + (c * kStripRows + r) * std::size_t{kWidth};
        out[c][r] = xyz.data() + c * kPixels + at;
      }
    p.curves->Run(inRows, midRows, rows, kWidth);
    p.matrix->Run(midRows, outRows, rows, kWidth);
  }
}

void Ours(benchmark::State& state) {
  const bool photo = state.range(0) != 0;
  TNSetMMX(state.range(1) != 0);
  const auto& img = Image(photo);
  std::vector<std::uint16_t> xyz(3 * kPixels), linear(3 * kStripRows * kWidth);
  for (auto _ : state) {
    RunOurs(img, xyz, linear);
    benchmark::ClobberMemory();
  }
  TNSetMMX(true);
  state.counters["Mpix/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

cmsHTRANSFORM MakeLcms(bool planar) {
  cmsHPROFILE srgb = cmsOpenProfileFromFile(ProfilePath(), "r");
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  cmsHTRANSFORM t = cmsCreateTransform(srgb, planar ? TYPE_RGB_8_PLANAR : TYPE_RGB_8, xyz,
                                       planar ? (TYPE_XYZ_16 | PLANAR_SH(1)) : TYPE_XYZ_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCloseProfile(srgb);
  cmsCloseProfile(xyz);
  if (!t) throw std::runtime_error("Little CMS made no transform");
  return t;
}

void LittleCms(benchmark::State& state) {
  const bool photo = state.range(0) != 0;
  const bool planar = state.range(1) != 0;
  const auto& planes = Image(photo);
  std::vector<std::uint8_t> interleaved;
  if (!planar) {
    interleaved.resize(3 * kPixels);
    for (std::size_t i = 0; i < kPixels; ++i)
      for (int c = 0; c < 3; ++c) interleaved[3 * i + c] = planes[c * kPixels + i];
  }
  const std::uint8_t* src = planar ? planes.data() : interleaved.data();
  std::vector<std::uint16_t> xyz(3 * kPixels);
  cmsHTRANSFORM t = MakeLcms(planar);
  for (auto _ : state) {
    cmsDoTransform(t, src, xyz.data(), static_cast<cmsUInt32Number>(kPixels));
    benchmark::ClobberMemory();
  }
  cmsDeleteTransform(t);
  state.counters["Mpix/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// How far our XYZ lies from Little CMS's on the photo (largest code difference).
void Agreement(benchmark::State& state) {
  const auto& img = Image(true);
  std::vector<std::uint16_t> ours(3 * kPixels), theirs(3 * kPixels), linear(3 * kStripRows * kWidth);
  RunOurs(img, ours, linear);
  cmsHTRANSFORM t = MakeLcms(true);
  cmsDoTransform(t, img.data(), theirs.data(), static_cast<cmsUInt32Number>(kPixels));
  cmsDeleteTransform(t);
  int worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
  for (auto _ : state) benchmark::DoNotOptimize(worst);
  state.counters["max_code_diff"] = worst;
}

BENCHMARK(Ours)->ArgNames({"photo", "simd"})->Args({1, 1})->Args({1, 0})->Args({0, 1})->Args({0, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LittleCms)->ArgNames({"photo", "planar"})->Args({1, 1})->Args({1, 0})->Args({0, 1})->Args({0, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Agreement)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
