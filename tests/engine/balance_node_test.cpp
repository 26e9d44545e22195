// The balance node on a density test image: the parameter record it
// completes from its level and adjustments, the table it loads and the
// shift descriptor its link carries once a consumer updates it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../foundation/data_root_fixture.h"
#include "engine/tn_tree.h"
#include "foundation/tn_image.h"
#include "foundation/tn_link.h"
#include "foundation/tn_rowwindow.h"
#include "nodes/balance_node.h"
#include "operators/balance_operator.h"
#include "operators/shift_descriptor.h"

namespace {

// Each test gets a fresh tree and the node's table file in the imaging folder; TearDown checks
// that every library object made since SetUp is gone again.
class BalanceNodeTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The node's table, copied from the test data into the imaging folder under the data root.
    std::filesystem::copy_file(std::string(TNV_DATA_DIR) + "/nswtab.dat",
                               platform::translatePath(std::string(kImaging) + "nswtab.dat"));
    // Counted before the tree exists, so the tree too must be destroyed for the count to match.
    live_ = TNObject::LiveCount;
    tree_ = new TNTree(nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // Held images use the tree's tile cache, so they are released before the tree is destroyed.
    for (TNRefObject* o : held_) TNRefObject::Release(o);
    TNObject::Destroy(tree_);
    EXPECT_EQ(TNObject::LiveCount, live_) << "library objects left alive";
    DataRootTest::TearDown();
  }

  // Three signed 16-bit density channels: a dark left half, a light right
  // half, channel 1 and 2 offset so the colour estimates have something to
  // say.
  TNImage* Density(std::uint32_t w, std::uint32_t h) {
    TNImageDesc d{};
    d.channels = 3;
    d.width = w;
    d.height = h;
    // Space 2, sample type 4 and precision 12 make a density image; Prepare refuses other spaces
    // with TN_COLOUR_SPACE.
    d.colourSpace = 2;
    d.precision = 12;
    d.sampleType = 4;
    d.rowsPerTile = 16;
    TNImage* image = CreateImageFromDesc(d, tree_->GetTileCache(0));
    held_.push_back(image);
    for (std::uint32_t c = 0; c < 3; ++c) {
      TNRowWindow* win = image->GetChannel(c)->NewRowWindow(TN_WINDOW_WRITE, 0);
      TNRow* rows = win->LockRows(0, h - 1, nullptr);
      // Channel 0 is 1800 where x < w/2 and 2600 elsewhere, plus (y % 7) * 9: at x = 40, y = 10 in
      // a 64-wide image that is 2600 + 3 * 9 = 2627. Channels 1 and 2 hold 40 and -60 everywhere.
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
          reinterpret_cast<std::int16_t*>(rows[y])[x] =
              static_cast<std::int16_t>(c == 0 ? (x < w / 2 ? 1800 : 2600) + (y % 7) * 9 : (c == 1 ? 40 : -60));
      // The window is released before it is destroyed, here and for every window in these tests.
      win->Release();
      TNObject::Destroy(win);
    }
    return image;
  }

  TNBalanceNode* Node() {
    // The same tile cache serves both cache arguments.
    auto* node = new TNBalanceNode(tree_, tree_->GetTileCache(0), tree_->GetTileCache(0));
    held_.push_back(node);
    return node;
  }
  // Reads the record under TN_TAG_BALANCE_PARAMS; on failure the expectation fails and the zeroed
  // record comes back.
  static TNBalanceParams Published(TNBalanceNode* node) {
    TNBalanceParams p{};
    EXPECT_EQ(node->GetParameter(TN_TAG_BALANCE_PARAMS, sizeof p, &p), 0);
    return p;
  }

  TNTree* tree_ = nullptr;
  std::vector<TNRefObject*> held_;
  std::int32_t live_ = 0;
};

}  // namespace

TEST_F(BalanceNodeTest, DefaultsCompleteTheRecord) {
  TNBalanceNode* node = Node();
  ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, Density(64, 48)), 0);
  ASSERT_EQ(node->Prepare(), 0);
  TNBalanceParams want{};
  TNToneThresholds thresholds{};
  // The reference values: defaults filled for level 100 and zero adjustments, which a node with no
  // parameters set must match.
  TNBalanceDefaults(&want, &thresholds, 100, 0.0f, 0.0f);
  const TNBalanceParams got = Published(node);
  EXPECT_EQ(got.strength, want.strength);
  EXPECT_EQ(got.targetLevel, want.targetLevel);
  EXPECT_EQ(got.colourSelect, 0);
  EXPECT_EQ(got.useFixedShift, 0);
  EXPECT_EQ(got.tableFileName, nullptr) << "the reader's default table";
  TNToneThresholds published{};
  // The thresholds the node publishes under 0x8025 must equal, byte for byte, those
  // TNBalanceDefaults filled.
  ASSERT_EQ(node->GetParameter(0x8025, sizeof published, &published), 0);
  EXPECT_EQ(std::memcmp(&published, &thresholds, sizeof thresholds), 0);
}

