/*
 * Prepares the node's one TYPCON operator from the input image, a conversion record and, when one
 * is linked, the shift descriptor. The record either comes whole from its own parameter or is
 * built by repeating a single sample type for every channel, and it reaches the operator through a
 * fixed link.
 */
#include "nodes/typcon_node.h"

#include <cstring>

#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "operators/typcon_operator.h"

namespace {

constexpr std::uint32_t kTagSampleType = 0x8057;

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_SHIFT_DESCRIPTOR, 0, 2, 1},
    {kTagSampleType, 4, -1, 2},
    {TN_TAG_CONVERSION, kTNConversionLength, -1, 3},
};

}  // namespace

TNTypconNode::TNTypconNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 4, owner, treeCache, ownCache) {}

std::int32_t TNTypconNode::Prepare() {
  return PrepareWith(1, [&] {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    std::uint8_t conversion[kTNConversionLength] = {};
    std::uint8_t type[4];
    // A readable sample type takes precedence over the conversion record. TN_NOT_READY is raised
    // so that preparation can be tried again later, and any other failure falls back to reading
    // the whole record.
    const std::int32_t status = GetParameter(kTagSampleType, sizeof type, type);
    if (status == TN_NOT_READY) TNThrow(TN_NOT_READY);
    if (status == 0) {
      // The type is copied into eight 4-byte slots starting at byte 4, while the first four bytes
      // keep the zeros from the initialiser.
      for (int c = 0; c < 8; ++c) std::memcpy(conversion + 4 + 4 * c, type, sizeof type);
    } else {
      ReadParameter(TN_TAG_CONVERSION, sizeof conversion, conversion);
    }
    TNObject* shift = OptionalLink(TN_TAG_SHIFT_DESCRIPTOR);
    // The cast's result is discarded, and shift itself, which may be null, is what goes to the
    // operator.
    if (shift != nullptr) TNObjectCast<TNLink>(shift);
    TNRef<TNLink> parameters = FixedLink({{TN_TAG_CONVERSION, sizeof conversion, conversion}});
    PublishOutput(ConnectOperator(0, new TNTypconOperator(0, tree), {input, parameters.Get(), shift}));
  });
}
