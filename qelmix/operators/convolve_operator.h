// CONVOLVE: filters channel 0 of a 16-bit signed density image with a 5 x 5
// kernel symmetric in both axes and under transposition (six coefficients),
// shifts each sum right and saturates it to 16 bits; the other channels are
// the input's own planes. Columns and rows outside the image are taken by
// half-sample symmetry. Row mode: the output plane asks ProcessRows.
//
// Inputs: 0 the image; 1 a link carrying the kernel record (0x8071).
// Both paths give the exact filter for every 16-bit input; the SIMD path is
// taken (from Connect) on MMX processor classes for kernels whose weights
// cannot overflow 32-bit sums.
#pragma once

#include <cstdint>

#include "operators/channel0_operator.h"

constexpr std::uint32_t TN_TAG_CONVOLVE_KERNEL = 0x8071;
constexpr std::uint32_t kTNConvolveKernelLength = 14;

// Attribute 0x8071: the right shift (0..31) and the weights of the centre,
// distance 1 and 2 on a row or column, the diagonal (1, 1), (1, 2) / (2, 1)
// and (2, 2).
struct TNConvolveKernel {
  std::uint16_t shift = 0;
  std::int16_t k[6] = {};

  static TNConvolveKernel Decode(const std::uint8_t* bytes) noexcept;
  void Encode(std::uint8_t* bytes) const noexcept;
};

class TNConvolveOperator : public TNChannel0Operator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_CONVOLVE_OPERATOR;

  TNConvolveOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  std::uint16_t ClassId() const override { return kClassId; }
  TNObject* Clone() const override;

  // 23/24 for the kernel link, 25/27 for 0x8071 or 0x8002, 29 for a shift
  // above 31 or channel 0 not plain 16-bit signed samples, 36 outside colour
  // space 2, 150 for a channel 0 not larger than 4 x 4.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t last, std::int32_t channel) override;

  // Input row i + 2 is the centre row of output row i.
  void ConvolveRows(const std::int16_t* const* in, std::int16_t* const* out, std::uint32_t width,
                    std::uint32_t rowCount) const;
  // Fills the SIMD table on MMX processor classes when the kernel allows it.
  void BuildFastTable();
  bool FastPathReady() const noexcept { return fastReady_ != 0; }
  const TNConvolveKernel& Kernel() const noexcept { return kernel_; }

 private:
  void ConvolveRow(const std::int16_t* const* rows, std::int16_t* out, std::uint32_t width) const;

  // Coefficient pairs of the SIMD path: 13 pairs of (weight, weight), each
  // repeated over the four 32-bit lanes.
  alignas(16) std::int16_t fastTable_[13][8] = {};
  std::uint8_t fastReady_ = 0;
  TNConvolveKernel kernel_;
};
