// Turns an SHM matrix (a weighting of 8 x 8 DCT frequencies) into the
// symmetric 5 x 5 fixed-point kernel CONVOLVE applies to the image.
#pragma once

#include "nodes/operator_node.h"
#include "operators/convolve_operator.h"

class TNShmMatrix;

class TNConvolveNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_CONVOLVE_NODE;
  static constexpr std::uint32_t kTagMatrix = 0x8050;

  TNConvolveNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;

  // The kernel whose frequency response is the matrix without its scaling,
  // cut to reach 2. Its 25 weights sum to exactly 2^shift; the centre is
  // worked out in 32 bits and the shift stepped down until it fits 16 bits
  // (188 when none does). A matrix too strong for shift 8 keeps shift 8 with
  // its taps clamped to +-32767.
  static TNConvolveKernel DeriveKernel(const TNShmMatrix& matrix);
};
