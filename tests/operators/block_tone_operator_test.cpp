#include "operators/block_tone_operator.h"

#include <cmath>
#include <limits>

#include "channel0_fixture.h"

namespace {

struct Levels {
  float upper, lower, fraction;
};

// The correction of one sample from its block's grade and value, and for
// grade 0 the strongest grade-1 value A and grade -1 value Bn around it.
std::int64_t Corrected(std::int64_t sample, int shift, int g, float V, float A, float Bn, const Levels& lv) {
  const float L = lv.lower, U = lv.upper, k = 1 - lv.fraction;
  float v = static_cast<float>(sample + shift);
  auto round = [](float r) {
    return std::max<std::int64_t>(-32768, std::min<std::int64_t>(32767, static_cast<std::int64_t>(std::trunc(r + 0.5))));
  };
  // The copy with the shift stays in integers: no rounding step.
  if ((g == 0 && A == 0 && Bn == 0) || (g != 0 && V == 0))
    return std::max<std::int64_t>(-32768, std::min<std::int64_t>(32767, sample + shift));
  if (g == 0) {
    const float c1 = L - A / k, c2 = U - Bn / k;
    if (v < L) v = v <= c1 ? v + A : v + (L - v) * k;
    if (v > U && v > c2) v += Bn;
    else if (v > U && v < c2) v += (U - v) * k;
    return round(v);
  }
  if (g > 0) {
    const float c1 = L - V / k, a = (g - 5) * 0.25f, b = (g - 1) * 0.25f * c1, s = 1 / (V / k);
    if (v < L && v <= c1) return round(v + V);
    return round(v < L ? v + (a * v - b + L) * V * s : v + ((a + 1) * L - b) * V * s);
  }
  const float c2 = U - V / k, a = (-5 - g) * 0.25f, b = (-1 - g) * 0.25f * c2, s = 1 / (V / k);
  if (v > U && v >= c2) return round(v + V);
  return round(v > U ? v + (a * v - b + U) * V * s : v + ((a + 1) * U - b) * V * s);
}

Samples Reference(const Samples& in, const Samples& values, const Samples& grades, const Levels& lv, int shift) {
  Samples out = in;
  for (std::int64_t y = 0; y < in.height; ++y) {
    for (std::int64_t x = 0; x < in.width; ++x) {
      const std::int64_t r = y / 4, k = x / 4;
      float A = 0, Bn = 0;
      for (std::int64_t dr = -1; dr <= 1; ++dr) {
        for (std::int64_t dk = -1; dk <= 1; ++dk) {
          if (r + dr < 0 || k + dk < 0 || r + dr >= values.height || k + dk >= values.width) continue;
          if (grades.At(k + dk, r + dr) == 1) A = std::max<float>(A, values.At(k + dk, r + dr));
          if (grades.At(k + dk, r + dr) == -1) Bn = std::min<float>(Bn, values.At(k + dk, r + dr));
        }
      }
      out.At(x, y) = Corrected(in.At(x, y), shift, static_cast<int>(grades.At(k, r)),
                               static_cast<float>(values.At(k, r)), A, Bn, lv);
    }
  }
  return out;
}

// The operator's paths: 0 plain, 1 SSE2, 2 AVX2, 3 AVX-512 kernels (the
// last two where the processor has them, else the next narrower one).
constexpr int kPaths[] = {0, 1, 2, 3};
constexpr const char* kPathNames[] = {"plain", "SSE2", "AVX2", "AVX-512"};

class PathScope {
 public:
  explicit PathScope(int path) : mmx_(path != 0) {
    TNBlockToneAllowAvx2(path >= 2);
    TNBlockToneAllowAvx512(path == 3);
  }
  ~PathScope() {
    TNBlockToneAllowAvx2(true);
    TNBlockToneAllowAvx512(true);
  }

 private:
  MMXScope mmx_;
};

class BlockToneTest : public Channel0Test {
 protected:
  // Runs the operator on a 3-channel image; *op gets the operator.
  Samples Run(const Samples& in, const Samples& values, const Samples& grades, const Levels& lv,
              TNLink* shift = nullptr, TNBlockToneOperator** opOut = nullptr) {
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(in, 3, TN_SAMPLE_INT16, 2, 8));
    TNRef<TNImage> map = TNRef<TNImage>::Adopt(Map(values, grades));
    TNRef<TNLink> levels = TNRef<TNLink>::Adopt(Thresholds(lv.upper, lv.lower, lv.fraction));
    auto* op = new TNBlockToneOperator(0, nullptr);
    if (opOut) *opOut = op;
    TNImage* out = nullptr;
    EXPECT_EQ(Connect(op, {image.Get(), map.Get(), levels.Get(), shift}, &out), TN_OK);
    if (out == nullptr) return {};
    for (std::uint32_t c = 1; c < 3; ++c) EXPECT_EQ(out->GetChannel(c), image->GetChannel(c));
    return Read(out);
  }
};

