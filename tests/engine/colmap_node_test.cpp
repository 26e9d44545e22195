// The colour-map node on small images with our monitor and film profiles:
// its three modes against the colour match's own pixels, pass-through and
// refusals, in-place adjustments against a fresh build, and its node data
// read back with and without the same profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../foundation/data_root_fixture.h"
#include "../foundation/kit/short_stream.h"
#include "colour/tn_colormatch.h"
#include "colour/tn_transformsequence.h"
#include "colour/tn_profile.h"
#include "engine/tn_parameterset.h"
#include "engine/tn_tree.h"
#include "engine/tn_treetext.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_image.h"
#include "foundation/tn_link.h"
#include "foundation/tn_plane.h"
#include "foundation/tn_rowwindow.h"
#include "platform/platform.h"
#include "nodes/colmap_node.h"
#include "operators/colmap_operator.h"
#include "operators/shift_descriptor.h"

namespace {

// Sizes that fill no tile exactly: with 8 rows per tile, the 21 rows make tiles of 8, 8 and 5.
constexpr std::uint32_t kW = 37, kH = 21;

// Full path of a profile in the test data folder.
std::string Profile(const char* name) { return std::string(TNV_DATA_DIR) + "/" + name; }

// Samples of every channel, channel after channel, as ints.
using Samples = std::vector<int>;

// Sample type and bit count, sent to the node as an 8-byte block and given directly to the colour
// match in Expected; {3, 8} means bytes, while {5, 16} is read back as unsigned 16-bit.
struct Options {
  std::int32_t type;
  std::uint8_t bits;
};

// Every test starts with tree_, whose source is the monitor profile and whose destination is
// Orv_000; further trees from MakeTree are kept in trees_ and destroyed in TearDown.
class ColmapNodeTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    live_ = TNObject::LiveCount;
    tree_ = MakeTree("Orv_000.icc");
  }
  void TearDown() override {
    // Held objects go before any tree, and the trees go newest first.
    for (TNRefObject* o : held_) TNRefObject::Release(o);
    // Later trees' nodes may hold images of the first tree's caches.
    for (auto t = trees_.rbegin(); t != trees_.rend(); ++t) TNObject::Destroy(*t);
    EXPECT_EQ(TNObject::LiveCount, live_) << "library objects left alive";
    DataRootTest::TearDown();
  }

  // A tree with the monitor profile as source and a film profile (none for
  // null) as destination.
  TNTree* MakeTree(const char* destination) {
    // The local references end with this function; the tree is handed raw pointers.
    TNRef<TNProfileObject> source =
        TNRef<TNProfileObject>::Adopt(new TNProfileObject(Profile("monitor generic PC.icc").c_str()));
    TNRef<TNProfileObject> dest;
    // With a null destination the tree gets no film profile, which modes 2 and 3 refuse with
    // TN_NO_PROFILE.
    if (destination) dest = TNRef<TNProfileObject>::Adopt(new TNProfileObject(Profile(destination).c_str()));
    trees_.push_back(new TNTree(source.Get(), dest.Get(), nullptr, nullptr));
    return trees_.back();
  }

  // Keeps the object for release in TearDown and hands it back, so calls can nest.
  template <class T>
  T* Hold(T* object) {
    held_.push_back(object);
    return object;
  }

  // RGB bytes (space 0) or printer density (space 2, signed 16-bit, 12 bits).
  TNImage* Image(bool density, TNTree* tree = nullptr) {
    TNImageDesc d{};
    d.channels = 3;
    d.width = kW;
    d.height = kH;
    d.colourSpace = density ? 2 : 0;
    d.precision = density ? 12 : 8;
    d.sampleType = density ? 4 : 3;
    d.rowsPerTile = 8;
    // Tiles come from the given tree's cache, so an image meant for another tree's node lives on
    // that tree.
    TNImage* image = Hold(CreateImageFromDesc(d, (tree ? tree : tree_)->GetTileCache(0)));
    for (std::uint32_t c = 0; c < 3; ++c) {
      TNRowWindow* win = image->GetChannel(c)->NewRowWindow(TN_WINDOW_WRITE, 0);
      TNRow* rows = win->LockRows(0, kH - 1, nullptr);
      for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
          // v = (7x + 12y + 85c) mod 256; for example x = 3, y = 2, c = 1 gives 21 + 24 + 85 =
          // 130. A density sample is 300 + 12v, so 130 becomes 1860, and the range is 300 to 3360.
          const std::uint32_t v = (x * 7 + y * 12 + c * 85) % 256;
          if (density) reinterpret_cast<std::int16_t*>(rows[y])[x] = static_cast<std::int16_t>(300 + v * 12);
          else rows[y][x] = static_cast<std::uint8_t>(v);
        }
      win->Release();
      TNObject::Destroy(win);
    }
    return image;
  }

  static std::int32_t Type(TNPlane* p) { return p->SampleType(); }
  // Sample type 4 is read as signed 16-bit, type 5 as unsigned 16-bit and any other as one byte.
  static int At(TNRow row, std::int32_t type, std::uint32_t x) {
    if (type == 4) return reinterpret_cast<const std::int16_t*>(row)[x];
    if (type == 5) return reinterpret_cast<const std::uint16_t*>(row)[x];
    return row[x];
  }
  // Flattens all channels, each one row by row, in the same order that Expected produces.
  static Samples Pixels(TNImage* image) {
    Samples out;
    for (std::uint32_t c = 0; c < image->ChannelCount(); ++c) {
      TNPlane* plane = image->GetChannel(c);
      TNRowWindow* win = plane->NewRowWindow(TN_WINDOW_READ, 0);
      TNRow* rows = win->LockRows(0, plane->Height() - 1, nullptr);
      for (std::uint32_t y = 0; y < plane->Height(); ++y)
        for (std::uint32_t x = 0; x < plane->Width(); ++x) out.push_back(At(rows[y], Type(plane), x));
      win->Release();
      TNObject::Destroy(win);
    }
    return out;
  }

  // The colour match's conversion built as the node's mode asks, run over
  // the input's samples.
  Samples Expected(TNImage* input, std::int32_t mode, const TNParameterSet* set, Options src, Options dst) {
    // Builds an independent reference. Mode 2 starts from the film profile with the destination
    // options; the other modes start from the monitor profile with the source options. The
    // profiles always come from tree_.
    TNProfile* monitor = tree_->GetSourceProfile(0)->Profile();
    TNProfile* film = tree_->GetDestinationProfile(0)->Profile();
    TNColorMatch* cm = mode == 2 ? new TNColorMatch(film, 0, 0, dst.type, dst.bits, nullptr)
                                 : new TNColorMatch(monitor, 1, 0, src.type, src.bits, monitor);
    // In mode 1 the set's values are left out, so the node's mode-1 pixels must not depend on
    // them.
    if (set && mode != 1) {
      float a, b;
      if (set->GetDensityOffsets(&a, &b)) cm->SetDensityOffsets(a, b);
      double g[8];
      std::uint8_t n;
      if (set->GetToneGammas(g, &n)) cm->SetToneGammas(g, n);
      double v;
      if (set->GetTargetParameter4(&v)) cm->SetTargetDensity(4, v);
      if (set->GetTargetParameter3(&v)) cm->SetTargetDensity(3, v);
      if (set->GetTargetParameter1(&v)) cm->SetTargetDensity(1, v);
      if (set->GetTargetParameter2(&v)) cm->SetTargetDensity(2, v);
    }
    // Mode 1 ends in density, mode 2 begins from density, and mode 3 goes on to the film profile.
    if (mode == 1) cm->AppendToDensity();
    else if (mode == 2) cm->PrependFromDensity();
    else cm->AppendProfile(film, 0, dst.type, dst.bits);
    // The sequence is adopted before the colour match is destroyed.
    TNRef<TNTransformSequence> seq = TNRef<TNTransformSequence>::Adopt(cm->Transform());
    TNObject::Destroy(cm);

    const TNTransformDesc& d = seq->Desc();
    // One byte per sample for type 3, otherwise two: with {5, 16} each output channel takes 37 *
    // 21 * 2 = 1554 bytes.
    const std::size_t outBytes = d.outType == 3 ? 1 : 2;
    std::vector<std::vector<std::uint8_t>> out(d.outChannels, std::vector<std::uint8_t>(kW * kH * outBytes));
    std::vector<std::vector<void*>> inRows(3), outRows(d.outChannels);
    std::vector<TNRowWindow*> windows;
    // The input windows stay locked until Run has read them and are released afterwards.
    for (std::uint32_t c = 0; c < 3; ++c) {
      windows.push_back(input->GetChannel(c)->NewRowWindow(TN_WINDOW_READ, 0));
      TNRow* rows = windows.back()->LockRows(0, kH - 1, nullptr);
      for (std::uint32_t y = 0; y < kH; ++y) inRows[c].push_back(rows[y]);
    }
    for (std::uint32_t c = 0; c < d.outChannels; ++c)
      for (std::uint32_t y = 0; y < kH; ++y) outRows[c].push_back(out[c].data() + y * kW * outBytes);
    TNChannelRows in[3] = {inRows[0].data(), inRows[1].data(), inRows[2].data()};
    std::vector<TNChannelRows> outs;
    for (auto& r : outRows) outs.push_back(r.data());
    // Prepared for rows of kW samples, then all kH rows are run at once.
    seq->Prepare(kW);
    seq->Run(in, outs.data(), kH, kW);
    seq->Release();
    for (TNRowWindow* w : windows) {
      w->Release();
      TNObject::Destroy(w);
    }
    Samples samples;
    for (std::uint32_t c = 0; c < d.outChannels; ++c)
      for (std::uint32_t i = 0; i < kW * kH; ++i)
        samples.push_back(At(out[c].data(), d.outType, i));
    return samples;
  }

  // The mode as given and {3, 8} on both sides; without a tree argument the node belongs to tree_.
  TNColmapNode* Node(std::int32_t mode, TNTree* tree = nullptr) {
    auto* node = Hold(new TNColmapNode(tree ? tree : tree_, (tree ? tree : tree_)->GetTileCache(0),
                                       (tree ? tree : tree_)->GetTileCache(0)));
    SetMode(node, mode);
    SetOptions(node, {3, 8}, {3, 8});
    return node;
  }
  static void SetMode(TNColmapNode* node, std::int32_t mode) {
    ASSERT_EQ(node->SetParameter(TN_TAG_COLMAP_MODE, 4, &mode), 0);
  }
  static void SetOptions(TNColmapNode* node, Options src, Options dst) {
    // The type as little-endian 32 bits in bytes 0–3, the bit count in byte 4, and bytes 5–7 zero.
    std::uint8_t b[8] = {};
    TNPutLE32(b, static_cast<std::uint32_t>(src.type));
    b[4] = src.bits;
    ASSERT_EQ(node->SetParameter(TN_TAG_COLMAP_SOURCE_OPTIONS, 8, b), 0);
    TNPutLE32(b, static_cast<std::uint32_t>(dst.type));
    b[4] = dst.bits;
    ASSERT_EQ(node->SetParameter(TN_TAG_COLMAP_DESTINATION_OPTIONS, 8, b), 0);
  }
  TNParameterSet* Set(const std::function<void(TNParameterSet&)>& fill) {
    TNParameterSet* set = Hold(new TNParameterSet);
    fill(*set);
    return set;
  }
  // Prepares the node on `input` with `set` (again when it was prepared)
  // and answers its pixels.
  static Samples Run(TNColmapNode* node, TNImage* input, TNParameterSet* set, std::int32_t* status = nullptr) {
    // Clearing prepared makes Prepare work again on a node that was already prepared, as the
    // in-place and read-back tests need.
    node->prepared = 0;
    EXPECT_EQ(node->SetLink(TN_TAG_NODE_INPUT, input), 0);
    // Without a set nothing is linked, which the refusal rows expect to end in TN_MISSING.
    if (set) {
      EXPECT_EQ(node->SetLink(TN_TAG_COLMAP_PARAMETER_SET, set), 0);
    }
    const std::int32_t s = node->Prepare();
    // With a status pointer the caller checks the status; without one, anything other than 0 fails
    // here.
    if (status) *status = s;
    else EXPECT_EQ(s, 0);
    // A failed preparation answers no samples.
    if (s != 0) return {};
    TNObject* out = nullptr;
    EXPECT_EQ(node->GetLink(TN_TAG_NODE_OUTPUT, &out), 0);
    return Pixels(TNObjectCast<TNImage>(out));
  }

  TNTree* tree_ = nullptr;
  std::vector<TNTree*> trees_;
  std::vector<TNRefObject*> held_;
  std::int32_t live_ = 0;
};

}  // namespace

