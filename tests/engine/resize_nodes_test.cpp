// The resize, scale and layout nodes on small images: which stage a
// geometry record builds, the two-stage split, block means against a
// double-precision model, and what the layout node publishes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "../foundation/data_root_fixture.h"
#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_image.h"
#include "foundation/tn_link.h"
#include "foundation/tn_plane.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_stripbuffer.h"
#include "nodes/geometry_record.h"
#include "nodes/layout_node.h"
#include "nodes/resize_node.h"
#include "nodes/scale_node.h"
#include "operators/orient_operator.h"
#include "operators/print_record.h"
#include "operators/resize_operator.h"
#include "operators/warp_operator.h"

namespace {

using Sample = std::function<int(std::uint32_t x, std::uint32_t y, std::uint32_t c)>;

// Runs f and returns the code of a thrown TNException, or 0 when nothing is thrown, so refusals
// from calls with no status return can be compared as numbers. Any other exception passes through.
template <class F>
std::uint32_t StatusOf(F&& f) {
  try {
    f();
  } catch (const TNException& e) {
    return e.Code();
  }
  return 0;
}

// Each test gets a fresh tree whose tile cache 0 backs every image and node. SetUp records the
// library's live object count. TearDown releases every held node and image, then destroys the tree
// and expects the count to be back at its start, so any object left alive fails the test.
class NodeTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    live_ = TNObject::LiveCount;
    tree_ = new TNTree(nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    for (TNRefObject* o : held_) TNRefObject::Release(o);
    TNObject::Destroy(tree_);
    EXPECT_EQ(TNObject::LiveCount, live_) << "library objects left alive";
    DataRootTest::TearDown();
  }
  TNTileCache* Cache() { return tree_->GetTileCache(0); }
  // Registers a node for release in TearDown and returns it, so construction and registration fit
  // in one expression.
  template <class N>
  N* Hold(N* node) {
    held_.push_back(node);
    return node;
  }

  // A planar image (sample type 3 or 4, or 8 for float) with `f` in it.
  TNImage* Image(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::int32_t type, const Sample& f) {
    // Precision follows the sample type: 16 bits for type 4, 32 for type 8 and 8 otherwise. Each
    // channel is written through one write window that locks every row at once.
    TNImageDesc d{};
    d.channels = channels;
    d.width = w;
    d.height = h;
    d.precision = type == 4 ? 16 : type == 8 ? 32 : 8;
    d.sampleType = static_cast<std::uint32_t>(type);
    d.rowsPerTile = 16;
    TNImage* image = CreateImageFromDesc(d, Cache());
    held_.push_back(image);
    // Bytes per sample. Values are narrowed by a cast, so a Sample must fit its type, as 32767 and
    // -2000..1999 do for 16 bits.
    const std::uint32_t bytes = type == 4 ? 2 : type == 8 ? 4 : 1;
    for (std::uint32_t c = 0; c < channels; ++c) {
      TNRowWindow* win = image->GetChannel(c)->NewRowWindow(TN_WINDOW_WRITE, 0);
      TNRow* rows = win->LockRows(0, h - 1, nullptr);
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          const int v = f(x, y, c);
          if (bytes == 1) rows[y][x] = static_cast<std::uint8_t>(v);
          else if (bytes == 2) reinterpret_cast<std::int16_t*>(rows[y])[x] = static_cast<std::int16_t>(v);
          else reinterpret_cast<float*>(rows[y])[x] = static_cast<float>(v);
        }
      // The window is released before it is destroyed.
      win->Release();
      TNObject::Destroy(win);
    }
    return image;
  }

  // Every sample of a channel, pulled through the producers.
  static std::vector<int> Pixels(TNImage* image, std::uint32_t c) {
    // Reads every row through one read window, which makes the node chain produce all of them.
    // Type 4 is read as signed 16-bit and every other type as one byte per sample.
    TNPlane* plane = image->GetChannel(c);
    TNRowWindow* win = plane->NewRowWindow(TN_WINDOW_READ, 0);
    TNRow* rows = win->LockRows(0, plane->Height() - 1, nullptr);
    std::vector<int> out;
    const bool wide = plane->SampleType() == 4;
    for (std::uint32_t y = 0; y < plane->Height(); ++y)
      for (std::uint32_t x = 0; x < plane->Width(); ++x)
        out.push_back(wide ? reinterpret_cast<std::int16_t*>(rows[y])[x] : rows[y][x]);
    win->Release();
    TNObject::Destroy(win);
    return out;
  }

  static TNImage* Output(TNNode* node) {
    TNObject* out = nullptr;
    // Expects the output link to be readable; the cast applies to whatever object is linked.
    EXPECT_EQ(node->GetLink(TN_TAG_NODE_OUTPUT, &out), 0);
    return TNObjectCast<TNImage>(out);
  }

  // Encodes a record of angle, factors and two-stage flag and sets it as the geometry parameter.
  // An ASSERT in a void helper only returns from the helper, not from the test.
  static void SetGeometry(TNNode* node, double angle, float fx, float fy, std::uint8_t twoStage) {
    TNGeometryRecord g;
    g.angle = angle;
    g.factorX = fx;
    g.factorY = fy;
    g.twoStage = twoStage;
    std::uint8_t b[kTNGeometryLength];
    g.Encode(b);
    ASSERT_EQ(node->SetParameter(kTNTagGeometry, sizeof b, b), 0);
  }

  TNTree* tree_ = nullptr;
  std::vector<TNRefObject*> held_;
  std::int32_t live_ = 0;
};

