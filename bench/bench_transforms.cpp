// Curve-then-matrix transforms built from the tone curves and colorants of
// an sRGB profile, converting 8-bit RGB to 16-bit XYZ, in Mpixels/s, next
// to Little CMS 2's cmsDoTransform for the same profile and pixels (planar,
// as our transforms run, and interleaved). Images: a 3000 x 2000 photo-like
// picture and random pixels.
//
// The profile is Debian's sRGB.icc unless VIVORA_SRGB_ICC names another.
//
// Then the colour look-up table of our printer profile, RGB8 and RGB16, next
// to Little CMS running a device link made from the same table, on the made
// photo, a real photo (scikit-image's samples, Debian's python3-skimage) and
// random pixels; and whole sequences from the profiles' tags next to Little
// CMS on the same profiles.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour/tn_curvetransform.h"
#include "colour/tn_colour_settings.h"
#include "colour/tn_convertertransform.h"
#include "colour/tn_luttransform.h"
#include "colour/tn_transformsequence.h"
#include "colour/tn_matrixtransform.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"
#include "bench_ratio.h"
#include "our_profiles.h"

namespace {

// The image is 3000 x 2000 and is processed in strips of 16 rows. 2000 / 16 = 125, so every strip
// is full, though the loops still clamp the last strip with std::min. kPixels sizes one plane, so
// a planar buffer holds 3 * kPixels samples.
constexpr int kWidth = 3000;
constexpr int kHeight = 2000;
constexpr int kStripRows = 16;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;

// A set VIVORA_SRGB_ICC wins over the built-in path, and its value is used as given.
const char* ProfilePath() {
  const char* env = std::getenv("VIVORA_SRGB_ICC");
  return env ? env : "/usr/share/color/icc/sRGB.icc";
}

// Reads a big-endian 32-bit value, the byte order ICC files use; bytes 00 00 01 02 at `at` give
// 258. It throws instead of reading past the end, so every offset taken from the file is
// bounds-checked here.
std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("profile too short");
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// The curve and colorant tags of a matrix/TRC profile, read straight from the file.
struct MatrixTrc {
  // Stays empty when the profile lacks that channel's curve tag.
  std::vector<std::uint16_t> trc[3];  // one entry: a gamma in 8.8
  double colorant[3][3] = {};         // [r|g|b][X|Y|Z]
};

// Loads the whole file, then walks the ICC tag table. The tag count sits at byte 128, and each
// 12-byte entry from byte 132 holds a signature and an offset; the size field is not read. Other
// tags are ignored, and a missing tag leaves its curve empty or its colorant zero.
MatrixTrc ReadMatrixTrc(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) throw std::runtime_error(std::string("cannot open ") + path);
  std::vector<std::uint8_t> b;
  // Reads byte by byte until EOF, so a read error simply ends the data early.
  for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  MatrixTrc m;
  const char* trcNames[3] = {"rTRC", "gTRC", "bTRC"};
  const char* xyzNames[3] = {"rXYZ", "gXYZ", "bXYZ"};
  const std::uint32_t count = Be32(b, 128);
  // Stops after 100 entries whatever the count claims, which bounds the loop on a corrupt header.
  for (std::uint32_t i = 0; i < count && i < 100; ++i) {
    const std::uint32_t sig = Be32(b, 132 + 12 * i), off = Be32(b, 136 + 12 * i);
    // Rebuilds the four-character signature high byte first, so it can be compared with the tag
    // names.
    const std::string name = {char(sig >> 24), char(sig >> 16), char(sig >> 8), char(sig)};
    for (int c = 0; c < 3; ++c) {
      if (name == trcNames[c]) {
        // In a curve tag the entry count follows the type signature and a reserved word, at offset
        // + 8, and the 16-bit entries start at offset + 12. The next check rejects counts above
        // 65536 and tables running past the file.
        const std::uint32_t n = Be32(b, off + 8);
        if (n > 65536 || off + 12 + 2 * std::size_t(n) > b.size()) throw std::runtime_error("bad TRC");
        for (std::uint32_t k = 0; k < n; ++k)
          m.trc[c].push_back(static_cast<std::uint16_t>((b[off + 12 + 2 * k] << 8) | b[off + 13 + 2 * k]));
        // A curve with no entries means identity, stored here as one gamma entry of 1.0 in 8.8.
        if (n == 0) m.trc[c].push_back(0x100);
      }
      // An XYZ tag holds three s15.16 numbers from offset + 8. The int32 cast keeps negative
      // values, so 0x00010000 reads as 1.0 and 0xFFFF0000 as -1.0.
      if (name == xyzNames[c])
        for (int k = 0; k < 3; ++k) m.colorant[c][k] = std::int32_t(Be32(b, off + 8 + 4 * k)) / 65536.0;
    }
  }
  return m;
}

// The library's pools and the two transforms, made once.
struct Pipeline {
  // Per-channel curves from RGB8 to linear RGB16; they run first.
  TNRef<TNCurveTransform> curves;
  // The 3x3 matrix from linear RGB16 to XYZ16; it reads the curves' output.
  TNRef<TNMatrixTransform> matrix;

