#include "operators/dct_kernels.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A small 2-D array of 32-bit values with row pointers, as the kernels take.
struct Grid {
  Grid(std::uint32_t w, std::uint32_t h) : width(w), data(std::size_t{w} * h), rows(h) {
    Point();
  }
  Grid(const Grid& o) : width(o.width), data(o.data), rows(o.rows.size()) { Point(); }
  Grid(Grid&&) = default;
  void Point() {
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = data.data() + y * width;
  }
  std::int32_t& At(std::uint32_t x, std::uint32_t y) { return rows[y][x]; }
  std::uint32_t width;
  std::vector<std::int32_t> data;
  std::vector<std::int32_t*> rows;
};

Grid RandomGrid(std::uint32_t w, std::uint32_t h, std::uint32_t seed, int lo, int hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  Grid g(w, h);
  for (auto& v : g.data) v = dist(rng);
  return g;
}

// Xk = ck sum xn cos((2n + 1) k pi / 16), c0 = 1, ck = 2 cos(k pi / 16).
double Basis(int k, int n) {
  const double pi = 3.14159265358979323846;
  const double c = k == 0 ? 1.0 : 2.0 * std::cos(k * pi / 16);
  return c * std::cos((2 * n + 1) * k * pi / 16);
}

double ReferenceCoefficient(Grid& in, std::uint32_t x0, std::uint32_t y0, int v, int u) {
  double s = 0;
  for (int m = 0; m < 8; ++m)
    for (int n = 0; n < 8; ++n) s += Basis(v, m) * Basis(u, n) * in.At(x0 + n, y0 + m);
  return s;
}

// Largest distance of one block's coefficients from the double reference.
double ForwardError(Grid& in) {
  Grid out(8, 8);
  TNFdctScratch scratch;
  TNFdct8x8(in.rows.data(), out.rows.data(), 0, 0, 0, 0, 0, scratch);
  double worst = 0;
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u)
      worst = std::max(worst, std::fabs(out.At(u, v) - ReferenceCoefficient(in, 0, 0, v, u)));
  return worst;
}

TEST(DctKernels, ConstantBlockIsItsSumAndComesBack) {
  for (std::int32_t a : {0, 1, 200, 4095, -7, 65535}) {
    Grid in(8, 8);
    for (auto& v : in.data) v = a;
    Grid coef(8, 8);
    TNFdctScratch scratch;
    TNFdct8x8(in.rows.data(), coef.rows.data(), 0, 0, 0, 0, 0, scratch);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) EXPECT_EQ(coef.At(u, v), v == 0 && u == 0 ? 64 * a : 0) << a;
    Grid center(4, 4), corners(2, 2);
    TNIdct8x8Center(coef.rows.data(), center.rows.data(), 0, 0, 0, 0);
    TNIdct8x8Corners(coef.rows.data(), 0, 0, corners.rows.data(), 0, 0);
    for (auto v : center.data) EXPECT_EQ(v, a);
    for (auto v : corners.data) EXPECT_EQ(v, a);
  }
}

// Blocks along a row at steps of 4 columns: reusing the shared vertical
// transforms changes nothing.
TEST(DctKernels, ReuseAlongABlockRowEqualsFreshTransforms) {
  Grid in = RandomGrid(4 * 9 + 4, 8, 3, -70000, 70000);
  Grid reused(8 * 9, 8), fresh(8 * 9, 8);
  TNFdctScratch a, b;
  for (std::uint32_t j = 0; j < 9; ++j) {
    TNFdct8x8(in.rows.data(), reused.rows.data(), 0, 4 * j, 0, 8 * j, j == 0 ? 0 : 4, a);
    TNFdct8x8(in.rows.data(), fresh.rows.data(), 0, 4 * j, 0, 8 * j, 0, b);
  }
  EXPECT_EQ(reused.data, fresh.data);
}

