// The instructions record: defaults and conversions, the processing-tree
// choice, the default profiles and the validation rules.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "engine/tn_instructions.h"
#include "../foundation/data_root_fixture.h"
#include "instruction_text.h"

namespace {

using TreeChoice = DataRootTest;
using DefaultProfileTest = DataRootTest;

// The init function runs over a buffer of 0xAB, so any byte still 0xAB afterwards is one it did
// not write.
TEST(InstructionRecord, DefaultsSeenThroughThePublicLayout) {
  unsigned char raw[sizeof(TNInstructions)];
  std::memset(raw, 0xAB, sizeof raw);
  ASSERT_EQ(TNTaskInitInstructions(reinterpret_cast<TNInstructions*>(raw)), 0);
  // memcpy reads from the byte buffer at any offset without alignment or aliasing trouble.
  auto i32 = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, raw + at, 4);
    return v;
  };
  auto f32 = [&](std::size_t at) {
    float v;
    std::memcpy(&v, raw + at, 4);
    return v;
  };
  auto f64 = [&](std::size_t at) {
    double v;
    std::memcpy(&v, raw + at, 8);
    return v;
  };
  EXPECT_EQ(raw[0], 0);
  EXPECT_EQ(raw[222], 0) << "the reserved block is carried";
  EXPECT_EQ(raw[223], 0xAB) << "the reserved byte after it is left alone";
  EXPECT_EQ(i32(1264), 1);
  EXPECT_EQ(raw[1268], 3);
  EXPECT_EQ(raw[1269], 1);
  EXPECT_EQ(raw[1270], 0xAB);
  // 2.299999952316284 and 1.350000023841858 are 2.3f and 1.35f widened to double, so these
  // defaults are float values held in doubles.
  EXPECT_EQ(f64(1280), 2.299999952316284);
  EXPECT_EQ(f64(1288), 1.350000023841858);
  EXPECT_EQ(f64(1296), 1.0);
  EXPECT_EQ(i32(1320), 2);
  // Offset 1328 holds the print size value: 100 by default, and 580 for the printer record in the
  // saved-state test.
  EXPECT_EQ(f32(1328), 100.0f);
  EXPECT_EQ(f32(1348), 1.0f);
  EXPECT_EQ(f32(1372), 1.0f);
  EXPECT_EQ(i32(1380), 3);
  EXPECT_EQ(raw[1384], 8);
  EXPECT_EQ(i32(1436), 1);
  EXPECT_EQ(raw[1440], 5);
  EXPECT_EQ(raw[1442], 1);
  EXPECT_EQ(i32(1544), 16);
  EXPECT_EQ(i32(1552), 2);
  EXPECT_EQ(raw[1562], 90);
  EXPECT_EQ(f32(2104), 100.0f);
  EXPECT_EQ(f32(2112), 0.9f);
  EXPECT_EQ(i32(2412), 2);
  EXPECT_EQ(raw[2420], 1);
  EXPECT_EQ(raw[2421], 0xAB);
  EXPECT_EQ(raw[5239], 0xAB) << "the reserved tail is left alone";
}

// Copying to the public layout and back must keep every field; output quality comes back as 75, so
// it is copied over before the byte comparison.
TEST(InstructionRecord, RoundTripKeepsEveryFieldButOutputQuality) {
  TNInstructionRecord r;
  // Switch i gets i * 7, so most switches hold values other than 0 and 1, and the copy must carry
  // the switch bytes as they are.
  for (int i = 0; i < TN_SWITCH_COUNT; ++i) r.switches[i] = static_cast<std::uint8_t>(i * 7);
  r.reservedBlock[190] = 0x5A;
  std::strcpy(r.inputPath, "C:\\in.bmp");
  std::memset(r.secondDestinationProfileName, 'p', 255);
  r.targetParameter3 = 4.25;
  r.stageParameters[2] = -1.5;
  r.redEyeRegions = {1, 0, 7, -1, -2, 30, 40, {{1, 2}, {3, 4}}};
  r.redEyeRegions.points[9][1] = 99;
  r.fpxWriteOptions = {9, 1234, -5, 6};
  r.medianTuning = {1, 3, -4, 0};
  r.printSize2 = {3, 1, 1.5f, 2.5f};
  r.outputQuality = 33;

  TNInstructions pub;
  std::memset(&pub, 0, sizeof pub);
  CopyRecordToCStruct(r, pub);
  TNInstructionRecord back;
  CopyCStructToRecord(back, pub);
  // Quality is not in the public form, so the 33 comes back as 75.
  EXPECT_EQ(back.outputQuality, 75);
  back.outputQuality = r.outputQuality;
  ExpectSameRecord(back, r);
}