TEST_F(BlockToneTest, ConnectChecks) {
  const Samples s = Filled(8, 8, 0);
  const Samples map = Filled(2, 2, 0);
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(s));
  TNRef<TNImage> space0 = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_INT16, 0));
  TNRef<TNImage> space1 = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_INT16, 1));
  TNRef<TNImage> bytes = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_UINT8));
  TNRef<TNImage> narrow = TNRef<TNImage>::Adopt(Density(Filled(7, 100, 0)));
  TNRef<TNImage> blocks = TNRef<TNImage>::Adopt(Map(map, map));
  TNRef<TNImage> sameTypes = TNRef<TNImage>::Adopt(Density(map, 2));
  TNRef<TNLink> ok = TNRef<TNLink>::Adopt(Thresholds(2774, 1285, 0.3f));
  TNRef<TNLink> one = TNRef<TNLink>::Adopt(Thresholds(2774, 1285, 1.0f));
  TNRef<TNLink> nan = TNRef<TNLink>::Adopt(Thresholds(2774, 1285, std::nanf("")));
  TNRef<TNLink> empty = TNRef<TNLink>::Adopt(new TNLink);
  const struct {
    const char* what;
    std::initializer_list<TNRefObject*> items;
    std::int32_t status;
  } cases[] = {
      {"space 2", {image.Get(), blocks.Get(), ok.Get()}, TN_OK},
      {"space 0", {space0.Get(), blocks.Get(), ok.Get()}, TN_OK},
      {"space 1", {space1.Get(), blocks.Get(), ok.Get()}, TN_COLOUR_SPACE},
      {"8-bit image", {bytes.Get(), blocks.Get(), ok.Get()}, TN_PARAM_RANGE},
      {"7 x 100", {narrow.Get(), blocks.Get(), ok.Get()}, TN_SIZE_ZERO},
      {"map of two 16-bit channels", {image.Get(), sameTypes.Get(), ok.Get()}, TN_PARAM_RANGE},
      {"no map", {image.Get(), nullptr, ok.Get()}, TN_MISSING},
      {"no threshold link", {image.Get(), blocks.Get()}, TN_MISSING},
      {"no thresholds", {image.Get(), blocks.Get(), empty.Get()}, TN_ATTR_ABSENT},
      {"fraction 1", {image.Get(), blocks.Get(), one.Get()}, 69},
      {"fraction NaN", {image.Get(), blocks.Get(), nan.Get()}, 69},
  };
  for (const auto& c : cases) EXPECT_EQ(Connect(new TNBlockToneOperator(0, nullptr), c.items), c.status) << c.what;
}