// The 32-bit kernel equals the 64-bit one on 12-bit data, the extremes
// included, along a block row with reuse.
TEST(DctKernels, NarrowKernelIsBitEqualOnTwelveBitData) {
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    Grid in = RandomGrid(4 * 6 + 4, 8, seed, -kTNFdctNarrowLimit, kTNFdctNarrowLimit);
    if (seed % 2)
      for (auto& v : in.data) v = v > 0 ? kTNFdctNarrowLimit : -kTNFdctNarrowLimit;
    Grid narrow(8 * 6, 8), wide(8 * 6, 8);
    TNFdctScratch a, b;
    for (std::uint32_t j = 0; j < 6; ++j) {
      TNFdct8x8Narrow(in.rows.data(), narrow.rows.data(), 0, 4 * j, 0, 8 * j, j == 0 ? 0 : 4, a);
      TNFdct8x8(in.rows.data(), wide.rows.data(), 0, 4 * j, 0, 8 * j, j == 0 ? 0 : 4, b);
    }
    EXPECT_EQ(narrow.data, wide.data) << seed;
  }
}

// The floors of the integer kernel stay within a few units of the exact
// transform; a 16-bit unsigned block (whose products overflow 32 bits) stays
// within the same bound scaled by its range.
TEST(DctKernels, ForwardTransformFollowsTheDoubleReference) {
  const struct {
    const char* what;
    int lo, hi;
    bool extremes;
    double bound;
  } cases[] = {
      {"random 12-bit", 0, 4095, false, 16},
      {"0/4095", 0, 4095, true, 20},
      {"0/65535", 0, 65535, true, 20 * 16},
      {"random signed 16-bit", -32768, 32767, false, 16 * 16},
  };
  for (const auto& c : cases) {
    double worst = 0;
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
      Grid in = RandomGrid(8, 8, seed, c.lo, c.hi);
      if (c.extremes)
        for (auto& v : in.data) v = v * 2 > c.lo + c.hi ? c.hi : c.lo;
      worst = std::max(worst, ForwardError(in));
    }
    EXPECT_LE(worst, c.bound) << c.what;
    EXPECT_GT(worst, 0) << c.what;
  }
}

// Forward, the per-frequency factors, reduced inverse: the central 4 x 4
// samples come back within a few units, biased downwards by the floors.
TEST(DctKernels, WeightedCoefficientsReproduceTheCentralTile) {
  double sum = 0;
  int count = 0;
  std::int64_t worst = 0;
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    Grid in = RandomGrid(8, 8, seed, 0, 255);
    Grid coef(8, 8), center(4, 4);
    TNFdctScratch scratch;
    TNFdct8x8(in.rows.data(), coef.rows.data(), 0, 0, 0, 0, 0, scratch);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u)
        coef.At(u, v) = static_cast<std::int32_t>(std::lround(coef.At(u, v) * kTNIdctFactors[v] * kTNIdctFactors[u]));
    TNIdct8x8Center(coef.rows.data(), center.rows.data(), 0, 0, 0, 0);
    for (std::uint32_t m = 0; m < 4; ++m)
      for (std::uint32_t n = 0; n < 4; ++n) {
        const std::int64_t d = center.At(n, m) - in.At(n + 2, m + 2);
        worst = std::max(worst, d < 0 ? -d : d);
        sum += d;
        ++count;
      }
  }
  EXPECT_LE(worst, 3);
  EXPECT_LE(sum / count, 0);
  EXPECT_GT(sum / count, -1.0);
}

TEST(DctKernels, CenterCornersEqualsTheTwoKernels) {
  for (std::uint32_t seed = 0; seed < 50; ++seed) {
    // Coefficients of any size, extremes included (64-bit intermediates).
    Grid coef = RandomGrid(8, 8, seed, seed % 2 ? -2000000 : INT32_MIN, seed % 2 ? 2000000 : INT32_MAX);
    Grid c1(4, 4), k1(2, 2), c2(4, 4), k2(2, 2);
    TNIdct8x8Center(coef.rows.data(), c1.rows.data(), 0, 0, 0, 0);
    TNIdct8x8Corners(coef.rows.data(), 0, 0, k1.rows.data(), 0, 0);
    TNIdct8x8CenterCorners(coef.rows.data(), c2.rows.data(), 0, 0, 0, 0, k2.rows.data(), 0, 0);
    EXPECT_EQ(c1.data, c2.data);
    EXPECT_EQ(k1.data, k2.data);
  }
}