// A public struct filled entirely with 'z' has no terminators, yet each text field comes back cut
// to 255 characters.
TEST(InstructionRecord, OverlongPublicTextIsCutToItsField) {
  TNInstructions pub;
  std::memset(&pub, 'z', sizeof pub);
  TNInstructionRecord r;
  CopyCStructToRecord(r, pub);
  EXPECT_EQ(std::strlen(r.inputPath), 255u);
  EXPECT_EQ(std::strlen(r.secondSourceProfileName), 255u);
}

// Switches to set to 1, an output space, and either the expected tree name or the detail that
// status 165 must carry.
struct TreeCase {
  std::vector<int> switches;
  std::int32_t outputSpace;
  const char* tree;  // or null
  int detail;        // 165's detail when no tree
};

TEST_F(TreeChoice, SwitchesPickTheTree) {
  // Worked rows: switch 0 alone picks t0000000, adding 1 picks t0000001 and adding 1 and 2 picks
  // t0000002; output space 2 or switch 23 moves switch 0 to t0000011; switches 1, 4, 20 or 23
  // without switch 0 give 165 with 300; switches 31 or 27 in the listed combinations give 366, 367
  // or 368.
  const TreeCase cases[] = {
      {{}, 16, "t0000009.tre", 0},
      {{17}, 16, "t0000009.tre", 0},              // image quality off at the printer
      {{0, 1, 17, 22}, 16, "t0000005.tre", 0},    // image quality on at the printer
      {{0}, 16, "t0000000.tre", 0},
      {{0}, 2, "t0000011.tre", 0},
      {{0, 23}, 16, "t0000011.tre", 0},
      {{0, 1}, 16, "t0000001.tre", 0},
      {{0, 1, 2}, 16, "t0000002.tre", 0},
      {{0, 3}, 16, "t0000003.tre", 0},
      {{0, 3, 16}, 16, "t0000004.tre", 0},
      {{0, 1, 3, 16}, 16, "t0000006.tre", 0},
      {{0, 1, 2, 3, 16}, 16, "t0000008.tre", 0},
      {{0, 20}, 16, "t0000003.tre", 0},
      {{1}, 16, nullptr, 300},
      {{4}, 16, nullptr, 300},
      {{20}, 16, nullptr, 300},
      {{0, 23, 31}, 16, nullptr, 366},
      {{0, 31}, 2, nullptr, 368},
      {{0, 27}, 2, nullptr, 367},
      {{0, 2, 31}, 16, nullptr, 368},
      {{0, 1, 27}, 16, nullptr, 367},
      {{23}, 16, nullptr, 300},
  };
  for (const TreeCase& c : cases) {
    TNInstructionRecord r;
    std::string label;
    for (int s : c.switches) {
      r.switches[s] = 1;
      label += std::to_string(s) + " ";
    }
    r.outputColourSpace = c.outputSpace;
    SCOPED_TRACE("switches " + label + "output space " + std::to_string(c.outputSpace));
    char path[kTNPathSize] = {};
    const auto [status, detail] = StatusAndDetail([&] { ChooseTreeFile(path, sizeof path, r); });
    if (c.tree) {
      EXPECT_EQ(status, 0);
      // The chosen path is kToolbox with the tree file name appended.
      EXPECT_EQ(std::string(path), std::string(kToolbox) + c.tree);
    } else {
      EXPECT_EQ(status, 165);
      EXPECT_EQ(detail, c.detail);
    }
  }
}

