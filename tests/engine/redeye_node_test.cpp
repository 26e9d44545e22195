// The red-eye node: eye points given on the whole picture mapped into the
// coordinates of the image the node receives (one table), then the node in
// a tree darkening marked pupils and nothing outside its rectangle.
#include <cmath>
#include <limits>

#include "../foundation/kit/tn_testkit.h"
#include "nodes/geometry_record.h"
#include "nodes/redeye_node.h"
#include "tree_kit.h"

namespace {

// Rectangle edges as region records and mapped results hold them; the node test counts right and
// bottom as inside the rectangle.
struct Box {
  std::int32_t left, top, right, bottom;
};

// Builds a region record from a mode, a rectangle and eye points. Once the array is full, extra
// points still raise seedCount, so eleven points give a count of 11 with ten stored, and the table
// expects that record refused with 64.
TNRedEyeRegion Record(std::uint8_t mode, Box box, std::initializer_list<std::pair<std::int32_t, std::int32_t>> seeds) {
  TNRedEyeRegion r;
  r.mode = mode, r.left = box.left, r.top = box.top, r.right = box.right, r.bottom = box.bottom;
  for (const auto& [x, y] : seeds) {
    if (r.seedCount < kTNRedEyeMaxSeeds) r.seeds[r.seedCount][0] = x, r.seeds[r.seedCount][1] = y;
    ++r.seedCount;  // past 10 only counted
  }
  return r;
}

// A mapping for a picture of w x h with reduction factors fx and fy and no orientation step; at
// factor 0.5 every mapped coordinate is halved.
TNRedEyeMapping Picture(std::uint32_t w, std::uint32_t h, float fx = 1.0f, float fy = 1.0f) {
  TNRedEyeMapping m;
  m.width = w, m.height = h, m.factorX = fx, m.factorY = fy;
  return m;
}

// Adds an orientation code and, when crop is 1, a crop origin taken off each point: in the crop
// case (300, 250) less (100, 50) is (200, 200), and widening by 100 gives 100..300 on both axes.
TNRedEyeMapping Oriented(TNRedEyeMapping m, std::int32_t code, std::uint8_t crop = 0, std::int32_t left = 0,
                         std::int32_t top = 0) {
  m.oriented = true, m.orientation = code, m.crop = crop, m.cropLeft = left, m.cropTop = top;
  return m;
}

}  // namespace

