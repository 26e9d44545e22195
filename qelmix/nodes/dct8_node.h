// Forward lapped DCT of the image on its input: its own DCT parameter
// (0x800e) or one derived from the channel selection (0x806f).
#pragma once

#include "nodes/operator_node.h"

class TNDct8Node : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_DCT8_NODE;

  TNDct8Node(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
};