TEST_F(BalanceNodeTest, LevelSelectorAndOffsetReachTheRecordAndTheShift) {
  TNBalanceNode* node = Node();
  // The 12-byte level block: a 16-bit strength at byte 0, a float offset at byte 4 and a flag byte
  // at byte 8; here strength 80, offset 25.0 and flag 1.
  std::uint8_t level[12] = {};
  const std::uint16_t strength = 80;
  const float offset = 25.0f;
  std::memcpy(level, &strength, 2);
  std::memcpy(level + 4, &offset, 4);
  level[8] = 1;
  const std::int32_t selector = 2;
  ASSERT_EQ(node->SetParameter(0x8058, sizeof level, level), 0);
  ASSERT_EQ(node->SetParameter(0x806e, sizeof selector, &selector), 0);
  ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, Density(64, 48)), 0);
  // Once the input is linked, an 8-byte level block is refused with TN_ATTR_LENGTH, and the
  // earlier 12-byte block stays in force, as the offset of 25 in the record below shows.
  EXPECT_EQ(node->SetParameter(0x8058, 8, level), TN_ATTR_LENGTH);
  ASSERT_EQ(node->Prepare(), 0);
  const TNBalanceParams got = Published(node);
  // Selector 2 arrives as colourChoice 2 with colourSelect on, and the offset 25 arrives as
  // fixedShift with useFixedShift on.
  EXPECT_EQ(got.colourSelect, 1);
  EXPECT_EQ(got.colourChoice, 2);
  EXPECT_EQ(got.fixedShift, 25.0f);
  EXPECT_EQ(got.useFixedShift, 1);

  TNObject* link = nullptr;
  ASSERT_EQ(node->GetLink(TN_TAG_SHIFT_DESCRIPTOR, &link), 0);
  TNLink* shifts = TNObjectCast<TNLink>(link);
  // Prepare alone does not fill the shift link; Evaluate does, turning it into a fixed link.
  EXPECT_NE(shifts->Kind(), TN_LINK_FIXED) << "measured when a consumer asks";
  node->Evaluate();
  EXPECT_EQ(shifts->Kind(), TN_LINK_FIXED) << "the link carries the descriptor";
}

TEST_F(BalanceNodeTest, FixedExposureOffsetWithoutMeasuring) {
  // Strength 0 and no colour choice: nothing to measure, the offset is the shift.
  TNBalanceNode* node = Node();
  // The strength in bytes 0–1 stays zero, so with only the offset and the flag set, the shift read
  // back must be exactly 25.0.
  std::uint8_t level[12] = {};
  const float offset = 25.0f;
  std::memcpy(level + 4, &offset, 4);
  level[8] = 1;
  ASSERT_EQ(node->SetParameter(0x8058, sizeof level, level), 0);
  ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, Density(64, 48)), 0);
  ASSERT_EQ(node->Prepare(), 0);
  node->Evaluate();
  TNObject* link = nullptr;
  ASSERT_EQ(node->GetLink(TN_TAG_SHIFT_DESCRIPTOR, &link), 0);
  TNShiftDescriptor d{};
  ASSERT_EQ(TNReadShift(TNObjectCast<TNLink>(link), &d), 0);
  EXPECT_EQ(d.exposureShift, 25.0f);
}

TEST_F(BalanceNodeTest, RefusalsBeforeAndDuringPreparation) {
  TNBalanceNode* node = Node();
  // Evaluate before any preparation throws; the lambda turns the exception into its code, or into
  // 0 if nothing was thrown.
  EXPECT_EQ([&] {
    try {
      node->Evaluate();
    } catch (const TNException& e) {
      return std::int32_t(e.Code());
    }
    return 0;
  }(), TN_EXISTS_OR_MISSING);
  EXPECT_EQ(node->Prepare(), TN_MISSING) << "no input image";
  // colourSpace stays 0, so the image is not density and Prepare stops with TN_COLOUR_SPACE.
  TNImageDesc rgb{};
  rgb.channels = 3;
  rgb.width = 8;
  rgb.height = 8;
  rgb.precision = 16;
  rgb.sampleType = 4;
  TNImage* image = CreateImageFromDesc(rgb, tree_->GetTileCache(0));
  held_.push_back(image);
  ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, image), 0);
  EXPECT_EQ(node->Prepare(), TN_COLOUR_SPACE) << "not a density image";
  // The node still has two ports after the refusal, but port 0 holds nothing.
  EXPECT_EQ(node->PortCount(), 2);
  EXPECT_EQ(node->Port(0), nullptr) << "a failed preparation keeps no element";
}
