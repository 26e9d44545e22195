/*
 * Tests TNSquareMatrix::Invert against hand-worked inverses and against an independent long-double
 * Gauss–Jordan reference. Load fills a matrix through At. ExpectInverse also checks that Invert
 * leaves the source matrix unchanged. Invert answers false for singular matrices and for result
 * matrices smaller than the source. A larger result takes the inverse while its extra cells read
 * zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "foundation_fixture.h"
#include "operators/square_matrix.h"

namespace {

using Rows = std::vector<std::vector<double>>;

void Load(TNSquareMatrix& m, const Rows& rows) {
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < rows.size(); ++c) *m.At(r, c) = rows[r][c];
}

// Reference inverse by another method: Gaussian elimination with partial
// pivoting on the augmented matrix [A | I], in long double.
Rows ReferenceInverse(const Rows& a) {
  const std::size_t n = a.size();
  // Builds the augmented matrix [A | I], so that reducing the left half to diagonal form turns the
  // right half into the inverse up to row scaling.
  std::vector<std::vector<long double>> m(n, std::vector<long double>(2 * n, 0));
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) m[r][c] = a[r][c];
    m[r][n + r] = 1;
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    // Swapping in the largest pivot keeps the divisions stable; a zero column would still divide
    // by zero, but only well-conditioned inputs reach here.
    std::swap(m[p], m[c]);
    // Rows above and below the pivot are both cleared, so the left half ends diagonal and each row
    // only needs dividing by its pivot.
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const long double f = m[r][c] / m[c][c];
      for (std::size_t k = 0; k < 2 * n; ++k) m[r][k] -= f * m[c][k];
    }
  }
  Rows inv(n, std::vector<double>(n));
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c) inv[r][c] = static_cast<double>(m[r][n + c] / m[r][r]);
  return inv;
}

class SquareMatrixTest : public FoundationTest {
 protected:
  static void ExpectInverse(const Rows& a, double tolerance) {
    const auto n = static_cast<std::uint32_t>(a.size());
    TNSquareMatrix m(n), result(n);
    Load(m, a);
    ASSERT_TRUE(m.Invert(result));
    const Rows ref = ReferenceInverse(a);
    for (std::uint32_t r = 0; r < n; ++r)
      for (std::uint32_t c = 0; c < n; ++c) {
        EXPECT_NEAR(result.Get(r, c), ref[r][c], tolerance) << r << "," << c;
        // Exact equality proves Invert worked on a copy and did not reduce the source in place.
        EXPECT_EQ(m.Get(r, c), a[r][c]) << "the matrix itself changed";
      }
  }
};

TEST_F(SquareMatrixTest, SmallCasesInvertExactly) {
  const struct {
    const char* what;
    Rows a, inverse;
  } cases[] = {
      {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"diagonal", {{2, 0, 0}, {0, -4, 0}, {0, 0, 0.5}}, {{0.5, 0, 0}, {0, -0.25, 0}, {0, 0, 2}}},
      {"swap", {{0, 1}, {1, 0}}, {{0, 1}, {1, 0}}},
      {"one", {{4}}, {{0.25}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<std::uint32_t>(c.a.size());
    TNSquareMatrix m(n), result(n);
    Load(m, c.a);
    ASSERT_TRUE(m.Invert(result));
    for (std::uint32_t r = 0; r < n; ++r)
      for (std::uint32_t k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(result.Get(r, k), c.inverse[r][k]);
  }
}

TEST_F(SquareMatrixTest, RandomWellConditionedMatricesMatchTheReference) {
  // A fixed seed keeps the random matrices the same on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-1, 1);
  for (std::uint32_t n : {2u, 5u, 8u, 12u}) {
    SCOPED_TRACE(n);
    Rows a(n, std::vector<double>(n));
    for (auto& row : a)
      for (auto& v : row) v = d(rng);
    // Off-diagonal entries lie in (−1, 1), so their n − 1 magnitudes sum below n − 1, while the
    // diagonal lies in (n − 1, n + 1). Each row is strictly dominated, and the matrix is
    // invertible and well conditioned.
    for (std::uint32_t k = 0; k < n; ++k) a[k][k] += n;  // diagonally dominant
    ExpectInverse(a, 1e-12);
  }
}

TEST_F(SquareMatrixTest, CosineMatricesOfTheConvolutionNode) {
  // T[u][n] = 1 for n = 0, 2 cos(pi u n / 8) otherwise, and its transpose.
  Rows t(8, std::vector<double>(8)), tt(8, std::vector<double>(8));
  for (int u = 0; u < 8; ++u)
    for (int n = 0; n < 8; ++n) tt[n][u] = t[u][n] = n == 0 ? 1.0 : 2.0 * std::cos(M_PI * u * n / 8.0);
  ExpectInverse(t, 1e-9);
  ExpectInverse(tt, 1e-9);
  // The orthonormal DCT inverts to its transpose.
  Rows dct(8, std::vector<double>(8));
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x)
      dct[u][x] = (u == 0 ? std::sqrt(1.0 / 8) : std::sqrt(2.0 / 8)) * std::cos((2 * x + 1) * u * M_PI / 16);
  TNSquareMatrix m(8), result(8);
  Load(m, dct);
  ASSERT_TRUE(m.Invert(result));
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_NEAR(result.Get(r, c), dct[c][r], 1e-12);
}

TEST_F(SquareMatrixTest, SingularMatricesAndSmallResultsAnswerFalse) {
  // A zero row, a repeated row and the all-zero matrix each have rank below their size.
  const Rows singular[] = {
      {{1, 2, 3}, {0, 0, 0}, {4, 5, 6}},
      {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}},
      {{0, 0}, {0, 0}},
  };
  for (const auto& a : singular) {
    TNSquareMatrix m(static_cast<std::uint32_t>(a.size())), result(static_cast<std::uint32_t>(a.size()));
    Load(m, a);
    EXPECT_FALSE(m.Invert(result));
  }
  TNSquareMatrix m(3);
  Load(m, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // Results with one dimension below 3 are too small, while a 4×4 result has room for the 3×3
  // inverse.
  TNMatrix narrow(3, 2), shortRows(2, 3), wide(4, 4);
  EXPECT_FALSE(m.Invert(narrow));
  EXPECT_FALSE(m.Invert(shortRows));
  ASSERT_TRUE(m.Invert(wide));  // a larger result is fine
  EXPECT_EQ(wide.Get(2, 2), 1.0);
  // The cell outside the 3×3 inverse reads zero.
  EXPECT_EQ(wide.Get(3, 3), 0.0);
}

}  // namespace
