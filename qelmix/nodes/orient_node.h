// Orients (mirrors, turns, crops) the image on its input with the
// orientation operator; a second image of the same picture at full size,
// when linked, is oriented in its place with the crop scaled to it.
#pragma once

#include "nodes/operator_node.h"

class TNOrientNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_ORIENT_NODE;

  TNOrientNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
};
