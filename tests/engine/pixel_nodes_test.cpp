// The nodes that wrap one pixel operator: each node's output equals the
// operator run directly with the parameter record the node should make;
// then each node's own rules.
#include <cmath>
#include <functional>
#include <random>

#include "../foundation/kit/tn_testkit.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_link.h"
#include "nodes/convolve_node.h"
#include "nodes/instruction_node.h"
#include "nodes/morph_node.h"
#include "nodes/orient_node.h"
#include "nodes/typcon_node.h"
#include "nodes/unsharp_node.h"
#include "operators/avg8x8_operator.h"
#include "operators/block_tone_operator.h"
#include "operators/dct8_operator.h"
#include "operators/idct8_operator.h"
#include "operators/morph_operator.h"
#include "operators/orient_operator.h"
#include "operators/shift_descriptor.h"
#include "operators/shm_matrix.h"
#include "operators/tone_region_operator.h"
#include "operators/typcon_operator.h"
#include "tree_kit.h"

namespace {

// Lists the node kinds that this test builds for real. MakeRealOrFake sends every other kind to
// MakeFakeNode, such as node 0's kind and the kind 9 added as node 2.
bool IsRealKind(std::int32_t kind) {
  switch (kind) {
    case TN_NODE_ORIENT: case TN_NODE_PASS: case TN_NODE_TYPCON: case TN_NODE_UNSHARP: case TN_NODE_DCT8:
    case TN_NODE_IDCT8: case TN_NODE_AVG8X8: case TN_NODE_SPECK: case TN_NODE_BLOCK_TONE: case TN_NODE_MORPH:
    case TN_NODE_CONVOLVE:
      return true;
    default:
      return false;
  }
}

// SetUp installs this as the node maker. It returns null for the kinds IsRealKind lists and a fake
// node for any other kind, so tests can set those nodes' prepared flag through Fake().
TNNode* MakeRealOrFake(TNTree* tree, std::int32_t kind, TNTileCache* treeCache, TNTileCache* ownCache) {
  return IsRealKind(kind) ? nullptr : MakeFakeNode(tree, kind, treeCache, ownCache);
}

// Gives a fixed sample in 0..255, masked after unsigned arithmetic. For example, x=1, y=2, c=0
// gives 7+26=33, and x=10, y=10, c=2 gives 70+130+58=258, which masks to 2.
std::int64_t Sample(std::uint32_t x, std::uint32_t y, std::uint32_t c) { return (x * 7 + y * 13 + c * 29) & 0xff; }

}  // namespace

// Node 0 is a stand-in holding the input image on its output; node 1 is the
// node under test, its input bound to node 0.
class PixelNodeTest : public TreeTest {
 protected:
  // The maker must be installed before Build adds any node, or the tree would make its nodes
  // without MakeRealOrFake.
  void SetUp() override {
    TreeTest::SetUp();
    TNSetNodeMakerForTesting(&MakeRealOrFake);
  }
  // Reset runs before the base TearDown, so the operators, images and tree made here are gone
  // before the fixture's own teardown.
  void TearDown() override {
    Reset();
    TreeTest::TearDown();
  }
  // Operators and images made here go before the tree whose caches they use.
  void Reset() {
    // Operators go first, then the held images and links are released, and the tree goes last,
    // because both of the first two use the tree's tile cache.
    for (TNObject* op : operators_) TNObject::DestroyQuietly(op);
    for (TNRefObject* o : held_) TNRefObject::Release(o);
    operators_.clear();
    held_.clear();
    // Clearing tree_ and both lists lets Build start a new tree inside one test, as the loops over
    // cases do after each Reset.
    TNObject::Destroy(tree_);
    tree_ = nullptr;
  }

  // Connects node 0's output to node 1's input and puts the input image on node 0's output. With
  // density set, the image is 16-bit in colour space 2; otherwise it is Sample's 8-bit picture.
  // Returns node 1, the node under test.
  TNNode* Build(std::int32_t kind, std::uint32_t width, std::uint32_t height, std::uint32_t channels = 3,
                bool density = false) {
    NewTree({2});
    tree_->AddNode(kind, 0);
    tree_->Connect(0, TN_TAG_NODE_OUTPUT, 1, TN_TAG_NODE_INPUT);
    input_ = density ? DensityImage(width, height, channels) : Image(width, height, channels);
    tree_->SetLinkObject(0, TN_TAG_NODE_OUTPUT, input_);
    // Without this flag node 1's Prepare reports TN_NOT_READY, as OrientNodeRules shows by
    // clearing it.
    Fake(0)->prepared = 1;
    return tree_->NodeAt(1);
  }
  TNImage* Image(std::uint32_t width, std::uint32_t height, std::uint32_t channels = 3) {
    // Fills every sample from Sample through tile cache 0. The image is held until Reset releases
    // it.
    TNImage* image = tnkit::ImageFromFunction(tnkit::Desc(channels, width, height), tree_->GetTileCache(0), Sample);
    held_.push_back(image);
    return image;
  }
  TNImage* DensityImage(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
    TNImageDesc d = tnkit::Desc(channels, width, height, TN_SAMPLE_INT16);
    d.colourSpace = 2;
    TNImage* image = tnkit::ImageFromFunction(d, tree_->GetTileCache(0), [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
      // Values run 0..16000 in steps of 4. For example, x=1, y=1, c=0 gives 977+1231=2208, which
      // is below 4001, so the sample is 8832.
      return static_cast<std::int64_t>((x * 977 + y * 1231 + c * 3) % 4001) * 4;
    });
    held_.push_back(image);
    return image;
  }
  // Reads node 1's output link, where the node puts its result or, for a pass-through, the input
  // itself.
  TNImage* Output() { return TNObjectCast<TNImage>(tree_->GetLinkObject(1, TN_TAG_NODE_OUTPUT)); }

