// Converts the sample types of the image on its input with TYPCON: one type
// for every channel (0x8057) or a whole conversion record (0x8026), taking
// the balance's shift descriptor link (0x8022) along when one is linked.
#pragma once

#include "nodes/operator_node.h"

class TNTypconNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_TYPCON_NODE;

  TNTypconNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
};
