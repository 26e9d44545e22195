#include "nodes/pass_node.h"

namespace {

// The input is slot 0 here, the output (the input itself) slot 1.
constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_INPUT, 0, 0, 0},
    {TN_TAG_NODE_OUTPUT, 0, 1, -1},
};

}  // namespace

TNPassNode::TNPassNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNTableNode(kTags, 0, 1, owner, treeCache, ownCache) {}

std::int32_t TNPassNode::Prepare() {
  return PrepareWith(0, [&] {
    TNObject* input = nullptr;
    ReadLink(TN_TAG_NODE_INPUT, &input);
    TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, input));
  });
}