// The block mean of the scale node, in doubles: block w x h at the exact
// start of each output pixel, truncated toward zero.
std::vector<int> BlockMeans(const Sample& f, std::uint32_t w, std::uint32_t h, std::uint32_t nw, std::uint32_t nh,
                            std::uint32_t c) {
  // The block size is the ceiling of the ratio, so 101 wide to 30 gives 4. Each block starts at x
  // * w / nw, computed in 64 bits, capped at w - bw so the last block stays inside. Block x = 0
  // covers 0..3 and x = 1 starts at 3, so neighbours share column 3; x = 29 starts at min(97, 97).
  const std::uint32_t bw = (w + nw - 1) / nw, bh = (h + nh - 1) / nh;
  std::vector<int> out;
  for (std::uint32_t y = 0; y < nh; ++y)
    for (std::uint32_t x = 0; x < nw; ++x) {
      const std::uint32_t x0 = std::min<std::uint64_t>(std::uint64_t{x} * w / nw, w - bw);
      const std::uint32_t y0 = std::min<std::uint64_t>(std::uint64_t{y} * h / nh, h - bh);
      double sum = 0;
      for (std::uint32_t j = 0; j < bh; ++j)
        for (std::uint32_t i = 0; i < bw; ++i) sum += f(x0 + i, y0 + j, c);
      // trunc rounds toward zero, so a signed mean of -2.5 gives -2, not -3.
      out.push_back(static_cast<int>(std::trunc(sum / (double(bw) * bh))));
    }
  return out;
}

}  // namespace

