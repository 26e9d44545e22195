// Sharpens an 8-bit RGB image by unsharp masking of its luminance (see
// operators/unsharp_filter.h). The node makes its output rows itself.
//
// Ports: input image 0x803d, output image 0x8041; parameter 0x8080
// (TNUnsharpParams). Tuning that switches sharpening off (amount or radius
// 0, threshold 255, a negative or non-finite amount or radius, a NaN
// threshold), an unread 0x8080 and images that are not three-channel RGB
// pass through unchanged.
#pragma once

#include <cstdint>

#include "foundation/tn_plane.h"
#include "nodes/row_filter_node.h"
#include "operators/unsharp_filter.h"

enum : std::uint32_t { TN_TAG_UNSHARP_PARAMS = 0x8080 };

// Attribute 0x8080, 12 bytes: three little-endian floats.
struct TNUnsharpParams {
  static constexpr std::uint32_t kLength = 12;
  float amount = 0.0f;
  float radius = 0.0f;
  float threshold = 0.0f;

  static TNUnsharpParams Decode(const std::uint8_t* bytes) noexcept;
  void Encode(std::uint8_t* bytes) const noexcept;
  // False when the values switch sharpening off; a threshold outside
  // 0..255 is brought inside.
  bool Sharpens() noexcept;
};

class TNUnsharpNode : public TNRowFilterNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_UNSHARP_NODE;

  TNUnsharpNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  // A field copy would share the output image and windows: 22.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  // 35 for channels of different sizes, 29 for a non-zero reserved
  // descriptor word or an RGB channel that is not 8-bit, 230 for a kernel of
  // one tap, 150 for an image too small to mirror (under h + 1 columns or h
  // rows, h = (N - 1) / 2).
  std::int32_t Prepare() override;

  const TNUnsharpParams& Params() const noexcept { return params_; }
  const TNUnsharpKernel& Kernel() const noexcept { return kernel_; }
  const std::int16_t* Table() const noexcept { return table_; }

 protected:
  std::int32_t Reach() const noexcept override { return static_cast<std::int32_t>(kernel_.Half()); }
  void FilterRows(TNRow* const* in, TNRow* const* out, std::uint32_t rows) override;

 private:
  TNUnsharpParams params_;
  std::int32_t colourSpace_ = 0;
  TNUnsharpKernel kernel_;
  std::int16_t weights_[(kTNUnsharpMaxTaps / 2 + 1) * (kTNUnsharpMaxTaps / 2 + 1)] = {};
  std::int16_t table_[kTNUnsharpTableSize] = {};
  std::int16_t steps_[kTNUnsharpTableSize] = {};  // table / 64
};
