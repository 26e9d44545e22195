// Completes the balance parameter record from the balance level and the two
// adjustments, loads the balance table and runs the automatic exposure and
// colour balance on a density image; its link 0x8022 carries the shift
// descriptor the colour-map and other nodes read.
#pragma once

#include <cstdint>

#include "nodes/operator_node.h"

class TNBalanceNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_BALANCE_NODE;

  TNBalanceNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
  // Runs the balance; 189 before a preparation made it.
  void Evaluate() override;
};
