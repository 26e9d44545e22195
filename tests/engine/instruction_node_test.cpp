// The instruction node: records in, published values out; its saved state
// read back into a tree; the pass node.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "engine/tn_instructions.h"
#include "engine/tn_parameterset.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_link.h"
#include "nodes/instruction_node.h"
#include "nodes/pass_node.h"
#include "tree_kit.h"

namespace {

// Real node classes for the kinds under test, stand-ins for the rest.
TNNode* MakeRealOrFake(TNTree* tree, std::int32_t kind, TNTileCache* treeCache, TNTileCache* ownCache) {
  // Null is returned for the instruction and pass kinds, and every other kind is built by
  // MakeFakeNode with both caches passed on.
  if (kind == TN_NODE_INSTRUCTION || kind == TN_NODE_PASS) return nullptr;
  return MakeFakeNode(tree, kind, treeCache, ownCache);
}

// The printer's record: images in memory, colour matching on, a 580-wide print.
TNInstructionRecord PrinterRecord() {
  TNInstructionRecord r;
  // Both images are kept in memory. With outputInMemory 0, a saved task of the default kinds fails
  // on reading with TN_NULL_ARGUMENT (see DamagedOrRefusedState), and an in-memory input keeps
  // TN_TAG_INPUT_PATH unpublished.
  r.inputInMemory = r.outputInMemory = 1;
  r.switches[TN_SW_PRINT_SIZE] = 1;
  // Mode 3, edge 0, value 580: PrintRecords expects kind 1, width 580, unit 0 and no second stage
  // from this, and the saved-state test finds 580 at byte 1328 of the encoded record.
  r.printSize = {3, 0, 580.0f};
  return r;
}

using Edit = std::function<void(TNInstructionRecord&)>;

}  // namespace

// Fixture whose tree_ holds one instruction node at index 0; the tree is rebuilt by each
// PrepareWith call.
class InstructionNodeTest : public ProfileTreeTest {
 protected:
  void SetUp() override {
    ProfileTreeTest::SetUp();
    // This is installed after the base SetUp, so every node these tests add goes through
    // MakeRealOrFake.
    TNSetNodeMakerForTesting(&MakeRealOrFake);
  }

  // A tree of the instruction node alone (with both profiles when asked),
  // holding the record; answers the status of its preparation.
  std::int32_t PrepareWith(const TNInstructionRecord& record, bool profiles = false) {
    // Any earlier tree is destroyed first, so a test may call PrepareWith once per table row, and
    // Node() then refers to index 0 of the new tree.
    TNObject::Destroy(tree_);
    // Profiles are loaded only on request, so the colour-match row without them can fail with
    // TN_MISSING.
    tree_ = profiles ? new TNTree(Profile("src.icc"), Profile("dst.icc"), nullptr, nullptr)
                     : new TNTree(nullptr, nullptr, nullptr, nullptr);
    tree_->AddNode(TN_NODE_INSTRUCTION, 0);
    // The record is handed over as raw bytes of its full size.
    tree_->SetParameter(0, TN_TAG_INSTRUCTIONS, sizeof record, &record);
    // Clearing the last error first means any detail read afterwards belongs to this preparation
    // alone.
    TNLastError::Clear();
    return Node()->Prepare();
  }
  // The cast is unchecked, so it is valid only while index 0 holds an instruction node, as in
  // every tree where Node() is called.
  TNInstructionNode* Node() { return static_cast<TNInstructionNode*>(tree_->NodeAt(0)); }

  // Reads exactly N bytes of a published value and adds a failure naming the tag in hex unless
  // GetParameter answers 0; the zero-filled array is returned either way.
  template <std::size_t N>
  std::array<std::uint8_t, N> Value(std::uint32_t tag) {
    std::array<std::uint8_t, N> b{};
    EXPECT_EQ(Node()->GetParameter(tag, N, b.data()), 0) << std::hex << tag;
    return b;
  }
  // Unlike Value, an absent tag is not a failure here: the answer is only whether GetParameter
  // returned 0 for that size.
  bool Has(std::uint32_t tag, std::uint32_t size) {
    std::vector<std::uint8_t> b(size);
    return Node()->GetParameter(tag, size, b.data()) == 0;
  }
  // Reads kTNPrintRecordSize bytes under kTNTagPrintRecord and decodes them into the struct whose
  // eight fields PrintRecords compares.
  TNPrintRecord Print() {
    std::uint8_t b[kTNPrintRecordSize];
    EXPECT_EQ(Node()->GetParameter(kTNTagPrintRecord, sizeof b, b), 0);
    return TNPrintRecord::Decode(b);
  }
};