// Switch 0 at 2 picks t0000009, like no switches at all, yet together with switch 1 it picks
// t0000001, like switches 0 and 1.
TEST_F(TreeChoice, SwitchValueOtherThanOneCountsOnlyAsOn) {
  TNInstructionRecord r;
  r.switches[0] = 2;  // on, but not 1
  char path[kTNPathSize];
  ChooseTreeFile(path, sizeof path, r);
  EXPECT_EQ(std::string(path), std::string(kToolbox) + "t0000009.tre");
  r.switches[1] = 1;
  ChooseTreeFile(path, sizeof path, r);
  EXPECT_EQ(std::string(path), std::string(kToolbox) + "t0000001.tre");
}

// A PhotoYCC input gets cs_ycc_r6.icc under kCommon as its source profile and no destination
// profile.
TEST_F(DefaultProfileTest, PhotoYccGetsTheCommonProfile) {
  TNInstructionRecord r;
  r.inputColourSpace = TN_RECORD_PHOTO_YCC;
  DefaultProfiles(r);
  EXPECT_EQ(std::string(r.sourceProfileName), std::string(kCommon) + "cs_ycc_r6.icc");
  EXPECT_EQ(r.destinationProfileName[0], '\0');

  struct Case {
    std::int32_t space;
    bool named;
    int status;
  } cases[] = {{17, true, 165}, {19, false, 165}, {19, true, 165}, {16, true, 0}, {2, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space);
    TNInstructionRecord d;
    d.outputColourSpace = c.space;
    if (c.named) std::strcpy(d.secondDestinationProfileName, "/x.icc");
    EXPECT_EQ(StatusAndDetail([&] { DefaultProfiles(d); }).first, c.status);
  }
}

// CheckFpxInput answers true to refuse: modes 0, 1 and 3 are refused, and 2 and 7 are accepted;
// the same record is reused, with only the mode changed each time.
TEST(FpxInput, ModesThatRefuse) {
  TNInstructionRecord r;
  for (auto [mode, refuse] : {std::pair{0, true}, {1, true}, {2, false}, {3, true}, {7, false}}) {
    r.fpxReadOptions.mode = mode;
    EXPECT_EQ(CheckFpxInput(r), refuse) << mode;
  }
}

// Bit depths 1 and 8 give sample type 3, 12 and 16 give 5, 32 gives 7, and 33 gives 10.
TEST(SampleTypes, ForBits) {
  EXPECT_EQ(SampleTypeForBits(1), 3);
  EXPECT_EQ(SampleTypeForBits(8), 3);
  EXPECT_EQ(SampleTypeForBits(12), 5);
  EXPECT_EQ(SampleTypeForBits(16), 5);
  EXPECT_EQ(SampleTypeForBits(32), 7);
  EXPECT_EQ(SampleTypeForBits(33), 10);
}

// One row per validation rule: a change to a default record, the status and
// the detail it must produce (-2: the last-error record is not written).
struct RuleCase {
  // The rule number only labels the trace.
  int rule;
  std::function<void(TNInstructionRecord&)> change;
  int status;
  int detail;
};

// Quiet NaN for the rows that must refuse a non-number; every ordered comparison with it is false.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sets each listed switch to exactly 1.
void On(TNInstructionRecord& r, std::initializer_list<int> switches) {
  for (int s : switches) r.switches[s] = 1;
}

