/*
 * Tests the DCT noise-weight code end to end: residual-table lookup and inversion on
 * TNDctCalculator, the shared gain curves whose lifetime follows live TNDctWeights objects,
 * building matrices and curves from break points, Finalise turning them into reciprocals, Apply
 * filtering 8x8 coefficient blocks, and the calculator's Connect. Apply and Finalise are checked
 * against double-precision references rebuilt here from the weights' formulas.
 * DctCalculatorTest::Run feeds Connect a profile in slot 0 and two record links in slots 1 and 2.
 * Most tests release everything they create, and several then check that LiveWeights is back to
 * zero, so the shared curves have been freed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "foundation/tn_bytes.h"
#include "foundation/tn_image.h"
#include "foundation/tn_objectarray.h"
#include "foundation/tn_rowwindow.h"
#include "kit/tn_testkit.h"
#include "operators/dct_calculator.h"
#include "operators/dct_weights.h"
#include "operators/quality_status.h"
#include "operators/shm_matrix.h"
#include "quality_fixture.h"

namespace {

// Used to check that range tests run on floats and refuse NaN rather than letting it pass through
// a comparison.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Step per order t (1..6), entry 0 unused: gain curve t samples u = i * kSteps[t] with value
// (u^2/(u^2+1))^t; the Apply references below use 0.0075 for order 2 and 0.009 for order 3.
constexpr double kSteps[7] = {0, 0.006, 0.0075, 0.009, 0.01, 0.011, 0.012};

class DctTest : public QualityTest {};

// ---- residual table and strength solutions --------------------------------

TEST_F(DctTest, ResidualTableInterpolatesAndRefusesOutsideIt) {
  // The point (2, 2) lies on the grid, so no interpolation happens; (0, 5) returns 1 exactly.
  EXPECT_EQ(TNDctCalculator::ResidualAt(2.0f, 2.0f), 0.1299406f);
  EXPECT_EQ(TNDctCalculator::ResidualAt(0.0f, 5.0f), 1.0f);
  // Bilinear between rows 1.0/1.5 and columns 3/4.
  const auto& T = TNDctCalculator::kResidual;
  // Strength rows go in halves (1.0 is row 2, 1.5 row 3) and orders are columns, so (1.25, 3.25)
  // sits halfway between rows and a quarter from column 3 to 4, giving weights 0.5/0.5 and
  // 0.75/0.25.
  const double want = 0.5 * (0.75 * T[2][3] + 0.25 * T[2][4]) + 0.5 * (0.75 * T[3][3] + 0.25 * T[3][4]);
  EXPECT_NEAR(TNDctCalculator::ResidualAt(1.25f, 3.25f), want, 1e-7);
  // Just inside the upper corner the result approaches T[16][7], so strength must stay below 8 and
  // order below 7.
  EXPECT_NEAR(TNDctCalculator::ResidualAt(7.99f, 6.99f), T[16][7], 1e-4);
  // Checked as floats: a slightly negative strength or order no longer
  // truncates to row or column 0.
  const float outside[][2] = {{-0.1f, 1}, {1, -0.1f}, {8, 1}, {1, 7}, {kNaN, 1}, {1, kNaN}, {1e30f, 1}};
  for (const auto& xy : outside)
    EXPECT_EQ(StatusOf([&] { TNDctCalculator::ResidualAt(xy[0], xy[1]); }), TN_VALUE_RANGE) << xy[0] << "," << xy[1];
}

TEST_F(DctTest, StrengthSolutionsGiveBackTheirResidual) {
  // Fixed seed, so the 300 sampled points are the same on every run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> xs(0.0f, 7.99f), ys(0.0f, 6.99f);
  for (int i = 0; i < 300; ++i) {
    const float x = xs(rng), y = ys(rng);
    const double v = TNDctCalculator::ResidualAt(x, y);
    for (std::uint32_t k = 1; k <= 6; ++k) {
      float found = -1;
      // StrengthFor answers false when no strength reaches v at order k; those orders are skipped,
      // and every solution found must reproduce v to a relative 1e-5.
      if (!TNDctCalculator::StrengthFor(static_cast<float>(v), k, &found)) continue;
      EXPECT_NEAR(TNDctCalculator::ResidualAt(found, static_cast<float>(k)), v, 1e-5 * (1 + v)) << x << "," << y;
    }
    float nx = x, ny = y;
    // NormaliseStrength can fail for some points; when it succeeds it must leave a whole-number
    // order with the same residual.
    if (StatusOf([&] { TNDctCalculator::NormaliseStrength(nx, ny); }) == 0) {
      EXPECT_EQ(ny, std::trunc(ny));
      EXPECT_NEAR(TNDctCalculator::ResidualAt(nx, ny), v, 1e-5 * (1 + v));
    }
  }
  // Each call below must answer false; the trailing comments give the reason for each.
  float x = 1;
  EXPECT_FALSE(TNDctCalculator::StrengthFor(2.0f, 3, &x));     // above every row
  EXPECT_FALSE(TNDctCalculator::StrengthFor(1e-6f, 1, &x));    // below column 1's end
  EXPECT_FALSE(TNDctCalculator::StrengthFor(0.5f, 0, &x));     // column 0 never falls
}

TEST_F(DctTest, NormaliseAndChromaEdgeCases) {
  // Zero strength at order 0 comes back as strength 0 at order 1.
  float x = 0, y = 0;
  TNDctCalculator::NormaliseStrength(x, y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 1.0f);

  x = 2, y = 2;
  TNDctCalculator::NormaliseStrength(x, y);
  EXPECT_NEAR(x, 2.0f, 1e-6);
  EXPECT_EQ(y, 2.0f);
  float cx = 0, cy = 0;
  // Chroma from (2, 2) moves to order 3 and must give one eighth of the luma residual 0.1299406.
  TNDctCalculator::DeriveChromaStrength(x, y, &cx, &cy);
  EXPECT_EQ(cy, 3.0f);
  EXPECT_NEAR(TNDctCalculator::ResidualAt(cx, cy), 0.1299406 / 8, 1e-6);

  // A fractional order, strength 7.6, a negative strength and NaN are each refused with
  // TN_VALUE_RANGE.
  const float refused[][2] = {{1, 5.5f}, {7.6f, 1}, {-0.01f, 1}, {kNaN, 1}};
  for (const auto& xy : refused)
    EXPECT_EQ(StatusOf([&] { TNDctCalculator::DeriveChromaStrength(xy[0], xy[1], &cx, &cy); }), TN_VALUE_RANGE);
}

// ---- gain curves, matrices, curves, finalising ----------------------------

TEST_F(DctTest, GainCurvesFollowTheFormulaAndLiveWithTheWeights) {
  EXPECT_EQ(TNDctGainCurves::LiveWeights(), 0);
  // Creating the first weights builds the curves; order 0 has no curve, and orders 1..6 are
  // sampled every seventh entry against the formula.
  auto* w = new TNDctWeights(12, 8, 0, 0);
  EXPECT_EQ(TNDctGainCurves::Get(0), nullptr);
  for (std::uint32_t t = 1; t <= 6; ++t) {
    const float* g = TNDctGainCurves::Get(t);
    for (std::uint32_t i = 0; i < TNDctGainCurves::kCount[t]; i += 7) {
      const double u = i * kSteps[t];
      EXPECT_NEAR(g[i], std::pow(u * u / (u * u + 1), t), 2e-6) << t << "," << i;
    }
  }
  EXPECT_EQ(StatusOf([] { TNDctGainCurves::Get(7); }), TN_VALUE_RANGE);
  // A clone counts as a second live weights object, so releasing the original keeps the curves
  // built.
  auto* copy = static_cast<TNDctWeights*>(w->Clone());
  EXPECT_EQ(TNDctGainCurves::LiveWeights(), 2);
  TNRefObject::Release(w);
  EXPECT_TRUE(TNDctGainCurves::Built(3));
  TNRefObject::Release(copy);
  EXPECT_EQ(TNDctGainCurves::LiveWeights(), 0);
  // Releasing the last live weights frees the curves.
  EXPECT_FALSE(TNDctGainCurves::Built(3)) << "the last weights freed the curves";
}

TEST_F(DctTest, ConstructorChecksItsBitCounts) {
  // Refused combinations: a zero second count, only one of the last two counts zero, a second
  // count of 17, and a first count of 4.
  const std::uint16_t bad[][4] = {{12, 0, 8, 8}, {12, 8, 8, 0}, {12, 8, 0, 8}, {12, 17, 0, 0}, {4, 8, 0, 0}};
  for (const auto& b : bad)
    EXPECT_EQ(StatusOf([&] { TNRefObject::Release(new TNDctWeights(b[0], b[1], b[2], b[3])); }), TN_INDEX_RANGE);
  auto* one = new TNDctWeights(12, 8, 0, 0);
  auto* three = new TNDctWeights(12, 8, 8, 8);
  // Zero last counts give one channel, non-zero give three; 8 bits give a 256-entry curve.
  EXPECT_EQ(one->Channels(), 1u);
  EXPECT_EQ(three->Channels(), 3u);
  EXPECT_EQ(three->CurveSize(2), 256u);
  // A single-channel object has no matrix for channel 1, and setting its strength is an index
  // error.
  EXPECT_EQ(one->Matrix(1), nullptr);
  EXPECT_EQ(StatusOf([&] { one->SetStrength(1, 1, 1); }), TN_INDEX_RANGE);
  TNRefObject::Release(one);
  TNRefObject::Release(three);
}

TEST_F(DctTest, MatrixAndCurveFromBreakPoints) {
  auto* w = new TNDctWeights(12, 8, 0, 0);
  std::uint16_t table[64];
  for (int k = 0; k < 64; ++k) table[k] = static_cast<std::uint16_t>(1000 * k);
  // Scales are fixed-point over 2^32, so 2^20 is 2^-12 and table entry 63000 becomes 63000/4096.
  const std::uint32_t A = 1u << 20;  // 2^-12
  w->SetMatrix(0, A, table);
  EXPECT_EQ(w->Matrix(0)[0], 1.0f / 4096) << "a zero value counts as 1";
  EXPECT_EQ(w->Matrix(0)[63], 63000.0f / 4096);

  // Reference: linear between the points' indexes, flat after the last.
  const std::uint32_t B = 1u << 24;  // 2^-8
  // Pairs of (12-bit level, value) with scale 2^-8, so the values 256, 512, 512 and 128 mean 1, 2,
  // 2 and 0.5.
  const std::uint16_t pairs[] = {999, 256, 1024, 512, 2048, 512, 3000, 128};
  w->SetCurve(0, B, pairs, 4);
  // Integer division maps levels to indexes: 1024 to 63, 2048 to 127, 3000 to 186. The first point
  // is placed at index 0 although level 999 would map to 62. The curve climbs from 1 to 2 by index
  // 63, stays at 2 to 127, falls to 0.5 by 186, then stays flat.
  const double idx[] = {0, 255 * 1024 / 4095, 255 * 2048 / 4095, 255 * 3000 / 4095};
  const double val[] = {1, 2, 2, 0.5};
  for (int i = 0; i < 256; ++i) {
    double want = val[3];
    for (int k = 0; k < 3; ++k)
      if (i >= idx[k] && i <= idx[k + 1]) want = val[k] + (val[k + 1] - val[k]) * (i - idx[k]) / (idx[k + 1] - idx[k]);
    EXPECT_NEAR(w->Curve(0)[i], want, 1e-6) << i;
  }
  // Points on one index: the later value wins, no division by zero.
  const std::uint16_t same[] = {0, 256, 4095, 512, 4100, 1024};
  w->SetCurve(0, B, same, 3);
  EXPECT_EQ(w->Curve(0)[255], 4.0f);
  EXPECT_EQ(w->Curve(0)[254], 2.0f * 254 / 255 + 1.0f * 1 / 255);
  TNRefObject::Release(w);
}

TEST_F(DctTest, UnusableBreakPointsAndScalesAreRefused) {
  auto* w = new TNDctWeights(12, 8, 0, 0);
  // All-zero table; only the scale and the break points decide the outcome here.
  const std::uint16_t table[64] = {};
  const std::uint16_t ok[] = {0, 100, 4095, 200};
  const std::uint16_t zeroValue[] = {0, 100, 4095, 0};
  const std::uint16_t pastCurve[] = {0, 100, 4112, 200};
  const std::uint16_t lastIndex[] = {0, 100, 4111, 200};
  // A zero scale, no points, a zero value, or a level past the curve each give TN_KES2_MISSING.
  EXPECT_EQ(StatusOf([&] { w->SetMatrix(0, 0, table); }), TN_KES2_MISSING);
  EXPECT_EQ(StatusOf([&] { w->SetCurve(0, 0, ok, 2); }), TN_KES2_MISSING);
  EXPECT_EQ(StatusOf([&] { w->SetCurve(0, 1u << 16, ok, 0); }), TN_KES2_MISSING);
  EXPECT_EQ(StatusOf([&] { w->SetCurve(0, 1u << 16, zeroValue, 2); }), TN_KES2_MISSING);
  // Level 4112 maps to index 256, one past the 256-entry curve, while 4111 still maps to 255 and
  // is accepted.
  EXPECT_EQ(StatusOf([&] { w->SetCurve(0, 1u << 16, pastCurve, 2); }), TN_KES2_MISSING);
  EXPECT_EQ(StatusOf([&] { w->SetCurve(0, 1u << 16, lastIndex, 2); }), 0);
  // Channel 1 does not exist on a single-channel object.
  EXPECT_EQ(StatusOf([&] { w->SetCurve(1, 1u << 16, ok, 2); }), TN_INDEX_RANGE);
  TNRefObject::Release(w);
}

TEST_F(DctTest, FinaliseInvertsCurvesAndMatricesOnce) {
  // Each pass uses fresh weights, so scaled and unscaled Finalise are checked independently.
  for (const bool scaled : {false, true}) {
    SCOPED_TRACE(scaled);
    auto* w = new TNDctWeights(12, 8, 8, 8);
    std::uint16_t table[64];
    for (int k = 0; k < 64; ++k) table[k] = static_cast<std::uint16_t>(300 + 40 * k);
    const std::uint16_t pairs[] = {0, 1000, 4095, 3000};
    for (std::uint32_t c = 0; c < 3; ++c) {
      w->SetMatrix(c, 1u << 16, table);
      w->SetCurve(c, 1u << 16, pairs, 2);
    }
    // Channel 0 is ordinary; channel 1 has strength 0 and channel 2 NaN, and both must end up as
    // strength 1e-20 instead of dividing by zero.
    w->SetStrength(0, 4.0f, 2);
    w->SetStrength(1, 0.0f, 5);
    w->SetStrength(2, kNaN, 1);
    w->Finalise(scaled);
    const double strengths[] = {4.0, 1e-20, 1e-20};
    const int orders[] = {2, 5, 1};
    for (std::uint32_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(w->Strength(c), strengths[c], strengths[c] * 1e-6);
      for (int i : {0, 100, 255}) {
        // The curve runs linearly from 1000 to 3000 in 2^-16 units; Finalise must replace each
        // value by 1/(noise * sqrt(strength)).
        const double noise = (1000 + 2000.0 * i / 255) / 65536.0;
        EXPECT_NEAR(w->Curve(c)[i], 1 / (noise * std::sqrt(strengths[c])), 1e-5 / (noise * std::sqrt(strengths[c])));
      }
      for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
          // a(n) is 1 for n = 0 and sqrt(2) * cos(n * pi / 16) otherwise; in scaled mode each
          // weight is multiplied by 8 * a(r) * a(k) before being inverted with the order's step.
          const auto a = [](int n) { return n == 0 ? 1.0 : std::sqrt(2.0) * std::cos(n * M_PI / 16); };
          double weight = (300 + 40 * (8 * r + k)) / 65536.0;
          if (scaled) weight *= 8 * a(r) * a(k);
          EXPECT_NEAR(w->Matrix(c)[8 * r + k], 1 / (kSteps[orders[c]] * weight), 2e-6 / (kSteps[orders[c]] * weight));
        }
    }
    // A repeated Finalise must not invert the tables a second time.
    const float before = w->Curve(0)[9];
    w->Finalise(scaled);
    EXPECT_EQ(w->Curve(0)[9], before) << "a second Finalise changed the tables";
    TNRefObject::Release(w);
  }
  // The AAN factors as printed.
  const float row0[] = {0.125f, 0.09011998f, 0.09567086f, 0.10630376f, 0.125f, 0.15909483f, 0.23096988f, 0.45306373f};
  for (int c = 0; c < 8; ++c) EXPECT_NEAR(TNDctWeights::AanFactor(0, c), row0[c], 1e-7);
}

// ---- Apply ------------------------------------------------------------------

class ApplyTest : public DctTest {
 protected:
  // Six by three blocks of 8x8 coefficients.
  static constexpr std::uint32_t kW = 48, kH = 24;
  // Builds a one-channel int32 plane whose samples come from fn, using the fixture's cache_.
  TNImage* Plane32(std::uint32_t w, std::uint32_t h, const tnkit::PixelFn& fn) {
    return tnkit::ImageFromFunction(tnkit::Desc(1, w, h, TN_SAMPLE_INT32), cache_, fn);
  }
};

TEST_F(ApplyTest, BlocksMatchAPerCoefficientReference) {
  // Weights: noise 4 -> 2 -> 3 codes over the levels, frequency weight
  // 0.5 .. 1.1, strength 1.5, order 2.
  auto* w = new TNDctWeights(12, 8, 0, 0);
  const std::uint16_t pairs[] = {0, 40000, 2048, 20000, 4095, 30000};
  // Fixed-point over 2^32, so the values 40000, 20000 and 30000 become noise levels of about 4, 2
  // and 3.
  const std::uint32_t B = 429497;  // ~1e-4
  w->SetCurve(0, B, pairs, 3);
  std::uint16_t table[64];
  for (int k = 0; k < 64; ++k) table[k] = static_cast<std::uint16_t>(20000 + 400 * k);
  // Table entries 20000..45200 times about 1/40000 give frequency weights of about 0.5 to 1.1.
  const std::uint32_t A = 107374;  // ~1/40000
  w->SetMatrix(0, A, table);
  w->SetStrength(0, 1.5f, 2);
  w->Finalise(false);

  std::mt19937 rng(11);
  std::normal_distribution<double> small(0, 15);
  std::vector<std::int32_t> q(kW * kH);
  // Every ninth coefficient is forty times larger, so some pass the gain curve's end unchanged.
  for (std::size_t i = 0; i < q.size(); ++i) q[i] = static_cast<std::int32_t>(std::lround(i % 9 == 0 ? small(rng) * 40 : small(rng)));
  // One 12-bit level per block. The map index is the level shifted right by 4, so 4095 maps to
  // 255, and -1 becomes a huge unsigned value that is clamped to 255.
  std::vector<std::int16_t> levels{0, 500, 1000, 2047, 2048, 3000, 4095, -1, 16, 31, 4000, 100, 7, 9, 1500, 2500, 3500, 4090};
  std::vector<std::int32_t> dc{10, -20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, -7, 0, 3, 9, 1000, -1000};
  TNImage* in = Plane32(kW, kH, [&](std::uint32_t x, std::uint32_t y, std::uint32_t) { return q[y * kW + x]; });
  TNImage* map = tnkit::ImageFromFunction(tnkit::Desc(1, kW / 8, kH / 8, TN_SAMPLE_INT16), cache_,
                                          [&](std::uint32_t x, std::uint32_t y, std::uint32_t) { return levels[y * 6 + x]; });
  TNImage* dcImage = Plane32(kW / 8, kH / 8, [&](std::uint32_t x, std::uint32_t y, std::uint32_t) { return dc[y * 6 + x]; });

  // Reference in double from the weights' definition.
  const auto noiseAt = [&](int index) {
    const double i1 = 255 * 2048 / 4095, a = 40000e-4 / 1.0, b = 20000e-4, c = 30000e-4;
    const double s = B / 4294967296.0 / 1e-4;
    if (index <= i1) return s * (a + (b - a) * index / i1);
    return s * (b + (c - b) * (index - i1) / (255 - i1));
  };
  std::vector<float> ramp(64);
  for (int k = 0; k < 64; ++k) ramp[k] = 1.0f + 0.01f * k;
  // Variant 0 has no shm matrix but uses DC, variant 1 uses the default shm without DC, and
  // variant 2 uses the ramp shm with DC.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    TNShmMatrix* shm = variant == 0 ? nullptr : variant == 1 ? new TNShmMatrix : new TNShmMatrix(ramp.data());
    const bool withDc = variant != 1;
    TNImage* out = CreateImageFromDesc(tnkit::Desc(1, kW, kH, TN_SAMPLE_INT32), cache_);
    {
      TNRowWindow inW(TN_WINDOW_READ, in->GetChannel(0), 0), mapW(TN_WINDOW_READ, map->GetChannel(0), 0),
          dcW(TN_WINDOW_READ, dcImage->GetChannel(0), 0), outW(TN_WINDOW_WRITE, out->GetChannel(0), 0);
      // The argument before 8.0f selects the channel (1 is refused later on single-channel
      // weights); the reference multiplies each block's DC value by the final 8.0f.
      w->Apply(&inW, withDc ? &dcW : nullptr, &mapW, &outW, TNRegion(0, 0, kW, kH), TNRegion(0, 0, kW / 8, kH / 8),
               shm, 0, 8.0f);
    }
    const auto got = tnkit::ReadChannel(out, 0);
    int exact = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        const int u = y % 8, v = x % 8, block = (y / 8) * 6 + x / 8;
        const double x0 = q[y * kW + x];
        const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(levels[block])) >> 4;
        const int index = bits > 255 ? 255 : static_cast<int>(bits);
        const double curve = 1 / (noiseAt(index) * std::sqrt(1.5));
        const double weight = (20000 + 400 * (8 * u + v)) * (A / 4294967296.0);
        // The normalised magnitude is rounded to a curve index. Below 3020 the coefficient gets
        // the order-2 gain g^2; otherwise the reference leaves it as it was.
        const double n = std::fabs(x0 * curve / (0.0075 * weight));
        const double k = std::nearbyint(n);
        double y1 = x0;
        if (k < 3020) {
          const double uu = k * 0.0075, g = uu * uu / (uu * uu + 1);
          y1 = x0 * g * g;
        }
        const double s = shm ? shm->Coefficients()[8 * u + v] * 64.0 : 1.0;
        double want = std::nearbyint(y1 * s);
        // With DC supplied, position (0, 0) is replaced by the truncated, shm-scaled DC value
        // instead of the filtered coefficient.
        if (u == 0 && v == 0 && withDc) want = std::trunc(8.0 * (shm ? shm->Coefficients()[0] * 64.0 : 1.0) * dc[block]);
        // Allows one code plus 0.2% of the scaled input for float rounding, while at least 95% of
        // the outputs must match exactly.
        const double tolerance = 1 + 0.002 * std::fabs(x0) * s;
        EXPECT_NEAR(static_cast<double>(got[y * kW + x]), want, tolerance) << x << "," << y;
        exact += static_cast<double>(got[y * kW + x]) == want;
      }
    EXPECT_GT(exact, static_cast<int>(kW * kH * 95 / 100)) << "most coefficients are exact";
    TNRefObject::Release(out);
    if (shm) TNRefObject::Release(shm);
  }
  TNRefObject::Release(in);
  TNRefObject::Release(map);
  TNRefObject::Release(dcImage);
  TNRefObject::Release(w);
}

TEST_F(ApplyTest, LargeCoefficientsPassAndBadWindowsAreRefused) {
  auto* w = new TNDctWeights(12, 8, 0, 0);
  const std::uint16_t pairs[] = {0, 65535};
  std::uint16_t table[64];
  for (auto& t : table) t = 65535;
  w->SetCurve(0, 1u << 16, pairs, 1);
  w->SetMatrix(0, 1u << 16, table);
  w->SetStrength(0, 1.0f, 3);
  // Curve and matrix are about 1 and strength is 1, so only the order-3 step of 0.009 scales the
  // input.
  w->Finalise(false);
  // |q| / (1 x 0.009 x 1) >= 3081 for |q| >= 28: unchanged.
  TNImage* in = Plane32(8, 8, [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return (x + y) % 2 ? 28 : -1000; });
  TNImage* map = tnkit::ImageFromFunction(tnkit::Desc(1, 1, 1, TN_SAMPLE_INT16), cache_,
                                          [](std::uint32_t, std::uint32_t, std::uint32_t) { return 7; });
  TNImage* out = CreateImageFromDesc(tnkit::Desc(1, 8, 8, TN_SAMPLE_INT32), cache_);
  TNImage* wrongType = CreateImageFromDesc(tnkit::Desc(1, 8, 8, TN_SAMPLE_INT16), cache_);
  {
    TNRowWindow inW(TN_WINDOW_READ, in->GetChannel(0), 0), mapW(TN_WINDOW_READ, map->GetChannel(0), 0),
        outW(TN_WINDOW_WRITE, out->GetChannel(0), 0), badW(TN_WINDOW_READ, wrongType->GetChannel(0), 0);
    const TNRegion all(0, 0, 8, 8), one(0, 0, 1, 1);
    // Refused in turn: a coefficient region wider than the 8x8 images, an empty block region, an
    // int16 input window, and channel 1 on a one-channel object; only the last call is valid.
    EXPECT_EQ(StatusOf([&] { w->Apply(&inW, nullptr, &mapW, &outW, TNRegion(0, 0, 16, 8), one, nullptr, 0, 8); }),
              TN_INDEX_RANGE);
    EXPECT_EQ(StatusOf([&] { w->Apply(&inW, nullptr, &mapW, &outW, all, TNRegion(0, 0, 0, 0), nullptr, 0, 8); }),
              TN_INDEX_RANGE);
    EXPECT_EQ(StatusOf([&] { w->Apply(&badW, nullptr, &mapW, &outW, all, one, nullptr, 0, 8); }), TN_PARAM_RANGE);
    EXPECT_EQ(StatusOf([&] { w->Apply(&inW, nullptr, &mapW, &outW, all, one, nullptr, 1, 8); }), TN_INDEX_RANGE);
    EXPECT_EQ(StatusOf([&] { w->Apply(&inW, nullptr, &mapW, &outW, all, one, nullptr, 0, 8); }), 0);
  }
  const auto got = tnkit::ReadChannel(out, 0);
  for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(got[i], (i / 8 + i % 8) % 2 ? 28 : -1000);
  for (TNImage* image : {in, map, out, wrongType}) TNRefObject::Release(image);
  TNRefObject::Release(w);
}

// ---- the calculator ---------------------------------------------------------

class DctCalculatorTest : public DctTest {
 protected:
  // Connects a calculator; answers the status and the outputs (retained
  // copies in `outs`, released by the caller through Drop).
  int Run(TNRefObject* profile, TNWeightSetRecord sets, TNNoiseStrengthRecord strength, std::vector<TNRefObject*>* outs,
          bool withSets = true, bool withStrength = true) {
    auto* inputs = new TNObjectArray;
    if (profile) inputs->SetAt(profile, 0);
    std::uint8_t b[8];
    sets.Encode(b);
    TNLink* l1 = withSets ? RecordLink(TNDctCalculator::kTagWeightSets, b, 4) : new TNLink;
    strength.Encode(b);
    TNLink* l2 = withStrength ? RecordLink(TNDctCalculator::kTagStrength, b, 8) : new TNLink;
    inputs->SetAt(l1, 1);
    inputs->SetAt(l2, 2);
    // The local references are dropped once the links are stored in the array.
    TNRefObject::Release(l1);
    TNRefObject::Release(l2);
    auto* calc = new TNDctCalculator(0, nullptr);
    TNObjectArray* outputs = nullptr;
    const int status = calc->Connect(&outputs, nullptr, inputs, nullptr);
    // Outputs are collected only on success; null slots are skipped and each kept output is
    // retained for Drop.
    if (status == 0 && outs)
      for (std::uint32_t i = 0; i < outputs->Capacity(); ++i)
        if (outputs->GetAt(i)) outs->push_back(outputs->GetAt(i)->Retain());
    TNObject::Destroy(calc);
    return status;
  }
  static void Drop(std::vector<TNRefObject*>& outs) {
    for (auto* o : outs) TNRefObject::Release(o);
    outs.clear();
  }
};

TEST_F(DctCalculatorTest, OurPrinterProfileGivesWeightsForEveryCountAndMode) {
  const iccw::ProfileContent content = iccw::PrinterProfileContent(1);
  TNProfileObject* profile = Profile(content);
  for (std::uint8_t single : {0, 1}) {
    // Only the low byte of the count is used, capped at 3, so 0x103 asks for 3 sets.
    for (std::uint16_t count : {1, 2, 3, 5, 0x103}) {
      SCOPED_TRACE(std::to_string(single) + " " + std::to_string(count));
      std::vector<TNRefObject*> outs;
      ASSERT_EQ(Run(profile, {count, single, 0x5A}, {2.0f, 2.0f}, &outs), 0);
      const std::uint32_t expected = std::min<std::uint32_t>(count & 0xFF, 3);
      ASSERT_EQ(outs.size(), 1 + expected);
      std::uint8_t b[4];
      // outs[0] is a link carrying the lowered record: the capped count, with the flag and the
      // extra byte unchanged.
      ASSERT_EQ(static_cast<TNLink*>(outs[0])->GetAttribute(TNDctCalculator::kTagWeightSets, 4, b), 0);
      const auto lowered = TNWeightSetRecord::Decode(b);
      EXPECT_EQ(lowered.count, expected);
      EXPECT_EQ(lowered.singleChannel, single);
      EXPECT_EQ(lowered.extra, 0x5A);
      for (std::uint32_t i = 0; i < expected; ++i) {
        auto* w = TNObjectCast<TNDctWeights>(outs[1 + i]);
        EXPECT_FALSE(w->Finalised());
        EXPECT_EQ(w->Channels(), single ? 1u : 3u);
        EXPECT_NEAR(w->Strength(0), 2.0f, 1e-6);
        // Channel 0 takes order 2 from the record, and chroma moves to order 3, as
        // DeriveChromaStrength does for (2, 2).
        EXPECT_EQ(w->Order(0), 2);
        if (!single) {
          EXPECT_EQ(w->Order(1), 3);
        }
        for (std::uint32_t j = 0; j < w->Channels(); ++j) {
          // The grid has three entries per set, one per channel; the curve's ends equal the first
          // and last break-point values, and table zeros count as 1.
          const auto& e = content.grid[i * 3 + j];
          const double s = iccw::ToU16Fixed16(e.curveScale) / 4294967296.0;
          EXPECT_NEAR(w->Curve(j)[0], s * e.breakPoints[1], 1e-6 * s * 65536);
          EXPECT_NEAR(w->Curve(j)[255], s * e.breakPoints.back(), 1e-6 * s * 65536);
          const double a = iccw::ToU16Fixed16(e.matrixScale) / 4294967296.0;
          EXPECT_NEAR(w->Matrix(j)[9], a * std::max<int>(e.table[9], 1), 1e-6);
          for (std::uint32_t i2 = 0; i2 < 256; ++i2) ASSERT_GT(w->Curve(j)[i2], 0.0f) << i2;
        }
      }
      Drop(outs);
    }
  }
  // Order 6: one channel only.
  std::vector<TNRefObject*> outs;
  // Order 6 is accepted for one channel but refused for three, where chroma would need a higher
  // order.
  EXPECT_EQ(Run(profile, {1, 0, 0}, {1.0f, 6.0f}, &outs), TN_VALUE_RANGE);
  EXPECT_EQ(Run(profile, {1, 1, 0}, {1.0f, 6.0f}, &outs), 0);
  Drop(outs);
  TNRefObject::Release(profile);
  EXPECT_EQ(TNDctGainCurves::LiveWeights(), 0);
}

TEST_F(DctCalculatorTest, GridsItCannotUseAreRefused) {
  const auto entry = [](std::uint8_t n, double matrixScale, double curveScale, std::vector<std::uint16_t> points) {
    // Every table value is 100; only the side, the scales and the points vary between cases.
    return iccw::GridEntry{n, matrixScale, curveScale, std::vector<std::uint16_t>(std::size_t{n} * n, 100), points};
  };
  const iccw::GridEntry good = entry(8, 1, 1, {0, 10, 4095, 20});
  const auto grid = [](std::uint8_t rows, std::uint8_t columns, std::vector<iccw::GridEntry> e) {
    return MakeProfile({{iccw::Sig("KES2"), iccw::EncodeTableGrid(rows, columns, e)}});
  };
  const struct {
    const char* what;
    iccw::Bytes profile;
    std::uint8_t single;
    int status;
    std::uint32_t sets;
  } cases[] = {
      {"two rows lower 3 to 2", grid(2, 3, {good, good, good, good, good, good}), 0, 0, 2},
      {"one column, one channel", grid(1, 1, {good}), 1, 0, 1},
      {"one column, three channels", grid(1, 1, {good}), 0, TN_KES2_MISSING, 0},
      {"side 4", grid(1, 1, {entry(4, 1, 1, {0, 10})}), 1, TN_KES2_MISSING, 0},
      {"zero matrix scale", grid(1, 1, {entry(8, 0, 1, {0, 10})}), 1, TN_KES2_MISSING, 0},
      {"zero curve scale", grid(1, 1, {entry(8, 1, 0, {0, 10})}), 1, TN_KES2_MISSING, 0},
      {"no break points", grid(1, 1, {entry(8, 1, 1, {})}), 1, TN_KES2_MISSING, 0},
      {"zero value", grid(1, 1, {entry(8, 1, 1, {0, 10, 4095, 0})}), 1, TN_KES2_MISSING, 0},
      {"level past the curve", grid(1, 1, {entry(8, 1, 1, {0, 10, 65535, 10})}), 1, TN_KES2_MISSING, 0},
      {"no KES2", MakeProfile({}), 1, TN_KES2_MISSING, 0},
      {"KES2 of another type", MakeProfile({{iccw::Sig("KES2"), iccw::EncodeQuad({1, 2, 3, 4})}}), 1,
       TN_KES2_MISSING, 0},
      {"zero rows", grid(0, 3, {}), 0, 0, 0},
      {"flag 2", grid(1, 3, {good, good, good}), 2, TN_PARAM_RANGE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TNProfileObject* profile = Profile(c.profile);
    std::vector<TNRefObject*> outs;
    EXPECT_EQ(Run(profile, {3, c.single, 0}, {1.0f, 1.0f}, &outs), c.status);
    if (c.status == 0) {
      EXPECT_EQ(outs.size(), 1 + c.sets);
    }
    Drop(outs);
    TNRefObject::Release(profile);
    // Every weights object made before a failure must already be released.
    EXPECT_EQ(TNDctGainCurves::LiveWeights(), 0) << "weights made before the failure were released";
  }
}

TEST_F(DctCalculatorTest, MissingAndWrongInputs) {
  TNProfileObject* profile = Profile(iccw::PrinterProfileContent(0));
  auto* notProfile = new TNLink;
  // A missing profile, a non-profile object, an absent record and a negative strength each fail
  // with a distinct status.
  EXPECT_EQ(Run(nullptr, {1, 1, 0}, {1, 1}, nullptr), TN_MISSING);
  EXPECT_EQ(Run(notProfile, {1, 1, 0}, {1, 1}, nullptr), TN_WRONG_CLASS);
  EXPECT_EQ(Run(profile, {1, 1, 0}, {1, 1}, nullptr, false, true), TN_ATTR_ABSENT);
  EXPECT_EQ(Run(profile, {1, 1, 0}, {1, 1}, nullptr, true, false), TN_ATTR_ABSENT);
  EXPECT_EQ(Run(profile, {1, 1, 0}, {-0.1f, 1}, nullptr), TN_VALUE_RANGE);
  // Items 1 and 2 must be plain links.
  auto* inputs = new TNObjectArray;
  inputs->SetAt(profile, 0);
  auto* shm = new TNShmMatrix;
  inputs->SetAt(shm, 1);
  inputs->SetAt(shm, 2);
  TNRefObject::Release(shm);
  auto* calc = new TNDctCalculator(0, nullptr);
  TNObjectArray* outputs = nullptr;
  EXPECT_EQ(calc->Connect(&outputs, nullptr, inputs, nullptr), TN_WRONG_CLASS);
  TNObject::Destroy(calc);
  TNRefObject::Release(notProfile);
  TNRefObject::Release(profile);
}

}  // namespace