  // The operator connected directly to (image, link with the values).
  TNImage* Direct(TNOperator* op, TNImage* image, std::initializer_list<TNFixedValue> values) {
    // The values link becomes the operator's second input, after the image.
    TNLink* link = Values(values);
    return DirectInputs(op, {image, link});
  }
  // A link with the values, held until Reset.
  TNLink* Values(std::initializer_list<TNFixedValue> values) {
    auto* link = new TNLink;
    for (const TNFixedValue& v : values) link->SetAttribute(v.tag, v.size, v.data, false);
    held_.push_back(link);
    return link;
  }
  // A null item leaves its slot empty but still advances the index, so each item keeps the input
  // number the operator expects. The operator is kept for Reset to destroy.
  TNImage* DirectInputs(TNOperator* op, std::initializer_list<TNRefObject*> items) {
    operators_.push_back(op);
    auto* inputs = new TNObjectArray;
    std::uint32_t i = 0;
    for (TNRefObject* item : items) {
      if (item) inputs->SetAt(item, i);
      ++i;
    }
    TNObjectArray* outputs = nullptr;
    // Connect must return 0; the first output image is returned, or null when no output array came
    // back.
    EXPECT_EQ(op->Connect(&outputs, nullptr, inputs, tree_->GetTileCache(0)), 0);
    return outputs ? outputs->GetAtAs<TNImage>(0) : nullptr;
  }

  // Because of the ASSERTs, a null image or a channel-count mismatch ends only this helper.
  // Otherwise each channel's width, height and every sample are compared.
  static void ExpectSameImage(TNImage* a, TNImage* b) {
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->ChannelCount(), b->ChannelCount());
    for (std::uint32_t c = 0; c < a->ChannelCount(); ++c) {
      EXPECT_EQ(a->GetChannel(c)->Width(), b->GetChannel(c)->Width());
      EXPECT_EQ(a->GetChannel(c)->Height(), b->GetChannel(c)->Height());
      EXPECT_EQ(tnkit::ReadChannel(a, c), tnkit::ReadChannel(b, c)) << "channel " << c;
    }
  }

  // input_ is the image on node 0's output, and tests hand it to the direct operator run. held_ is
  // released in Reset; operators_ is destroyed there.
  TNImage* input_ = nullptr;
  std::vector<TNRefObject*> held_;
  std::vector<TNObject*> operators_;
};

namespace {

// Encodes a TNOrientRecord into 28 bytes. With the defaults it carries only the code and no crop.
std::array<std::uint8_t, 28> OrientBytes(std::int32_t code, std::uint8_t crop = 0, std::uint32_t x = 0,
                                         std::uint32_t y = 0, std::uint32_t w = 0, std::uint32_t h = 0) {
  TNOrientRecord rec;
  rec.code = code, rec.crop = crop, rec.cropX = x, rec.cropY = y, rec.cropWidth = w, rec.cropHeight = h;
  std::array<std::uint8_t, 28> b{};
  rec.Encode(b.data());
  return b;
}

}  // namespace

// Each case compares node 1's output with TNOrientOperator run directly on the image the node
// should pick, using the `handed` record. In "full-size second image", the second image is
// 400x300, four times the 100x75 input, so the crop 10,10,50,40 is scaled to 40,40,200,160 and the
// second image is used. A 99-wide second image is not a whole multiple, so the node ignores it and
// leaves the crop unchanged.
TEST_F(PixelNodeTest, OrientNodeMatchesItsOperator) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 28> request;  // 0x8059
    std::uint32_t secondWidth, secondHeight;  // 0: no second image
    std::array<std::uint8_t, 28> handed;   // what the operator should get
    bool secondUsed;
  };
  const Case cases[] = {
      {"half turn", OrientBytes(5), 0, 0, OrientBytes(5), false},
      {"crop", OrientBytes(0, 1, 10, 10, 50, 40), 0, 0, OrientBytes(0, 1, 10, 10, 50, 40), false},
      {"full-size second image", OrientBytes(3, 1, 10, 10, 50, 40), 400, 300, OrientBytes(3, 1, 40, 40, 200, 160),
       true},
      {"99 wide second image", OrientBytes(0, 1, 10, 10, 50, 40), 99, 300, OrientBytes(0, 1, 10, 10, 50, 40), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNNode* node = Build(TN_NODE_ORIENT, 100, 75);
    ASSERT_EQ(node->SetParameter(TN_TAG_ORIENTATION_REQUEST, 28, c.request.data()), 0);
    // A width of zero means the case sets no second image.
    TNImage* second = c.secondWidth ? Image(c.secondWidth, c.secondHeight) : nullptr;
    if (second) {
      ASSERT_EQ(node->SetLink(TN_TAG_NODE_INPUT2, second), 0);
    }
    ASSERT_EQ(node->Prepare(), 0);
    // One reporting operator is expected whenever the node keeps an operator; the pass-through
    // case in OrientNodeRules reports none.
    EXPECT_EQ(tree_->ReportingCount(), 1);
    EXPECT_NE(node->Port(0), nullptr);
    TNImage* expected = Direct(new TNOrientOperator(0, tree_), c.secondUsed ? second : input_,
                               {{TN_TAG_ORIENTATION, 28, c.handed.data()}});
    ExpectSameImage(Output(), expected);
    // Each case needs its own tree, because the node's parameters and its kept operator would
    // otherwise carry over.
    Reset();
  }
}