// In the last two cases a 300 x 300 block of 255 sums to 22,950,000, and a 260 x 260 block of
// 32767 sums to about 2.2 billion, past the signed 32-bit range.
TEST_F(NodeTest, ScaleNodeAveragesBlocks) {
  const Sample ramp = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return int((x * 7 + y * 3 + c * 50) % 256);
  };
  const Sample signedRamp = [](std::uint32_t x, std::uint32_t y, std::uint32_t) {
    return int((x * 131 + y * 17) % 4000) - 2000;
  };
  const Sample full = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 255; };
  const Sample bright16 = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 32767; };
  const struct {
    const char* what;
    std::uint32_t w, h, channels;
    std::int32_t type;
    Sample f;
    float fx, fy;
    std::uint32_t nw, nh;
  } cases[] = {
      {"halves, 8-bit RGB", 100, 80, 3, 3, ramp, 0.5f, 0.5f, 50, 40},
      {"odd blocks, neighbours share a column", 101, 77, 1, 3, ramp, 0.3f, 0.45f, 30, 34},
      {"16-bit signed", 64, 48, 1, 4, signedRamp, 0.25f, 0.5f, 16, 24},
      {"blocks over 255 x 255: sums need more than 16 bits", 600, 600, 1, 3, full, 1.0f / 300, 1.0f / 300, 2, 2},
      {"16-bit blocks over 255 x 255", 520, 520, 1, 4, bright16, 1.0f / 260, 1.0f / 260, 2, 2},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    TNScaleNode* node = Hold(new TNScaleNode(tree_, Cache(), Cache()));
    // 0x8054 takes the number of channels to keep; without it one channel is kept, as
    // ScaleNodeSettings shows.
    const std::uint8_t keep = static_cast<std::uint8_t>(t.channels);
    ASSERT_EQ(node->SetParameter(0x8054, 1, &keep), 0);
    SetGeometry(node, 0, t.fx, t.fy, 0);
    ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, Image(t.w, t.h, t.channels, t.type, t.f)), 0);
    ASSERT_EQ(node->Prepare(), 0);
    TNImage* out = Output(node);
    // Sizes follow the factors: 101 x 0.3 is 30.3, cut to 30, and 77 x 0.45 is 34.65, cut to 34.
    ASSERT_EQ(out->GetChannel(0)->Width(), t.nw);
    ASSERT_EQ(out->GetChannel(0)->Height(), t.nh);
    for (std::uint32_t c = 0; c < t.channels; ++c) EXPECT_EQ(Pixels(out, c), BlockMeans(t.f, t.w, t.h, t.nw, t.nh, c));
    // Rows asked again after the last one was made: the work state is made again.
    EXPECT_EQ(Pixels(out, 0), BlockMeans(t.f, t.w, t.h, t.nw, t.nh, 0));
  }
}

TEST_F(NodeTest, ScaleNodeSettings) {
  const Sample grey = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 128; };
  {
    SCOPED_TRACE("fit: the shorter side becomes 100 pixels");
    TNScaleNode* node = Hold(new TNScaleNode(tree_, Cache(), Cache()));
    const std::uint8_t fit = 1;
    ASSERT_EQ(node->SetParameter(0x8075, 1, &fit), 0);
    ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, Image(1600, 1200, 1, 3, grey)), 0);
    ASSERT_EQ(node->Prepare(), 0);
    // 1600 x 1200 with the shorter side at 100: 1600 x 100 / 1200 is 133.3, cut to 133.
    EXPECT_EQ(Output(node)->GetChannel(0)->Width(), 133u);
    EXPECT_EQ(Output(node)->GetChannel(0)->Height(), 100u);
  }
  {
    SCOPED_TRACE("one channel of three kept");
    TNScaleNode* node = Hold(new TNScaleNode(tree_, Cache(), Cache()));
    SetGeometry(node, 0, 0.5f, 0.5f, 0);
    ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, Image(20, 10, 3, 3, grey)), 0);
    ASSERT_EQ(node->Prepare(), 0);
    // Without 0x8054, only one of the three channels is kept.
    EXPECT_EQ(Output(node)->ChannelCount(), 1u);
  }
  {
    SCOPED_TRACE("factors 1: the input passes through");
    TNScaleNode* node = Hold(new TNScaleNode(tree_, Cache(), Cache()));
    SetGeometry(node, 0, 1.0f, 1.0f, 0);
    TNImage* input = Image(20, 10, 3, 3, grey);
    ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, input), 0);
    ASSERT_EQ(node->Prepare(), 0);
    // Factors of 1 make the output the very input object.
    EXPECT_EQ(Output(node), input);
  }
  const struct {
    const char* what;
    std::uint32_t channels;
    std::int32_t type;
    std::uint8_t keep;
    float factor;
    bool geometry;
    std::int32_t status;
  } refusals[] = {
      {"four channels of three", 3, 3, 4, 0.5f, true, TN_VALUE_RANGE},
      {"float samples", 1, 8, 1, 0.5f, true, TN_PARAM_RANGE},
      {"no geometry", 1, 3, 1, 0.5f, false, TN_ATTR_ABSENT},
      {"a side scaled to nothing", 1, 3, 1, 0.01f, true, TN_SIZE_ZERO},
  };
  // Each refusal leaves the node unprepared. At 0.01, 10 rows scale to less than one row, hence
  // TN_SIZE_ZERO; float samples give TN_PARAM_RANGE.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    TNScaleNode* node = Hold(new TNScaleNode(tree_, Cache(), Cache()));
    ASSERT_EQ(node->SetParameter(0x8054, 1, &r.keep), 0);
    if (r.geometry) SetGeometry(node, 0, r.factor, r.factor, 0);
    ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, Image(20, 10, r.channels, r.type, grey)), 0);
    EXPECT_EQ(node->Prepare(), r.status);
    EXPECT_EQ(node->prepared, 0);
  }
  TNScaleNode* node = Hold(new TNScaleNode(tree_, Cache(), Cache()));
  // ProcessRows on a node that was never prepared throws TN_NOT_READY.
  EXPECT_EQ(StatusOf([&] { node->ProcessRows(0, 0, 0); }), TN_NOT_READY);
}

