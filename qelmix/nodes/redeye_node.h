// Builds the red-eye operator on the eye points the caller gave in the
// coordinates of the whole picture as taken, mapped into the coordinates of
// the image the node receives (after a crop, a half turn and a reduction).
//
// Ports: input image 0x803d (link 1), output image 0x8041 (link 0);
// parameters 0x8076 red-eye record (100), 0x8059 orientation record (28,
// optional), 0x8028 geometry record (40, optional; only its factors).
#pragma once

#include <cstdint>

#include "nodes/operator_node.h"
#include "operators/redeye_operator.h"

// What the mapping needs to know besides the record.
struct TNRedEyeMapping {
  std::uint32_t width = 0, height = 0;  // of the input image
  float factorX = 1.0f, factorY = 1.0f;
  bool oriented = false;  // an orientation record was read
  std::int32_t orientation = 0;
  std::uint8_t crop = 0;
  std::int32_t cropLeft = 0, cropTop = 0;
};

// Completes a mode-0 record's rectangle (100 around the points, in picture
// coordinates) and maps rectangle and points into the input's coordinates.
// 188 for factors that are not finite and positive, a coordinate past 32
// bits, or a point outside the picture after cropping and turning; 22 for
// orientation codes 1 to 4, 6 and 7; 64 (detail 326) for more than 10
// points.
void TNMapRedEyeRegion(TNRedEyeRegion* region, const TNRedEyeMapping& mapping);

class TNRedEyeNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_RED_EYE_NODE;

  TNRedEyeNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  // A field copy would share the operator: 22.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  // 25 without the record, 23 without an input image; the mapping's and
  // the operator's statuses. A record without points passes the input on.
  std::int32_t Prepare() override;
};
