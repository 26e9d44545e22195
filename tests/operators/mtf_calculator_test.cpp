/*
 * Tests TNMtfCalculator, which scores stage settings against sampled signal, noise, p and q curves
 * for a given zoom. Make forwards a stage list, zoom and starting x, y, z (passed twice) and w to
 * the constructor. Prepare must come before Evaluate or Optimise. MeritOf installs the curves,
 * evaluates once and turns the cost into a merit of 1000 - cost. The tests cover the merit against
 * reference numbers, zoom limits, the bounds and clamps Prepare sets, the optimiser's result and
 * clone independence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation_fixture.h"
#include "operators/mtf_calculator.h"

namespace {

// kN samples spaced kDelta apart. The last sample of each curve then sits at 0.5 / kDelta, about
// 11.82.
constexpr std::uint16_t kN = 65;
constexpr double kDelta = 0.0423;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Stages = std::uint16_t[4][2];

// The curves of tests/operators/tools/mtf_merit.py.
struct Curves {
  std::vector<double> sig, noi, p, q;
  explicit Curves(std::uint16_t n = kN, double noiseGain = 1) {
    for (std::uint16_t k = 0; k < n; ++k) {
      // f runs from 0 at k = 0 to 1 / (2 kDelta) at k = n - 1.
      const double f = k / (2.0 * (n - 1) * kDelta);
      sig.push_back(std::exp(-std::pow(f / 4.0, 1.6)));
      noi.push_back(noiseGain * 2e-6 / (1 + std::pow(f / 3.0, 2)));
      p.push_back(std::exp(-std::pow(f / 7.0, 2)));
      q.push_back(1e-8);
    }
  }
};

class MtfTest : public FoundationTest {
 protected:
  static std::unique_ptr<TNMtfCalculator> Make(const Stages& stages, double zoom, double x = 0, double y = 0,
                                               double z = 0, double w = 0, bool shrink = false,
                                               std::uint16_t n = kN, double delta = kDelta) {
    // z is passed for both the z and z2 slots.
    return std::make_unique<TNMtfCalculator>(n, delta, stages, zoom, shrink, 0, x, y, z, z, w);
  }
  static double MeritOf(TNMtfCalculator& calc, const Curves& c, std::vector<double> v) {
    calc.SetCurves(c.sig.data(), c.noi.data(), c.p.data(), c.q.data());
    std::int32_t counter = 0;
    // A point inside the bounds raises the counter once per Evaluate. A point outside leaves it at
    // 0 and costs 1000.
    const double cost = calc.Evaluate(static_cast<std::int32_t>(v.size()), v.data(), &counter);
    EXPECT_EQ(counter, 1);
    return 1000 - cost;
  }
};

TEST_F(MtfTest, MeritMatchesTheReferenceTranscription) {
  // tests/operators/tools/mtf_merit.py
  const struct {
    const char* what;
    Stages stages;
    double zoom;
    bool shrink;
    std::vector<double> v;
    double noiseGain, merit, peak, excess;
  } cases[] = {
      {"enlarge", {{1, 1}, {2, 1}, {3, 1}, {4, 0}}, 1.7, false, {0.8, 2.3, 1.35}, 1, 57.871770598046126, 1.0, 0.0},
      {"shrink", {{1, 1}, {2, 1}, {3, 1}, {4, 0}}, 0.6, true, {0.8, 2.3, 1.35}, 1, 62.584030401779785, 1.0, 0.0},
      {"reordered", {{3, 1}, {1, 1}, {2, 1}, {4, 0}}, 0.8, false, {2.5, 1.5, 0.4}, 1, 50.835213832216006, 1.0, 0.0},
      {"penalised", {{1, 0}, {2, 1}, {3, 0}, {4, 0}}, 1.0, false, {4, 5}, 50, 85.87723540213919, 1.430679468510646,
       0.001937112903060173},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from x 0, y 1, z 0 and w 0.
    auto calc = Make(c.stages, c.zoom, 0, 1, 0, 0, c.shrink);
    ASSERT_TRUE(calc->Prepare());
    // A relative tolerance of 1e-9 of the expected merit is allowed.
    EXPECT_NEAR(MeritOf(*calc, Curves(kN, c.noiseGain), c.v), c.merit, 1e-9 * c.merit);
    EXPECT_NEAR(calc->TransferPeak(), c.peak, 1e-9);
    EXPECT_NEAR(calc->NoiseExcess(), c.excess, 1e-12);
  }
}

TEST_F(MtfTest, ZoomAloneReturnsTheMeritOfTheGivenSettings) {
  const Stages stages = {{1, 1}, {2, 0}, {3, 0}, {4, 0}};
  auto calc = Make(stages, 2.5, 0, 0, 0, 7.5);
  ASSERT_TRUE(calc->Prepare());
  // Only stage 1 is enabled here, which leaves no parameter to search. Optimise then reports the
  // merit of the given settings.
  EXPECT_EQ(calc->ParameterCount(), 0);
  Curves c;
  double merit = 0, x = -9, y = -9, z = -9, z2 = -9, w = -9;
  ::testing::internal::CaptureStdout();
  // With nothing to search Optimise prints the message and still writes out the given w (7.5) and
  // x (0).
  ASSERT_TRUE(calc->Optimise(c.sig.data(), c.noi.data(), c.p.data(), c.q.data(), &merit, &x, &y, &z, &z2, &w));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Match Sharpness and Reduced Noise turned OFF\n");
  EXPECT_NEAR(merit, 70.32829483401152, 1e-9 * 70);
  EXPECT_EQ(w, 7.5);
  EXPECT_EQ(x, 0);
}

TEST_F(MtfTest, ZoomBeyondNyquistIsClampedAndTheMeritNegated) {
  const Stages stages = {{1, 1}, {2, 0}, {3, 0}, {4, 0}};
  // The zoom is held at 0.5 / kDelta, about 11.82.
  auto calc = Make(stages, 20);  // 0.5 / 0.0423 = 11.82
  EXPECT_TRUE(calc->ZoomClamped());
  EXPECT_DOUBLE_EQ(calc->Zoom(), 0.5 / kDelta);
  ASSERT_TRUE(calc->Prepare());
  Curves c;
  double merit = 0;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(calc->Optimise(c.sig.data(), c.noi.data(), c.p.data(), c.q.data(), &merit, nullptr, nullptr, nullptr,
                             nullptr, nullptr));
  ::testing::internal::GetCapturedStdout();
  EXPECT_LT(merit, 0);
  // Merit() returns the same negated value that Optimise wrote out.
  EXPECT_EQ(merit, calc->Merit()) << "the kept merit is negated too";
}

TEST_F(MtfTest, PreferredWidthCostsNothing) {
  // With amount 0 the sharpening leaves the curves alone, so at the
  // preferred width the merit is that of no sharpening stage at all.
  const Stages sharpen = {{1, 0}, {1, 1}, {3, 0}, {4, 0}};
  const Stages plain = {{1, 0}, {1, 0}, {3, 1}, {4, 0}};
  auto calc = Make(sharpen, 1.0);
  auto reference = Make(plain, 1.0);
  ASSERT_TRUE(calc->Prepare());
  ASSERT_TRUE(reference->Prepare());
  const double y0 = calc->PreferredWidth();
  // 6 / (5 * 1 * 0.0423) is about 28.4, so the width is held at 5.
  EXPECT_DOUBLE_EQ(y0, std::min(6 / (5 * 1.0 * kDelta), 5.0));
  Curves c;
  // At the preferred width, amount 0 scores exactly like the plain stage list. One unit narrower
  // scores lower.
  EXPECT_EQ(MeritOf(*calc, c, {0, y0}), MeritOf(*reference, c, {0}));
  EXPECT_LT(MeritOf(*calc, c, {0, y0 - 1}), MeritOf(*reference, c, {0}));
}

TEST_F(MtfTest, OptimiseFindsTheBestSettings) {
  const Stages stages = {{1, 1}, {2, 1}, {3, 1}, {4, 0}};
  auto calc = Make(stages, 1.7, 0, 1, 0);
  ASSERT_TRUE(calc->Prepare());
  EXPECT_EQ(calc->ParameterCount(), 3);
  Curves c;
  double merit = 0, x = 0, y = 0, z = 0, z2 = -1, w = 0;
  ASSERT_TRUE(calc->Optimise(c.sig.data(), c.noi.data(), c.p.data(), c.q.data(), &merit, &x, &y, &z, &z2, &w));
  EXPECT_EQ(z, z2);
  // Optimise writes the same value to z and z2, and every result lies inside the bounds box.
  EXPECT_TRUE(x >= -2 && x <= 4 && y >= 1 && y <= 5 && z >= 0 && z <= 5) << x << " " << y << " " << z;
  // No point of a coarse grid over the box does better.
  auto probe = Make(stages, 1.7);
  ASSERT_TRUE(probe->Prepare());
  double gridBest = 0;
  // A 0.5 grid gives 13 x 9 x 11 = 1287 points. The optimum must match or beat the best of them.
  for (double gx = -2; gx <= 4; gx += 0.5)
    for (double gy = 1; gy <= 5; gy += 0.5)
      for (double gz = 0; gz <= 5; gz += 0.5) gridBest = std::max(gridBest, MeritOf(*probe, c, {gx, gy, gz}));
  EXPECT_GE(merit, gridBest - 1e-6);

  auto again = Make(stages, 1.7, 0, 1, 0);
  ASSERT_TRUE(again->Prepare());
  double merit2 = 0;
  ASSERT_TRUE(again->Optimise(c.sig.data(), c.noi.data(), c.p.data(), c.q.data(), &merit2, nullptr, nullptr, nullptr,
                              nullptr, nullptr));
  // Two fresh calculators with the same input reach the same merit exactly.
  EXPECT_EQ(merit, merit2) << "the run is repeatable";
}

TEST_F(MtfTest, PrepareChecksAndClamps) {
  const Stages all = {{1, 1}, {2, 1}, {3, 1}, {4, 0}};
  const Stages none = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  struct Case {
    const char* what;
    const Stages* stages;
    std::uint16_t n;
    double delta, zoom;
    int status;
  };
  const Case cases[] = {
      {"N 32", &all, 32, kDelta, 1, TN_MTF_SAMPLES},
      {"N 33", &all, 33, kDelta, 1, 0},
      {"spacing too small", &all, kN, 1e-11, 1, TN_MTF_SPACING},
      {"spacing NaN", &all, kN, kNaN, 1, TN_MTF_SPACING},
      {"zoom above 64", &all, kN, 0.001, 65, TN_MTF_ZOOM_HIGH},
      {"zoom below 0.05", &all, kN, kDelta, 0.04, TN_MTF_ZOOM_LOW},
      {"zoom NaN", &all, kN, kDelta, kNaN, TN_MTF_ZOOM_HIGH},
      {"zoom unchecked without stages 0 and 1", &none, kN, kDelta, 0.01, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto calc = Make(*c.stages, c.zoom, 0, 1, 0, 0, false, c.n, c.delta);
    EXPECT_EQ(StatusOf([&] { calc->Prepare(); }), c.status);
  }

  const Stages sharpenNoise = {{1, 0}, {2, 1}, {3, 1}, {4, 1}};
  // The starting values lie outside the box or are NaN. w = 99 is clamped to 16 by Prepare.
  auto clamped = Make(sharpenNoise, 1, 9, kNaN, -3, 99);
  ASSERT_TRUE(clamped->Prepare());
  EXPECT_EQ(clamped->ParameterCount(), 4);
  double lower[4], upper[4];
  ASSERT_EQ(clamped->Bounds(lower, upper), 4);
  // The boxes are x in -2..4, y in 1..5, z in 0..5 and w in 0..16.
  EXPECT_EQ(std::vector<double>(lower, lower + 4), (std::vector<double>{-2, 1, 0, 0}));
  EXPECT_EQ(std::vector<double>(upper, upper + 4), (std::vector<double>{4, 5, 5, 16}));
  Curves c;
  double merit = -1, x = 0, y = 0, z = 0, z2 = 0, w = 0;
  // Reaching the reserved stage ends the optimisation: FALSE, and only w
  // (clamped by Prepare) is written.
  EXPECT_FALSE(
      clamped->Optimise(c.sig.data(), c.noi.data(), c.p.data(), c.q.data(), &merit, &x, &y, &z, &z2, &w));
  EXPECT_EQ(w, 16);
  EXPECT_EQ(merit, -1);
  EXPECT_FALSE(clamped->Optimise(c.sig.data(), c.noi.data(), c.p.data(), c.q.data(), &merit, &x, &y, &z, &z2, &w))
      << "the failed pass gave the work memory back";
}

TEST_F(MtfTest, CostOutsideTheBoxIsNotCounted) {
  const Stages stages = {{1, 1}, {2, 1}, {3, 1}, {4, 0}};
  auto calc = Make(stages, 1.7);
  ASSERT_TRUE(calc->Prepare());
  Curves c;
  calc->SetCurves(c.sig.data(), c.noi.data(), c.p.data(), c.q.data());
  const std::vector<std::vector<double>> outside = {
      {4.01, 2, 1}, {-2.01, 2, 1}, {0, 0.99, 1}, {0, 5.01, 1}, {0, 2, -0.01}, {0, 2, 5.01}, {kNaN, 2, 1}, {0, 2, kNaN}};
  for (const auto& v : outside) {
    std::int32_t counter = 0;
    EXPECT_EQ(calc->Evaluate(3, v.data(), &counter), 1000);
    EXPECT_EQ(counter, 0);
  }
  std::int32_t counter = 0;
  // The upper corner itself is inside and is counted.
  const double edge[3] = {4, 5, 5};
  EXPECT_LT(calc->Evaluate(3, edge, &counter), 1000);
  EXPECT_EQ(counter, 1);
}

TEST_F(MtfTest, OptimiseNeedsPrepare) {
  const Stages stages = {{1, 1}, {2, 1}, {3, 1}, {4, 0}};
  auto calc = Make(stages, 1.7, 0, 2, 0, 3);
  Curves c;
  double merit = -1, w = 0;
  EXPECT_FALSE(calc->Optimise(c.sig.data(), c.noi.data(), c.p.data(), c.q.data(), &merit, nullptr, nullptr, nullptr,
                              nullptr, &w));
  // Without Prepare, Optimise fails but still writes w = 3, and it leaves merit untouched.
  EXPECT_EQ(w, 3);
  EXPECT_EQ(merit, -1);
  std::int32_t counter = 0;
  const double v[3] = {0, 2, 0};
  // Evaluate without Prepare fails with TN_NOT_READY.
  EXPECT_EQ(StatusOf([&] { calc->Evaluate(3, v, &counter); }), TN_NOT_READY);
}

TEST_F(MtfTest, CloneHasItsOwnWorkMemory) {
  const Stages stages = {{1, 1}, {2, 1}, {3, 1}, {4, 0}};
  auto calc = Make(stages, 1.7);
  ASSERT_TRUE(calc->Prepare());
  Curves c;
  MeritOf(*calc, c, {0.8, 2.3, 1.35});
  const double merit = calc->Merit();
  // Clone returns a TNMtfCalculator that the unique_ptr then owns.
  std::unique_ptr<TNMtfCalculator> copy(static_cast<TNMtfCalculator*>(calc->Clone()));
  EXPECT_EQ(copy->ClassId(), TN_CLASS_MTF_CALCULATOR);
  EXPECT_EQ(copy->Merit(), merit);
  calc.reset();
  std::int32_t counter = 0;
  const double v[3] = {0.8, 2.3, 1.35};
  // The copy evaluates with only its own state once the original is destroyed, and it reaches the
  // same merit for the same settings.
  copy->Evaluate(3, v, &counter);
  EXPECT_EQ(copy->Merit(), merit) << "the clone computes on after the original went";
}

}  // namespace