// 0x807e: each output pixel is the middle pixel of its block; a picture
// whose shorter side is already that small passes through; 0 is refused.
TEST_F(NodeTest, ScaleNodeSamplesToAShorterSide) {
  const Sample ramp = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return int((x * 7 + y * 3 + c * 50) % 256);
  };
  const Sample signedRamp = [](std::uint32_t x, std::uint32_t y, std::uint32_t) {
    return int((x * 131 + y * 17) % 4000) - 2000;
  };
  const struct {
    const char* what;
    std::uint32_t w, h, channels;
    std::int32_t type;
    Sample f;
    std::uint32_t side, nw, nh;
  } cases[] = {
      {"landscape, 8-bit RGB", 1003, 751, 3, 3, ramp, 100, 133, 100},
      {"portrait, blocks of 2 sharing columns", 150, 211, 1, 3, ramp, 101, 101, 142},
      {"16-bit signed", 640, 480, 1, 4, signedRamp, 60, 80, 60},
      {"already small", 90, 120, 3, 3, ramp, 90, 90, 120},
  };
  // Sizes keep the aspect: 1003 x 751 to side 100 gives 1003 x 100 / 751 = 133.5, cut to 133, and
  // 150 x 211 to 101 gives 142. In the last case 90 is already the shorter side, so 90 x 120 is
  // unchanged.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    TNScaleNode* node = Hold(new TNScaleNode(tree_, Cache(), Cache()));
    const std::uint8_t keep = static_cast<std::uint8_t>(t.channels);
    ASSERT_EQ(node->SetParameter(0x8054, 1, &keep), 0);
    std::uint8_t side[4];
    // The side is a 4-byte little-endian value.
    TNPutLE32(side, t.side);
    ASSERT_EQ(node->SetParameter(0x807e, 4, side), 0);
    TNImage* input = Image(t.w, t.h, t.channels, t.type, t.f);
    ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, input), 0);
    ASSERT_EQ(node->Prepare(), 0);
    TNImage* out = Output(node);
    ASSERT_EQ(out->GetChannel(0)->Width(), t.nw);
    ASSERT_EQ(out->GetChannel(0)->Height(), t.nh);
    // An unchanged width marks the pass-through case, which must hand back the input object
    // itself.
    if (t.nw == t.w) {
      EXPECT_EQ(out, input);
      continue;
    }
    // Blocks use the same size and start as BlockMeans, and the sample is taken at start plus half
    // a block. 1003 to 133 gives blocks of 8, sampled 4 in; 150 to 101 gives blocks of 2, sampled
    // at start + 1.
    const std::uint32_t bw = (t.w + t.nw - 1) / t.nw, bh = (t.h + t.nh - 1) / t.nh;
    for (std::uint32_t c = 0; c < t.channels; ++c) {
      std::vector<int> expected;
      for (std::uint32_t y = 0; y < t.nh; ++y)
        for (std::uint32_t x = 0; x < t.nw; ++x) {
          const std::uint32_t x0 = std::min<std::uint64_t>(std::uint64_t{x} * t.w / t.nw, t.w - bw);
          const std::uint32_t y0 = std::min<std::uint64_t>(std::uint64_t{y} * t.h / t.nh, t.h - bh);
          expected.push_back(t.f(x0 + bw / 2, y0 + bh / 2, c));
        }
      EXPECT_EQ(Pixels(out, c), expected) << "channel " << c;
    }
  }
  TNScaleNode* node = Hold(new TNScaleNode(tree_, Cache(), Cache()));
  // A side of 0 is accepted as a parameter but refused when Prepare runs.
  const std::uint8_t zero[4] = {};
  ASSERT_EQ(node->SetParameter(0x807e, 4, zero), 0);
  ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, Image(20, 10, 1, 3, ramp)), 0);
  EXPECT_EQ(node->Prepare(), TN_VALUE_RANGE);
}

