/*
 * Sets up lapped 8 x 8 block means of the input image. Preparation reads the input and a one-byte
 * channel count, fills a block record with fixed overlap, block size and mode, hands it encoded in
 * a fixed link to one operator, and publishes that operator as the output.
 */
#include "nodes/avg8x8_node.h"

#include "engine/tn_tree.h"
#include "operators/avg8x8_operator.h"

namespace {

constexpr std::uint32_t kTagChannelCount = 0x8070;

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {kTagChannelCount, 1, -1, 1},
};

}  // namespace

TNAvg8x8Node::TNAvg8x8Node(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 2, owner, treeCache, ownCache) {}

std::int32_t TNAvg8x8Node::Prepare() {
  return PrepareWith(1, [&] {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    TNBlockParams block;
    ReadParameter(kTagChannelCount, 1, &block.channels);
    block.overlap = 50;
    block.blockSize = 8;
    block.mode = 1;
    std::uint8_t bytes[kTNBlockParamsLength];
    block.Encode(bytes);
    TNRef<TNLink> parameters = FixedLink({{TN_TAG_BLOCK_PARAMS, sizeof bytes, bytes}});
    PublishOutput(ConnectOperator(0, new TNAvg8x8Operator(0, tree), {input, parameters.Get()}));
  });
}