TEST_F(ColmapNodeTest, ModesGiveTheColourMatchsPixels) {
  // One set with tone gammas, target parameter 1 and density offsets, shared by the rows that use
  // a parameter set.
  TNParameterSet* adjusted = Set([](TNParameterSet& s) {
    const double g[3] = {1.2, 0.9, 1.1};
    s.SetToneGammas(g, 3);
    s.SetTargetParameter1(-0.3);
    s.SetDensityOffsets(0.1, -0.05);
  });
  const struct {
    const char* what;
    std::int32_t mode;
    bool densityIn;
    Options dst;
    TNParameterSet* set;
  } rows[] = {
      {"mode 1: monitor to density", 1, false, {3, 8}, nullptr},
      {"mode 2: density to film", 2, true, {3, 8}, nullptr},
      {"mode 2 with a parameter set", 2, true, {3, 8}, adjusted},
      {"mode 2 on a 16-bit device side", 2, true, {5, 16}, nullptr},
      {"mode 3: monitor to film", 3, false, {3, 8}, nullptr},
      {"mode 3 with a parameter set", 3, false, {3, 8}, adjusted},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TNColmapNode* node = Node(row.mode);
    SetOptions(node, {3, 8}, row.dst);
    // An empty set where the row has none, since a node without a set refuses with TN_MISSING.
    TNParameterSet* set = row.set ? row.set : Set([](TNParameterSet&) {});
    TNImage* input = Image(row.densityIn);
    // A preparation that builds a conversion adds one to the tree's reporting count; the
    // pass-through case below leaves it unchanged.
    const std::uint16_t reporting = tree_->ReportingCount();
    const Samples got = Run(node, input, set);
    EXPECT_EQ(tree_->ReportingCount(), reporting + 1);
    // The node's output must equal the reference conversion's samples exactly, channel by channel.
    EXPECT_EQ(got, Expected(input, row.mode, set, {3, 8}, row.dst));
    EXPECT_TRUE(node->ConversionValid());
    EXPECT_FALSE(node->RebuildPending());
    // Prepared: a second preparation does nothing.
    const std::uint32_t made = TNColmapNode::colourMatchesMade;
    EXPECT_EQ(node->Prepare(), 0);
    EXPECT_EQ(TNColmapNode::colourMatchesMade, made);
  }
}