// The reduction is split into a resampling to an exact multiple of the target and a whole-block
// reduction. For 0.5 of 1001 the target is 500 and the block is 2, so resampling must give 1000,
// and blocks of 2 bring it back to 500. For 0.145 the block is 7, since 1 / 0.145 is 6.9.
TEST_F(NodeTest, SplitReductionMakesExactMultiples) {
  const struct {
    float sx, sy;
    std::uint32_t w, h;
  } cases[] = {{0.5f, 0.5f, 1001, 801}, {0.5f, 0.5f, 1000, 800}, {0.145f, 0.145f, 4000, 3000},
               {0.3f, 0.7f, 333, 777},   {0.02f, 0.9f, 5000, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const TNReduction r = TNSplitReduction(c.sx, c.sy, c.w, c.h);
    const std::uint32_t wt = TNScaleLength(c.w, c.sx), ht = TNScaleLength(c.h, c.sy);
    const std::uint32_t nx = std::uint32_t(std::ceil(1.0f / c.sx)), ny = std::uint32_t(std::ceil(1.0f / c.sy));
    EXPECT_EQ(TNScaleLength(c.w, r.resampleX), wt * nx);
    EXPECT_EQ(TNScaleLength(c.h, r.resampleY), ht * ny);
    EXPECT_EQ(TNScaleLength(wt * nx, r.blockX), wt);
    EXPECT_EQ(TNScaleLength(ht * ny, r.blockY), ht);
  }
  // When the size is already an exact multiple (1000 = 500 x 2), the resampling factor is exactly
  // 1.
  const TNReduction exact = TNSplitReduction(0.5f, 0.5f, 1000, 800);
  EXPECT_EQ(exact.resampleX, 1.0f);
  EXPECT_EQ(exact.resampleY, 1.0f);
  // A factor of 1 on either axis is refused with TN_VALUE_RANGE.
  EXPECT_EQ(StatusOf([] { TNSplitReduction(0.5f, 1.0f, 100, 100); }), TN_VALUE_RANGE);
}

// Port 0 holds the single stage the node built, checked by class id, and port 1 holds a scale node
// when the reduction runs in two stages. With one factor of 1 the node falls back to plain RESIZE
// and publishes no scale record.
TEST_F(NodeTest, ResizeNodeChoosesItsStage) {
  const Sample grey = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return int((x + y) % 200); };
  const struct {
    const char* what;
    std::uint32_t w, h;
    double angle;
    float fx, fy;
    std::uint8_t twoStage;
    std::uint16_t stageClass;  // port 0, 0 for none
    bool blocks;               // port 1 holds a scale node
    std::uint32_t outW, outH;
    bool scaleRecord;
  } cases[] = {
      {"+90: a quarter turn (code 4)", 30, 20, 90.0, 1.0f, 1.0f, 0, TN_CLASS_ORIENT_OPERATOR, false, 20, 30, true},
      {"-90: the other quarter turn (code 3)", 30, 20, -90.0, 1.0f, 1.0f, 0, TN_CLASS_ORIENT_OPERATOR, false, 20, 30, true},
      {"89.9: an affine warp", 30, 20, 89.9, 1.0f, 1.0f, 0, TN_CLASS_WARP_OPERATOR, false, 0, 0, true},
      {"two stages", 1001, 801, 0.0, 0.5f, 0.5f, 1, TN_CLASS_RESIZE_OPERATOR, true, 500, 400, true},
      {"two stages, resampling by exactly 1", 1000, 800, 0.0, 0.5f, 0.5f, 1, 0, true, 500, 400, true},
      {"one factor of 1: plain RESIZE", 100, 80, 0.0, 0.5f, 1.0f, 1, TN_CLASS_RESIZE_OPERATOR, false, 50, 80, false},
      {"flag 0: plain RESIZE", 100, 80, 0.0, 0.5f, 0.5f, 0, TN_CLASS_RESIZE_OPERATOR, false, 50, 40, true},
      {"factors 1: nothing to do", 100, 80, 0.0, 1.0f, 1.0f, 0, 0, false, 100, 80, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    TNResizeNode* node = Hold(new TNResizeNode(tree_, Cache(), Cache()));
    SetGeometry(node, t.angle, t.fx, t.fy, t.twoStage);
    TNImage* input = Image(t.w, t.h, 1, 3, grey);
    ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, input), 0);
    ASSERT_EQ(node->Prepare(), 0);
    // A null port gives class 0, the table's value for no stage.
    auto* stage = dynamic_cast<TNObject*>(node->Port(0));
    EXPECT_EQ(stage ? stage->ClassId() : 0, t.stageClass);
    auto* blocks = dynamic_cast<TNScaleNode*>(node->Port(1));
    EXPECT_EQ(blocks != nullptr, t.blocks);
    if (t.angle == 90.0 || t.angle == -90.0) {
      // +90 builds orientation code 4 and -90 builds code 3.
      EXPECT_EQ(static_cast<TNOrientOperator*>(node->Port(0))->Code(), t.angle == 90.0 ? 4 : 3);
    }
    if (t.blocks) {
      // Factor 0.5 gives blocks of 2 x 2 in both two-stage cases.
      EXPECT_EQ(blocks->BlockWidth(), 2u);
      EXPECT_EQ(blocks->BlockHeight(), 2u);
    }
    TNImage* out = Output(node);
    // With neither a stage nor a block node, the output is the input object.
    if (t.stageClass == 0 && !t.blocks) {
      EXPECT_EQ(out, input);
    }
    // Size is left unchecked for the warp case, whose table size is 0.
    if (t.outW != 0) {
      EXPECT_EQ(out->GetChannel(0)->Width(), t.outW);
      EXPECT_EQ(out->GetChannel(0)->Height(), t.outH);
      // Reading every sample makes the whole chain produce its rows.
      EXPECT_EQ(Pixels(out, 0).size(), std::size_t{t.outW} * t.outH);
    }
    std::uint8_t scale[kTNScaleRecordLength];
    // A GetParameter status of 0 means the node published a scale record.
    EXPECT_EQ(node->GetParameter(kTNTagScaleRecord, sizeof scale, scale) == 0, t.scaleRecord);
  }
  TNResizeNode* empty = Hold(new TNResizeNode(tree_, Cache(), Cache()));
  // Evaluate on a node with nothing set throws TN_EXISTS_OR_MISSING.
  EXPECT_EQ(StatusOf([&] { empty->Evaluate(); }), TN_EXISTS_OR_MISSING);
}

