/*
 * Tests TNShmModel. From a gain and a width it builds an 8×8 target response, then fits five
 * kernel weights so that the kernel's response at each DCT frequency approaches that target. Two
 * helpers independently recompute the response of the symmetric 5×5 kernel and the least-squares
 * best RMS. With them, a converged fit can be checked against the true optimum. Build must succeed
 * before Fill does anything. Fill returns whether the fit converged and leaves the RMS in
 * LastError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation_fixture.h"
#include "operators/shm_model.h"

namespace {

// Response of the kernel with parameters p at DCT frequency (u, v), from its
// taps: sum of h(dx, dy) cos(pi u dx / 8) cos(pi v dy / 8).
double Response(const double p[5], int u, int v) {
  // The centre weight makes all taps sum to 1: four taps each for p0, p1, p2 and p4 and eight for
  // p3 give 4(p0 + p1 + p2 + 2p3 + p4). So the response at (0, 0) is always 1.
  const double centre = 1 - 4 * (p[0] + p[2] + p[1] + 2 * p[3] + p[4]);
  double sum = 0;
  for (int dx = -2; dx <= 2; ++dx)
    for (int dy = -2; dy <= 2; ++dy) {
      // Taps depend only on |dx| and |dy|, so the kernel is symmetric in both axes and under
      // swapping them.
      const int a = std::abs(dx), b = std::abs(dy);
      double h = 0;
      if (a + b == 0) h = centre;
      else if (a + b == 1) h = p[0];
      else if (a == 1 && b == 1) h = p[1];
      else if ((a == 2 && b == 0) || (a == 0 && b == 2)) h = p[2];
      else if (a + b == 3) h = p[3];
      else h = p[4];
      // Each tap is paired with its mirror and cosine is even, so a cosine-only sum is the full
      // real response.
      sum += h * std::cos(M_PI * u * dx / 8) * std::cos(M_PI * v * dy / 8);
    }
  return sum;
}

// The least-squares optimum of the five weights against the target (the
// response is affine in them): normal equations, solved by elimination.
double OptimumRms(const double (*target)[8]) {
  double columns[5][64], rhs[64];
  const double zero[5] = {0, 0, 0, 0, 0};
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      // The response is affine in the weights, R(p) = R(0) + Σ pᵢ(R(eᵢ) − R(0)). The columns hold
      // these differences, and the right side holds the target minus R(0).
      const double base = Response(zero, u, v);
      rhs[8 * u + v] = target[u][v] - base;
      for (int i = 0; i < 5; ++i) {
        double e[5] = {0, 0, 0, 0, 0};
        e[i] = 1;
        columns[i][8 * u + v] = Response(e, u, v) - base;
      }
    }
  // Row i holds the normal equations ColᵢᵀColⱼ, augmented in column 5 with Colᵢᵀrhs.
  double a[5][6] = {};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 64; ++k) a[i][j] += columns[i][k] * columns[j][k];
    for (int k = 0; k < 64; ++k) a[i][5] += columns[i][k] * rhs[k];
  }
  // Gauss–Jordan with partial pivoting eliminates above and below each pivot, so afterwards the
  // 5×5 part is diagonal and each weight is one division.
  for (int c = 0; c < 5; ++c) {
    int p = c;
    for (int r = c + 1; r < 5; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    for (int k = 0; k < 6; ++k) std::swap(a[c][k], a[p][k]);
    for (int r = 0; r < 5; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (int k = 0; k < 6; ++k) a[r][k] -= f * a[c][k];
    }
  }
  double best[5];
  for (int i = 0; i < 5; ++i) best[i] = a[i][5] / a[i][i];
  double sum = 0;
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      const double e = target[u][v] - Response(best, u, v);
      sum += e * e;
    }
  // RMS over the 64 frequencies, the same measure that LastError is compared with.
  return std::sqrt(sum / 64);
}

class ShmModelTest : public FoundationTest {};

TEST_F(ShmModelTest, RangeOfGainAndWidth) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double gain, width;
    bool ok;
  } cases[] = {{4.00000000005, 1, true}, {-2.00000000005, 5.00000000005, true}, {4.001, 1, false},
               {1, -0.001, false},       {-2.001, 1, false},                    {1, 5.001, false},
               {nan, 1, false},          {1, nan, false},                       {0, 0, true}};
  for (const auto& c : cases) {
    TNShmModel model(c.gain, c.width);
    EXPECT_EQ(model.Build(), c.ok) << c.gain << "," << c.width;
  }
  double out[8][8] = {};
  TNShmModel unbuilt(1, 1);
  // Fill before Build returns false and must not touch the output array.
  EXPECT_FALSE(unbuilt.Fill(out));
  EXPECT_EQ(out[3][3], 0.0) << "Fill before Build wrote the array";
}

TEST_F(ShmModelTest, TargetFollowsTheFormula) {
  // A width of 0 gives a target of 1 at every frequency, whatever the gain.
  TNShmModel flat(3.0, 0.0);
  ASSERT_TRUE(flat.Build());
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) EXPECT_EQ(flat.Target()[i][j], 1.0);
  TNShmModel model(1.5, 2.5);
  ASSERT_TRUE(model.Build());
  EXPECT_EQ(model.Target()[0][0], 1.0);
  // At (3, 4) the distance is √(9 + 16) = 5, so x = π·2.5·5/16 ≈ 2.454, and the target is (1 − sin
  // x / x)·gain + 1.
  const double x = 3.14159 * 2.5 * 5.0 / 16;  // (3, 4): d = 5
  EXPECT_NEAR(model.Target()[3][4], (1 - std::sin(x) / x) * 1.5 + 1, 1e-15);
}

TEST_F(ShmModelTest, FitReachesTheToleranceOrTheLeastSquaresOptimum) {
  const double cases[][2] = {{0, 0}, {0.5, 1}, {1.5, 2.5}, {4, 5}, {-2, 3}, {3, 0.5}, {-1, 5}, {2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << "," << c[1]);
    TNShmModel model(c[0], c[1]);
    ASSERT_TRUE(model.Build());
    double out[8][8];
    const bool converged = model.Fill(out);
    // The fit is bounded by 1000 evaluations plus a small fixed overhead.
    EXPECT_LE(model.Evaluations(), 1000 + 6);
    EXPECT_NEAR(out[0][0], 1.0, 1e-9) << "the kernel's weights sum to 1";
    double sum = 0;
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) {
        EXPECT_NEAR(out[u][v], out[v][u], 1e-12) << "symmetric under swapping x and y";
        sum += (model.Target()[u][v] - out[u][v]) * (model.Target()[u][v] - out[u][v]);
      }
    const double rms = std::sqrt(sum / 64);
    // LastError must be the RMS of target minus output over all 64 cells.
    EXPECT_NEAR(rms, model.LastError(), 1e-12);
    if (converged) {
      // A converged fit is good enough when it either lands under 0.01 RMS or comes within 1e-3 of
      // the best the five weights can reach.
      EXPECT_TRUE(rms < 0.01 || rms < OptimumRms(model.Target()) + 1e-3) << rms;
    }
    // A clone is a fresh model of the same parameters.
    auto* copy = static_cast<TNShmModel*>(model.Clone());
    ASSERT_TRUE(copy->Build());
    double again[8][8];
    EXPECT_EQ(copy->Fill(again), converged);
    EXPECT_EQ(again[5][2], out[5][2]);
    TNObject::Destroy(copy);
  }
}

}  // namespace