TEST_F(ColmapNodeTest, PassThroughAndRefusals) {
  // Density input in mode 1 with switch byte 0: the input itself, no operator.
  {
    // Switch byte 0 on, density input and mode 1: the output link is the input image itself, port
    // 0 holds no operator, and nothing is reported.
    TNColmapNode* node = Node(1);
    const std::uint8_t sw[3] = {1, 0, 0};
    ASSERT_EQ(node->SetParameter(TN_TAG_COLMAP_PASS, 3, sw), 0);
    TNImage* density = Image(true);
    const std::uint16_t reporting = tree_->ReportingCount();
    std::int32_t status = -1;
    Run(node, density, nullptr, &status);
    ASSERT_EQ(status, 0);
    TNObject* out = nullptr;
    ASSERT_EQ(node->GetLink(TN_TAG_NODE_OUTPUT, &out), 0);
    EXPECT_EQ(out, density);
    EXPECT_EQ(node->Port(0), nullptr);
    EXPECT_EQ(tree_->ReportingCount(), reporting);
    // The density check on its own refuses RGB bytes.
    EXPECT_EQ(TNColmapNode::CheckDensityInput(Image(false)), TN_COLOUR_SPACE);
  }
  // The shift link with pass-through in mode 2: COLMAP only shifts.
  {
    // Switch byte 1 with a shift link in mode 2: an operator is built with Bypass 1, and the
    // exposure shift of 40 must move every channel-0 sample.
    TNColmapNode* node = Node(2);
    const std::uint8_t sw[3] = {0, 1, 0};
    ASSERT_EQ(node->SetParameter(TN_TAG_COLMAP_PASS, 3, sw), 0);
    TNLink* shift = Hold(new TNLink(TN_LINK_FIXED));
    TNShiftDescriptor d{};
    d.exposureShift = 40;
    ASSERT_EQ(TNStoreShift(shift, d), 0);
    ASSERT_EQ(node->SetLink(TN_TAG_COLMAP_SHIFT, shift), 0);
    TNImage* density = Image(true);
    std::int32_t status = -1;
    const Samples got = Run(node, density, Set([](TNParameterSet&) {}), &status);
    ASSERT_EQ(status, 0);
    auto* op = dynamic_cast<TNColmapOperator*>(node->Port(0));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->Bypass(), 1);
    const Samples in = Pixels(density);
    ASSERT_EQ(got.size(), in.size());
    // Only the first kW * kH samples, which are channel 0, are checked.
    for (std::size_t i = 0; i < kW * kH; ++i) ASSERT_NE(got[i], in[i]) << "the exposure shift on channel 0, " << i;
  }

  // Each refusal starts from Node(3) with no set passed to Run, so any set comes from arrange;
  // every refusal must leave port 0 empty and prepared cleared.
  const struct {
    const char* what;
    std::function<void(TNColmapNode*)> arrange;
    bool densityIn;
    std::int32_t status;
  } rows[] = {
      {"pass-through wanted on RGB bytes", [](TNColmapNode* n) {
         SetMode(n, 1);
         const std::uint8_t sw[3] = {1, 0, 0};
         n->SetParameter(TN_TAG_COLMAP_PASS, 3, sw);
       }, false, TN_PARAM_RANGE},
      {"mode 0", [](TNColmapNode* n) { SetMode(n, 0); }, false, TN_NOT_SUPPORTED},
      {"mode 4", [](TNColmapNode* n) { SetMode(n, 4); }, false, TN_NOT_SUPPORTED},
      {"intent code 2", [](TNColmapNode* n) {
         const std::int32_t intent = 2;
         n->SetParameter(TN_TAG_COLMAP_INTENT, 4, &intent);
       }, false, TN_NOT_SUPPORTED},
      {"no parameter set", [](TNColmapNode*) {}, false, TN_MISSING},
      {"a link on 0x806c that is no parameter set", [this](TNColmapNode* n) {
         n->SetLink(TN_TAG_COLMAP_PARAMETER_SET, Hold(new TNLink));
       }, false, TN_WRONG_CLASS},
      {"RGB bytes into mode 2", [this](TNColmapNode* n) {
         SetMode(n, 2);
         n->SetLink(TN_TAG_COLMAP_PARAMETER_SET, Set([](TNParameterSet&) {}));
       }, false, TN_COLOUR_SPACE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TNColmapNode* node = Node(3);
    row.arrange(node);
    std::int32_t status = -1;
    Run(node, Image(row.densityIn), nullptr, &status);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(node->Port(0), nullptr);
    EXPECT_FALSE(node->prepared);
  }

  // No film profile in the tree: 139 in modes 2 and 3.
  TNTree* bare = MakeTree(nullptr);
  // The bare tree has no film profile; the input comes from its own cache, so the node and the
  // image share a tree.
  for (std::int32_t mode : {2, 3}) {
    TNColmapNode* node = Node(mode, bare);
    std::int32_t status = -1;
    Run(node, Image(mode == 2, bare), Set([](TNParameterSet&) {}), &status);
    EXPECT_EQ(status, TN_NO_PROFILE) << mode;
  }
}