// Covers the orient node's pass-through, its fallback parameter, and each way its preparation
// fails.
TEST_F(PixelNodeTest, OrientNodeRules) {
  // Code 0 without a crop: the input itself, no operator kept, no progress.
  TNNode* node = Build(TN_NODE_ORIENT, 20, 10);
  const auto copy = OrientBytes(0);
  node->SetParameter(TN_TAG_ORIENTATION_REQUEST, 28, copy.data());
  ASSERT_EQ(node->Prepare(), 0);
  EXPECT_EQ(tree_->GetLinkObject(1, TN_TAG_NODE_OUTPUT), input_);
  EXPECT_EQ(node->Port(0), nullptr);
  EXPECT_EQ(tree_->ReportingCount(), 0);
  // A second Prepare on a node already prepared still returns 0.
  EXPECT_EQ(node->Prepare(), 0) << "prepared once";
  Reset();

  // Without 0x8059 the code comes from 0x805a; a quarter turn swaps the axes.
  node = Build(TN_NODE_ORIENT, 20, 10);
  EXPECT_EQ(node->Prepare(), TN_ATTR_ABSENT) << "neither record nor code";
  // Code 4 is stored as a little-endian 32-bit value. The 20x10 input comes out 10x20.
  const std::uint8_t quarter[4] = {4, 0, 0, 0};
  ASSERT_EQ(node->SetParameter(0x805a, 4, quarter), 0);
  ASSERT_EQ(node->Prepare(), 0);
  EXPECT_EQ(Output()->GetChannel(0)->Width(), 10u);
  EXPECT_EQ(Output()->GetChannel(0)->Height(), 20u);
  Reset();

  // Links are fetched typed; a crop leaving the image is the operator's 148;
  // an unprepared source is 31.
  node = Build(TN_NODE_ORIENT, 20, 10);
  // A link is a valid object but not an image, so the typed fetch of the second input fails with
  // TN_WRONG_CLASS.
  TNRef<TNLink> notAnImage = TNRef<TNLink>::Adopt(new TNLink);
  node->SetLink(TN_TAG_NODE_INPUT2, notAnImage.Get());
  EXPECT_EQ(node->Prepare(), TN_WRONG_CLASS);
  // Clearing the second link makes the next failure come from the crop alone.
  node->SetLink(TN_TAG_NODE_INPUT2, nullptr);
  // The crop starts at x=15 and is 10 wide, so it reaches x=25, past the 20-wide input.
  const auto outside = OrientBytes(0, 1, 15, 0, 10, 5);
  node->SetParameter(TN_TAG_ORIENTATION_REQUEST, 28, outside.data());
  EXPECT_EQ(node->Prepare(), kTNCropOutside);
  EXPECT_EQ(node->Port(0), nullptr) << "a failed preparation keeps no operator";
  // With node 0 unprepared the node reports TN_NOT_READY before looking at its input. With node 0
  // prepared but holding a link, the input fetch fails with TN_WRONG_CLASS.
  Fake(0)->prepared = 0;
  EXPECT_EQ(node->Prepare(), TN_NOT_READY);
  tree_->SetLinkObject(0, TN_TAG_NODE_OUTPUT, notAnImage.Get());
  Fake(0)->prepared = 1;
  EXPECT_EQ(node->Prepare(), TN_WRONG_CLASS) << "the input is no image";
}

namespace {

// Builds a 36-byte conversion record. The first 4 bytes stay zero, and one little-endian type per
// channel follows from offset 4, up to 8 types. {4,3,5} fills bytes 4..15, and the rest stays
// zero.
std::array<std::uint8_t, 36> Conversion(std::initializer_list<std::uint32_t> types) {
  std::array<std::uint8_t, 36> b{};
  std::uint32_t c = 0;
  for (std::uint32_t t : types) TNPutLE32(b.data() + 4 + 4 * c++, t);
  return b;
}

}  // namespace

