/*
 * Builds the speck node's one operator, a tone-region operator fed the input image, the shift link
 * and a fixed link holding a copy of the tone thresholds read from the node's parameter. Prepare
 * does this through PrepareWith and publishes that operator's output as the node's output.
 */
#include "nodes/speck_node.h"

#include "engine/tn_tree.h"
#include "operators/tone_region_operator.h"

namespace {

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_SHIFT_DESCRIPTOR, 0, 2, 1},
    {TN_TAG_TONE_THRESHOLDS, kTNToneThresholdsLength, -1, 2},
};

}  // namespace

TNSpeckNode::TNSpeckNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 3, owner, treeCache, ownCache) {}

std::int32_t TNSpeckNode::Prepare() {
  return PrepareWith(1, [&] {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    TNLink* shift = ReadAs<TNLink>(TN_TAG_SHIFT_DESCRIPTOR);
    std::uint8_t thresholds[kTNToneThresholdsLength];
    ReadParameter(TN_TAG_TONE_THRESHOLDS, sizeof thresholds, thresholds);
    TNRef<TNLink> parameters = FixedLink({{TN_TAG_TONE_THRESHOLDS, sizeof thresholds, thresholds}});
    PublishOutput(ConnectOperator(0, new TNToneRegionOperator(0, tree), {input, shift, parameters.Get()}));
  });
}