  // Creates the library pools if nobody has, reads the profile's tags, copies each channel's
  // entries into a 16-bit curve record, builds the curves, and then makes the matrix from the
  // colorants. ReadMatrixTrc throws if the file is missing or malformed.
  Pipeline() {
    if (TNMainPool == nullptr) TNCreateLibraryPools();
    const MatrixTrc tags = ReadMatrixTrc(ProfilePath());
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

// One Pipeline per process, made on the first call. Every benchmark then shares its transforms,
// and the profile is read only once.
Pipeline& Ours() {
  static Pipeline pipeline;
  return pipeline;
}

// Planar 8-bit RGB: three planes of kPixels.
std::vector<std::uint8_t> MakeImage(bool photo) {
  // The fixed seed makes both images identical on every run and across all the benchmarks that
  // share them.
  std::vector<std::uint8_t> img(3 * kPixels);
  std::mt19937 rng(1234);
  if (!photo) {
    // Each random byte is the low 8 bits of a 32-bit draw.
    for (auto& v : img) v = static_cast<std::uint8_t>(rng());
    return img;
  }
  // Smooth sky-to-ground gradients, a few soft discs and mild sensor noise.
  std::normal_distribution<float> noise(0.0f, 1.5f);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float fy = float(y) / kHeight, fx = float(x) / kWidth;
      // At the disc centre (fx 0.6, fy 0.4) disc is 1, giving before noise r = 90 + 48 + 100 =
      // 238, g = 140 + 14.4 + 40 = 194.4 and b = 220 - 60 - 80 = 80. At the top-left corner disc
      // is about exp(-20.8), so the pixel is about 90, 140, 220.
      float rgb[3] = {90 + 120 * fy, 140 + 60 * fy * fx, 220 - 150 * fy};
      const float dx = fx - 0.6f, dy = fy - 0.4f;
      const float disc = std::exp(-(dx * dx + dy * dy) * 40);
      rgb[0] += 100 * disc;
      rgb[1] += 40 * disc;
      rgb[2] -= 80 * disc;
      // Noise with deviation 1.5 is added, then the value is clamped to 0..255 before truncating
      // to 8 bits and stored in plane c.
      for (int c = 0; c < 3; ++c)
        img[c * kPixels + std::size_t(y) * kWidth + x] =
            static_cast<std::uint8_t>(std::clamp(rgb[c] + noise(rng), 0.0f, 255.0f));
    }
  return img;
}

// Both images are made on the first call, even if only one is asked for, and are then shared for
// the rest of the process.
const std::vector<std::uint8_t>& Image(bool photo) {
  static const std::vector<std::uint8_t> photoImage = MakeImage(true);
  static const std::vector<std::uint8_t> randomImage = MakeImage(false);
  return photo ? photoImage : randomImage;
}

// xyz must hold 3 * kPixels samples and linear 3 * kStripRows * kWidth. linear is one strip of
// scratch space reused for every strip, so the curves must finish a strip before the matrix reads
// it, which the call order below ensures.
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
        // The scratch buffer is indexed by row within the strip, not by image row, because it only
        // ever holds the current strip.
        mid[c][r] = linear.data() + (c * kStripRows + r) * std::size_t{kWidth};
        out[c][r] = xyz.data() + c * kPixels + at;
      }
    // The curves write the strip's linear RGB16 into the scratch rows, and the matrix then reads
    // those rows and writes XYZ16 into the image-sized output planes.
    p.curves->Run(inRows, midRows, rows, kWidth);
    p.matrix->Run(midRows, outRows, rows, kWidth);
  }
}

