/*
 * Connects DCT8 to the input image with a fixed parameter record: the node's own 0x800e value when
 * it has one, otherwise one derived from the channel selection and saved back.
 */
#include "nodes/dct8_node.h"

#include "engine/tn_tree.h"
#include "operators/dct8_operator.h"

namespace {

constexpr std::uint32_t kTagChannelSelection = 0x806f;

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_DCT_PARAMS, kTNDctParamsLength, -1, 1},
    {kTagChannelSelection, 1, -1, 2},
};

}  // namespace

TNDct8Node::TNDct8Node(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 3, owner, treeCache, ownCache) {}

std::int32_t TNDct8Node::Prepare() {
  return PrepareWith(1, [&] {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    std::uint8_t params[kTNDctParamsLength];
    const std::int32_t status = GetParameter(TN_TAG_DCT_PARAMS, sizeof params, params);
    // Not ready is passed on unchanged; any other failure means there is no own record, so one is
    // built: selection 1 gives code 0x1, selection 3 gives 0x7, and anything else fails.
    if (status == TN_NOT_READY) TNThrow(TN_NOT_READY);
    if (status != 0) {
      std::uint8_t selection = 0;
      ReadParameter(kTagChannelSelection, 1, &selection);
      if (selection != 1 && selection != 3) TNThrow(TN_PARAM_RANGE);
      TNEncodeDctParams(selection == 1 ? 0x1 : 0x7, params);
      // Kept, so a later read of 0x800e finds what the operator got.
      TNThrowIfError(SetParameter(TN_TAG_DCT_PARAMS, sizeof params, params));
    }
    TNRef<TNLink> parameters = FixedLink({{TN_TAG_DCT_PARAMS, sizeof params, params}});
    PublishOutput(ConnectOperator(0, new TNDct8Operator(0, tree), {input, parameters.Get()}));
  });
}
