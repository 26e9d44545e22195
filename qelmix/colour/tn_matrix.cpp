/*
 * A pool-backed dense matrix: one zeroed block holds a table of row pointers followed by the
 * elements row by row, and every element access is checked against the bounds.
 */
#include "colour/tn_matrix.h"

#include <cstddef>
#include <cstdint>

#include "foundation/tn_pool.h"
#include "foundation/tn_status.h"

TNMatrix::TNMatrix(std::uint32_t rows, std::uint32_t columns) {
  // A zero dimension allocates nothing and leaves both counts at 0, so every later access is out
  // of range.
  if (rows == 0 || columns == 0) return;
  const std::size_t elements = std::size_t{rows} * columns;
  // Keeps the element bytes below half of SIZE_MAX so the block size cannot overflow.
  if (elements > SIZE_MAX / sizeof(double) / 2) TNThrow(TN_SIZE_TOO_LARGE);
  // One block: the row table, then the rows.
  const std::size_t tableBytes = (std::size_t{rows} * sizeof(double*) + 7) & ~std::size_t{7};
  // The pointer table is rounded up to 8 bytes so the doubles after it stay aligned.
  void* block = TNPoolAlloc(TNMainPool, tableBytes + elements * sizeof(double), TN_ZERO);
  rowTable_ = static_cast<double**>(block);
  double* data = reinterpret_cast<double*>(static_cast<unsigned char*>(block) + tableBytes);
  for (std::uint32_t r = 0; r < rows; ++r) rowTable_[r] = data + std::size_t{r} * columns;
  rows_ = rows;
  columns_ = columns;
}

TNMatrix::~TNMatrix() { TNPoolFree(rowTable_); }

const double* TNMatrix::Address(std::uint32_t row, std::uint32_t column) const {
  if (row >= rows_ || column >= columns_) TNThrow(TN_INDEX_RANGE);
  return rowTable_[row] + column;
}
