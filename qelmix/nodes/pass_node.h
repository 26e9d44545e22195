// A node that hands its input image on unchanged: the input and output
// nodes of a task whose image is in memory, and placeholders in tree files.
#pragma once

#include "nodes/node_tags.h"

class TNPassNode : public TNTableNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_PASS_NODE;

  TNPassNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
};
