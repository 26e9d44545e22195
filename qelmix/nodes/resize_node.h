// The resize stage of a print: by its geometry record's angle and factors a
// quarter turn (orientation operator), an affine warp, a plain RESIZE, or a
// two-stage reduction (RESIZE up to an exact multiple of the target, then a
// scale node averaging whole blocks).
#pragma once

#include <cstdint>

#include "nodes/node_tags.h"

// Factors of the two-stage reduction of a w x h image by sx, sy (both below
// 1.0, else 188): the resampling stage's, then the block stage's.
struct TNReduction {
  float resampleX, resampleY;
  float blockX, blockY;
};
TNReduction TNSplitReduction(float sx, float sy, std::uint32_t width, std::uint32_t height);

class TNResizeNode : public TNTableNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_RESIZE_NODE;

  TNResizeNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
  // Evaluates the scale node, else the operator; 189 with neither.
  void Evaluate() override;
};