// Parameter 0x8057 with type 5 must reach the operator as a record with 5 for all eight channels;
// a TN_TAG_CONVERSION record is handed over unchanged. Each of the three output channels then
// carries the type at its own offset in that record.
TEST_F(PixelNodeTest, TypconNodeMatchesItsOperator) {
  const std::uint8_t sixteen[4] = {5, 0, 0, 0};
  const auto own = Conversion({4, 3, 5});
  struct Case {
    const char* name;
    std::uint32_t tag, size;
    const std::uint8_t* value;
    std::array<std::uint8_t, 36> handed;
  };
  const Case cases[] = {
      {"one type for every channel", 0x8057, 4, sixteen, Conversion({5, 5, 5, 5, 5, 5, 5, 5})},
      {"own record", TN_TAG_CONVERSION, 36, own.data(), own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNNode* node = Build(TN_NODE_TYPCON, 16, 8);
    // Prepare before any parameter fails with TN_ATTR_ABSENT, and a later SetParameter on the same
    // node still succeeds.
    EXPECT_EQ(node->Prepare(), TN_ATTR_ABSENT) << "neither parameter";
    ASSERT_EQ(node->SetParameter(c.tag, c.size, c.value), 0);
    ASSERT_EQ(node->Prepare(), 0);
    EXPECT_EQ(tree_->ReportingCount(), 1);
    TNImage* expected = Direct(new TNTypconOperator(0, tree_), input_, {{TN_TAG_CONVERSION, 36, c.handed.data()}});
    ExpectSameImage(Output(), expected);
    for (std::uint32_t ch = 0; ch < 3; ++ch)
      EXPECT_EQ(Output()->GetChannel(ch)->SampleType(), std::int32_t(TNGetLE32(c.handed.data() + 4 + 4 * ch)));
    Reset();
  }
}

// Node 2 feeds node 1's shift input, so preparation waits on node 2 and keeps no operator
// meanwhile. Once node 2 is prepared, a plain link reaches the operator, which refuses it with
// TN_COLOUR_SPACE for this non-density image. An image in that slot fails the typed fetch, and an
// empty slot lets the node prepare with no shift.
TEST_F(PixelNodeTest, TypconNodeWaitsForItsShiftLink) {
  TNNode* node = Build(TN_NODE_TYPCON, 16, 8);
  tree_->AddNode(9, 1);  // the balance stage, a stand-in
  tree_->Connect(2, TN_TAG_NODE_OUTPUT, 1, TN_TAG_SHIFT_DESCRIPTOR);
  const std::uint8_t type[4] = {4, 0, 0, 0};
  node->SetParameter(0x8057, 4, type);
  EXPECT_EQ(node->Prepare(), TN_NOT_READY);
  EXPECT_EQ(node->Port(0), nullptr);

  // Prepared later, the link reaches the operator as its third input (which
  // refuses a shift for an image outside the density space).
  TNRef<TNLink> shift = TNRef<TNLink>::Adopt(new TNLink);
  tree_->SetLinkObject(2, TN_TAG_NODE_OUTPUT, shift.Get());
  Fake(2)->prepared = 1;
  EXPECT_EQ(node->Prepare(), TN_COLOUR_SPACE);
  tree_->SetLinkObject(2, TN_TAG_NODE_OUTPUT, input_);
  EXPECT_EQ(node->Prepare(), TN_WRONG_CLASS) << "the shift link is fetched typed";
  tree_->SetLinkObject(2, TN_TAG_NODE_OUTPUT, nullptr);
  EXPECT_EQ(node->Prepare(), 0) << "an empty source slot is no link";
}

// Builds the expected output by running the filter functions over the whole image in one pass and
// compares it channel by channel with the node's tiled result.
TEST_F(PixelNodeTest, UnsharpNodeInATreeMatchesTheFilter) {
  const std::uint32_t w = 90, h = 70;
  TNNode* node = Build(TN_NODE_UNSHARP, w, h);
  TNUnsharpParams prm;
  prm.amount = 60.0f, prm.radius = 2.0f, prm.threshold = 4.0f;
  std::uint8_t bytes[TNUnsharpParams::kLength];
  prm.Encode(bytes);
  ASSERT_EQ(node->SetParameter(TN_TAG_UNSHARP_PARAMS, sizeof bytes, bytes), 0);
  ASSERT_EQ(node->Prepare(), 0);
  EXPECT_EQ(tree_->ReportingCount(), 1);

  // The whole image through the filter functions at once: rows mirrored
  // repeating the edge row.
  TNUnsharpKernel kernel;
  // The kernel, its 25 weights and the threshold table come from the same amount, radius and
  // threshold that the node was given.
  ASSERT_EQ(TNDesignUnsharpKernel(prm.amount, prm.radius, &kernel), 0);
  std::int16_t weights[25], table[kTNUnsharpTableSize], steps[kTNUnsharpTableSize];
  TNUnsharpWeights(kernel, weights);
  TNFillUnsharpTable(prm.threshold, table);
  // Integer division truncates toward zero, so each step is the table entry divided by 64 without
  // rounding.
  for (int i = 0; i < kTNUnsharpTableSize; ++i) steps[i] = static_cast<std::int16_t>(table[i] / 64);
  // Each luminance row is kernel.size - 1 entries wider than the image, which leaves room for the
  // padding that TNUnsharpLuminanceRow writes at both ends.
  const std::uint32_t half = kernel.Half(), stride = w + kernel.size - 1;
  std::vector<std::uint8_t> in[3], out[3];
  for (std::uint32_t c = 0; c < 3; ++c) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) in[c].push_back(static_cast<std::uint8_t>(Sample(x, y, c)));
    out[c].resize(in[c].size());
  }
  // lum holds h + 2*half padded rows, so every output row has kernel.size source rows around it.
  std::vector<std::int16_t> lum(std::size_t{stride} * (h + 2 * half)), scratch(stride * (half + 1)), detail(w);
  for (std::uint32_t r = 0; r < h + 2 * half; ++r) {
    std::int32_t y = static_cast<std::int32_t>(r) - static_cast<std::int32_t>(half);
    // Rows above and below are mirrored so that the edge row repeats. For h=70 and half=2, padded
    // row r=0 reads y=1, r=1 reads y=0, and image rows 70 and 71 read 69 and 68.
    y = y < 0 ? -y - 1 : y >= static_cast<std::int32_t>(h) ? 2 * static_cast<std::int32_t>(h) - 1 - y : y;
    const std::size_t at = std::size_t(y) * w;
    TNUnsharpLuminanceRow(&in[0][at], &in[1][at], &in[2][at], w, half, &lum[std::size_t{r} * stride]);
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::int16_t* rows[9];
    // Output row y uses padded rows y through y+size-1, centred on row y+half. The rows array has
    // room for nine, so kernel.size must not exceed 9.
    for (std::uint32_t k = 0; k < kernel.size; ++k) rows[k] = &lum[std::size_t{y + k} * stride];
    TNUnsharpDetailRow(rows, w, kernel.size, weights, kernel.shift, scratch.data(), detail.data());
    const std::size_t at = std::size_t{y} * w;
    const std::uint8_t* const source[3] = {&in[0][at], &in[1][at], &in[2][at]};
    std::uint8_t* const target[3] = {&out[0][at], &out[1][at], &out[2][at]};
    // Writes the sharpened row of all three channels, using the detail row and the threshold
    // steps.
    TNUnsharpApplyRow(source, detail.data(), steps, w, target);
  }
  ASSERT_NE(Output(), nullptr);
  for (std::uint32_t c = 0; c < 3; ++c) {
    const std::vector<std::int64_t> got = tnkit::ReadChannel(Output(), c);
    EXPECT_EQ(got, std::vector<std::int64_t>(out[c].begin(), out[c].end())) << "channel " << c;
    // Guards against a filter that left the picture unchanged, which the equality check alone
    // would accept.
    EXPECT_NE(out[c], in[c]) << "sharpened";
  }
}