// Each row edits a default record, prepares the node alone and compares every decoded field of its
// print record.
TEST_F(InstructionNodeTest, PrintRecords) {
  struct Case {
    const char* name;
    Edit edit;
    TNPrintRecord expected;
  };
  // Builds an edit for the first print size: its switch (1 unless given), mode, edge and value,
  // plus a two-stage request, so the twoStage column shows where that request is dropped, as in
  // the enlarging and switched-off rows.
  auto first = [](std::int32_t mode, std::int32_t edge, float value, std::uint8_t sw = 1) {
    return [=](TNInstructionRecord& r) {
      r.switches[TN_SW_PRINT_SIZE] = sw;
      r.printSize = {mode, edge, value};
      r.twoStage = 1;
    };
  };
  // Same for the second print size, whose switch is always 1 and whose two values feed both axes,
  // e.g. mode 2 with 50 and 25 gives factors 0.5 and 0.25.
  auto second = [](std::int32_t mode, std::uint8_t keep, float a, float b) {
    return [=](TNInstructionRecord& r) {
      r.switches[TN_SW_PRINT_SIZE_2] = 1;
      r.printSize2 = {mode, keep, a, b};
      r.twoStage = 1;
    };
  };
  // Worked rows: mode 2 at 50 gives factor 0.5 on X for edge 0 and on Y for edge 1; 150 on edge 2
  // gives 1.5 with keepGeometry 1 and twoStage back to 0; 1800.7 becomes width 1800 and 120.9 by
  // 80.2 becomes 120 by 80; 3e20 passes through unchanged; a switch value of 0 or 2 leaves the
  // no-request defaults.
  const Case cases[] = {
      {"no request", [](TNInstructionRecord&) {}, {0, 1.0f, 0.0f, 0.0f, 0.0f, 4, 0, 0}},
      {"printer", [](TNInstructionRecord& r) { r = PrinterRecord(); }, {1, 0.0f, 0.0f, 580.0f, 0.0f, 0, 0, 0}},
      {"percent across", first(2, 0, 50.0f), {0, 0.5f, 0.0f, 0.0f, 0.0f, 4, 0, 1}},
      {"percent down", first(2, 1, 50.0f), {0, 0.0f, 0.5f, 0.0f, 0.0f, 4, 0, 1}},
      {"enlarging keeps one stage", first(2, 2, 150.0f), {0, 1.5f, 0.0f, 0.0f, 0.0f, 4, 1, 0}},
      {"inches, fraction dropped", first(0, 2, 1800.7f), {1, 0.0f, 0.0f, 1800.0f, 0.0f, 1, 1, 1}},
      {"millimetres down", first(1, 3, 90.0f), {1, 0.0f, 0.0f, 0.0f, 90.0f, 3, 1, 1}},
      {"huge size stays a float", first(3, 0, 3e20f), {1, 0.0f, 0.0f, 3e20f, 0.0f, 0, 0, 1}},
      {"bad edge, switch off", first(2, 7, 50.0f, 0), {0, 1.0f, 0.0f, 0.0f, 0.0f, 4, 0, 0}},
      {"switch 2 is not 1", first(2, 0, 50.0f, 2), {0, 1.0f, 0.0f, 0.0f, 0.0f, 4, 0, 0}},
      {"second, factors", second(2, 1, 50.0f, 25.0f), {0, 0.5f, 0.25f, 0.0f, 0.0f, 4, 1, 1}},
      {"second, sizes", second(1, 0, 120.9f, 80.2f), {1, 0.0f, 0.0f, 120.0f, 80.0f, 3, 0, 1}},
  };
  // The preparation is asserted, not expected: without it there is no print record to read, so the
  // test stops at the failing row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNInstructionRecord r;
    c.edit(r);
    ASSERT_EQ(PrepareWith(r), 0);
    const TNPrintRecord p = Print();
    EXPECT_EQ(p.kind, c.expected.kind);
    EXPECT_EQ(p.factorX, c.expected.factorX);
    EXPECT_EQ(p.factorY, c.expected.factorY);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
    EXPECT_EQ(p.unit, c.expected.unit);
    EXPECT_EQ(p.keepGeometry, c.expected.keepGeometry);
    EXPECT_EQ(p.twoStage, c.expected.twoStage);
  }

  // The builder alone refuses what the record check stops first.
  for (const Edit& edit : {Edit(first(2, 7, 50.0f)), Edit(first(5, 0, 50.0f)), Edit(second(4, 0, 1.0f, 1.0f))}) {
    TNInstructionRecord r;
    edit(r);
    // Only the status is compared; each edit has its switch at 1, so the bad mode or edge is
    // actually read by the builder.
    EXPECT_EQ(StatusAndDetail([&] { TNBuildPrintRecord(r); }).first, TN_PRINT_REQUEST);
  }
}

