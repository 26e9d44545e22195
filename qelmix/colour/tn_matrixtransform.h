// Matrix transform (form 2, "XFMT"): each pixel's channel vector times a
// matrix of single-precision coefficients. Profiles use it for colorant
// matrices (RGB to XYZ and, inverted, back) and lut-tag matrix stages.
#pragma once

#include <cstdint>

#include "colour/tn_transform.h"

// Coefficients are finite and within +-2^24, so no sum of products can
// overflow a float; larger ones are refused.
constexpr float kTNMatrixCoefficientLimit = 16777216.0f;

class TNMatrixTransform : public TNTransform {
 public:
  // Run routines, chosen from the sample types when the coefficients are set.
  enum class Routine : std::uint8_t {
    None,
    U8ToU8,      // rounded and limited to 2^outBits - 1
    U8ToS32,     // truncated toward zero
    Fast3x3U16,  // 3 x 3, coefficients within +-8191: double sums, ties to even, 0..65535
    U16ToU16,    // from 0.5, truncated and limited to 2^outBits - 1
    U16ToS32,    // truncated toward zero
  };

  // Takes `coefficients`, a TNMainPool array of inChannels x outChannels
  // floats; coefficient (o, i), the weight of input i in output o, is
  // element o x inChannels + i. Null coefficients, a sample type pair
  // without a routine, zero channels or a coefficient that is not finite or
  // beyond the limit are 22; the array is freed on any failure.
  TNMatrixTransform(const TNTransformDesc* desc, float* coefficients);
  // Empty, for the stream reader.
  explicit TNMatrixTransform(const TNTransformDesc* desc);
  ~TNMatrixTransform() override;
  TNMatrixTransform(const TNMatrixTransform&) = delete;
  TNMatrixTransform& operator=(const TNMatrixTransform&) = delete;

  void RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                   std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) override;
  // Gauss-Jordan elimination with full pivoting, in place; 22 for a matrix
  // that is not square or whose sides differ in type or bits, 59 for a
  // singular one (the transform is then unchanged).
  void Invert() override;
  std::int32_t FormCode() const override { return TN_FORM_MATRIX; }
  bool IsIdentity() const override;
  std::int32_t Write(std::FILE* file) const override;
  std::int32_t Read(std::FILE* file) override;

  float Coefficient(std::uint32_t o, std::uint32_t i) const { return coefficients_[o * desc_.inChannels + i]; }
  Routine SelectedRoutine() const noexcept { return routine_; }
  float Limit() const noexcept { return limit_; }

  // The SIMD forms of the 3 x 3 routines give the plain results bit for bit;
  // they run while the processor class allows MMX code. The plain ones are
  // reachable here for comparison.
  void RunPlain(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                std::int32_t rowLength) const;

 protected:
  void Dispose() override;

 private:
  void Adopt(float* coefficients);
  void SelectRoutine();
  void RunRows(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount, std::int32_t rowLength,
               bool simd) const;

  float* coefficients_ = nullptr;  // TNMainPool
  float limit_ = 0;
  Routine routine_ = Routine::None;
};

// True when every value is finite and within kTNMatrixCoefficientLimit.
bool TNMatrixCoefficientsUsable(const float* values, std::size_t count);