TEST_F(NodeTest, TwoStageReductionAveragesTheResampledImage) {
  // 1000 x 800 by 0.5: the resampling stage passes through, so the output
  // is the exact 2 x 2 mean of the input.
  const Sample f = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return int((x * 5 + y * 11) % 256); };
  TNResizeNode* node = Hold(new TNResizeNode(tree_, Cache(), Cache()));
  SetGeometry(node, 0.0, 0.5f, 0.5f, 1);
  ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, Image(1000, 800, 1, 3, f)), 0);
  ASSERT_EQ(node->Prepare(), 0);
  // BlockMeans runs on the original 1000 x 800 samples, so no resampled value enters the
  // expectation.
  EXPECT_EQ(Pixels(Output(node), 0), BlockMeans(f, 1000, 800, 500, 400, 0));
}

// A quarter turn of -90 degrees after a two-stage reduction: the block means
// of the input, turned clockwise (the top row becomes the right column).
TEST_F(NodeTest, QuarterTurnAfterTwoStageReductionEqualsItsReference) {
  const Sample f = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return int((x * 3 + y * 7 + c * 40) % 256); };
  // 400 x 240 at 0.25 in two stages gives 100 x 60; the -90 turn then makes it 60 wide and 100
  // high.
  TNResizeNode* reduce = Hold(new TNResizeNode(tree_, Cache(), Cache()));
  SetGeometry(reduce, 0.0, 0.25f, 0.25f, 1);
  ASSERT_EQ(reduce->SetLink(TN_TAG_NODE_INPUT, Image(400, 240, 3, 3, f)), 0);
  ASSERT_EQ(reduce->Prepare(), 0);
  TNResizeNode* turn = Hold(new TNResizeNode(tree_, Cache(), Cache()));
  SetGeometry(turn, -90.0, 1.0f, 1.0f, 0);
  ASSERT_EQ(turn->SetLink(TN_TAG_NODE_INPUT, Output(reduce)), 0);
  ASSERT_EQ(turn->Prepare(), 0);
  TNImage* out = Output(turn);
  ASSERT_EQ(out->GetChannel(0)->Width(), 60u);
  ASSERT_EQ(out->GetChannel(0)->Height(), 100u);
  for (std::uint32_t c = 0; c < 3; ++c) {
    const std::vector<int> means = BlockMeans(f, 400, 240, 100, 60, c);  // 100 wide, 60 high
    std::vector<int> turned(means.size());
    for (std::uint32_t y = 0; y < 100; ++y)
      for (std::uint32_t x = 0; x < 60; ++x) turned[y * 60 + x] = means[(59 - x) * 100 + y];
    EXPECT_EQ(Pixels(out, c), turned) << "channel " << c;
  }
}

