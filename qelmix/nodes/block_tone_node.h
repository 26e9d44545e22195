// Local tone correction of the image on its input with the block map on
// 0x803e, the tone levels (0x8025) and the balance's shift link, which has
// no slot of its own and so must be bound (0x8022).
#pragma once

#include "nodes/operator_node.h"

class TNBlockToneNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_BLOCK_TONE_NODE;

  TNBlockToneNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
};
