// Frequency factors for one channel of 8x8 DCT coefficients: a fitted
// sharpening response premultiplied by a fixed per-frequency scale, or (the
// default matrix) the scale alone. Travels as a link item; the SHM node keeps
// it in its calculator cache through the stream form ("SHM", flag, 64 floats).
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/tn_link.h"

class TNShmMatrix : public TNLink {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_SHM_MATRIX;

  // The default matrix.
  TNShmMatrix() noexcept;
  // coefficient[k] = values[k] x scale[k], in single precision.
  explicit TNShmMatrix(const float values[64]) noexcept;
  TNShmMatrix(const TNShmMatrix& other) = default;
  TNShmMatrix& operator=(const TNShmMatrix&) = delete;

  TNObject* Clone() const override { return new TNShmMatrix(*this); }
  std::uint16_t ClassId() const override { return kClassId; }

  // The scale table for the default matrix, else the own coefficients;
  // row-major, row = vertical frequency.
  const float* Coefficients() const noexcept { return isDefault_ ? kScale : coefficients_; }
  bool IsDefault() const noexcept { return isDefault_ != 0; }

  // 67 (detail 204) for a short write.
  void Write(std::FILE* stream) const;
  // 66 with detail 203 for another tag or a coefficient that is not a finite
  // number, detail 204 for a short read. A default flag leaves the own
  // coefficients as they were.
  void Read(std::FILE* stream);

  static const float kScale[64];

 private:
  float coefficients_[64] = {};
  std::uint8_t isDefault_ = 1;
};
