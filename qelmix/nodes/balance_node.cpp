/*
 * Runs automatic balance on the input image. Preparation completes a balance record from defaults
 * and the optional level, adjustment and selector parameters. It feeds that record through a fixed
 * link to a table reader on port 0, then gives the input and that table to the balance operator on
 * port 1, whose result is bound as the shift descriptor link. Evaluate then runs that operator.
 */
#include "nodes/balance_node.h"

#include <cstring>

#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_image.h"
#include "foundation/tn_link.h"
#include "operators/balance_operator.h"
#include "operators/balance_table_reader.h"

namespace {

constexpr std::uint32_t kTagLevel = 0x8058;
constexpr std::uint32_t kTagAdjustments = 0x805b;
constexpr std::uint32_t kTagSelector = 0x806e;
constexpr std::uint32_t kTagThresholds = 0x8025;

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_SHIFT_DESCRIPTOR, 0, 0, -1},
    {kTagLevel, 12, -1, 1},
    {kTagAdjustments, 8, -1, 2},
    {kTagSelector, 4, -1, 3},
    {TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, -1, -1},
    {kTagThresholds, kTNToneThresholdsLength, -1, -1},
};

}  // namespace

TNBalanceNode::TNBalanceNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 2, 4, owner, treeCache, ownCache) {
  // Both adjustments are zero by default, so Prepare finds an eight-byte record even when none was
  // set.
  const float none[2] = {0.0f, 0.0f};
  SetParameter(kTagAdjustments, sizeof none, none);
}

std::int32_t TNBalanceNode::Prepare() {
  return PrepareWith(1, [&] {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);

    std::uint8_t adjustments[8] = {};
    if (GetParameter(kTagAdjustments, sizeof adjustments, adjustments) != 0) std::memset(adjustments, 0, 8);
    std::uint16_t level = 100;
    float exposureOffset = 0.0f;
    std::uint8_t exposureFlag = 0;
    std::uint8_t levelRecord[12];
    // The level record has a little-endian 16-bit level at byte 0, a float offset at byte 4 and a
    // flag byte at byte 8. When it is absent, level 100 applies and no fixed shift is used.
    if (GetParameter(kTagLevel, sizeof levelRecord, levelRecord) == 0) {
      level = TNGetLE16(levelRecord);
      exposureOffset = TNGetLEFloat(levelRecord + 4);
      exposureFlag = levelRecord[8];
    }

    TNBalanceParams params{};
    TNToneThresholds thresholds{};
    TNBalanceDefaults(&params, &thresholds, level, TNGetLEFloat(adjustments), TNGetLEFloat(adjustments + 4));
    std::uint8_t selector[4];
    // The colour choice is only taken when a four-byte selector is set.
    const bool selected = GetParameter(kTagSelector, sizeof selector, selector) == 0;
    params.colourSelect = selected ? 1 : 0;
    if (selected) params.colourChoice = static_cast<std::int32_t>(TNGetLE32(selector));
    params.fixedShift = exposureOffset;
    params.useFixedShift = exposureFlag;

    TNRef<TNLink> block = TNRef<TNLink>::Adopt(new TNLink(TN_LINK_FIXED));
    TNThrowIfError(block->SetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &params, true));
    TNObject* table = ConnectOperator(0, new TNBalanceTableReader(0, nullptr), {block.Get()});
    TNObject* shifts = ConnectOperator(1, new TNBalanceOperator(0, tree), {input, table});

    TNThrowIfError(SetLink(TN_TAG_SHIFT_DESCRIPTOR, shifts));
    // The completed thresholds and balance record are stored as node parameters for other readers.
    TNThrowIfError(SetParameter(kTagThresholds, sizeof thresholds, &thresholds));
    TNThrowIfError(SetParameter(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &params));
  });
}

void TNBalanceNode::Evaluate() {
  // Port 1 is where Prepare connects the balance operator.
  TNElement* balance = Port(1);
  if (!prepared || balance == nullptr) TNThrow(TN_EXISTS_OR_MISSING);
  balance->Evaluate();
}
