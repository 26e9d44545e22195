// Lapped 8 x 8 block means of the first 0x8070 channels of its input.
#pragma once

#include "nodes/operator_node.h"

class TNAvg8x8Node : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_AVG8X8_NODE;

  TNAvg8x8Node(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
};
