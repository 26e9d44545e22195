// The shift task on the installed tree 12 with its real nodes: the record a
// request makes, the scaling of the descriptor it hands back, and what it
// refuses.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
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

namespace {

// Tree 12 as it was before the first reduction: the colour map converts the
// whole picture.
const char* const kFullSizeTree12 = R"(
node 0 instruction cache 0
node 1 pass cache 1
node 2 colmap cache 1
node 3 morph cache 1
node 4 scale cache 1
node 5 balance cache 1
link 0:0x8067 -> 2:0x8066
link 0:0x8056 -> 2:0x8056
link 0:0x806a -> 2:0x806a
link 0:0x8079 -> 2:0x8079
link 2:0x8041 -> 3:0x803d
link 0:0x8074 -> 3:0x8074
link 3:0x8041 -> 4:0x803d
link 0:0x8054 -> 4:0x8054
link 0:0x8075 -> 4:0x8075
link 4:0x8041 -> 5:0x803d
link 0:0x8058 -> 5:0x8058
link 0:0x805b -> 5:0x805b
link 0:0x806e -> 5:0x806e
mode 0
)";

// Photos with a warm cast: smooth shading with soft edges and grain, and a
// high-contrast pattern with hard edges and coarser grain.
taskkit::Pixels Photo(std::uint32_t w, std::uint32_t h, bool contrasty) {
  taskkit::Pixels p(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) {
        double v = 0;
        if (contrasty) {
          const double shade = 128 + 90 * std::sin(x * 0.011 + c) * std::cos(y * 0.013 + 0.3 * c);
          const double edge = ((x / 61 + y / 47) % 2) ? 45 : -45;
          v = shade + edge + (c == 0 ? 18 : c == 2 ? -14 : 0) + double((x * 7919u + y * 104729u + c * 31u) % 41u) - 20;
        } else {
          const double shade = 128 + 90 * std::sin(x * 0.004 + c) * std::cos(y * 0.005 + 0.3 * c);
          const double edge = ((x / 250 + y / 180) % 2) ? 25 : -25;
          v = shade + edge + (c == 0 ? 10 : 0) + double((x * 7919u + y * 104729u + c) % 17u) - 8;
        }
        p.Row(y)[3 * x + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
  return p;
}

}  // namespace

// The installed tree samples a large picture down before its colour map; its
// nine figures stay near those of the colour map on the whole picture. The
// average colour pair is held to a code value; the exposure to 10 of 300 a
// step (averaging the device values first instead moves it by 50 to 170 on
// the grainy photo); the other pairs, which follow single blocks, as the
// full-size order moves itself on a picture cropped by a pixel (up to about
// 60 for the brightest pair).
TEST_F(ShiftTaskTest, FirstReductionKeepsTheFullSizeShift) {
  auto measure = [&](taskkit::Pixels& photo) {
    TNShiftInstructions s = Request(1);
    TNShiftTask* task = CreateShiftTask(&s);
    std::array<float, 9> shift{};
    EXPECT_EQ(StatusOf([&] {
                task->CreateInputImage(taskkit::RgbDesc(photo.width, photo.height, 16));
                task->SetUp();
                const std::uint16_t tile = task->GetInputImageRowsPerTile();
                for (std::uint32_t y = 0; y < photo.height; y += tile) {
                  TNPixelBlock block = photo.Block(y);
                  task->CopyInPixels(y, std::min<std::uint32_t>(y + tile, photo.height), &block);
                }
                float nine[9];
                task->GetShift(nine);
                std::copy(nine, nine + 9, shift.begin());
              }),
              0u);
    TNObject::Destroy(task);
    return shift;
  };
  const std::vector<std::uint8_t> installed = InstalledTree(12);
  for (bool contrasty : {false, true}) {
    SCOPED_TRACE(contrasty ? "contrasty photo" : "grainy photo");
    taskkit::Pixels photo = Photo(2000, 1500, contrasty);
    InstallTree(12, installed);
    const std::array<float, 9> reduced = measure(photo);
    InstallTreeText(12, kFullSizeTree12);
    const std::array<float, 9> full = measure(photo);
    EXPECT_NE(full[0], 0.0f) << "the exposure was not measured";
    EXPECT_NEAR(reduced[0] * 300, full[0] * 300, 10.0) << "exposure";
    for (int i = 1; i < 9; ++i)
      EXPECT_NEAR(reduced[i] * 2048, full[i] * 2048, i <= 2 ? 1.0 : i == 5 || i == 6 ? 64.0 : 12.0) << "value " << i;
  }
}
