// Opening (mode 1), closing (2) or both in turn (3) of channel 0 of the image
// on its input, from the morphology record 0x8074; mode 0 hands the input on.
#pragma once

#include "nodes/operator_node.h"

class TNMorphNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_MORPH_NODE;

  TNMorphNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
  // Runs the last operator made; 189 when none was (mode 0).
  void Evaluate() override;
};
