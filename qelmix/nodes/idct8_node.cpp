/*
 * Connects IDCT8 to the input image with a fixed record of the output sample type and the de-block
 * flag.
 */
#include "nodes/idct8_node.h"

#include "engine/tn_tree.h"
#include "operators/idct8_operator.h"

namespace {

constexpr std::uint32_t kTagSampleType = 0x8057;

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {kTagSampleType, 4, -1, 1},
    {TN_TAG_DEBLOCK, 1, -1, 2},
};

}  // namespace

TNIdct8Node::TNIdct8Node(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 3, owner, treeCache, ownCache) {}

std::int32_t TNIdct8Node::Prepare() {
  return PrepareWith(1, [&] {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    std::uint8_t type[4];
    // Four raw bytes, passed on unchanged as the operator's output type.
    ReadParameter(kTagSampleType, sizeof type, type);
    // Not ready is passed on; any other failure to read 0x801c leaves de-blocking on.
    std::uint8_t deblock = 1;
    const std::int32_t status = GetParameter(TN_TAG_DEBLOCK, 1, &deblock);
    if (status == TN_NOT_READY) TNThrow(TN_NOT_READY);
    if (status != 0) deblock = 1;
    TNRef<TNLink> parameters = FixedLink({{TN_TAG_OUTPUT_TYPE, sizeof type, type}, {TN_TAG_DEBLOCK, 1, &deblock}});
    PublishOutput(ConnectOperator(0, new TNIdct8Operator(0, tree), {input, parameters.Get()}));
  });
}