namespace {

// Per-index weights: MatrixOf multiplies entry (u, v) by kWeight[u]*kWeight[v]/64.
constexpr float kWeight[8] = {1.0f, 0.1989f, 1.0f, 1.1796f, 1.0f, 0.3512f, 2.414f, 5.027f};

// The matrix whose unscaled response is r(u, v), carrying the scaling the
// node takes off again.
TNShmMatrix MatrixOf(const std::function<double(int, int)>& r) {
  // Entries are row-major with u as the row. Each is r(u,v) times the weight product, divided by
  // kScale at the same index, so DeriveKernel can remove both factors.
  float values[64];
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v)
      values[8 * u + v] = static_cast<float>(r(u, v) * (kWeight[u] * kWeight[v] / 64.0f) / TNShmMatrix::kScale[8 * u + v]);
  return TNShmMatrix(values);
}

// The response of a symmetric kernel of reach 2 (taps in units of 2^shift).
double Response(const TNConvolveKernel& k, int u, int v) {
  // The kernel is symmetric over a 5x5 window with six distinct taps, and index maps a tap offset
  // (m, n) to its tap. Each nonzero offset stands for the +m/-m pair, hence the factor 2cos. The
  // identity kernel, with k[0]=16384 at shift 14, gives 16384*2^-14 = 1 everywhere.
  const int index[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  double sum = 0;
  for (int m = 0; m < 3; ++m)
    for (int n = 0; n < 3; ++n) {
      const double tm = m == 0 ? 1.0 : 2.0 * std::cos(M_PI * u * m / 8.0);
      const double tn = n == 0 ? 1.0 : 2.0 * std::cos(M_PI * v * n / 8.0);
      sum += tm * tn * k.k[index[m][n]];
    }
  return std::ldexp(sum, -k.shift);
}

std::int32_t WeightSum(const TNConvolveKernel& k) {
  // Each tap is counted once per position it takes in the 5x5 window: the centre once, k4 at eight
  // positions, and the others at four.
  return k.k[0] + 4 * (k.k[1] + k.k[2] + k.k[3] + k.k[5]) + 8 * k.k[4];
}

}  // namespace