// Each row must fail preparation with its status and, except for the gamma row, its detail, and
// must leave the node unprepared.
TEST_F(InstructionNodeTest, FailuresAndTheirDetails) {
  struct Case {
    const char* name;
    Edit edit;
    bool profiles;
    int status, detail;
  };
  const Case cases[] = {
      {"colour match without profiles", [](TNInstructionRecord& r) { r.switches[TN_SW_COLOUR_MATCH] = 1; }, false,
       TN_MISSING, TN_DETAIL_INSTRUCTION},
      {"record check before the print record",
       [](TNInstructionRecord& r) {
         // Edge 7 with the switch on is caught by the record rule with detail 328 before any print
         // record is built, so the status is TN_INSTRUCTION_RULE, not the builder's
         // TN_PRINT_REQUEST.
         r.switches[TN_SW_PRINT_SIZE] = 1;
         r.printSize.edge = 7;
       },
       false, TN_INSTRUCTION_RULE, 328},
      {"three and four gammas",
       [](TNInstructionRecord& r) {
         // Colour matching is on with both a three-tone switch and the four-tone switch; profiles
         // are given, so TN_MISSING cannot come first, and only TN_INDEX_RANGE is checked.
         r.switches[TN_SW_COLOUR_MATCH] = 1;
         r.switches[TN_SW_THREE_TONE_GAMMA + 1] = 1;
         r.switches[TN_SW_FOUR_TONE_GAMMA] = 1;
       },
       true, TN_INDEX_RANGE, TN_DETAIL_NONE},
      {"two print sizes",
       [](TNInstructionRecord& r) { r.switches[TN_SW_PRINT_SIZE] = r.switches[TN_SW_PRINT_SIZE_2] = 1; }, false,
       TN_TWO_PRINT_SIZES, 342},
      {"lightness 14", [](TNInstructionRecord& r) { r.balanceLevelFactor = 14.0f; }, false, TN_INSTRUCTION_RULE,
       306},
      {"lightness NaN", [](TNInstructionRecord& r) { r.balanceLevelFactor = std::nanf(""); }, false,
       TN_INSTRUCTION_RULE, 306},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNInstructionRecord r;
    c.edit(r);
    EXPECT_EQ(PrepareWith(r, c.profiles), c.status);
    // TN_DETAIL_NONE marks the rows whose detail is not checked.
    if (c.detail != TN_DETAIL_NONE) {
      EXPECT_EQ(TNLastError::Detail(), c.detail);
    }
    // The prepared flag must stay false after every failing row.
    EXPECT_FALSE(Node()->prepared);
  }

  // The new instruction node gets index 1 in the last row's tree and has no record; NodeAt(1) is
  // used because Node() still means index 0.
  tree_->AddNode(TN_NODE_INSTRUCTION, 0);
  EXPECT_EQ(tree_->NodeAt(1)->Prepare(), TN_MISSING) << "no record";
  // Node() here is the index-0 node whose preparation failed in the last row; evaluating it is
  // refused with TN_NOT_SUPPORTED.
  EXPECT_EQ(StatusAndDetail([&] { Node()->Evaluate(); }).first, TN_NOT_SUPPORTED);
  TNObject* set = nullptr;
  // The orientation request is read elsewhere as a 28-byte value through GetParameter; asking for
  // it as a link gives TN_ATTR_LENGTH.
  EXPECT_EQ(Node()->GetLink(TN_TAG_ORIENTATION_REQUEST, &set), TN_ATTR_LENGTH);
  // A tag outside the node's range is refused with TN_PARAM_RANGE; the four bytes of the pointer
  // only fill the size.
  EXPECT_EQ(Node()->SetParameter(0x8041, 4, &set), TN_PARAM_RANGE);
}