// range(0) selects the photo and range(1) the SIMD switch. The switch is turned back on afterwards
// so that later benchmarks start from the same state. The rate counter counts 6 Mpixels per
// iteration.
void Ours(benchmark::State& state) {
  const bool photo = state.range(0) != 0;
  TNSetMMX(state.range(1) != 0);
  const auto& img = Image(photo);
  // The output and scratch buffers are allocated once, outside the timed loop.
  std::vector<std::uint16_t> xyz(3 * kPixels), linear(3 * kStripRows * kWidth);
  for (auto _ : state) {
    RunOurs(img, xyz, linear);
    benchmark::ClobberMemory();
  }
  TNSetMMX(true);
  state.counters["Mpix/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Converts sRGB to the built-in XYZ profile with relative colorimetric intent. In planar mode,
// PLANAR_SH(1) makes the 16-bit XYZ output planar like ours. Both profiles are closed once the
// transform exists, and a null transform throws.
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
  // For interleaved input the planes are reordered once, before timing, so the reordering cost is
  // not measured.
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
    // 6,000,000 pixels fit in cmsUInt32Number, so the whole image goes through in one call.
    cmsDoTransform(t, src, xyz.data(), static_cast<cmsUInt32Number>(kPixels));
    benchmark::ClobberMemory();
  }
  cmsDeleteTransform(t);
  state.counters["Mpix/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// How far our XYZ lies from Little CMS's on the photo (largest code difference).
void Agreement(benchmark::State& state) {
  // The comparison runs once, outside the timed loop. The loop only touches the result so that the
  // run registers, and the counter reports the largest difference over all three planes.
  const auto& img = Image(true);
  std::vector<std::uint16_t> ours(3 * kPixels), theirs(3 * kPixels), linear(3 * kStripRows * kWidth);
  RunOurs(img, ours, linear);
  cmsHTRANSFORM t = MakeLcms(true);
  cmsDoTransform(t, img.data(), theirs.data(), static_cast<cmsUInt32Number>(kPixels));
  cmsDeleteTransform(t);
  int worst = 0;
  // Both outputs are planar XYZ16 in the same order, so they can be compared index for index.
  for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
  for (auto _ : state) benchmark::DoNotOptimize(worst);
  state.counters["max_code_diff"] = worst;
}

// Every combination of photo or random pixels with SIMD on or off.
BENCHMARK(Ours)->ArgNames({"photo", "simd"})->Args({1, 1})->Args({1, 0})->Args({0, 1})->Args({0, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LittleCms)->ArgNames({"photo", "planar"})->Args({1, 1})->Args({1, 0})->Args({0, 1})->Args({0, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Agreement)->Iterations(1);

// ---------------------------------------------------------------------------
// Colour look-up table: the 17-point A2B0 table of our Orv_000.icc printer
// profile, RGB8 (the table scaled to 8 bits) and RGB16, ours next to Little
// CMS 2 running a CLUT-only RGB device link our profile writer makes from
// the same table. Pictures: the made photo, whose few distinct colours suit
// the 8-bit colour memo, a real photo and random pixels.

enum Picture { kMadePhoto, kRealPhoto, kRandom };

// A mosaic of 500 x 400 crops of four sample photos, each crop from its
// own corner so the tiles differ, planar; empty when Pillow or the samples
// are missing.
std::vector<std::uint8_t> MakeRealPhoto() {
  // The Python script tiles 6 columns by 5 rows of 500 x 400 crops, filling exactly 3000 x 2000.
  // Tile (r, c) comes from photo (r + c) % 4, and its crop origin is taken modulo (width - 499) or
  // (height - 399) so the crop stays inside the photo. The result is saved as a binary PPM.
  const std::string ppm = benchratio::TempFolder("transforms") + "/photo.ppm";
  const std::string mosaic =
      "import importlib.util as u, os; from PIL import Image; "
      "d = os.path.join(u.find_spec('skimage').submodule_search_locations[0], 'data'); "
      "ps = [Image.open(os.path.join(d, n)).convert('RGB') for n in "
      "('astronaut.png', 'coffee.png', 'motorcycle_left.png', 'rocket.jpg')]; "
      "i = Image.new('RGB', (" + std::to_string(kWidth) + ", " + std::to_string(kHeight) + ")); "
      "[i.paste(p.crop((x, y, x + 500, y + 400)), (500 * c, 400 * r)) for r in range(5) for c in range(6) "
      "for p in [ps[(r + c) % 4]] for x in [(r * 37 + c * 11) % (p.width - 499)] "
      "for y in [(r * 23 + c * 7) % (p.height - 399)]]; "
      "i.save('" + ppm + "')";
  std::vector<std::uint8_t> planes;
  // If Python fails the function returns empty, and PictureOf turns that into a skipped run.
  if (!benchratio::RunPython(mosaic)) return planes;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::vector<std::uint8_t> rgb(3 * kPixels);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  // The read must fill exactly 3 * kPixels bytes. A short file, another size or a depth other than
  // 255 gives an empty result.
  if (!in || magic != "P6" || w != kWidth || h != kHeight || max != 255) return planes;
  planes.resize(3 * kPixels);
  for (std::size_t i = 0; i < kPixels; ++i)
    for (int c = 0; c < 3; ++c) planes[c * kPixels + i] = rgb[3 * i + c];
  return planes;
}

// The real photo is made on the first call. The made photo and the random pixels come from Image.
const std::vector<std::uint8_t>& LutImage(Picture picture) {
  static const std::vector<std::uint8_t> real = MakeRealPhoto();
  return picture == kRealPhoto ? real : Image(picture == kMadePhoto);
}

// 16-bit planar pixels from the 8-bit image with low bits filled in.
std::vector<std::uint16_t> MakeImage16(Picture picture) {
  const auto& img = LutImage(picture);
  std::vector<std::uint16_t> out(img.size());
  // A linear congruential generator seeded with 99. The top byte of h minus 128 adds -128..127 to
  // v * 257, which maps 255 to 65535. For example, 128 gives 32896, and a top byte of 200 adds 72,
  // giving 32968. Results are clamped at both ends, and an empty image gives an empty output.
  std::uint32_t h = 99;
  for (std::size_t i = 0; i < img.size(); ++i) {
    h = h * 1664525u + 1013904223u;
    out[i] = static_cast<std::uint16_t>(std::clamp(int(img[i]) * 257 + int(h >> 24) - 128, 0, 65535));
  }
  return out;
}

const std::vector<std::uint16_t>& Image16(Picture picture) {
  // All three images are made on the first call. The real-photo entry is empty when the photo
  // could not be made.
  static const std::vector<std::uint16_t> images[] = {MakeImage16(kMadePhoto), MakeImage16(kRealPhoto),
                                                      MakeImage16(kRandom)};
  return images[picture];
}

// The picture of a run's first argument; false (the run skipped) when the
// real photo could not be made.
bool PictureOf(benchmark::State& state, Picture& picture) {
  // The registered values 0..2 map directly onto Picture.
  picture = static_cast<Picture>(state.range(0));
  if (!LutImage(picture).empty()) return true;
  state.SkipWithError("the real photo could not be made (Pillow and scikit-image needed)");
  return false;
}

const iccw::Lut& PrinterTable() {
  // The A2B table of printer profile 0, copied once and shared.
  static const iccw::Lut lut = iccw::PrinterProfileContent(0).a2b;
  return lut;
}

// Ours: RGB8 (memo routine) or RGB16 (packed cube, halved when built with
// SIMD on).
TNRef<TNLutTransform> MakeOurLut(bool wide, bool simd) {
  // Entries are read from the interleaved CLUT at 3 * p + o, one table per output channel, over
  // grid^3 points. For 8-bit output they are rounded down to 0..255: (65535 + 128) / 257 = 255 and
  // (32896 + 128) / 257 = 128. The SIMD switch is set only around Build and then turned back on,
  // so callers running with it off must set it again.
  if (TNMainPool == nullptr) TNCreateLibraryPools();
  const iccw::Lut& src = PrinterTable();
  const TNTransformDesc d = wide ? TNTransformDesc{3, 3, TN_SAMPLE_UINT16, TN_SAMPLE_UINT16, TN_SPACE_RGB, TN_SPACE_LAB, 16, 16}
                                 : TNTransformDesc{3, 3, TN_SAMPLE_UINT8, TN_SAMPLE_UINT8, TN_SPACE_RGB, TN_SPACE_LAB, 8, 8};
  auto lut = TNRef<TNLutTransform>::Adopt(new TNLutTransform(&d));
  const std::uint32_t g = src.grid;
  for (std::uint32_t o = 0; o < 3; ++o) {
    TNTableRecord* t = TNNewTable(g, g, g, TN_SAMPLE_UINT16);
    auto* values = static_cast<std::uint16_t*>(t->data);
    for (std::size_t p = 0; p < std::size_t{g} * g * g; ++p)
      values[p] = wide ? src.clut[3 * p + o] : static_cast<std::uint16_t>((src.clut[3 * p + o] + 128) / 257);
    lut->SetTable(t, o);
  }
  TNSetMMX(simd);
  lut->Build(static_cast<std::int32_t>(g));
  TNSetMMX(true);
  return lut;
}

// The same strip walk as RunOurs, but with no scratch stage: input and output use the same planar
// offsets, so out must be as large as img.
template <class T>
void RunOurLut(TNLutTransform& lut, const std::vector<T>& img, std::vector<T>& out) {
  std::vector<void*> in[3], dst[3];
  for (int c = 0; c < 3; ++c) {
    in[c].resize(kStripRows);
    dst[c].resize(kStripRows);
  }
  TNChannelRows inRows[3] = {in[0].data(), in[1].data(), in[2].data()};
  TNChannelRows outRows[3] = {dst[0].data(), dst[1].data(), dst[2].data()};
  for (int y = 0; y < kHeight; y += kStripRows) {
    const int rows = std::min(kStripRows, kHeight - y);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < rows; ++r) {
        const std::size_t at = c * kPixels + std::size_t(y + r) * kWidth;
        in[c][r] = const_cast<T*>(img.data() + at);
        dst[c][r] = out.data() + at;
      }
    lut.Run(inRows, outRows, rows, kWidth);
  }
}

// range(0) is the picture, range(1) the SIMD switch and range(2) the 16-bit choice.
void LutOurs(benchmark::State& state) {
  Picture picture;
  if (!PictureOf(state, picture)) return;
  const bool simd = state.range(1) != 0, wide = state.range(2) != 0;
  TNSetMMX(simd);
  if (wide) {
    // The 16-bit transform is built once, before timing, and reused for every iteration.
    auto lut = MakeOurLut(true, simd);
    const auto& img = Image16(picture);
    std::vector<std::uint16_t> out(img.size());
    // MakeOurLut left the switch on, so it is set again before the timed runs.
    TNSetMMX(simd);
    for (auto _ : state) {
      RunOurLut(*lut.Get(), img, out);
      benchmark::ClobberMemory();
    }
  } else {
    const auto& img = LutImage(picture);
    std::vector<std::uint8_t> out(img.size());
    for (auto _ : state) {
      // A fresh transform each time: the memo starts empty, as for a new image.
      state.PauseTiming();
      auto lut = MakeOurLut(false, simd);
      // Resets the switch that MakeOurLut turned back on, while timing is still paused.
      TNSetMMX(simd);
      state.ResumeTiming();
      RunOurLut(*lut.Get(), img, out);
      benchmark::ClobberMemory();
    }
  }
  TNSetMMX(true);
  state.counters["Mpix/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<std::uint8_t> DeviceLink() {
  // An identity matrix and two-point curves from 0 to 65535 on both sides leave the CLUT as the
  // only thing that shapes the result. The header marks an RGB-to-RGB device link carrying the
  // A2B0 and desc tags.
  iccw::Lut link = PrinterTable();
  link.matrix = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  link.inputTables.assign(3, std::vector<std::uint16_t>{0, 65535});
  link.outputTables.assign(3, std::vector<std::uint16_t>{0, 65535});
  iccw::Header h;
  h.deviceClass = iccw::Sig("link");
  h.colourSpace = iccw::Sig("RGB ");
  h.pcs = iccw::Sig("RGB ");
  return iccw::AssembleProfile(h, {{iccw::Sig("A2B0"), iccw::EncodeLut(link)},
                                   {iccw::Sig("desc"), iccw::EncodeDesc("CLUT link")}});
}

cmsHTRANSFORM MakeLcmsLink(bool wide, bool planar) {
  // The link bytes are rebuilt on every call. The link carries both ends of the conversion, so
  // there is no output profile, and input and output share one format.
  const std::vector<std::uint8_t> bytes = DeviceLink();
  cmsHPROFILE link = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  const cmsUInt32Number format = wide ? (planar ? TYPE_RGB_16_PLANAR : TYPE_RGB_16) : (planar ? TYPE_RGB_8_PLANAR : TYPE_RGB_8);
  // White stays what the table makes of it, as in ours (Little CMS would
  // force it to white).
  cmsHTRANSFORM t =
      cmsCreateTransform(link, format, nullptr, format, INTENT_PERCEPTUAL, cmsFLAGS_NOWHITEONWHITEFIXUP);
  cmsCloseProfile(link);
  if (!t) throw std::runtime_error("Little CMS made no transform from the link");
  return t;
}

template <class T>
std::vector<T> Interleaved(const std::vector<T>& planes) {
  std::vector<T> out(planes.size());
  for (std::size_t i = 0; i < kPixels; ++i)
    for (int c = 0; c < 3; ++c) out[3 * i + c] = planes[c * kPixels + i];
  return out;
}

template <class T>
void RunLcmsLink(benchmark::State& state, const std::vector<T>& planes, bool wide, bool planar) {
  // The copy or interleave happens before the timed loop.
  const std::vector<T> src = planar ? planes : Interleaved(planes);
  std::vector<T> out(src.size());
  for (auto _ : state) {
    // A fresh transform each time, as ours.
    state.PauseTiming();
    // Creating and deleting the transform are both untimed, so only cmsDoTransform is measured.
    cmsHTRANSFORM t = MakeLcmsLink(wide, planar);
    state.ResumeTiming();
    cmsDoTransform(t, src.data(), out.data(), static_cast<cmsUInt32Number>(kPixels));
    benchmark::ClobberMemory();
    state.PauseTiming();
    cmsDeleteTransform(t);
    state.ResumeTiming();
  }
}

// Uses the same argument layout as LutOurs, with range(1) meaning planar Little CMS input instead
// of SIMD.
void LutLittleCms(benchmark::State& state) {
  Picture picture;
  if (!PictureOf(state, picture)) return;
  const bool planar = state.range(1) != 0, wide = state.range(2) != 0;
  if (wide) RunLcmsLink(state, Image16(picture), true, planar);
  else RunLcmsLink(state, LutImage(picture), false, planar);
  state.counters["Mpix/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Largest code difference between ours and Little CMS.
void LutAgreement(benchmark::State& state) {
  // Runs one pass of each transform, untimed. The 16-bit case builds ours with SIMD off and the
  // 8-bit case with it on; both are compared with planar Little CMS output.
  Picture picture;
  if (!PictureOf(state, picture)) return;
  const bool wide = state.range(1) != 0;
  int worst = 0;
  if (wide) {
    const auto& img = Image16(picture);
    std::vector<std::uint16_t> ours(img.size()), theirs(img.size());
    RunOurLut(*MakeOurLut(true, false).Get(), img, ours);
    cmsHTRANSFORM t = MakeLcmsLink(true, true);
    cmsDoTransform(t, img.data(), theirs.data(), static_cast<cmsUInt32Number>(kPixels));
    cmsDeleteTransform(t);
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
  } else {
    const auto& img = LutImage(picture);
    std::vector<std::uint8_t> ours(img.size()), theirs(img.size());
    RunOurLut(*MakeOurLut(false, true).Get(), img, ours);
    cmsHTRANSFORM t = MakeLcmsLink(false, true);
    cmsDoTransform(t, img.data(), theirs.data(), static_cast<cmsUInt32Number>(kPixels));
    cmsDeleteTransform(t);
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
  }
  for (auto _ : state) benchmark::DoNotOptimize(worst);
  state.counters["max_code_diff"] = worst;
}

// Pictures 0 made photo, 1 real photo, 2 random pixels.
BENCHMARK(LutOurs)->ArgNames({"picture", "simd", "rgb16"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
// 3 pictures x 2 layouts x 2 depths gives 12 runs, mirroring LutOurs.
BENCHMARK(LutLittleCms)->ArgNames({"picture", "planar", "rgb16"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
// Six single-iteration runs, covering every picture at both depths.
BENCHMARK(LutAgreement)->ArgNames({"picture", "rgb16"})->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1);

// Ours and Little CMS (planar) on one picture, each on a fresh transform,
// timed in turn by the thread's processor time, kLutRatioRuns times: the
// medians' rates and their ratio (above 1: ours is faster).
constexpr int kLutRatioRuns = 9;

template <class T>
void LutRatioOf(benchmark::State& state, const std::vector<T>& img, bool wide) {
  std::vector<T> out(img.size());
  std::vector<double> ours, theirs;
  for (int i = 0; i < kLutRatioRuns; ++i) {
    auto lut = MakeOurLut(wide, true);
    double start = benchratio::CpuSeconds();
    RunOurLut(*lut.Get(), img, out);
    ours.push_back(benchratio::CpuSeconds() - start);
    cmsHTRANSFORM t = MakeLcmsLink(wide, true);
    start = benchratio::CpuSeconds();
    cmsDoTransform(t, img.data(), out.data(), static_cast<cmsUInt32Number>(kPixels));
    theirs.push_back(benchratio::CpuSeconds() - start);
    cmsDeleteTransform(t);
  }
  const double oursRate = kPixels / 1e6 / benchratio::Median(ours), theirRate = kPixels / 1e6 / benchratio::Median(theirs);
  for (auto _ : state) benchmark::DoNotOptimize(oursRate);
  state.counters["ours_Mpix/s"] = oursRate;
  state.counters["lcms_Mpix/s"] = theirRate;
  state.counters["ratio"] = oursRate / theirRate;
}

// range(1) non-zero selects the 16-bit image and tables.
void LutRatio(benchmark::State& state) {
  Picture picture;
  if (!PictureOf(state, picture)) return;
  if (state.range(1) != 0) LutRatioOf(state, Image16(picture), true);
  else LutRatioOf(state, LutImage(picture), false);
}
BENCHMARK(LutRatio)->ArgNames({"picture", "rgb16"})->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Sequences assembled from the profiles' curve and colorant tags, optimised
// as colour matching will, next to cmsDoTransform (flags 0, one thread) on
// the same profiles and pixels: sRGB RGB8 -> XYZ16; sRGB -> the AdobeRGB-
// compatible profile RGB8 -> RGB8, directly and through Lab (converters 3
// and 6, which reaches the optimiser); our monitor profile RGB8 -> printer
// density with the colour cache always and never (peer: its RGB8 -> XYZ16).

const char* kAdobePath = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// The monitor profile's single curve is used for all three channels. An empty curve becomes gamma
// 1.0, as ReadMatrixTrc does for a curve tag with no entries.
MatrixTrc MonitorTags() {
  const iccw::ProfileContent p = iccw::MonitorProfileContent();
  MatrixTrc m;
  for (int c = 0; c < 3; ++c) {
    m.trc[c] = p.trc.empty() ? std::vector<std::uint16_t>{0x100} : p.trc;
    m.colorant[c][0] = p.colorants[c].X;
    m.colorant[c][1] = p.colorants[c].Y;
    m.colorant[c][2] = p.colorants[c].Z;
  }
  return m;
}

// The same curve setup as Pipeline, but from the tags given; the curves come back built.
TNRef<TNCurveTransform> TrcCurves(const MatrixTrc& m) {
  const TNTransformDesc d{3, 3, TN_SAMPLE_UINT8, TN_SAMPLE_UINT16, TN_SPACE_RGB, TN_SPACE_RGB, 8, 16};
  auto curves = TNRef<TNCurveTransform>::Adopt(new TNCurveTransform(&d));
  for (int c = 0; c < 3; ++c) {
    TNCurveRecord* curve = TNNewCurve(static_cast<std::uint32_t>(m.trc[c].size()), TN_SAMPLE_UINT16);
    std::copy(m.trc[c].begin(), m.trc[c].end(), static_cast<std::uint16_t*>(curve->data));
    curves->SetCurve(curve, c);
  }
  curves->Build();
  return curves;
}

// Linear RGB16 to XYZ16 (1.0 = 32768).
TNRef<TNMatrixTransform> ColorantMatrix(const MatrixTrc& m) {
  // Transposed and scaled as in Pipeline, allocated from the main pool, so the pools must already
  // exist (MakeChain creates them first).
  auto* c = static_cast<float*>(TNPoolAlloc(TNMainPool, 9 * sizeof(float)));
  for (int o = 0; o < 3; ++o)
    for (int i = 0; i < 3; ++i) c[o * 3 + i] = static_cast<float>(m.colorant[i][o] * 32768.0 / 65535.0);
  const TNTransformDesc d{3, 3, TN_SAMPLE_UINT16, TN_SAMPLE_UINT16, TN_SPACE_RGB, TN_SPACE_XYZ, 16, 16};
  return TNRef<TNMatrixTransform>::Adopt(new TNMatrixTransform(&d, c));
}

enum Chain { kSrgbToXyz, kSrgbToAdobe, kSrgbToAdobeViaLab, kMonitorToDensity };

// Curves go at position 0 and the matrix at 1. The Lab converters take positions 2 and 3, the
// inverted AdobeRGB matrix and curves are appended after them via MemberCount, and the density
// converter sits at 2. Optimize runs only after every member is in place.
TNRef<TNTransformSequence> MakeChain(Chain chain) {
  if (TNMainPool == nullptr) TNCreateLibraryPools();
  const MatrixTrc src = chain == kMonitorToDensity ? MonitorTags() : ReadMatrixTrc(ProfilePath());
  auto seq = TNRef<TNTransformSequence>::Adopt(new TNTransformSequence());
  seq->Insert(TrcCurves(src).Get(), 0);
  seq->Insert(ColorantMatrix(src).Get(), 1);
  if (chain == kSrgbToAdobe || chain == kSrgbToAdobeViaLab) {
    const TNTransformDesc xyz{3, 3, TN_SAMPLE_UINT16, TN_SAMPLE_UINT16, TN_SPACE_XYZ, TN_SPACE_XYZ, 16, 16};
    if (chain == kSrgbToAdobeViaLab) {
      // Copies of the XYZ description that differ only in their output or input space.
      TNTransformDesc toLab = xyz, toXyz = xyz;
      toLab.outSpace = TN_SPACE_LAB;
      toXyz.inSpace = TN_SPACE_LAB;
      seq->Insert(TNRef<TNConverterTransform>::Adopt(new TNConverterTransform(&toLab, 3, nullptr, 0, 0)).Get(), 2);
      seq->Insert(TNRef<TNConverterTransform>::Adopt(new TNConverterTransform(&toXyz, 6, nullptr, 0, 0)).Get(), 3);
    }
    const MatrixTrc dst = ReadMatrixTrc(kAdobePath);
    auto back = ColorantMatrix(dst);
    // Inverting turns the AdobeRGB colorant matrix into XYZ16 to linear RGB16, and inverting the
    // curves turns linear RGB16 back into RGB8.
    back->Invert();
    auto out = TrcCurves(dst);
    out->Invert();  // 16-bit linear to 8-bit
    seq->Insert(back.Get(), seq->MemberCount());
    seq->Insert(out.Get(), seq->MemberCount());
  }
  if (chain == kMonitorToDensity) {
    const TNDensityParams film{2.0, 0.1, 1.0, 1.2};
    // XYZ16 in; signed 16-bit density out, described with 12 bits.
    const TNTransformDesc d{3, 3, TN_SAMPLE_UINT16, TN_SAMPLE_INT16, TN_SPACE_XYZ, TN_SPACE_DENSITY, 16, 12};
    seq->Insert(TNRef<TNConverterTransform>::Adopt(new TNConverterTransform(&d, 2, &film, 0, 0)).Get(), 2);
  }
  seq->Optimize();
  return seq;
}

template <class Out>
void RunSequence(TNTransformSequence& seq, const std::vector<std::uint8_t>& img, std::vector<Out>& out) {
  std::vector<void*> in[3], dst[3];
  for (int c = 0; c < 3; ++c) {
    in[c].resize(kStripRows);
    dst[c].resize(kStripRows);
  }
  TNChannelRows inRows[3] = {in[0].data(), in[1].data(), in[2].data()};
  TNChannelRows outRows[3] = {dst[0].data(), dst[1].data(), dst[2].data()};
  seq.Prepare(kWidth);
  for (int y = 0; y < kHeight; y += kStripRows) {
    const int rows = std::min(kStripRows, kHeight - y);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < rows; ++r) {
        const std::size_t at = c * kPixels + std::size_t(y + r) * kWidth;
        in[c][r] = const_cast<std::uint8_t*>(img.data() + at);
        dst[c][r] = out.data() + at;
      }
    seq.Run(inRows, outRows, rows, kWidth);
  }
  seq.Release();
}

// The arguments are chain, photo, SIMD and cache mode. SIMD is set before the chain is made and
// the cache mode after it; both return to SIMD on and cache mode 0 at the end. "members" reports
// the member count after optimisation.
void SequenceOurs(benchmark::State& state) {
  const auto chain = static_cast<Chain>(state.range(0));
  const bool photo = state.range(1) != 0, simd = state.range(2) != 0;
  const std::int32_t cacheMode = static_cast<std::int32_t>(state.range(3));
  TNSetMMX(simd);
  auto seq = MakeChain(chain);
  TNSetColorCacheMode(cacheMode);
  const auto& img = Image(photo);
  std::vector<std::uint16_t> out16(3 * kPixels);
  std::vector<std::uint8_t> out8(3 * kPixels);
  // Only the two AdobeRGB chains end in RGB8; the others end in 16-bit values.
  const bool eight = chain == kSrgbToAdobe || chain == kSrgbToAdobeViaLab;
  for (auto _ : state) {
    if (eight) RunSequence(*seq.Get(), img, out8);
    else RunSequence(*seq.Get(), img, out16);
    benchmark::ClobberMemory();
  }
  TNSetColorCacheMode(0);
  TNSetMMX(true);
  state.counters["members"] = seq->MemberCount();
  state.counters["Mpix/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The monitor profile is encoded in memory from the same content MonitorTags reads. Chains 0 and 3
// convert to the built-in XYZ profile, so the density chain's peer stops at XYZ16. Input is always
// planar RGB8.
cmsHTRANSFORM MakeLcmsChain(Chain chain, cmsUInt32Number flags) {
  cmsHPROFILE src = nullptr;
  if (chain == kMonitorToDensity) {
    const iccw::Bytes bytes = iccw::EncodeProfile(iccw::MonitorProfileContent());
    src = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  } else {
    src = cmsOpenProfileFromFile(ProfilePath(), "r");
  }
  const bool toXyz = chain == kSrgbToXyz || chain == kMonitorToDensity;
  cmsHPROFILE dst = toXyz ? cmsCreateXYZProfile() : cmsOpenProfileFromFile(kAdobePath, "r");
  cmsHTRANSFORM t = cmsCreateTransform(src, TYPE_RGB_8_PLANAR, dst, toXyz ? (TYPE_XYZ_16 | PLANAR_SH(1)) : TYPE_RGB_8_PLANAR,
                                       INTENT_RELATIVE_COLORIMETRIC, flags);
  cmsCloseProfile(src);
  cmsCloseProfile(dst);
  if (!t) throw std::runtime_error("Little CMS made no transform");
  return t;
}

void SequenceLittleCms(benchmark::State& state) {
  const auto chain = static_cast<Chain>(state.range(0));
  const bool photo = state.range(1) != 0;
  const auto& img = Image(photo);
  // A 16-bit buffer of 3 * kPixels also has room for the 8-bit RGB output of chain 1.
  std::vector<std::uint16_t> out(3 * kPixels);
  cmsHTRANSFORM t = MakeLcmsChain(chain, 0);
  for (auto _ : state) {
    cmsDoTransform(t, img.data(), out.data(), static_cast<cmsUInt32Number>(kPixels));
    benchmark::ClobberMemory();
  }
  cmsDeleteTransform(t);
  state.counters["Mpix/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Ours against Little CMS without its optimisations, on the photo: the
// largest difference in output codes (8-bit for RGB, 16-bit for XYZ).
void SequenceAgreement(benchmark::State& state) {
  // Little CMS runs with cmsFLAGS_NOOPTIMIZE here. Chain 0 is compared in 16-bit XYZ codes and
  // chains 1 and 2 in 8-bit RGB codes.
  const auto chain = static_cast<Chain>(state.range(0));
  const auto& img = Image(true);
  auto seq = MakeChain(chain);
  cmsHTRANSFORM t = MakeLcmsChain(chain, cmsFLAGS_NOOPTIMIZE);
  int worst = 0;
  if (chain == kSrgbToXyz) {
    std::vector<std::uint16_t> ours(3 * kPixels), theirs(3 * kPixels);
    RunSequence(*seq.Get(), img, ours);
    cmsDoTransform(t, img.data(), theirs.data(), static_cast<cmsUInt32Number>(kPixels));
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
  } else {
    std::vector<std::uint8_t> ours(3 * kPixels), theirs(3 * kPixels);
    RunSequence(*seq.Get(), img, ours);
    cmsDoTransform(t, img.data(), theirs.data(), static_cast<cmsUInt32Number>(kPixels));
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
  }
  cmsDeleteTransform(t);
  for (auto _ : state) benchmark::DoNotOptimize(worst);
  state.counters["max_code_diff"] = worst;
  state.counters["members"] = seq->MemberCount();
}

// The cache argument varies between 1 and 2 only for chain 3; all other chains run with 2.
BENCHMARK(SequenceOurs)->ArgNames({"chain", "photo", "simd", "cache"})
    ->Args({0, 1, 1, 2})->Args({0, 0, 1, 2})->Args({1, 1, 1, 2})->Args({1, 0, 1, 2})
    ->Args({2, 1, 1, 2})->Args({2, 0, 1, 2})->Args({3, 1, 1, 1})->Args({3, 1, 1, 2})->Args({3, 0, 1, 1})
    ->Args({3, 0, 1, 2})->Args({3, 1, 0, 1})->Args({3, 1, 0, 2})
    ->Unit(benchmark::kMillisecond);
// Chains 0, 1 and 3 only. Chain 2 uses the same profiles as chain 1, so its Little CMS peer is
// chain 1's run.
BENCHMARK(SequenceLittleCms)->ArgNames({"chain", "photo"})
    ->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})->Args({3, 1})->Args({3, 0})
    ->Unit(benchmark::kMillisecond);
// Chains 0 to 2, one iteration each.
BENCHMARK(SequenceAgreement)->ArgNames({"chain"})->Arg(0)->Arg(1)->Arg(2)->Iterations(1);

}  // namespace

// The benchmark library's main, which runs every run registered above.
BENCHMARK_MAIN();