TEST_F(PixelNodeTest, ConvolveKernelFromMatrices) {
  // A flat response is the identity; a response of 2 everywhere has 2.0 as
  // its largest tap, so shift 13.
  const TNConvolveKernel flat = TNConvolveNode::DeriveKernel(MatrixOf([](int, int) { return 1.0; }));
  // A flat response of 1 becomes the identity: a centre of 2^14 and every other tap zero.
  EXPECT_EQ(flat.shift, 14);
  EXPECT_EQ(flat.k[0], 16384);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(flat.k[i], 0) << i;
  EXPECT_EQ(TNConvolveNode::DeriveKernel(MatrixOf([](int, int) { return 2.0; })).shift, 13);

  // A mean-keeping sharpening kernel, turned into its response and back.
  TNConvolveKernel sharp;
  sharp.shift = 14;
  sharp.k[1] = -900, sharp.k[2] = 120, sharp.k[3] = -300, sharp.k[4] = 40, sharp.k[5] = 10;
  // Writing the centre as 16384 minus the other taps' share makes the weights sum to 2^14. Here
  // 4*(-900+120-300+80+10) = -3960, so k0 = 20344, and WeightSum gives 20344 - 4280 + 320 = 16384.
  // The 80 is k4 counted twice, since k4 has eight positions.
  sharp.k[0] = static_cast<std::int16_t>(16384 - 4 * (-900 + 120 - 300 + 80 + 10));
  const TNConvolveKernel back =
      TNConvolveNode::DeriveKernel(MatrixOf([&](int u, int v) { return Response(sharp, u, v); }));
  EXPECT_EQ(back.shift, 14);
  // Turning the kernel into its response and deriving it back must recover each tap within 1.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(back.k[i], sharp.k[i], 1) << i;

  // Whatever the matrix, the centre never wraps and the weights sum to
  // exactly 2^shift: random responses, all below 1 (shift 15, where a
  // 16-bit centre of 32768 would invert), strong sharpening, and one too
  // strong for any shift above 8 (clamped taps).
  std::mt19937 rng(34);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Case {
    const char* name;
    std::function<double(int, int)> response;
  };
  const Case cases[] = {
      {"random", [&](int, int) { return unit(rng) * 3.0 - 1.0; }},
      {"below 1", [](int u, int v) { return 0.9 - 0.001 * (u + v); }},
      {"small off-centre taps", [](int u, int v) { return 0.95 + 0.0001 * ((u + v) % 2); }},
      {"sharpening", [](int u, int v) { return 1.0 + 0.4 * (u + v); }},
      {"d <= 256", [](int u, int v) { return (u + v) % 2 ? 400.0 : -300.0; }},
  };
  for (const Case& c : cases) {
    // Each case runs 20 rounds. Only "random" draws new values in each round; the other cases
    // repeat the same matrix.
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(c.name);
      const TNConvolveKernel k = TNConvolveNode::DeriveKernel(MatrixOf(c.response));
      // These checks are the rules every derived kernel must keep: a shift of at most 15, no tap
      // below -32767, and weights summing to exactly 2^shift.
      EXPECT_LE(k.shift, 15);
      EXPECT_NE(k.k[0], -32768);
      for (std::int16_t tap : k.k) EXPECT_GE(tap, -32767);
      EXPECT_EQ(WeightSum(k), 1 << k.shift);
    }
  }
  // Plain scaling of all-below-1 would give a centre of 32768; it steps down.
  const TNConvolveKernel low = TNConvolveNode::DeriveKernel(MatrixOf([](int, int) { return 0.9; }));
  EXPECT_EQ(WeightSum(low), 1 << low.shift);
  EXPECT_LT(low.shift, 15);
}

// The convolve node works on a density image, and its kernel comes from a matrix bound to
// kTagMatrix.
TEST_F(PixelNodeTest, ConvolveNodeFiltersWithTheDerivedKernel) {
  TNNode* node = Build(TN_NODE_CONVOLVE, 40, 30, 3, true);
  EXPECT_EQ(node->Prepare(), TN_MISSING) << "no matrix";
  // The link can be bound to any object; only an SHM matrix is taken.
  TNRef<TNLink> notAMatrix = TNRef<TNLink>::Adopt(new TNLink);
  // SetLink accepts any object; the check of the object's class only happens at Prepare.
  ASSERT_EQ(node->SetLink(TNConvolveNode::kTagMatrix, notAMatrix.Get()), 0);
  EXPECT_EQ(node->Prepare(), TN_WRONG_CLASS);
  EXPECT_EQ(node->Port(0), nullptr);

  TNRef<TNShmMatrix> matrix =
      TNRef<TNShmMatrix>::Adopt(new TNShmMatrix(MatrixOf([](int u, int v) { return 1.0 + 0.1 * (u + v); })));
  ASSERT_EQ(node->SetLink(TNConvolveNode::kTagMatrix, matrix.Get()), 0);
  ASSERT_EQ(node->Prepare(), 0);
  EXPECT_EQ(tree_->ReportingCount(), 1);
  std::uint8_t record[kTNConvolveKernelLength];
  // The expected run gets the kernel derived from the very same matrix, encoded as the operator's
  // record.
  TNConvolveNode::DeriveKernel(*matrix.Get()).Encode(record);
  TNImage* expected = Direct(new TNConvolveOperator(0, tree_), input_, {{TN_TAG_CONVOLVE_KERNEL, sizeof record, record}});
  ExpectSameImage(Output(), expected);
}

