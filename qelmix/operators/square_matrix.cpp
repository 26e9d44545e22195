/*
 * Inverts a square matrix inside the result matrix by Gauss-Jordan elimination with full pivoting,
 * then undoes the pivot row swaps as column swaps.
 */
#include "operators/square_matrix.h"

#include <cmath>
#include <new>
#include <utility>
#include <vector>

bool TNSquareMatrix::Invert(TNMatrix& result) const {
  const std::uint32_t n = Rows();
  if (result.Rows() < n || result.Columns() < n) return false;
  std::vector<std::int32_t> pivotColumns, pivotRows, pivotCounts;
  try {
    pivotColumns.assign(n, 0);
    pivotRows.assign(n, 0);
    pivotCounts.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  double* const* a = result.RowTable();
  const double* const* src = RowTable();
  for (std::uint32_t r = 0; r < n; ++r)
    for (std::uint32_t c = 0; c < n; ++c) a[r][c] = src[r][c];

  for (std::uint32_t i = 0; i < n; ++i) {
    double big = 0.0;
    std::uint32_t row = 0, column = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      // pivotCounts marks the columns already used as pivots. Because each pivot is swapped onto
      // the diagonal, the same index also marks its row.
      if (pivotCounts[j] == 1) continue;
      for (std::uint32_t k = 0; k < n; ++k) {
        if (pivotCounts[k] == 0) {
          if (std::fabs(a[j][k]) >= big) {
            big = std::fabs(a[j][k]);
            row = j;
            column = k;
          }
        } else if (pivotCounts[k] > 1) {
          return false;
        }
      }
    }
    ++pivotCounts[column];
    if (row != column)
      for (std::uint32_t l = 0; l < n; ++l) std::swap(a[row][l], a[column][l]);
    pivotRows[i] = static_cast<std::int32_t>(row);
    pivotColumns[i] = static_cast<std::int32_t>(column);
    const std::uint32_t c = column;
    if (a[c][c] == 0.0) return false;
    const double p = 1.0 / a[c][c];
    // Setting the pivot to 1 before scaling, and each eliminated entry to 0 before subtracting,
    // leaves column c holding the inverse's entries in place.
    a[c][c] = 1.0;
    for (std::uint32_t l = 0; l < n; ++l) a[c][l] *= p;
    for (std::uint32_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double d = a[r][c];
      a[r][c] = 0.0;
      for (std::uint32_t l = 0; l < n; ++l) a[r][l] -= a[c][l] * d;
    }
  }
  for (std::uint32_t l = n; l-- > 0;) {
    if (pivotRows[l] == pivotColumns[l]) continue;
    // The column swaps run in reverse order. For example, [[0,2],[1,0]] pivots first at (0,1) and
    // reduces to [[1,0],[0,0.5]]; swapping columns 0 and 1 then gives [[0,1],[0.5,0]].
    for (std::uint32_t r = 0; r < n; ++r) std::swap(a[r][pivotRows[l]], a[r][pivotColumns[l]]);
  }
  return true;
}