// Each lambda body is one comma-joined expression, evaluated left to right. Rows of note: rule 7
// sets switch 12 to 2, and rule 16 sets switch 26 to 3, and both still get checked; rule 22 gives
// 323 for a bad mode even when the window is also bad; rule 24 refuses a red-eye point of 11
// against the 10 in its record while switch 24 is off.
const RuleCase kRules[] = {
    {1, [](auto& r) { std::memset(r.outputPath, 'a', sizeof r.outputPath); }, 187, -2},
    {2, [](auto& r) { r.outputFormat = 15, r.outputQuality = 0; }, 194, -2},
    {3, [](auto& r) { On(r, {0}), r.intentCode = 4; }, 64, -2},
    {4, [](auto& r) { On(r, {0, 11}), r.densityOffsets[1] = -1.5f; }, 64, 315},
    {4, [](auto& r) { On(r, {0, 11}), r.densityOffsets[0] = kNaN; }, 64, 314},
    {5, [](auto& r) { On(r, {0, 6}), r.threeToneGammas[2] = 0.0f; }, 64, 309},
    {6, [](auto& r) { On(r, {0, 8}), r.fourToneGammas[1] = -1.0f; }, 64, 311},
    {7, [](auto& r) { On(r, {0}), r.switches[12] = 2, r.targetParameter4 = 2.0; }, 64, 317},
    {8, [](auto& r) { On(r, {0, 13}), r.targetParameter3 = 0.4; }, 64, 316},
    {9, [](auto& r) { On(r, {0, 14}), r.targetParameter1 = 0.8; }, 64, 300},
    {10, [](auto& r) { On(r, {0, 15}), r.targetParameter2 = 0.7; }, 64, 300},
    {11, [](auto& r) { On(r, {1}), r.stageValue = -6.5f; }, 64, 301},
    {12, [](auto& r) { On(r, {2}), r.noiseChannels = 2; }, 64, 302},
    {12, [](auto& r) { On(r, {2}), r.noiseStrength = 0; }, 64, 303},
    {13, [](auto& r) { On(r, {16}), r.balanceAdjustments[1] = 1.5f; }, 64, 321},
    {14, [](auto& r) { On(r, {19}), r.rotationAngle = 360.0f; }, 64, 332},
    {14, [](auto& r) { On(r, {19}), r.rotationFillWhite = 2; }, 64, 333},
    {15, [](auto& r) { On(r, {17, 16}), r.printSize.mode = 5, r.balanceAdjustments[0] = 2.0f; }, 64, 327},
    {15, [](auto& r) { On(r, {17}), r.printSize.edge = 4; }, 64, 328},
    {15, [](auto& r) { On(r, {17}), r.printSize.value = kNaN; }, 64, 329},
    {16, [](auto& r) { r.switches[26] = 3, r.printSize2.second = 0.0f; }, 64, 329},
    {16, [](auto& r) { On(r, {26}), r.printSize2.mode = -1; }, 64, 327},
    {17, [](auto& r) { On(r, {18}), r.cropRect[2] = 5; }, 64, 331},
    {17, [](auto& r) { On(r, {18}), r.cropRect[3] = 5; }, 64, 330},
    {18, [](auto& r) { On(r, {25}), r.placementRect[2] = 5; }, 64, 305},
    {19, [](auto& r) { On(r, {20}), r.balanceTableReference = 4; }, 64, 322},
    {20, [](auto& r) { On(r, {22}), r.balanceLevelFactor = -13.7f; }, 64, 306},
    {21, [](auto& r) { r.switches[21] = 1, r.stageParameters[0] = 5, r.stageParameters[1] = 9; }, 64, 339},
    {21, [](auto& r) { r.switches[21] = 1, r.stageParameters[2] = 0.5, r.stageParameters[1] = 9; }, 64, 341},
    {21, [](auto& r) { On(r, {21}), r.stageParameters[2] = 1, r.stageParameters[1] = 5.5; }, 64, 340},
    {22, [](auto& r) { On(r, {23}), r.morphWindow = 4; }, 64, 325},
    {22, [](auto& r) { On(r, {23}), r.morphWindow = 4, r.morphMode = 0; }, 64, 323},
    {22, [](auto& r) { On(r, {23}), r.morphByte = 2; }, 64, 324},
    {22, [](auto& r) { On(r, {23}), r.morphMode = -1; }, 64, 323},
    {23, [](auto& r) { On(r, {24}), r.redEyeRegions.count = 11; }, 64, 326},
    {24, [](auto& r) { r.redEyeRegions = {1, 0, 2, 0, 0, 10, 10, {{5, 5}, {5, 11}}}; }, 64, 326},
    {25, [](auto& r) { r.outputColourSpace = 19; }, 64, -2},
    {26, [](auto& r) { r.outputFormat = 16, r.fpxWriteOptions.fourth = 1; }, 22, 349},
    {27, [](auto& r) { r.inputFormat = 16, r.fpxReadOptions.mode = 0; }, 22, 348},
    {27, [](auto& r) { On(r, {1}), r.inputFormat = 16, r.fpxReadOptions.mode = 3; }, 22, 348},
    {28, [](auto& r) { r.inputColourSpace = 2, r.inputFormat = 2; }, 36, -2},
    {29, [](auto& r) { On(r, {27}), r.unsharpTuning[1] = 0.05f; }, 64, 351},
    {29, [](auto& r) { On(r, {27}), r.outputColourSpace = 17; }, 36, 300},
    {30, [](auto& r) { On(r, {31}), r.medianTuning.count = 1, r.medianTuning.level = 256; }, 64, 363},
    {30, [](auto& r) { On(r, {31}), r.medianTuning.count = 5; }, 64, 362},
    {30, [](auto& r) { On(r, {31}), r.medianTuning.count = 2, r.medianTuning.check = 0; }, 64, 365},
};

