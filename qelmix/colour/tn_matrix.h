// Small dense matrices of doubles: the 3 x 3 matrix of "mft" tags and the
// square matrices the spatial calculators invert.
#pragma once

#include <cstdint>

class TNMatrix {
 public:
  // Every element 0. Storage comes from TNMainPool; a pool failure passes on
  // as its status (nothing is held then).
  TNMatrix(std::uint32_t rows, std::uint32_t columns);
  virtual ~TNMatrix();
  TNMatrix(const TNMatrix&) = delete;
  TNMatrix& operator=(const TNMatrix&) = delete;

  std::uint32_t Rows() const { return rows_; }
  std::uint32_t Columns() const { return columns_; }
  // Element access; an index outside the matrix throws 32.
  double Get(std::uint32_t row, std::uint32_t column) const { return *Address(row, column); }
  double* At(std::uint32_t row, std::uint32_t column) { return const_cast<double*>(Address(row, column)); }
  // Row pointers for loops that walk whole rows.
  double* const* RowTable() const { return rowTable_; }

 private:
  const double* Address(std::uint32_t row, std::uint32_t column) const;

  std::uint32_t rows_ = 0;
  std::uint32_t columns_ = 0;
  double** rowTable_ = nullptr;  // rows_ pointers into one block of doubles
};

class TNMatrix3x3 : public TNMatrix {
 public:
  TNMatrix3x3() : TNMatrix(3, 3) {}
};