// The corners of a smooth block are the continuous reconstruction at 1.5 and
// 5.5: a ramp along x gives the ramp's values there.
TEST(DctKernels, CornersOfARampSitBetweenTheSamples) {
  Grid in(8, 8);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) in.At(x, y) = static_cast<std::int32_t>(1000 + 100 * x);
  Grid coef(8, 8), corners(2, 2);
  TNFdctScratch scratch;
  TNFdct8x8(in.rows.data(), coef.rows.data(), 0, 0, 0, 0, 0, scratch);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u)
      coef.At(u, v) = static_cast<std::int32_t>(std::lround(coef.At(u, v) * kTNIdctFactors[v] * kTNIdctFactors[u]));
  TNIdct8x8Corners(coef.rows.data(), 0, 0, corners.rows.data(), 0, 0);
  for (std::uint32_t r = 0; r < 2; ++r) {
    EXPECT_NEAR(corners.At(0, r), 1150, 12);
    EXPECT_NEAR(corners.At(1, r), 1550, 12);
  }
}

TEST(DctKernels, DeblockSubtractsTheCornerInterpolation) {
  Grid samples = RandomGrid(8, 8, 9, -1000, 1000);
  const Grid before = samples;
  Grid zero(4, 4);
  TNDeblockTiles(zero.rows.data(), samples.rows.data(), 4, 4);
  EXPECT_EQ(samples.data, before.data);

  Grid corners(4, 4);
  // Tile (0, 0) all 5, (0, 1) all -3, (1, 0) all 0, (1, 1) all 8.
  const std::int32_t k[2][2] = {{5, -3}, {0, 8}};
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) corners.At(x, y) = k[y / 2][x / 2];
  TNDeblockTiles(corners.rows.data(), samples.rows.data(), 4, 4);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(samples.At(x, y), before.data[y * 8 + x] - k[y / 4][x / 4]) << x << "," << y;

  // A left-to-right corner difference of 8 falls off linearly: 1, 3, 5, 7.
  Grid ramp(2, 2), flat(4, 4);
  ramp.At(0, 0) = ramp.At(0, 1) = 0;
  ramp.At(1, 0) = ramp.At(1, 1) = 8;
  TNDeblockTiles(ramp.rows.data(), flat.rows.data(), 2, 2);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(flat.At(x, y), -static_cast<std::int32_t>(1 + 2 * x));
}

// 32-bit extremes run through every kernel without overflow (checked
// under UBSan); the sum of a constant INT32_MAX block keeps its low bits.
TEST(DctKernels, ExtremeBlocksStayDefined) {
  Grid in = RandomGrid(12, 8, 4, 0, 1);
  for (auto& v : in.data) v = v ? INT32_MAX : INT32_MIN;
  Grid coef(16, 8);
  TNFdctScratch scratch;
  TNFdct8x8(in.rows.data(), coef.rows.data(), 0, 0, 0, 0, 0, scratch);
  TNFdct8x8(in.rows.data(), coef.rows.data(), 0, 4, 0, 8, 4, scratch);
  Grid samples(4, 4), corners(2, 2);
  TNIdct8x8CenterCorners(coef.rows.data(), samples.rows.data(), 0, 8, 0, 0, corners.rows.data(), 0, 0);
  for (auto& v : corners.data) v = INT32_MIN;
  TNDeblockTiles(corners.rows.data(), samples.rows.data(), 2, 2);
  Grid flat(8, 8);
  for (auto& v : flat.data) v = INT32_MAX;
  TNFdct8x8(flat.rows.data(), coef.rows.data(), 0, 0, 0, 0, 0, scratch);
  EXPECT_EQ(coef.At(0, 0), static_cast<std::int32_t>(static_cast<std::uint32_t>(std::int64_t{INT32_MAX} * 64)));
}

}  // namespace