TEST_F(ColmapNodeTest, ShiftProducerNotPreparedIsTriedAgain) {
  // A balance node in the same tree produces the shift, but nothing prepares it.
  const std::uint16_t balance = tree_->AddNode(TN_NODE_BALANCE, 1);
  const std::uint16_t colmap = tree_->AddNode(TN_NODE_COLMAP, 1);
  auto* node = static_cast<TNColmapNode*>(tree_->NodeAt(colmap));
  SetMode(node, 2);
  SetOptions(node, {3, 8}, {3, 8});
  // Binds the colmap node's shift tag to the balance node's output under the same tag.
  ASSERT_EQ(node->BindParameter(TN_TAG_COLMAP_SHIFT, TN_TAG_COLMAP_SHIFT, balance), 0);
  std::int32_t status = -1;
  Run(node, Image(true), Set([](TNParameterSet&) {}), &status);
  // The unprepared producer stops the colmap node with TN_NOT_READY and leaves no operator in port
  // 0.
  EXPECT_EQ(status, TN_NOT_READY);
  EXPECT_EQ(node->Port(0), nullptr);
}

// Each row prepares a node with before, then prepares it again with after. It compares both the
// count of new colour matches and the pixels with those of a fresh node prepared on after.
TEST_F(ColmapNodeTest, InPlaceAdjustmentsGiveARebuildsPixels) {
  // These helpers return fill functions, so one row can give different values before and after.
  auto offsets = [](float a, float b) { return [a, b](TNParameterSet& s) { s.SetDensityOffsets(a, b); }; };
  auto target1 = [](double v) { return [v](TNParameterSet& s) { s.SetTargetParameter1(v); }; };
  auto gammas = [](double g) {
    return [g](TNParameterSet& s) {
      const double v[3] = {g, g * 1.1, g * 0.9};
      s.SetToneGammas(v, 3);
    };
  };
  const struct {
    const char* what;
    std::int32_t mode;
    std::function<void(TNParameterSet&)> before, after;
    bool rebuilds;
  } rows[] = {
      {"mode 3, offsets dropped (rule index 4)", 3, offsets(0.2f, -0.1f), [](TNParameterSet&) {}, true},
      {"mode 3, offsets changed (rule index 5)", 3, offsets(0.2f, -0.1f), offsets(-0.1f, 0.15f), false},
      {"mode 3, target parameter 4 given (rule index 2)", 3, [](TNParameterSet&) {},
       [](TNParameterSet& s) { s.SetTargetParameter4(1.3); }, true},
      {"mode 2, target parameter 1 only", 2, target1(-0.5), target1(-0.2), false},
      {"mode 2, target parameter 1 and offsets", 2, target1(-0.5),
       [](TNParameterSet& s) { s.SetTargetParameter1(0.3), s.SetDensityOffsets(0.1f, 0.1f); }, false},
      {"mode 2, tone gammas changed", 2, gammas(1.3), gammas(0.8), false},
      {"mode 2, tone gammas given", 2, [](TNParameterSet&) {}, gammas(0.8), false},
      {"mode 3, tone gammas changed", 3, gammas(1.3), gammas(0.7), false},
      {"mode 2, tone gammas dropped (four identities do not fit)", 2, gammas(1.3), [](TNParameterSet&) {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TNImage* input = Image(row.mode == 2);
    TNColmapNode* node = Node(row.mode);
    Run(node, input, Set(row.before));
    // Counted after the first run, so only the second run's colour matches are measured.
    const std::uint32_t made = TNColmapNode::colourMatchesMade;
    TNParameterSet* after = Set(row.after);
    const Samples adjusted = Run(node, input, after);
    // A rebuild makes exactly one new colour match; an in-place adjustment makes none.
    EXPECT_EQ(TNColmapNode::colourMatchesMade - made, row.rebuilds ? 1u : 0u);
    // The fresh node runs after the count was checked, so its own colour match does not disturb
    // the count.
    EXPECT_EQ(adjusted, Run(Node(row.mode), input, after)) << "a fresh node's pixels";
  }
}

TEST_F(ColmapNodeTest, NodeDataReadBackSkipsTheColourMatch) {
  TNParameterSet* set = Set([](TNParameterSet& s) {
    s.SetTargetParameter1(-0.4);
    const double g[3] = {1.1, 1.0, 0.9};
    s.SetToneGammas(g, 3);
  });
  for (std::int32_t mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    TNImage* input = Image(mode == 2);
    TNColmapNode* writer = Node(mode);
    const Samples want = Run(writer, input, set);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // WriteState writes a 16-bit little-endian index first. ReadState starts after it, so the test
    // reads those two bytes itself.
    writer->WriteState(f, 7);
    const long size = std::ftell(f);

    // The same profiles: no colour match, the same pixels.
    std::rewind(f);
    std::uint8_t index[2];
    ASSERT_EQ(std::fread(index, 1, 2, f), 2u);
    EXPECT_EQ(TNGetLE16(index), 7);
    TNColmapNode* reader = Node(mode);
    reader->ReadState(f);
    // The reader must consume exactly what the writer wrote.
    EXPECT_EQ(std::ftell(f), size) << "read to the end of its data";
    EXPECT_FALSE(reader->RebuildPending());
    const std::uint32_t made = TNColmapNode::colourMatchesMade;
    EXPECT_EQ(Run(reader, input, set), want);
    // With the same profiles, reading restores the conversion without building a colour match.
    EXPECT_EQ(TNColmapNode::colourMatchesMade, made);

    // Another film profile: read, but built again.
    TNTree* other = MakeTree("Orv_001.icc");
    // Back past the index, this time for a node of the tree with Orv_001.
    std::fseek(f, 2, SEEK_SET);
    TNColmapNode* moved = Node(mode, other);
    moved->ReadState(f);
    // Mode 1 uses no film profile, so only modes 2 and 3 need the conversion built again.
    EXPECT_EQ(moved->RebuildPending(), mode != 1);
    Run(moved, Image(mode == 2, other), set);
    // Relative to made: the reader's run built nothing, and the moved node's run built one in
    // modes 2 and 3.
    EXPECT_EQ(TNColmapNode::colourMatchesMade - made, mode != 1 ? 1u : 0u);

    // Every cut of the data fails the read and leaves nothing held.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::rewind(f);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    // Each cut keeps the written file up to byte cut, minus the 2-byte index: cut 3 leaves one
    // byte, and size - 1 leaves all but the last.
    for (std::size_t cut : {std::size_t{3}, std::size_t{20}, std::size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
      std::FILE* g = std::tmpfile();
      std::fwrite(bytes.data() + 2, 1, cut - 2, g);
      std::rewind(g);
      TNColmapNode* damaged = Node(mode);
      EXPECT_THROW(damaged->ReadState(g), TNException) << cut;
      // A failed read leaves the node wanting a rebuild.
      EXPECT_TRUE(damaged->RebuildPending());
      std::fclose(g);
    }
  }
}

TEST_F(ColmapNodeTest, NodeDataWhoseDensityStageIsCutShortFailsWith20) {
  // Unoptimised, so that the density stages stay members of their own.
  WriteFile(std::string(kImaging) + "clropt.dat", "N,N,N,N\n0,0,0,0\n0\n4\n");
  TNImage* input = Image(false);
  TNColmapNode* writer = Node(3);
  Run(writer, input, Set([](TNParameterSet& s) { s.SetTargetParameter1(-0.4); }));
  const TNTransformSequence* conversion = writer->Conversion();
  ASSERT_NE(conversion, nullptr);
  const TNTransform* density = nullptr;
  // Looks through the written conversion for a member in density form; if several match, the last
  // one is used.
  for (std::int32_t i = 0; i < conversion->MemberCount(); ++i)
    if (conversion->MemberForm(i) == TN_FORM_DENSITY) density = conversion->Member(i);
  ASSERT_NE(density, nullptr) << "a target density puts the film's density model in";

  // Where the density stage's body stands in the node data.
  auto bytesOf = [](const std::function<void(std::FILE*)>& write) {
    // Runs the writer on a temporary file and answers the bytes it wrote.
    std::FILE* f = std::tmpfile();
    write(f);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
  };
  const std::vector<std::uint8_t> all = bytesOf([&](std::FILE* f) { writer->WriteState(f, 0); });
  const std::vector<std::uint8_t> stage = bytesOf([&](std::FILE* f) { density->Write(f); });
  // The density stage's own bytes are searched for inside the node data to locate where that stage
  // stands.
  const auto at = std::search(all.begin(), all.end(), stage.begin(), stage.end());
  ASSERT_NE(at, all.end());

  // The stream's limit lies past the start of the density stage, so writing fails inside that
  // stage.
  tnkit::ShortStream s(static_cast<std::size_t>(at - all.begin()) + 28 + 40);
  try {
    writer->WriteState(s.Get(), 0);
    ADD_FAILURE() << "written";
  } catch (const TNException& e) {
    // The failed write surfaces as TN_SWAP_HEADER_WRITE.
    EXPECT_EQ(e.Code(), TN_SWAP_HEADER_WRITE);
  }
}

TEST_F(ColmapNodeTest, DamagedOrForeignNodeData) {
  TNImage* input = Image(false);
  TNColmapNode* writer = Node(3);
  Run(writer, input, Set([](TNParameterSet&) {}));
  std::FILE* f = std::tmpfile();
  writer->WriteState(f, 0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(f)));
  std::rewind(f);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  // Index 2, valid 3, options 8 + 8, intent 4, mode 4, set flag 1.
  constexpr std::size_t kMode = 3 + 16 + 4, kSetFlag = kMode + 4, kConversion = kSetFlag + 1 + 109;
  // Worked offsets: kMode = 3 + 16 + 4 = 23, kSetFlag = 27 and kConversion = 27 + 1 + 109 = 137,
  // so the form code sits at 161; the valid byte is at 2.
  const struct {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } rows[] = {
      {"valid 2", 2, 2}, {"mode 9", kMode, 9}, {"mode 0", kMode, 0}, {"set flag 2", kSetFlag, 2},
      {"a curve where the sequence stands", kConversion + 24, TN_FORM_CURVE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> copy = bytes;
    copy[row.at] = row.value;
    // Confirms that the byte replaced in the last row held the sequence's form code.
    if (row.at == kConversion + 24) {
      ASSERT_EQ(bytes[row.at], TN_FORM_SEQUENCE) << "the form code's place";
    }
    std::FILE* g = std::tmpfile();
    // The index is left out, as ReadState expects.
    std::fwrite(copy.data() + 2, 1, copy.size() - 2, g);
    std::rewind(g);
    TNColmapNode* node = Node(3);
    try {
      node->ReadState(g);
      ADD_FAILURE() << "read";
    } catch (const TNException& e) {
      // Every one of these damages ends in TN_SHORT_READ.
      EXPECT_EQ(e.Code(), TN_SHORT_READ);
    }
    std::fclose(g);
  }

  // Written after the tree's film profile changed: valid 0 and nothing more.
  tree_->SetProfiles(Profile("monitor generic PC.icc").c_str(), Profile("Orv_002.icc").c_str());
  // Once the tree's film profile has changed, WriteState writes only the index and a valid byte of
  // 0, 3 bytes in all.
  std::FILE* h = std::tmpfile();
  writer->WriteState(h, 5);
  EXPECT_EQ(std::ftell(h), 3);
  std::rewind(h);
  std::uint8_t head[3];
  ASSERT_EQ(std::fread(head, 1, 3, h), 3u);
  EXPECT_EQ(head[2], 0);
  std::fclose(h);
}

// Node data through the tree's files: a tree file of mode 1 and a calculator
// cache file ("ClrMapOut.dat", listed by a tree file of mode 2).
TEST_F(ColmapNodeTest, NodeDataThroughTreeAndCacheFiles) {
  // A tree file of mode 2, made from tree text, whose node 0 is a colmap node with the cache file
  // ClrMapOut.dat.
  const std::string listing = std::string(kToolbox) + "colmap.tre";
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(TNTreeTextToBytes("node 0 colmap cache 1\nmode 2\ncache 0 \"ClrMapOut.dat\"\n", bytes, error)) << error;
  WriteFile(platform::translatePath(listing), std::string(bytes.begin(), bytes.end()));
  TNImage* input = Image(true);
  TNParameterSet* set = Set([](TNParameterSet& s) { s.SetTargetParameter2(2.0); });
  // Mode and options are set on node 0 again after each read, before each run.
  auto prepareFirst = [&](TNTree* tree) {
    auto* node = static_cast<TNColmapNode*>(tree->NodeAt(0));
    SetMode(node, 2);
    SetOptions(node, {3, 8}, {3, 8});
    return node;
  };

  TNTree* first = MakeTree("Orv_000.icc");
  first->ReadFile(listing.c_str());
  const Samples want = Run(prepareFirst(first), input, set);
  const std::string saved = std::string(kToolbox) + "saved.tre";
  // The first tree's state goes to a tree file of mode 1, and its calculator cache goes to
  // ClrMapOut.dat.
  first->WriteFile(saved.c_str(), 1);
  first->SaveCalculatorCaches();

  // Both forms restore the conversion: no colour match, the same pixels.
  for (bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "cache file" : "tree file");
    TNTree* tree = MakeTree("Orv_000.icc");
    // The saved tree file carries the node data itself; the listing needs LoadCalculatorCaches to
    // read the cache.
    tree->ReadFile((cache ? listing : saved).c_str());
    if (cache) tree->LoadCalculatorCaches();
    TNColmapNode* node = prepareFirst(tree);
    EXPECT_FALSE(node->RebuildPending());
    const std::uint32_t made = TNColmapNode::colourMatchesMade;
    EXPECT_EQ(Run(node, input, set), want);
    EXPECT_EQ(TNColmapNode::colourMatchesMade, made);
  }

  // Damaged: the tree file fails, the cache is dropped and the node reset.
  const std::string cachePath = platform::translatePath(std::string(kToolbox) + "ClrMapOut.dat");
  // Both files lose their last 5 bytes.
  std::filesystem::resize_file(cachePath, std::filesystem::file_size(cachePath) - 5);
  const std::string savedPath = platform::translatePath(saved);
  std::filesystem::resize_file(savedPath, std::filesystem::file_size(savedPath) - 5);
  TNTree* broken = MakeTree("Orv_000.icc");
  // The damaged tree file throws on reading.
  EXPECT_THROW(broken->ReadFile(saved.c_str()), TNException);
  TNTree* cached = MakeTree("Orv_000.icc");
  cached->ReadFile(listing.c_str());
  cached->LoadCalculatorCaches();
  // The damaged cache does not throw; node 0 is left wanting a rebuild.
  EXPECT_TRUE(static_cast<TNColmapNode*>(cached->NodeAt(0))->RebuildPending());
}
