// Runs the print-layout calculator once per preparation and publishes its
// results as parameters the resize chain binds to: the geometry records of
// the reduction, enlargement, residual rotation and fit stages, the quarter
// turn, the placement, the print scale and the output resolution.
#pragma once

#include <cstdint>

#include "nodes/node_tags.h"

class TNLayoutNode : public TNTableNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_LAYOUT_NODE;

  TNLayoutNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
  // It has no image of its own to produce: 22.
  void Evaluate() override;
  // The calculator's output resolution; 0, 0, 0 before a preparation, 31
  // (detail 202, the calculator's name) while the calculator has no result.
  void GetLayoutResult(float* horizontal, float* vertical, std::int32_t* unit);
};
