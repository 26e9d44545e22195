// Noise reduction: a DCT weighting calculator makes the weight tables from
// the tree's calculator source profile, and NOISE shrinks the coefficients
// of the image with them, with the SHM matrices when linked.
#pragma once

#include "nodes/operator_node.h"

class TNDctCalculator;
class TNNoiseOperator;

// Test seam: makers of the calculator and the operator in place of the
// built-in ones; null falls through.
using TNDctCalculatorMaker = TNDctCalculator* (*)();
using TNNoiseOperatorMaker = TNNoiseOperator* (*)(TNTree* tree);
void TNSetNoiseNodeMakersForTesting(TNDctCalculatorMaker calculator, TNNoiseOperatorMaker op) noexcept;

class TNNoiseNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_NOISE_NODE;
  static constexpr std::uint32_t kTagStrength = 0x8024;
  static constexpr std::uint32_t kTagLevels = 0x8055;
  static constexpr std::uint32_t kTagChannels = 0x806F;
  static constexpr std::uint32_t kTagMatrix[3] = {0x8050, 0x8051, 0x8052};

  TNNoiseNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
};
