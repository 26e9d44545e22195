/*
 * Orients an image with an orientation operator in port 0. When a usable second image is linked,
 * that image is oriented instead, and the crop is scaled by the ratio of the two sizes. The record
 * comes from the orientation parameter, or failing that from a bare 32-bit code. A pass-through
 * result frees the operator's port, and otherwise the tree gains one reporting element.
 */
#include "nodes/orient_node.h"

#include <cmath>

#include "engine/tn_tree.h"
#include "nodes/instruction_node.h"
#include "operators/orient_operator.h"

namespace {

constexpr std::uint32_t kTagOrientCode = 0x805a;
// The second image replaces the input only if both its sides are at least 100 and the input's
// sides are nonzero, which also rules out a division by zero in the ratio.
constexpr std::uint32_t kMinSecondImageSide = 100;

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_NODE_INPUT2, 0, 2, 3},
    {TN_TAG_ORIENTATION_REQUEST, TNOrientRecord::kLength, -1, 1},
    {kTagOrientCode, 4, -1, 2},
};

// A crop value scaled to the second image, truncated; one that does not fit
// saturates (the operator then refuses the rectangle).
std::uint32_t Scaled(std::uint32_t value, float ratio) {
  const float v = static_cast<float>(value) * ratio;
  // The negated comparison also sends NaN to the saturated value. Example: cropX 50 with ratio 4.0
  // gives 200.
  if (!(v < 4294967296.0f)) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

TNOrientNode::TNOrientNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 4, owner, treeCache, ownCache) {}

std::int32_t TNOrientNode::Prepare() {
  return PrepareWith(0, [&] {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    TNImage* source = input;
    float rw = 1.0f, rh = 1.0f;
    if (TNObject* object = OptionalLink(TN_TAG_NODE_INPUT2)) {
      TNImage* second = TNObjectCast<TNImage>(object);
      std::uint32_t w2 = 0, h2 = 0, w = 0, h = 0;
      TNChannelSize(second, &w2, &h2);
      TNChannelSize(input, &w, &h);
      if (w2 >= kMinSecondImageSide && h2 >= kMinSecondImageSide && w != 0 && h != 0) {
        source = second;
        // Example: a 500x400 input with a 2000x1600 second image gives rw = rh = 4.0.
        rw = static_cast<float>(w2) / static_cast<float>(w);
        rh = static_cast<float>(h2) / static_cast<float>(h);
      }
    }

    TNOrientRecord rec;
    std::uint8_t bytes[TNOrientRecord::kLength];
    // A full record is preferred. A not-ready status is rethrown, and any other failure falls back
    // to the required code parameter, leaving the other record fields at their defaults.
    const std::int32_t status = GetParameter(TN_TAG_ORIENTATION_REQUEST, sizeof bytes, bytes);
    if (status == TN_NOT_READY) TNThrow(TN_NOT_READY);
    if (status == 0) {
      rec = TNOrientRecord::Decode(bytes);
    } else {
      std::uint8_t code[4];
      ReadParameter(kTagOrientCode, sizeof code, code);
      // The code is read little-endian.
      rec.code = static_cast<std::int32_t>(TNGetLE32(code));
    }
    // The crop is given in the input's coordinates.
    if (source != input && rec.crop == 1) {
      // Scaling happens only when the second image is the source and the crop flag is 1.
      rec.cropX = Scaled(rec.cropX, rw);
      rec.cropWidth = Scaled(rec.cropWidth, rw);
      rec.cropY = Scaled(rec.cropY, rh);
      rec.cropHeight = Scaled(rec.cropHeight, rh);
    }
    rec.Encode(bytes);
    // The same buffer now holds the record with any scaled crop.
    TNRef<TNLink> parameters = FixedLink({{TN_TAG_ORIENTATION, sizeof bytes, bytes}});
    auto* op = new TNOrientOperator(0, tree);
    // If building the inputs fails, ConnectOperator destroys op, so only the success path reads op
    // afterwards.
    TNObject* output = ConnectOperator(0, op, {source, parameters.Get()});
    PublishOutput(output);
    // A copy without crop hands its input on: no operator is kept.
    if (op->passThrough) {
      // The output is already published as the input itself, so the operator's port can be
      // released.
      FreePort(0);
    } else {
      tree->AddReportingElements(1);
    }
  });
}
