// Inverse lapped DCT of the coefficient image on its input, to the sample
// type 0x8057, de-blocked unless the noise-reduction flag (0x801c) is 0.
#pragma once

#include "nodes/operator_node.h"

class TNIdct8Node : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_IDCT8_NODE;

  TNIdct8Node(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
};
