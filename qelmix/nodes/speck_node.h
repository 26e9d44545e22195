// Speck removal's region map: the tone regions of the image on its input
// with the speck thresholds (0x8025) and the balance's shift link (0x8022).
#pragma once

#include "nodes/operator_node.h"

class TNSpeckNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_SPECK_NODE;

  TNSpeckNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
};