// The last error is cleared before each call, so -2 can only mean that validation wrote nothing.
TEST(Validation, OneRowPerRule) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE("rule " + std::to_string(c.rule) + ", detail " + std::to_string(c.detail));
    TNInstructionRecord r;
    c.change(r);
    TNLastError::Clear();
    EXPECT_EQ(ValidateInstructions(r), c.status);
    EXPECT_EQ(TNLastError::Detail(), c.detail);
  }
}

TEST(Validation, DefaultsAndValidSettingsPass) {
  TNInstructionRecord r;
  // An untouched default record must pass.
  EXPECT_EQ(ValidateInstructions(r), 0);
  // These switches are on with their default values, the red-eye points are within the record's
  // 10s, and output format 15 keeps its default quality (with quality 0 it fails rule 2); all of
  // this must pass.
  On(r, {0, 1, 2, 3, 16, 17, 22, 24, 27});
  r.redEyeRegions = {1, 0, 2, 0, 0, 10, 10, {{5, 5}, {10, 0}}};
  r.outputFormat = 15;
  EXPECT_EQ(ValidateInstructions(r), 0);
}

// When two rules fail, the detail left is the later one: 332 from the rotation angle, not rule
// 13's. Validation also clears the settings of tools whose switches are off.
TEST(Validation, LaterRuleReplacesEarlierAndAdjustsTheRecord) {
  TNInstructionRecord r;
  On(r, {16, 19});
  r.balanceAdjustments[0] = 2.0f;  // rule 13
  r.rotationAngle = -400.0f;       // rule 14
  // The median count is set without its switch, to show that validation zeroes it.
  r.medianTuning.count = 3;
  EXPECT_EQ(ValidateInstructions(r), 64);
  EXPECT_EQ(TNLastError::Detail(), 332);
  EXPECT_EQ(r.unsharpTuning[0], 0.0f) << "no unsharp mask: its amount is cleared";
  EXPECT_EQ(r.medianTuning.count, 0) << "no median filter: its count is cleared";
}

TEST(Validation, RedEyeCountAboveTenLooksAtTheTenPoints) {
  TNInstructionRecord r;
  // No points are given, so all ten stored points are zero.
  r.redEyeRegions = {1, 0, 500, 0, 0, 10, 10, {}};
  EXPECT_EQ(ValidateInstructions(r), 0) << "switch 24 off: the count is not refused, the ten points fit";
}

}  // namespace