// A rotation is split between an orientation code and a remaining layout angle, depending on the
// input format and whether the input is in memory; the placement repeats the same code.
TEST_F(InstructionNodeTest, OrientationAndLayout) {
  struct Case {
    const char* name;
    float angle;
    std::int32_t format, inMemory;
    std::uint8_t rotation;
    std::int32_t code;
    float layoutAngle;
  };
  // Worked rows: 180 on a BMP file and -200 in memory both give code 5, leaving 0 and -20 (-200
  // minus -180) as the layout angle; a JPEG file keeps the whole 180 with code 0, as TIFF does at
  // 135 and 225; with rotation off, code and angle are both 0.
  const Case cases[] = {
      {"BMP half turn", 180.0f, TN_FORMAT_BMP, 0, 1, 5, 0.0f},
      {"JPEG keeps the angle", 180.0f, TN_FORMAT_JPEG, 0, 1, 0, 180.0f},
      {"in memory, negative", -200.0f, TN_FORMAT_JPEG, 1, 1, 5, -20.0f},
      {"135 exactly", 135.0f, TN_FORMAT_TIFF, 0, 1, 0, 135.0f},
      {"225 exactly", 225.0f, TN_FORMAT_TIFF, 0, 1, 0, 225.0f},
      {"rotation off", 180.0f, TN_FORMAT_BMP, 0, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNInstructionRecord r;
    r.inputFormat = c.format;
    r.inputInMemory = c.inMemory;
    r.outputInMemory = 1;
    r.switches[TN_SW_ROTATION] = c.rotation;
    r.rotationAngle = c.angle;
    r.rotationFillWhite = 1;
    r.switches[TN_SW_PLACEMENT] = 2;  // on, not 1
    std::uint16_t place[4] = {1, 2, 3, 4};
    // Four 16-bit rectangle values are copied in; byte 20 of the published placement later holds
    // the fourth one, 4.
    std::memcpy(r.placementRect, place, sizeof place);
    ASSERT_EQ(PrepareWith(r), 0);
    // The orientation request and the placement are both 28 bytes and start with the same 32-bit
    // orientation code.
    const auto orient = Value<28>(TN_TAG_ORIENTATION_REQUEST);
    EXPECT_EQ(TNGetLE32(orient.data()), std::uint32_t(c.code));
    const auto placement = Value<28>(TN_TAG_PLACEMENT);
    EXPECT_EQ(TNGetLE32(placement.data()), std::uint32_t(c.code));
    EXPECT_EQ(placement[4], 1);
    // Rectangle values are published as 32-bit words from byte 8 onward, so byte 20 holds the
    // fourth; the crop rows below show the second at byte 12.
    EXPECT_EQ(TNGetLE32(placement.data() + 20), 4u);
    EXPECT_EQ(placement[24], 1);
    const auto layout = Value<20>(TN_TAG_LAYOUT);
    EXPECT_EQ(TNGetLEFloat(layout.data()), c.layoutAngle);
    // The float at byte 16 of the layout is 255 whenever rotation is on (every row sets
    // rotationFillWhite to 1) and 0 when it is off.
    EXPECT_EQ(TNGetLEFloat(layout.data() + 16), c.rotation ? 255.0f : 0.0f);
  }

  // Crop: the JPEG-crop flag needs a JPEG file and a second value above 0.
  for (std::uint16_t y : {0, 7}) {
    TNInstructionRecord r;
    r.outputInMemory = 1;
    r.inputFormat = TN_FORMAT_JPEG;
    r.switches[TN_SW_CROP] = 1;
    // Crop rectangle {5, y, 30, 40}: the orientation request carries y at byte 12 and 40 at byte
    // 20, and byte 24 is 1 for y 7 only.
    const std::uint16_t crop[4] = {5, y, 30, 40};
    std::memcpy(r.cropRect, crop, sizeof crop);
    ASSERT_EQ(PrepareWith(r), 0);
    const auto orient = Value<28>(TN_TAG_ORIENTATION_REQUEST);
    EXPECT_EQ(orient[4], 1);
    EXPECT_EQ(TNGetLE32(orient.data() + 12), y);
    EXPECT_EQ(TNGetLE32(orient.data() + 20), 40u);
    EXPECT_EQ(orient[24], y > 0 ? 1 : 0) << y;
  }
}

// Every row sets the same noise, balance and red-eye values and varies only which switches are 1,
// so each published value shows which switch gates it.
TEST_F(InstructionNodeTest, BalanceNoiseAndStages) {
  struct Case {
    const char* name;
    std::vector<int> on;
    std::uint16_t level;
    int average;  // -1: not published
  };
  // Worked rows: switches 3 with 22, or 16 alone, give level word 100, but 16 with 22 gives 0; the
  // TN_TAG_AVERAGE_CHANNELS byte is 3, except with noise on one channel where it is 1, and is
  // absent when no switch is on.
  const Case cases[] = {
      {"nothing", {}, 0, -1},
      {"auto balance and lightness", {3, 22}, 100, 3},
      {"adjustments with lightness", {16, 22}, 0, 3},
      {"adjustments", {16}, 100, 3},
      {"noise, one channel", {2}, 0, 1},
      {"balance table", {20}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNInstructionRecord r;
    r.inputInMemory = r.outputInMemory = 1;
    for (int s : c.on) r.switches[s] = 1;
    r.noiseChannels = 1;
    r.noiseStrength = 3;
    // A factor of 13.0 is published as 3900 at byte 4 of the balance value in every row, whether
    // switch 22 is on or not.
    r.balanceLevelFactor = 13.0f;
    r.balanceAdjustments[0] = 0.25f;
    r.balanceAdjustments[1] = -0.5f;
    // A count of 4 is set while switch 24 stays off, so the red-eye value must still show 0
    // regions.
    r.redEyeRegions.count = 4;
    ASSERT_EQ(PrepareWith(r), 0);
    const auto balance = Value<12>(TN_TAG_BALANCE_LEVEL);
    EXPECT_EQ(TNGetLE16(balance.data()), c.level);
    EXPECT_EQ(TNGetLEFloat(balance.data() + 4), 3900.0f);
    // Byte 8 of the balance value repeats switch 22 as it was set.
    EXPECT_EQ(balance[8], r.switches[22]);
    if (c.average < 0) {
      EXPECT_FALSE(Has(TN_TAG_AVERAGE_CHANNELS, 1));
    } else {
      EXPECT_EQ(Value<1>(TN_TAG_AVERAGE_CHANNELS)[0], c.average);
    }
    // Noise is judged with SwitchIs1 and the adjustments with SwitchOn; the noise level byte is
    // published only when noise is on, and strength 3 gives level 1.
    const bool noise = r.SwitchIs1(TN_SW_NOISE);
    EXPECT_EQ(Value<1>(TN_TAG_NOISE_ON)[0], noise ? 1 : 0);
    EXPECT_EQ(Value<1>(TN_TAG_NOISE_CHANNELS)[0], 1);
    EXPECT_EQ(Has(TN_TAG_NOISE_LEVEL, 1), noise);
    if (noise) {
      EXPECT_EQ(Value<1>(TN_TAG_NOISE_LEVEL)[0], 1);
    }
    EXPECT_EQ(Has(TN_TAG_BALANCE_ADJUST, 8), r.SwitchOn(16));
    // The published 8 bytes start with balanceAdjustments[1] (-0.5), not with [0] (0.25).
    if (r.SwitchOn(16)) {
      EXPECT_EQ(TNGetLEFloat(Value<8>(TN_TAG_BALANCE_ADJUST).data()), -0.5f) << "second first";
    }
    EXPECT_EQ(TNGetLE16(Value<100>(TN_TAG_RED_EYE).data() + 2), 0) << "switch 24 off: no regions";
    EXPECT_FALSE(Has(TN_TAG_INPUT_PATH, 256)) << "images in memory";
  }

  // The values every record gives, and a file input and output.
  TNInstructionRecord r;
  // The in-memory flags keep their record defaults here, and the input path is published, unlike
  // in the rows above.
  std::strcpy(r.inputPath, "in.tif");
  r.outputFormat = TN_FORMAT_JPEG;
  r.switches[TN_SW_MORPHOLOGY] = 1;
  r.morphMode = 2;
  r.switches[TN_SW_RED_EYE] = 1;
  r.redEyeRegions.count = 4;
  r.switches[TN_SW_SHARPNESS] = 1;
  r.stageValue = 2.5f;
  // The second print size is switched on with its default values, and byte 2 of the stage switches
  // is expected to be set because of it.
  r.switches[TN_SW_PRINT_SIZE_2] = 1;
  ASSERT_EQ(PrepareWith(r), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(Value<256>(TN_TAG_INPUT_PATH).data()), "in.tif");
  EXPECT_EQ(TNGetLE32(Value<4>(TN_TAG_INPUT_SPACE).data()), 0u) << "16 is RGB, 0";
  EXPECT_EQ(TNGetLE32(Value<4>(TN_TAG_OUTPUT_FORMAT).data()), 15u);
  // Quality 75 is published although this test never sets the record's quality.
  EXPECT_EQ(TNGetLE32(Value<4>(TN_TAG_OUTPUT_QUALITY).data()), 75u);
  EXPECT_EQ(TNGetLE32(Value<4>(TN_TAG_FOUR_A).data()), 4u);
  EXPECT_EQ(Value<1>(TN_TAG_KEEP_CHANNELS)[0], 3);
  EXPECT_EQ(Value<1>(TN_TAG_FIT)[0], 1);
  // Bytes 0 and 2 of the stage switches are 1, and the stage value 2.5 follows as a float at byte
  // 4.
  const auto stage = Value<12>(TN_TAG_STAGE_SWITCHES);
  EXPECT_EQ(stage[0], 1);
  EXPECT_EQ(stage[2], 1) << "warp stage for the second print size";
  EXPECT_EQ(TNGetLEFloat(stage.data() + 4), 2.5f);
  // Morphology publishes mode 2 as set, then the 16-bit word 5 at byte 4, which this test never
  // sets.
  const auto morph = Value<8>(TN_TAG_MORPHOLOGY);
  EXPECT_EQ(TNGetLE32(morph.data()), 2u);
  EXPECT_EQ(TNGetLE16(morph.data() + 4), 5);
  // With the red-eye switch on, the count of 4 now shows at byte 2, unlike in the rows above.
  EXPECT_EQ(TNGetLE16(Value<100>(TN_TAG_RED_EYE).data() + 2), 4);
  EXPECT_EQ(TNGetLEFloat(Value<12>(TN_TAG_UNSHARP).data()), 0.0f) << "amount cleared without switch 27";
  EXPECT_FALSE(Has(TN_TAG_FPX_READ, 8));
  EXPECT_FALSE(Has(TN_TAG_PARAMETER_SET, 0)) << "no colour matching";
}

// A successful preparation builds a parameter set from the colour fields, and the node then keeps
// its derived values when the record changes.
TEST_F(InstructionNodeTest, ColourParametersAndPreparingOnce) {
  TNInstructionRecord r = PrinterRecord();
  r.switches[TN_SW_COLOUR_MATCH] = 1;
  // The switch one past TN_SW_THREE_TONE_GAMMA is the one set here; the set then reports three
  // tone gammas, of which index 1 is checked.
  r.switches[TN_SW_THREE_TONE_GAMMA + 1] = 1;
  r.threeToneGammas[1] = 1.2f;
  r.switches[TN_SW_TARGET_1] = 1;
  r.targetParameter1 = 0.7;
  r.switches[TN_SW_TARGET_4] = 1;
  r.targetParameter4 = 1.9;
  r.outputColourSpace = TN_RECORD_DENSITY;
  r.destinationChainOptions = {5, 12};
  r.intentCode = 2;
  ASSERT_EQ(PrepareWith(r, true), 0);

  TNObject* object = nullptr;
  // GetLink gives the caller no reference of its own: the count read at the end stays 1, held by
  // the node's link.
  ASSERT_EQ(Node()->GetLink(TN_TAG_PARAMETER_SET, &object), 0);
  auto* set = TNObjectCast<TNParameterSet>(object);
  double gammas[8];
  std::uint8_t count = 0;
  EXPECT_TRUE(set->GetToneGammas(gammas, &count));
  EXPECT_EQ(count, 3);
  // The float 1.2f is widened to double inside the set, so the comparison is with double(1.2f),
  // not with 1.2.
  EXPECT_EQ(gammas[1], double(1.2f));
  double v = 0;
  EXPECT_TRUE(set->GetTargetParameter1(&v));
  // targetParameter1 is already a double, so 0.7 comes back exactly.
  EXPECT_EQ(v, 0.7);
  EXPECT_TRUE(set->GetTargetParameter4(&v));
  // The set holds no density offsets, although the output space is TN_RECORD_DENSITY.
  EXPECT_FALSE(set->HasDensityOffsets());
  EXPECT_EQ(set->RefCount(), 1u) << "the node's link holds the only reference";

  const auto pass = Value<3>(TN_TAG_COLOUR_PASS);
  EXPECT_EQ(pass[0], 0);
  EXPECT_EQ(pass[1], 1);
  EXPECT_EQ(TNGetLE32(Value<4>(TN_TAG_COLMAP_MODE_3).data()), 3u);
  // Destination chain options {5, 12}: the first is a 32-bit word and the second is the byte at
  // offset 4.
  const auto chain = Value<8>(TN_TAG_DESTINATION_CHAIN);
  EXPECT_EQ(TNGetLE32(chain.data()), 5u);
  EXPECT_EQ(chain[4], 12);
  EXPECT_EQ(TNGetLE32(Value<4>(TN_TAG_INTENT).data()), 2u);

  // Prepared once: a changed record is not derived again.
  r.intentCode = 0;
  // The changed record reaches the node through the tree, but Prepare answers 0 without deriving
  // again, so the intent stays 2.
  tree_->SetParameter(0, TN_TAG_INSTRUCTIONS, sizeof r, &r);
  EXPECT_EQ(Node()->Prepare(), 0);
  EXPECT_EQ(TNGetLE32(Value<4>(TN_TAG_INTENT).data()), 2u);
}

// Saves a tree to a task file and leaves an empty tree in tree_, so the test can read the file
// back into it.
class InstructionStateTest : public InstructionNodeTest {
 protected:
  // A saved task: the instruction node, input, one pass stage, output.
  std::string Save(const TNInstructionRecord& record, std::vector<int> kinds = {15, 16, 16, 16}) {
    tree_ = new TNTree(nullptr, nullptr, nullptr, nullptr);
    std::uint16_t at = 0;
    for (int kind : kinds) {
      // Each node is added with 1 as its second argument, and the index of the last node of the
      // instruction kind is kept for the record.
      const std::uint16_t i = tree_->AddNode(kind, 1);
      if (kind == TN_NODE_INSTRUCTION) at = i;
    }
    // If kinds holds no instruction node, the record goes to index 0.
    tree_->SetParameter(at, TN_TAG_INSTRUCTIONS, sizeof record, &record);
    const std::string path = root_ + "/task.tre";
    tree_->WriteFile(path.c_str(), 1);
    // The written tree is destroyed and replaced by an empty one, so ReadFile starts from nothing.
    TNObject::Destroy(tree_);
    tree_ = new TNTree(nullptr, nullptr, nullptr, nullptr);
    return path;
  }
};

// Reading a saved task must restore the record (except output quality), both profiles by file
// name, and the chain of node bindings.
TEST_F(InstructionStateTest, SavedTaskRestoresRecordProfilesAndNodes) {
  const std::string src = root_ + "/src.icc", dst = root_ + "/dst.icc";
  // The two profiles are written to real files, so the read tree can load them again by the names
  // kept in the record.
  WriteBytes(src, MakeProfile(3, nullptr));
  WriteBytes(dst, MakeProfile(4, nullptr));
  TNInstructionRecord r = PrinterRecord();
  std::strcpy(r.sourceProfileName, src.c_str());
  std::strcpy(r.destinationProfileName, dst.c_str());
  r.outputQuality = 40;
  r.rotationAngle = 12.5f;
  r.targetParameter2 = 3.25;
  // The reserved block and the last red-eye point are set as well, to show that they survive the
  // save.
  r.reservedBlock[7] = 9;
  r.redEyeRegions.points[9][1] = -3;
  const std::string path = Save(r);

  tree_->ReadFile(path.c_str());
  TNInstructionRecord back;
  tree_->GetParameter(0, TN_TAG_INSTRUCTIONS, &back, sizeof back);
  // The 40 set above is lost, and the read record holds 75 instead.
  EXPECT_EQ(back.outputQuality, 75) << "the public form has none";
  TNInstructions pub, pubBack;
  // Both public structs are zeroed first, so padding the conversion skips cannot make the byte
  // comparison fail.
  std::memset(&pub, 0, sizeof pub);
  std::memset(&pubBack, 0, sizeof pubBack);
  CopyRecordToCStruct(r, pub);
  CopyRecordToCStruct(back, pubBack);
  std::uint8_t bytes[kTNInstructionsBytes], bytesBack[kTNInstructionsBytes];
  // Comparing the encoded bytes checks every field of the public layout at once.
  TNEncodeInstructions(pub, bytes);
  TNEncodeInstructions(pubBack, bytesBack);
  EXPECT_EQ(std::memcmp(bytes, bytesBack, sizeof bytes), 0) << "record restored";
  EXPECT_STREQ(tree_->GetSourceProfile(0)->Profile()->FileName(), src.c_str());
  EXPECT_STREQ(tree_->GetDestinationProfile(0)->Profile()->FileName(), dst.c_str());
  // Node 1, added with kind 16, reads back as a pass node.
  EXPECT_EQ(tree_->NodeAt(1)->ClassId(), TN_CLASS_PASS_NODE);
  // Node 2's first binding is bound to node 1, and node 3's to node 2, so the read tree is a
  // chain.
  const TNBinding& in = tree_->NodeAt(2)->Bindings()[0];
  EXPECT_EQ(in.bound, 1u);
  EXPECT_EQ(in.sourceNode, 1);
  EXPECT_EQ(tree_->NodeAt(3)->Bindings()[0].sourceNode, 2) << "output node fed by the node before it";

  // The bytes are the public record at its offsets, after the node index.
  EXPECT_EQ(TNGetLEFloat(bytes + 1328), 580.0f);
  EXPECT_EQ(TNGetLEDouble(bytes + 1280), 3.25);
  EXPECT_EQ(std::int32_t(TNGetLE32(bytes + 1540)), -3);
  const auto file = ReadBytes(path);
  // The file ends with a 16-bit node index, the encoded record, then two more bytes; at is where
  // the record starts.
  const std::size_t at = file.size() - 2 - sizeof bytes;
  EXPECT_EQ(TNGetLE16(file.data() + at - 2), 0) << "node index";
  EXPECT_EQ(std::memcmp(file.data() + at, bytes, sizeof bytes), 0);
}

// Each block saves a task that must fail or change on reading, then destroys and nulls tree_
// before the next Save replaces it.
TEST_F(InstructionStateTest, DamagedOrRefusedState) {
  TNInstructionRecord r = PrinterRecord();
  {
    std::string path = Save(r);
    auto bytes = ReadBytes(path);
    // Dropping the last 100 bytes cuts into the record at the end, which ReadFile reports as
    // TN_SHORT_READ with the data-file detail.
    bytes.resize(bytes.size() - 100);
    WriteBytes(path, bytes);
    auto [code, detail] = StatusAndDetail([&] { tree_->ReadFile(path.c_str()); });
    EXPECT_EQ(code, TN_SHORT_READ);
    EXPECT_EQ(detail, TN_DETAIL_DATA_FILE);
    TNObject::Destroy(tree_);
    tree_ = nullptr;
  }
  {
    const std::string junk = root_ + "/junk.icc";
    // Three bytes cannot form a profile, so naming the file as the second destination profile
    // makes reading fail with TN_PROFILE_INVALID.
    WriteBytes(junk, {1, 2, 3});
    TNInstructionRecord bad = r;
    std::strcpy(bad.secondDestinationProfileName, junk.c_str());
    const std::string path = Save(bad);
    EXPECT_EQ(StatusAndDetail([&] { tree_->ReadFile(path.c_str()); }).first, TN_PROFILE_INVALID);
    TNObject::Destroy(tree_);
    tree_ = nullptr;
  }
  {
    TNInstructionRecord file = r;
    // Output goes to a file: with the default kinds the read fails, while kind 14 at index 2 lets
    // it read and puts a writer-class node at index 3.
    file.outputInMemory = 0;
    const std::string path = Save(file);
    EXPECT_EQ(StatusAndDetail([&] { tree_->ReadFile(path.c_str()); }).first, TN_NULL_ARGUMENT)
        << "file output without a layout node";
    TNObject::Destroy(tree_);
    tree_ = nullptr;
    const std::string withLayout = Save(file, {15, 16, 14, 16});
    tree_->ReadFile(withLayout.c_str());
    EXPECT_EQ(tree_->NodeAt(3)->ClassId(), TN_CLASS_WRITER_NODE) << "the stand-in writer";
    TNObject::Destroy(tree_);
    tree_ = nullptr;
  }
  {
    // The record lands where the input node is replaced: it must survive.
    const std::string path = Save(r, {16, 15, 16});
    tree_->ReadFile(path.c_str());
    EXPECT_EQ(tree_->NodeAt(1)->ClassId(), TN_CLASS_PASS_NODE);
  }

  // A short write: the device is full.
  TNObject::Destroy(tree_);
  tree_ = new TNTree(nullptr, nullptr, nullptr, nullptr);
  tree_->AddNode(TN_NODE_INSTRUCTION, 0);
  // /dev/full opens normally, but every write to it fails for lack of space, as on a full device.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // The stream is unbuffered, so the failure shows inside WriteState rather than at a later flush
  // or at fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  // Before any record is set, WriteState answers TN_MISSING.
  EXPECT_EQ(StatusAndDetail([&] { Node()->WriteState(full, 0); }).first, TN_MISSING) << "no record yet";
  tree_->SetParameter(0, TN_TAG_INSTRUCTIONS, sizeof r, &r);
  auto [code, detail] = StatusAndDetail([&] { Node()->WriteState(full, 0); });
  EXPECT_EQ(code, TN_SHORT_WRITE);
  EXPECT_EQ(detail, TN_DETAIL_DATA_FILE);
  std::fclose(full);
}

// A pass node prepares only once its source node is prepared and has an output link, and then
// exposes that same link object as its own output.
TEST_F(InstructionNodeTest, PassNodeHandsItsInputOn) {
  tree_ = new TNTree(nullptr, nullptr, nullptr, nullptr);
  // Kind 2 goes through MakeFakeNode, and Fake(0) is later used to mark it prepared by hand.
  tree_->AddNode(2, 1);
  tree_->AddNode(TN_NODE_PASS, 1);
  tree_->Connect(0, TN_TAG_NODE_OUTPUT, 1, TN_TAG_NODE_INPUT);
  TNNode* pass = tree_->NodeAt(1);
  // Node 0 has neither an output link nor its prepared flag yet, so the answer is TN_NOT_READY.
  EXPECT_EQ(pass->Prepare(), TN_NOT_READY);
  // Adopt takes over the reference from new, so image owns the link for the rest of the test.
  TNRef<TNLink> image = TNRef<TNLink>::Adopt(new TNLink);
  tree_->SetLinkObject(0, TN_TAG_NODE_OUTPUT, image.Get());
  Fake(0)->prepared = 1;
  EXPECT_EQ(pass->Prepare(), 0);
  // The very same pointer appears as the pass node's output, not a copy of it.
  EXPECT_EQ(tree_->GetLinkObject(1, TN_TAG_NODE_OUTPUT), image.Get());
  EXPECT_EQ(tree_->ReportingCount(), 0);
  // Validate refuses this tag with TN_PARAM_RANGE.
  EXPECT_EQ(pass->Validate(0x8059, 28), TN_PARAM_RANGE);
}