// The examples: a grade-3 block of value 100, a grade-1 block, and a grade-0
// block between a grade-1 neighbour of 80 and a grade -1 neighbour of -60.
TEST_F(BlockToneTest, GradesShapeTheCorrection) {
  const Levels lv{3500, 3000, 0.3f};
  Samples in = Filled(12, 8, 0);
  const std::int64_t row[12] = {2800, 2857, 3000, 3100, 2000, 2999, 3000, 3100, 1000, 2500, 3900, 3501};
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 12; ++x) in.At(x, y) = row[x];
  Samples values = Filled(3, 2, 0), grades = Filled(3, 2, 0);
  values.At(0, 0) = values.At(0, 1) = 100, grades.At(0, 0) = grades.At(0, 1) = 3;
  values.At(1, 0) = values.At(1, 1) = 100, grades.At(1, 0) = 1, grades.At(1, 1) = 1;
  // Block column 2 sits beside grade-1 blocks of 100; the 80 / -60 pair is
  // set apart below in its own map.
  const Samples out = Run(in, values, grades, lv);
  EXPECT_EQ(out.At(0, 0), 2900) << "below c1: + V";
  EXPECT_EQ(out.At(1, 0), 2957);
  EXPECT_EQ(out.At(2, 0), 3050) << "at L: + V / 2";
  EXPECT_EQ(out.At(3, 0), 3150) << "above L: + V / 2";
  EXPECT_EQ(out.At(4, 0), 2100) << "grade 1 below c1";
  EXPECT_EQ(out.At(6, 0), 3000) << "grade 1 at L unchanged";
  EXPECT_EQ(out.At(7, 0), 3100) << "grade 1 above L unchanged";
  EXPECT_EQ(out.v, Reference(in, values, grades, lv, 0).v);

  const Levels lv2{3000, 2000, 0.3f};
  Samples around = Filled(3, 3, 0), aroundGrades = Filled(3, 3, 0);
  around.At(0, 0) = 80, aroundGrades.At(0, 0) = 1;
  around.At(2, 2) = -60, aroundGrades.At(2, 2) = -1;
  Samples in2 = Filled(12, 12, 2500);
  in2.At(4, 4) = 1000;
  in2.At(5, 4) = 3900;
  in2.At(6, 4) = 1950;
  const Samples out2 = Run(in2, around, aroundGrades, lv2);
  EXPECT_EQ(out2.At(4, 4), 1080) << "shadow lifted by 80";
  EXPECT_EQ(out2.At(5, 4), 3840) << "highlight lowered by 60";
  EXPECT_EQ(out2.At(6, 4), 1985) << "between c1 and L: (L - v)(1 - f)";
  EXPECT_EQ(out2.At(7, 4), 2500);
  EXPECT_EQ(out2.v, Reference(in2, around, aroundGrades, lv2, 0).v);
  // Without grade 1 or -1 around, a grade-0 block is copied.
  Samples far = Filled(3, 3, 0), farGrades = Filled(3, 3, 0);
  far.At(0, 0) = 80, farGrades.At(0, 0) = 2;
  const Samples out3 = Run(in2, far, farGrades, lv2);
  for (std::uint32_t y = 4; y < 8; ++y)
    for (std::uint32_t x = 4; x < 8; ++x) EXPECT_EQ(out3.At(x, y), in2.At(x, y));
  EXPECT_EQ(out3.v, Reference(in2, far, farGrades, lv2, 0).v);
}

TEST_F(BlockToneTest, ExposureShiftIsAppliedOnceAndMarked) {
  const Levels lv{30000, -30000, 0.3f};
  const Samples in = RandomSamples(8, 8, 3, -1000, 1000);
  const Samples zero = Filled(2, 2, 0);
  ShiftOwner owner(Shift(12.9f));
  TNBlockToneOperator* op = nullptr;
  const Samples out = Run(in, zero, zero, lv, owner.link, &op);
  for (std::size_t i = 0; i < in.v.size(); ++i) EXPECT_EQ(out.v[i], in.v[i] + 12);
  EXPECT_EQ(op->Shift(), 12);
  TNShiftDescriptor d;
  ASSERT_EQ(TNReadShift(owner.link, &d), 0);
  EXPECT_EQ(d.exposureApplied, 1);
  // A later consumer of the link leaves it alone.
  EXPECT_EQ(Run(in, zero, zero, lv, owner.link).v, in.v);
  // Saturated rather than wrapped.
  ShiftOwner big(Shift(40000.0f));
  EXPECT_EQ(Run(Filled(8, 8, 100), zero, zero, lv, big.link).v, Filled(8, 8, 32767).v);
}

// Random maps and samples in 8-row bands, 4-row bands and a partial right
// column, against the reference; a map smaller than the image reads its
// nearest edge entries.
TEST_F(BlockToneTest, BandsMatchTheReference) {
  const Levels lv{2774, 1285, 0.3f};
  // Every path; 22 rows end in a two-row block row.
  for (int path : kPaths) {
    PathScope scope(path);
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      const std::uint32_t h = seed == 3 ? 22 : 20;
      const Samples in = RandomSamples(24, h, seed, 0, 4095);
      const Samples values = RandomSamples(6, (h + 3) / 4, seed + 10, -400, 400);
      const Samples grades = RandomSamples(6, (h + 3) / 4, seed + 20, -5, 5);
      EXPECT_EQ(Run(in, values, grades, lv).v, Reference(in, values, grades, lv, 0).v) << seed << " path " << path;
    }
    // Full-range samples and values: saturation on every path.
    const Samples wild = RandomSamples(24, 20, 9);
    const Samples values = RandomSamples(6, 5, 19);
    const Samples grades = RandomSamples(6, 5, 29, -5, 5);
    ShiftOwner owner(Shift(-700.0f));
    const Samples out = Run(wild, values, grades, lv, owner.link);
    EXPECT_EQ(out.v, Reference(wild, values, grades, lv, -700).v) << "path " << path;
  }
  // Width 10: block column 2 covers two pixels and is served by its own
  // entry; on every path, grade 5 lifts them by its value.
  for (int path : kPaths) {
    PathScope scope(path);
    Samples values = Filled(3, 2, 0), grades = Filled(3, 2, 0);
    values.At(2, 0) = values.At(2, 1) = 100;
    grades.At(2, 0) = grades.At(2, 1) = 5;
    const Samples out = Run(Filled(10, 8, 2000), values, grades, lv);
    for (std::int64_t y = 0; y < 8; ++y)
      for (std::int64_t x = 0; x < 10; ++x)
        EXPECT_EQ(out.At(x, y), x < 8 ? 2000 : 2100) << kPathNames[path] << " at " << x << ", " << y;
  }
  const Samples in = RandomSamples(10, 8, 4, 0, 4095);
  Samples values = Filled(3, 2, 50), grades = Filled(3, 2, 2);
  values.At(2, 0) = values.At(2, 1) = -300;
  grades.At(2, 0) = grades.At(2, 1) = -4;
  EXPECT_EQ(Run(in, values, grades, lv).v, Reference(in, values, grades, lv, 0).v);
  // A single-entry map serves every block.
  const Samples one = Filled(1, 1, 120), oneGrade = Filled(1, 1, 5);
  EXPECT_EQ(Run(in, one, oneGrade, lv).v, Reference(in, Filled(3, 2, 120), Filled(3, 2, 5), lv, 0).v);
}

