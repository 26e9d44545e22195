// The shift task on the installed tree 12 with its real nodes: the record a
// request makes, the scaling of the descriptor it hands back, and what it
// refuses.
#include <cstring>
#include <fstream>

#include "engine/tn_shifttask.h"
#include "foundation/tn_link.h"
#include "operators/shift_descriptor.h"
#include "task_kit.h"

namespace {

class ShiftTaskTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    TNSetNodeMakerForTesting(nullptr);
    Install("Orv_000.icc", kCommon);
    Install("nswtab.dat", kImaging);  // the balance table
  }
  static void Install(const char* name, const char* folder) {
    std::ifstream in(std::string(TNV_DATA_DIR) + "/" + name, std::ios::binary);
    std::ofstream(platform::translatePath(std::string(folder) + name), std::ios::binary) << in.rdbuf();
  }

  static TNShiftInstructions Request(std::int32_t inMemory) {
    TNShiftInstructions s;
    TNShiftDefaults(s);
    s.inMemory = inMemory;
    std::snprintf(s.profileName, sizeof s.profileName, "%sOrv_000.icc", kCommon);
    return s;
  }
};

}  // namespace

TEST_F(ShiftTaskTest, RequestBecomesTheRecordOnTree12) {
  TNShiftInstructions s = Request(0);
  s.placementSwitch = 1;
  s.morphologySwitch = 1;
  s.format = 2;
  s.inputColourSpace = 2;
  std::snprintf(s.inputPath, sizeof s.inputPath, "%spicture.bmp", kCommon);
  std::snprintf(s.secondProfileName, sizeof s.secondProfileName, "%sOther.icc", kCommon);
  const std::uint16_t rect[4] = {1, 2, 30, 40};
  std::memcpy(s.placementRect, rect, sizeof rect);
  s.morphMode = 2;
  s.morphWindow = 7;
  s.morphByte = 1;

  TNShiftTask* task = CreateShiftTask(&s);
  const TNInstructionRecord& r = task->Record();
  EXPECT_EQ(task->ClassId(), 0x5021);
  for (int sw = 0; sw < TN_SWITCH_COUNT; ++sw) {
    const bool on = sw == TN_SW_COLOUR_MATCH || sw == TN_SW_AUTO_BALANCE || sw == TN_SW_BALANCE_TABLE ||
                    sw == TN_SW_PLACEMENT || sw == TN_SW_MORPHOLOGY;
    EXPECT_EQ(r.switches[sw], on ? 1 : 0) << "switch " << sw;
  }
  EXPECT_EQ(r.inputInMemory, 0);
  EXPECT_EQ(r.outputInMemory, 0);
  EXPECT_EQ(r.inputFormat, 2);
  EXPECT_EQ(r.outputFormat, 2);
  EXPECT_EQ(r.inputColourSpace, 2);
  EXPECT_STREQ(r.inputPath, s.inputPath);
  EXPECT_STREQ(r.sourceProfileName, s.profileName);
  EXPECT_STREQ(r.destinationProfileName, s.profileName);
  EXPECT_STREQ(r.secondSourceProfileName, s.secondProfileName);
  EXPECT_STREQ(r.secondDestinationProfileName, s.secondProfileName);
  EXPECT_EQ(std::memcmp(r.placementRect, rect, sizeof rect), 0);
  EXPECT_EQ(r.morphMode, 2);
  EXPECT_EQ(r.morphWindow, 7);
  EXPECT_EQ(r.morphByte, 1);
  EXPECT_NE(std::strstr(task->TreePath(), "t0000012.tre"), nullptr) << task->TreePath();
  // The file's reader is node 1, bound to node 0 and feeding node 2.
  EXPECT_EQ(task->Tree()->NodeAt(1)->ClassId(), NodeClassId(TN_NODE_READER));
  TNInstructionRecord stored;
  task->Tree()->GetParameter(0, TN_TAG_INSTRUCTION_RECORD, &stored, sizeof stored);
  EXPECT_EQ(std::memcmp(&stored, &r, sizeof stored), 0) << "node 0 holds the record";
  EXPECT_EQ(StatusOf([&] { task->Clone(); }), TN_NOT_SUPPORTED);
  TNObject::Destroy(task);

  TNShiftInstructions defaults = Request(1);
  task = CreateShiftTask(&defaults);
  EXPECT_EQ(task->Record().inputColourSpace, 16);
  EXPECT_EQ(task->Record().inputInMemory, 1);
  EXPECT_EQ(task->Tree()->NodeAt(1)->ClassId(), NodeClassId(TN_NODE_PASS));
  TNObject::Destroy(task);
}

// The descriptor's exposure shift is in code values (300 an exposure step),
// its colour pairs in 12-bit colour-difference code values.
TEST_F(ShiftTaskTest, ShiftScalesTheDescriptor) {
  TNShiftInstructions s = Request(1);
  TNShiftTask* task = CreateShiftTask(&s);
  ASSERT_EQ(StatusOf([&] { task->CreateInputImage(taskkit::RgbDesc(64, 48, 16)); }), 0);
  float shift[9] = {};
  EXPECT_EQ(StatusOf([&] { task->GetShift(shift); }), TN_EXISTS_OR_MISSING) << "before set-up";
  ASSERT_EQ(StatusOf([&] { task->SetUp(); }), 0);
  EXPECT_EQ(StatusOf([&] { task->GetShift(shift); }), TN_EXISTS_OR_MISSING) << "before the pixels";

  std::uint16_t balance = 0;
  ASSERT_TRUE(task->Tree()->FindNode(&balance, TN_NODE_BALANCE, 0));
  TNLink* link = TNObjectCast<TNLink>(task->Tree()->GetLinkObject(balance, TN_TAG_SHIFT_DESCRIPTOR));
  TNShiftDescriptor d{};
  d.exposureShift = 150.0f;
  d.meanEstimate = 999.0f;  // not handed back
  const float pairs[8] = {1024, -512, 2048, -2048, 256, 0, -1024, 4096};
  std::memcpy(d.averageShift, pairs, sizeof pairs);
  d.colourShift[0] = 999.0f;
  ASSERT_EQ(TNStoreShift(link, d), 0);
  link->SetKind(TN_LINK_FIXED);
  ASSERT_EQ(StatusOf([&] { task->GetShift(shift); }), 0);
  const float expected[9] = {0.5f, 0.5f, -0.25f, 1.0f, -1.0f, 0.125f, 0.0f, -0.5f, 2.0f};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(shift[i], expected[i]) << "value " << i;
  TNObject::Destroy(task);
}

TEST_F(ShiftTaskTest, RefusalsOfTheShiftTask) {
  // A task of a tree without a balance node has no shift.
  TNInstructionRecord plain = MemoryRecord();
  TNTask* task = CreateTask(plain);
  float shift[9];
  EXPECT_EQ(StatusOf([&] { task->GetShift(shift); }), TN_MISSING);
  TNObject::Destroy(task);

  EXPECT_EQ(StatusOf([&] { TNObject::Destroy(CreateShiftTask(nullptr)); }), TN_NULL_ARGUMENT);
}
