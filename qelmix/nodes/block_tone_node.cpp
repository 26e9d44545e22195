/*
 * Corrects tone locally. Preparation reads the image, the block map and the bound shift descriptor
 * link, copies the tone-threshold parameter into a fixed link, and connects one operator over all
 * four as the published output.
 */
#include "nodes/block_tone_node.h"

#include "engine/tn_tree.h"
#include "operators/block_tone_operator.h"

namespace {

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_NODE_INPUT2, 0, 2, 1},
    {TN_TAG_TONE_THRESHOLDS, kTNToneThresholdsLength, -1, 2},
    {TN_TAG_SHIFT_DESCRIPTOR, 0, -1, 3},
};

}  // namespace

TNBlockToneNode::TNBlockToneNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 4, owner, treeCache, ownCache) {}

std::int32_t TNBlockToneNode::Prepare() {
  return PrepareWith(1, [&] {
    TNImage* image = ReadImage(TN_TAG_NODE_INPUT);
    TNImage* map = ReadImage(TN_TAG_NODE_INPUT2);
    TNLink* shift = ReadAs<TNLink>(TN_TAG_SHIFT_DESCRIPTOR);
    std::uint8_t levels[kTNToneThresholdsLength];
    ReadParameter(TN_TAG_TONE_THRESHOLDS, sizeof levels, levels);
    TNRef<TNLink> parameters = FixedLink({{TN_TAG_TONE_THRESHOLDS, sizeof levels, levels}});
    // The operator receives its inputs in the order image, map, threshold link, shift link.
    PublishOutput(ConnectOperator(0, new TNBlockToneOperator(0, tree), {image, map, parameters.Get(), shift}));
  });
}