// Many widths (whole and partial block columns, two blocks to past the
// SIMD group sizes) and a partial last block row, grades where every kind
// and grade-0 neighbourhoods are common and values often 0: every SIMD path
// gives the plain path's samples, and with a map as wide as the image the
// reference's; a map narrower than the image included.
TEST_F(BlockToneTest, SimdPathsMatchThePlainOnEveryWidth) {
  const Levels lv{2774, 1285, 0.3f};
  const std::uint32_t widths[] = {8, 10, 13, 28, 36, 44, 62, 64, 69, 100, 131, 260};
  std::uint32_t seed = 40;
  for (const std::uint32_t w : widths) {
    for (const bool narrowMap : {false, true}) {
      const std::uint32_t h = 13, mapH = (h + 3) / 4;
      const std::uint32_t mapW = narrowMap ? (w / 4 > 3 ? w / 4 - 3 : 1) : (w + 3) / 4;
      ++seed;
      const Samples in = RandomSamples(w, h, seed, 0, 4095);
      Samples values = RandomSamples(mapW, mapH, seed + 100, -3, 3);
      for (auto& v : values.v) v *= 97;
      const Samples grades = RandomSamples(mapW, mapH, seed + 200, -2, 2);
      const int shift = seed % 2 ? -40 : 0;
      Samples byPath[4];
      for (int path : kPaths) {
        PathScope scope(path);
        TNRef<TNLink> link = TNRef<TNLink>::Adopt(FixedShiftLink(Shift(static_cast<float>(shift))));
        byPath[path] = Run(in, values, grades, lv, link.Get());
      }
      for (int path : {1, 2, 3})
        EXPECT_EQ(byPath[path].v, byPath[0].v) << kPathNames[path] << ", width " << w << (narrowMap ? " narrow map" : "");
      if (!narrowMap) {
        EXPECT_EQ(byPath[0].v, Reference(in, values, grades, lv, shift).v) << "width " << w;
      }
    }
  }
}

// Levels that overflow the gains to infinities and NaNs (an infinite or
// huge 1 - f, levels that are not numbers): every path rounds and saturates
// them alike.
TEST_F(BlockToneTest, ExtremeLevelsGiveTheSameSamplesOnEveryPath) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const Levels levels[] = {{2774, 1285, -inf}, {2774, 1285, -3e38f}, {nan, 1285, 0.3f}, {2774, nan, 0.3f},
                           {3e38f, -3e38f, 0.9999f}};
  const Samples in = RandomSamples(36, 13, 7, -32768, 32767);
  Samples values = RandomSamples(9, 4, 8, -3, 3);
  for (auto& v : values.v) v *= 9000;
  const Samples grades = RandomSamples(9, 4, 9, -6, 6);
  for (const Levels& lv : levels) {
    Samples byPath[4];
    for (int path : kPaths) {
      PathScope scope(path);
      byPath[path] = Run(in, values, grades, lv);
    }
    for (int path : {1, 2, 3})
      EXPECT_EQ(byPath[path].v, byPath[0].v)
          << kPathNames[path] << ", levels " << lv.upper << " " << lv.lower << " " << lv.fraction;
  }
}

}  // namespace
