// An n x n matrix of doubles that writes its inverse into another matrix
// (Gauss-Jordan elimination with full pivoting); the convolution node
// inverts its 8 x 8 transform matrices with it.
#pragma once

#include <cstdint>

#include "colour/tn_matrix.h"

class TNSquareMatrix : public TNMatrix {
 public:
  explicit TNSquareMatrix(std::uint32_t n) : TNMatrix(n, n) {}
  ~TNSquareMatrix() override = default;

  // The inverse into `result` (at least n x n); false for a singular matrix
  // (the result then holds a partly reduced matrix), a result too small, or
  // work arrays that cannot be had. This matrix is not changed.
  bool Invert(TNMatrix& result) const;
};