// Either a full 16-byte record or a one-byte channel count is accepted. A count of 1 is handed on
// as mask 0x1 and a count of 3 as mask 0x7, and the record actually used can be read back through
// TN_TAG_DCT_PARAMS.
TEST_F(PixelNodeTest, DctNodesMatchTheirOperators) {
  std::uint8_t mask2[16], mask1[16], mask7[16];
  TNEncodeDctParams(0x2, mask2);
  TNEncodeDctParams(0x1, mask1);
  TNEncodeDctParams(0x7, mask7);
  const std::uint8_t one = 1, three = 3;
  struct Case {
    const char* name;
    std::uint32_t tag, size;
    const std::uint8_t* value;
    const std::uint8_t* handed;
  };
  const Case cases[] = {
      {"own record", TN_TAG_DCT_PARAMS, 16, mask2, mask2},
      {"first channel", 0x806f, 1, &one, mask1},
      {"three channels", 0x806f, 1, &three, mask7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNNode* node = Build(TN_NODE_DCT8, 20, 12, 3, true);
    EXPECT_EQ(node->Prepare(), TN_ATTR_ABSENT) << "neither record nor selection";
    ASSERT_EQ(node->SetParameter(c.tag, c.size, c.value), 0);
    ASSERT_EQ(node->Prepare(), 0);
    EXPECT_EQ(tree_->ReportingCount(), 1);
    std::uint8_t kept[16] = {};
    // After preparation the record handed to the operator is stored on the node as a parameter.
    ASSERT_EQ(node->GetParameter(TN_TAG_DCT_PARAMS, 16, kept), 0) << "the record used is kept";
    EXPECT_EQ(std::memcmp(kept, c.handed, 16), 0);
    ExpectSameImage(Output(), Direct(new TNDct8Operator(0, tree_), input_, {{TN_TAG_DCT_PARAMS, 16, c.handed}}));
    Reset();
  }

  TNNode* node = Build(TN_NODE_DCT8, 20, 12, 3, true);
  const std::uint8_t two = 2;
  node->SetParameter(0x806f, 1, &two);
  // A count of 2 is refused, and afterwards the node has neither a stored record nor an operator.
  EXPECT_EQ(node->Prepare(), TN_PARAM_RANGE);
  EXPECT_EQ(node->GetParameter(TN_TAG_DCT_PARAMS, 16, mask1), TN_ATTR_ABSENT);
  EXPECT_EQ(node->Port(0), nullptr);
  Reset();

  // IDCT8 over the coefficients of the DCT8 run: the flag is 1 unless given.
  const std::uint8_t type[4] = {TN_SAMPLE_INT16, 0, 0, 0};
  // A flag of -1 means TN_TAG_DEBLOCK is never set; the operator then receives 1, the same as an
  // explicit 1, while 0 is passed on as 0.
  for (int flag : {-1, 0, 1}) {
    SCOPED_TRACE(flag);
    node = Build(TN_NODE_IDCT8, 20, 12, 3, true);
    // Node 0's output is replaced with the DCT8 coefficients of the density input. Node 0 stays
    // marked prepared, so node 1 reads them as its input.
    TNImage* coefficients = Direct(new TNDct8Operator(0, tree_), input_, {{TN_TAG_DCT_PARAMS, 16, mask7}});
    tree_->SetLinkObject(0, TN_TAG_NODE_OUTPUT, coefficients);
    EXPECT_EQ(node->Prepare(), TN_ATTR_ABSENT) << "no sample type";
    node->SetParameter(0x8057, 4, type);
    const std::uint8_t given = static_cast<std::uint8_t>(flag);
    if (flag >= 0) node->SetParameter(TN_TAG_DEBLOCK, 1, &given);
    ASSERT_EQ(node->Prepare(), 0);
    const std::uint8_t handed = flag == 0 ? 0 : 1;
    // Port(0) holds the operator the node kept, so its deblocking setting can be read directly.
    auto* op = static_cast<TNIdct8Operator*>(node->Port(0));
    EXPECT_EQ(op->Deblocking(), handed == 1);
    TNImage* expected = Direct(new TNIdct8Operator(0, tree_), coefficients,
                               {{TN_TAG_OUTPUT_TYPE, 4, type}, {TN_TAG_DEBLOCK, 1, &handed}});
    ExpectSameImage(Output(), expected);
    Reset();
  }
}

// Parameter 0x8070 is a one-byte channel count. A count of 0 is refused by the operator, while 2
// becomes block parameters of 2 channels, overlap 50, block size 8 and mode 1.
TEST_F(PixelNodeTest, Avg8x8NodeMatchesItsOperator) {
  TNNode* node = Build(TN_NODE_AVG8X8, 24, 16, 3, true);
  EXPECT_EQ(node->Prepare(), TN_ATTR_ABSENT);
  const std::uint8_t none = 0, two = 2;
  node->SetParameter(0x8070, 1, &none);
  EXPECT_EQ(node->Prepare(), TN_PARAM_RANGE) << "the operator refuses no channels";
  node->SetParameter(0x8070, 1, &two);
  ASSERT_EQ(node->Prepare(), 0);
  EXPECT_EQ(tree_->ReportingCount(), 1);
  TNBlockParams block;
  block.channels = 2, block.overlap = 50, block.blockSize = 8, block.mode = 1;
  std::uint8_t bytes[8];
  block.Encode(bytes);
  ExpectSameImage(Output(), Direct(new TNAvg8x8Operator(0, tree_), input_, {{TN_TAG_BLOCK_PARAMS, 8, bytes}}));
}

// The shift link must be present before the thresholds are checked. The node's output must equal
// TNToneRegionOperator run on (image, shift, thresholds).
TEST_F(PixelNodeTest, SpeckAndBlockToneNodesMatchTheirOperators) {
  TNShiftDescriptor descriptor{};
  descriptor.exposureShift = 12.0f;
  // The thresholds are three floats passed as 12 raw bytes.
  const TNToneThresholds levels{12000.0f, 4000.0f, 0.3f};

  TNNode* node = Build(TN_NODE_SPECK, 40, 32, 3, true);
  // An empty link held until Reset, filled with the shift descriptor.
  TNLink* shift = Values({});
  TNStoreShift(shift, descriptor);
  EXPECT_EQ(node->Prepare(), TN_MISSING) << "no shift link";
  node->SetLink(TN_TAG_SHIFT_DESCRIPTOR, shift);
  EXPECT_EQ(node->Prepare(), TN_ATTR_ABSENT) << "no thresholds";
  node->SetParameter(TN_TAG_TONE_THRESHOLDS, 12, &levels);
  ASSERT_EQ(node->Prepare(), 0);
  EXPECT_EQ(tree_->ReportingCount(), 1);
  TNImage* map = DirectInputs(new TNToneRegionOperator(0, tree_),
                              {input_, shift, Values({{TN_TAG_TONE_THRESHOLDS, 12, &levels}})});
  ExpectSameImage(Output(), map);
  Reset();

  // Block tone: the map on 0x803e, the shift only through a binding.
  node = Build(TN_NODE_BLOCK_TONE, 40, 32, 3, true);
  tree_->AddNode(9, 1);  // the balance stage, a stand-in
  shift = Values({});
  TNStoreShift(shift, descriptor);
  tree_->SetLinkObject(2, TN_TAG_NODE_OUTPUT, shift);
  Fake(2)->prepared = 1;
  map = DirectInputs(new TNToneRegionOperator(0, tree_),
                     {input_, shift, Values({{TN_TAG_TONE_THRESHOLDS, 12, &levels}})});
  node->SetParameter(TN_TAG_TONE_THRESHOLDS, 12, &levels);
  EXPECT_EQ(node->Prepare(), TN_MISSING) << "no map";
  node->SetLink(TN_TAG_NODE_INPUT2, map);
  // The block tone node has no settable slot for the shift, so SetLink fails and Prepare still
  // reports TN_MISSING until node 2 is connected.
  EXPECT_EQ(node->SetLink(TN_TAG_SHIFT_DESCRIPTOR, shift), TN_MISSING) << "no slot for the shift";
  EXPECT_EQ(node->Prepare(), TN_MISSING) << "shift unbound";
  tree_->Connect(2, TN_TAG_NODE_OUTPUT, 1, TN_TAG_SHIFT_DESCRIPTOR);
  ASSERT_EQ(node->Prepare(), 0);
  EXPECT_EQ(tree_->ReportingCount(), 1);
  // The shift is applied once per descriptor: the direct run gets its own.
  TNLink* ownShift = Values({});
  TNStoreShift(ownShift, descriptor);
  // The direct run takes (image, map, thresholds, shift) in that input order.
  TNImage* expected = DirectInputs(new TNBlockToneOperator(0, tree_),
                                   {input_, map, Values({{TN_TAG_TONE_THRESHOLDS, 12, &levels}}), ownShift});
  ExpectSameImage(Output(), expected);
  // The correction must change at least channel 0; an output equal to the input would fail here.
  EXPECT_NE(tnkit::ReadChannel(Output(), 0), tnkit::ReadChannel(input_, 0)) << "corrected";
}

TEST_F(PixelNodeTest, MorphNodeMatchesItsOperator) {
  // The 8-byte record holds the mode as little-endian 32 bits, the window at byte 4 and the
  // channel count at byte 6.
  auto record = [](std::int32_t mode) {
    std::array<std::uint8_t, 8> b{};
    TNPutLE32(b.data(), static_cast<std::uint32_t>(mode));
    b[4] = 5;  // window
    b[6] = 1;  // channels
    return b;
  };
  for (std::int32_t mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    TNNode* node = Build(TN_NODE_MORPH, 30, 20, 3, true);
    EXPECT_EQ(node->Prepare(), TN_ATTR_ABSENT);
    const auto given = record(mode);
    ASSERT_EQ(node->SetParameter(kTNMorphParamsTag, 8, given.data()), 0);
    ASSERT_EQ(node->Prepare(), 0);
    // Mode 3 keeps two operators and reports two, with the second on Port(1). Modes 1 and 2 keep a
    // single operator.
    EXPECT_EQ(tree_->ReportingCount(), mode == 3 ? 2 : 1);
    EXPECT_EQ(node->Port(1) != nullptr, mode == 3);
    // Mode 3 is an opening, then a closing of its result.
    const auto first = record(mode == 3 ? 1 : mode), second = record(2);
    TNImage* expected = Direct(new TNMorphOperator(0, tree_), input_, {{kTNMorphParamsTag, 8, first.data()}});
    if (mode == 3) expected = Direct(new TNMorphOperator(0, tree_), expected, {{kTNMorphParamsTag, 8, second.data()}});
    ExpectSameImage(Output(), expected);
    // Evaluate runs without throwing whenever the node holds an operator.
    EXPECT_NO_THROW(node->Evaluate());
    Reset();
  }

  // Mode 0 hands the input on; nothing to evaluate.
  TNNode* node = Build(TN_NODE_MORPH, 30, 20, 3, true);
  const auto off = record(0);
  node->SetParameter(kTNMorphParamsTag, 8, off.data());
  ASSERT_EQ(node->Prepare(), 0);
  EXPECT_EQ(Output(), input_);
  EXPECT_EQ(node->Port(0), nullptr);
  EXPECT_EQ(tree_->ReportingCount(), 0);
  try {
    node->Evaluate();
    ADD_FAILURE() << "no operator to evaluate";
  } catch (const TNException& e) {
    EXPECT_EQ(e.Code(), TN_EXISTS_OR_MISSING);
  }
  Reset();

  // The operator's refusal (an even window) leaves no operator behind.
  node = Build(TN_NODE_MORPH, 30, 20, 3, true);
  auto even = record(3);
  even[4] = 4;
  node->SetParameter(kTNMorphParamsTag, 8, even.data());
  EXPECT_EQ(node->Prepare(), TN_PARAM_RANGE);
  EXPECT_EQ(node->Port(0), nullptr);
  EXPECT_EQ(node->Port(1), nullptr);
}