// Each case expects either a refusal code from the thrown TNException or a mapped rectangle and
// first point. With mode 0 the rectangle is the points widened by 100, so (150, 200) and (400,
// 220) give 50..500 by 100..320. A half turn (code 5) takes x to 1000 - x and y to 800 - y, so
// column 0 lands on 1000, outside the picture, and is refused with 188. At factor 0.5 the cap of
// 999 x 799 halves to 499.5 x 399.5 and lands on 500 x 400, just as 851 lands on 426.
TEST(RedEyeMapping, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Used as an eye x, so widening it by 100 passes the 32-bit range; that case expects 188.
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* what;
    TNRedEyeRegion record;
    TNRedEyeMapping mapping;
    std::int32_t status;
    Box box;
    std::pair<std::int32_t, std::int32_t> seed0;
  } cases[] = {
      {"rectangle around the eyes", Record(0, {}, {{150, 200}, {400, 220}}), Picture(1000, 800), 0,
       {50, 100, 500, 320}, {150, 200}},
      {"rectangle given", Record(1, {10, 20, 30, 40}, {{15, 25}}), Picture(1000, 800), 0, {10, 20, 30, 40}, {15, 25}},
      {"given rectangle reversed and past the edge", Record(1, {1200, 900, 900, -5}, {{950, 10}}), Picture(1000, 800),
       0, {900, 0, 999, 799}, {950, 10}},
      {"half turn", Record(1, {100, 150, 200, 250}, {{150, 200}}), Oriented(Picture(1000, 800), 5), 0,
       {800, 550, 900, 650}, {850, 600}},
      {"half turn of column 0", Record(1, {0, 0, 10, 10}, {{0, 5}}), Oriented(Picture(1000, 800), 5), 188, {}, {}},
      {"crop", Record(0, {}, {{300, 250}}), Oriented(Picture(600, 500), 0, 1, 100, 50), 0, {100, 100, 300, 300},
       {200, 200}},
      {"eye cropped away", Record(0, {}, {{50, 250}}), Oriented(Picture(600, 500), 0, 1, 100, 50), 188, {}, {}},
      {"reduction by half", Record(1, {800, 500, 900, 700}, {{851, 600}}), Picture(500, 400, 0.5f, 0.5f), 0,
       {400, 250, 450, 350}, {426, 300}},
      // Capped in the picture, not at the reduced input's size (which would
      // cut the eye at 499 of 1000 out).
      {"reduction near the edge", Record(0, {}, {{950, 750}}), Picture(500, 400, 0.5f, 0.5f), 0, {425, 325, 500, 400},
       {475, 375}},
      {"crop then reduction", Record(0, {}, {{700, 400}}), Oriented(Picture(400, 300, 0.5f, 0.5f), 0, 1, 200, 100), 0,
       {200, 100, 300, 200}, {250, 150}},
      {"quarter turn", Record(1, {0, 0, 9, 9}, {{5, 5}}), Oriented(Picture(100, 100), 6), 22, {}, {}},
      {"unknown code changes nothing", Record(1, {0, 0, 9, 9}, {{5, 5}}), Oriented(Picture(100, 100), 8), 0,
       {0, 0, 9, 9}, {5, 5}},
      {"factor not a number", Record(1, {0, 0, 9, 9}, {{5, 5}}), Picture(100, 100, nan), 188, {}, {}},
      {"factor zero", Record(1, {0, 0, 9, 9}, {{5, 5}}), Picture(100, 100, 1.0f, 0.0f), 188, {}, {}},
      {"factor negative", Record(1, {0, 0, 9, 9}, {{5, 5}}), Picture(100, 100, -1.0f), 188, {}, {}},
      {"picture past 32 bits", Record(1, {0, 0, 9, 9}, {{5, 5}}), Picture(100, 100, 1e-9f), 188, {}, {}},
      {"margin past 32 bits", Record(0, {}, {{big, 5}}), Picture(100, 100), 188, {}, {}},
      {"eleven points", Record(1, {0, 0, 9, 9}, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                                                   {1, 1}, {1, 1}, {1, 1}}),
       Picture(100, 100), 64, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNRedEyeRegion r = c.record;
    std::int32_t status = 0;
    // A refusal sets status to the exception's code, so a case expecting 0 fails if anything is
    // thrown.
    try {
      TNMapRedEyeRegion(&r, c.mapping);
    } catch (const TNException& e) {
      status = e.Code();
    }
    ASSERT_EQ(status, c.status);
    // Refused cases carry no expected rectangle, so only their code is compared.
    if (status != 0) continue;
    // Every accepted mapping leaves mode 1, a given rectangle, even when the record came in with
    // mode 0.
    EXPECT_EQ(r.mode, 1);
    EXPECT_EQ(r.left, c.box.left);
    EXPECT_EQ(r.top, c.box.top);
    EXPECT_EQ(r.right, c.box.right);
    EXPECT_EQ(r.bottom, c.box.bottom);
    EXPECT_EQ(r.seeds[0][0], c.seed0.first);
    EXPECT_EQ(r.seeds[0][1], c.seed0.second);
  }
}

namespace {

// Installed as the node maker: gives no node for TN_NODE_RED_EYE and a fake node for every other
// kind.
TNNode* MakeRealOrFake(TNTree* tree, std::int32_t kind, TNTileCache* treeCache, TNTileCache* ownCache) {
  return kind == TN_NODE_RED_EYE ? nullptr : MakeFakeNode(tree, kind, treeCache, ownCache);
}

// Size of the input image; Face is sampled over it and the output is read back over it.
constexpr std::uint32_t kW = 400, kH = 300;

// A skin-toned picture with two red pupils of 7 x 7 centred on (100, 120)
// and (300, 180), in picture coordinates.
std::int64_t Face(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  // Two 7 x 7 squares of 49 samples each, which is where 2 x 49 in the first node test comes from.
  const bool pupil = (x >= 97 && x <= 103 && y >= 117 && y <= 123) || (x >= 297 && x <= 303 && y >= 177 && y <= 183);
  if (pupil) return c == 0 ? 200 : 40;
  const std::int64_t skin[3] = {210, 170, 140};
  // Skin red stays within 204..210, so a red value of exactly 200 marks a pupil and nothing else.
  return skin[c] - static_cast<std::int64_t>((x + y) % 7);
}

}  // namespace

class RedEyeNodeTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    TNSetNodeMakerForTesting(&MakeRealOrFake);
    // Writes redeye.dat into the imaging folder before any test builds its tree.
    WriteFile(std::string(kImaging) + "redeye.dat",
              "8 35 15 -5 49 25\n10 255 30 60 2500 250\n50 220 50 1800 2600 280\n3 40\n");
  }
  // Pointers are reset after release, so the framework's TearDown after the manual TearDown and
  // SetUp pair in PassesThroughOrRefuses meets null pointers rather than freed ones.
  void TearDown() override {
    TNRefObject::Release(input_);
    input_ = nullptr;
    TNObject::Destroy(tree_);
    tree_ = nullptr;
    TreeTest::TearDown();
  }
  // Node 0 is a fake source whose output link holds a 3-channel 8-bit image filled from Face in
  // tiles of 16 rows, and node 1 is the red-eye node fed from it. The source is marked prepared,
  // and the region record is encoded and set on node 1, which is returned unprepared.
  TNNode* Build(const TNRedEyeRegion& record) {
    NewTree({2});
    tree_->AddNode(TN_NODE_RED_EYE, 0);
    tree_->Connect(0, TN_TAG_NODE_OUTPUT, 1, TN_TAG_NODE_INPUT);
    input_ = tnkit::ImageFromFunction(tnkit::Desc(3, kW, kH, TN_SAMPLE_UINT8, 16), tree_->GetTileCache(0), Face);
    tree_->SetLinkObject(0, TN_TAG_NODE_OUTPUT, input_);
    Fake(0)->prepared = 1;
    TNNode* node = tree_->NodeAt(1);
    std::uint8_t bytes[kTNRedEyeRegionLength];
    record.Encode(bytes);
    EXPECT_EQ(node->SetParameter(kTNRedEyeRegionTag, sizeof bytes, bytes), 0);
    return node;
  }
  TNImage* Output() { return TNObjectCast<TNImage>(tree_->GetLinkObject(1, TN_TAG_NODE_OUTPUT)); }

  TNImage* input_ = nullptr;
};

// Both marked pupils (seeds on the picture, mode 0) are darkened; nothing
// outside the rectangle the node computed changes.
TEST_F(RedEyeNodeTest, MarkedPupilsDarkenedNothingElse) {
  // Seeds at the two pupil centres; mode 0 leaves the node to derive the rectangle.
  TNNode* node = Build(Record(0, {}, {{100, 120}, {300, 180}}));
  ASSERT_EQ(node->Prepare(), 0);
  TNImage* out = Output();
  ASSERT_NE(out, input_);
  // Widened by 100, x runs 0..400 and y runs 20..280; x is capped at 399 in the 400-wide picture.
  const Box box{0, 20, 399, 280};  // 100 around the eyes, clipped
  std::size_t darkened = 0, outside = 0;
  for (std::uint32_t c = 0; c < 3; ++c) {
    const std::vector<std::int64_t> got = tnkit::ReadChannel(out, c);
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        // Expected values come from Face again, not from reading the input image.
        const std::int64_t was = Face(x, y, c), now = got[std::size_t{y} * kW + x];
        const bool inBox = std::int32_t(x) >= box.left && std::int32_t(x) <= box.right &&
                           std::int32_t(y) >= box.top && std::int32_t(y) <= box.bottom;
        if (!inBox && now != was) ++outside;
        // Only red samples that were 200 (pupils) and fell below 120 are counted, so all 98 pupil
        // samples must darken.
        if (c == 0 && was == 200 && now < 120) ++darkened;
      }
  }
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(darkened, 2u * 49u);
}

TEST_F(RedEyeNodeTest, PassesThroughOrRefuses) {
  TNNode* node = Build(Record(0, {}, {}));
  ASSERT_EQ(node->Prepare(), 0);  // no points: the input itself
  EXPECT_EQ(Output(), input_);
  // Rebuilds the fixture so the second half starts with a fresh tree and input.
  TearDown();
  SetUp();
  node = Build(Record(1, {0, 0, 9, 9}, {{0, 5}}));
  // Parameter 0x8059 with first byte 5, the code whose half turn takes column 0 out of the picture
  // in the mapping table; Prepare then returns that table's 188.
  std::uint8_t orientation[28] = {5};
  ASSERT_EQ(node->SetParameter(0x8059, sizeof orientation, orientation), 0);
  EXPECT_EQ(node->Prepare(), 188);
  EXPECT_FALSE(node->prepared);
  // With the region record removed, Prepare returns 25 instead.
  node->attributes->Remove(kTNRedEyeRegionTag);
  EXPECT_EQ(node->Prepare(), 25);
  // Fixed answers for validating the geometry tag, the port of the input link and the geometry
  // tag's parameter index.
  EXPECT_EQ(node->Validate(kTNTagGeometry, 12), 27);
  EXPECT_EQ(node->LinkPort(TN_TAG_NODE_INPUT), 1u);
  EXPECT_EQ(node->ParameterIndex(kTNTagGeometry), 3);
}