namespace {

// Sets a print-size record of the given width with unit 0, storing keepGeometry and twoStage in it
// as bytes.
void SetPrint(TNNode* node, float width, std::uint8_t keepGeometry, std::uint8_t twoStage) {
  TNPrintRecord p;
  p.kind = TN_PRINT_SIZE;
  p.width = width;
  p.unit = 0;
  p.keepGeometry = keepGeometry;
  p.twoStage = twoStage;
  std::uint8_t b[kTNPrintRecordSize];
  p.Encode(b);
  ASSERT_EQ(node->SetParameter(kTNTagPrintRecord, sizeof b, b), 0);
}

// Reads the geometry record the node publishes under tag into a zeroed buffer and decodes it; a
// non-zero status is reported along with the tag in hex.
TNGeometryRecord Published(TNNode* node, std::uint32_t tag) {
  std::uint8_t b[kTNGeometryLength] = {};
  EXPECT_EQ(node->GetParameter(tag, sizeof b, b), 0) << std::hex << tag;
  return TNGeometryRecord::Decode(b);
}

}  // namespace

TEST_F(NodeTest, LayoutNodePublishesTheStages) {
  const Sample grey = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 9; };
  for (std::uint8_t keep : {0, 1}) {
    SCOPED_TRACE(int(keep));
    TNLayoutNode* node = Hold(new TNLayoutNode(tree_, Cache(), Cache()));
    float h = 1, v = 1;
    std::int32_t unit = 9;
    // Before Prepare, the layout result overwrites the seed values 1 and 9 with a horizontal value
    // of 0 and unit 0.
    node->GetLayoutResult(&h, &v, &unit);
    EXPECT_EQ(unit, 0);
    EXPECT_EQ(h, 0.0f);
    ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT, Image(1000, 750, 1, 3, grey)), 0);
    // A fixed link carrying 300 x 300 with unit 1, set under 0x805c; without it Prepare returns
    // TN_MISSING, as the bare node at the end shows.
    TNRef<TNLink> resolution = TNRef<TNLink>::Adopt(new TNLink(TN_LINK_FIXED));
    const std::int32_t inch = 1;
    const float dpi[2] = {300.0f, 300.0f};
    resolution->SetAttribute(TN_TAG_RESOLUTION_UNIT, 4, &inch);
    resolution->SetAttribute(TN_TAG_RESOLUTION, 8, dpi);
    ASSERT_EQ(node->SetLink(0x805c, resolution.Get()), 0);
    const std::uint8_t layout[20] = {};
    // A 20-byte all-zero parameter under 0x8038.
    ASSERT_EQ(node->SetParameter(0x8038, sizeof layout, layout), 0);
    SetPrint(node, 580.0f, keep, 1);
    ASSERT_EQ(node->Prepare(), 0);  // no placement record: an all-zero one

    const TNGeometryRecord reduction = Published(node, 0x805d);
    if (keep) {
      // With keepGeometry set, all three tags publish identity records: factors 1 and no two-stage
      // flag.
      for (std::uint32_t tag : {0x805du, 0x805eu, 0x805fu}) {
        const TNGeometryRecord g = Published(node, tag);
        EXPECT_EQ(g.factorX, 1.0f);
        EXPECT_EQ(g.factorY, 1.0f);
        EXPECT_EQ(g.twoStage, 0);
      }
    } else {
      // Width 580 from 1000 is factor 0.58, and 750 x 0.58 is 435.
      EXPECT_EQ(TNScaleLength(1000, reduction.factorX), 580u);
      EXPECT_EQ(TNScaleLength(750, reduction.factorY), 435u);
      EXPECT_EQ(reduction.twoStage, 1);  // the print record's byte
    }
    // Tag 0x8028 carries a two-stage flag of 0 whatever keepGeometry is.
    EXPECT_EQ(Published(node, 0x8028).twoStage, 0);
    std::uint8_t scale[kTNScaleRecordLength];
    ASSERT_EQ(node->GetParameter(kTNTagScaleRecord, sizeof scale, scale), 0);
    // Byte 8 of the published scale record is 1 in both runs.
    EXPECT_EQ(scale[8], 1);
    std::uint8_t out[12];
    // 0x807d gives 12 bytes, two floats followed by the 4-byte unit, which must match
    // GetLayoutResult; only the first float is compared, with h.
    ASSERT_EQ(node->GetParameter(0x807d, sizeof out, out), 0);
    node->GetLayoutResult(&h, &v, &unit);
    float published[2];
    std::memcpy(published, out, 8);
    EXPECT_EQ(published[0], h);
    EXPECT_EQ(std::memcmp(out + 8, &unit, 4), 0);
    // The layout node only publishes; Evaluate throws TN_NOT_SUPPORTED.
    EXPECT_EQ(StatusOf([&] { node->Evaluate(); }), TN_NOT_SUPPORTED);
  }
  TNLayoutNode* bare = Hold(new TNLayoutNode(tree_, Cache(), Cache()));
  ASSERT_EQ(bare->SetLink(TN_TAG_NODE_INPUT, Image(10, 10, 1, 3, grey)), 0);
  EXPECT_EQ(bare->Prepare(), TN_MISSING);  // no resolution link
}
