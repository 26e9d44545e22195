// The affine warp: rotates an image by any angle and scales it at once. The
// output is the bounding box of the turned image; every output pixel maps
// back to a source position and is interpolated from 3 x 3 samples with the
// RESIZE kernel in 12-bit fixed point, columns first. Outside the image a
// fill value per channel stands in, and just past the edges the position is
// compressed so the image fades into the fill within about three pixels.
//
// API: Connect(inputs: [0] image, [1] link with the geometry record 0x8028)
// answers its status; Process(region, channel); CanProcess; InputRegion.
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"

class TNWarpOperator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_WARP_OPERATOR;

  TNWarpOperator(std::int32_t unused, TNProgressSink* ownerTree);
  ~TNWarpOperator() override;

  std::uint16_t ClassId() const override { return kClassId; }
  void Reset() override;
  bool Answer() const { return true; }

  // 0 or the failure: 34 no channels, 29 a reserved word, a sample type
  // other than 3, 4, 5 (or channels of different types) or an angle that is
  // not finite, 150 a side under 2 pixels or a scale that is not finite,
  // 151 an output past 32 bits, the statuses of the record's read.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  TNRegion InputRegion(const TNRegion& output, std::int32_t a, std::int32_t b) override;

  std::uint32_t OutputWidth() const noexcept { return outWidth_; }
  std::uint32_t OutputHeight() const noexcept { return outHeight_; }
  // Source position of output pixel (X, Y), before edge compression, and
  // the source pixels per output pixel.
  void MapToSource(std::int64_t X, std::int64_t Y, double* x, double* y) const noexcept {
    const double dx = double(X) - ox_, dy = double(Y) - oy_;
    *x = double(a_) * dx + double(b_) * dy;
    *y = double(c_) * dx + double(d_) * dy;
  }
  float XStep() const noexcept { return xStep_; }
  float YStep() const noexcept { return yStep_; }

 private:
  // Source rows and columns [left, right) x [top, bottom) that output rows
  // first..end-1 read; empty when right <= left or bottom <= top.
  struct Box {
    std::int64_t left, top, right, bottom;
  };
  struct Spans {
    std::int64_t start, innerStart, innerEnd, end;  // inclusive column bounds
  };

  void BuildOutput(TNTileCache* cache);
  Box SourceBox(double left, double top, double right, double bottom) const;
  Spans RowSpans(std::int64_t y, const Box& box) const;
  template <class T>
  void Row(const std::uint8_t* const* in, const Box& box, T* out, std::int64_t y, std::uint32_t channel,
           const Spans& spans) const;
  template <class T>
  std::int32_t Pixel(const std::uint8_t* const* in, const Box& box, double x, double y, std::int32_t fill,
                     bool border) const;

  std::uint8_t geometry_[40] = {};
  double angle_ = 0;  // reduced into [0, 360)
  float sx_ = 1, sy_ = 1;
  std::int32_t sampleType_ = 0;
  std::uint32_t channels_ = 0;
  std::int32_t fill_[8] = {};
  std::int16_t* weights_ = nullptr;  // 201 rows of 3, in 1/4096
  std::uint32_t inWidth_ = 0, inHeight_ = 0;
  std::uint32_t outWidth_ = 0, outHeight_ = 0;
  float xStep_ = 1, yStep_ = 1;
  float ox_ = 0, oy_ = 0;
  float cos_ = 1, sin_ = 0;
  float a_ = 1, b_ = 0, c_ = 0, d_ = 1;  // output offset -> source position
  std::int32_t cachedFirst_ = 1;
  std::int32_t cachedEnd_ = 0;
  bool cachedAnswer_ = false;
};
