/*
 * Turns a morphology record into one or two chained TNMorphOperator instances on ports 0 and 1, or
 * publishes the input itself for mode 0. Mode 3 rewrites the record's mode word to opening for the
 * first operator and to closing for the second. The second operator takes the first one's result,
 * and Evaluate runs whichever operator came last.
 */
#include "nodes/morph_node.h"

#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_tilecache.h"
#include "operators/morph_operator.h"

namespace {

constexpr std::int32_t kModeBoth = 3;

// The output is link slot 0 and the input is link slot 1. The input and the record are bound at
// indices 0 and 1.
constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {kTNMorphParamsTag, kTNMorphParamsLength, -1, 1},
};

}  // namespace

TNMorphNode::TNMorphNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 2, 2, owner, treeCache, ownCache) {}

std::int32_t TNMorphNode::Prepare() {
  return PrepareWith(0, [&] {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    std::uint8_t record[kTNMorphParamsLength];
    ReadParameter(kTNMorphParamsTag, sizeof record, record);
    const std::int32_t mode = static_cast<std::int32_t>(TNGetLE32(record));
    if (mode == 0) {
      PublishOutput(input);
      return;
    }
    // Both: an opening, then a closing of its result.
    if (mode == kModeBoth) TNPutLE32(record, TN_MORPH_OPENING);
    TNRef<TNLink> first = FixedLink({{kTNMorphParamsTag, sizeof record, record}});
    TNObject* result = ConnectOperator(0, new TNMorphOperator(0, tree), {input, first.Get()});
    // The tree is told how many operators will report: one, or two for mode 3.
    std::uint16_t reporting = 1;
    if (mode == kModeBoth) {
      TNPutLE32(record, TN_MORPH_CLOSING);
      TNRef<TNLink> second = FixedLink({{kTNMorphParamsTag, sizeof record, record}});
      result = ConnectOperator(1, new TNMorphOperator(0, tree), {result, second.Get()});
      reporting = 2;
    }
    PublishOutput(result);
    // A swap-file cache keeps the result's bands there too.
    if (ownTileCache != nullptr && ownTileCache->StorageMode() == 2)
      if (auto* image = dynamic_cast<TNImage*>(result)) image->SetTileCache(ownTileCache);
    tree->AddReportingElements(reporting);
  });
}

void TNMorphNode::Evaluate() {
  if (TNElement* second = Port(1)) {
    second->Evaluate();
  } else if (TNElement* first = Port(0)) {
    first->Evaluate();
  } else {
    TNThrow(TN_EXISTS_OR_MISSING);
  }
}
