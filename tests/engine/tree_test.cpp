// The processing tree with stand-in nodes: preparation passes, progress
// reports, node removal and bindings, tile caches and swap-file names,
// profiles.
#include <cstring>
#include <utility>

#include "colour/tn_profile.h"
#include "foundation/tn_swapnames.h"
#include "foundation/tn_tilecache.h"
#include "tree_kit.h"

namespace {

// One tracker call: the phase `kind` and its percent. operator== lets EXPECT_EQ compare whole call
// lists.
struct Call {
  std::int32_t kind, percent;
  bool operator==(const Call& o) const { return kind == o.kind && percent == o.percent; }
};
// These are globals because the tracker is a plain function pointer with no closure; SetUp resets
// them for each test.
std::vector<Call> gCalls;
std::int32_t gFailKind = 0;

// Checks that the tree passes back the 1234 given to SetTracker. Returns 1, a refusal, for the
// phase chosen in gFailKind. Its default of 0 matches none of the phases 1 to 3 seen in these
// tests.
std::int32_t Record(std::int32_t kind, std::int32_t percent, std::int32_t data) {
  EXPECT_EQ(data, 1234);
  gCalls.push_back({kind, percent});
  return kind == gFailKind ? 1 : 0;
}

}  // namespace

class TreeRunTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    gCalls.clear();
    gFailKind = 0;
  }
};

// Node 1 refuses twice and node 2 once. A pass repeats only the nodes that refused, so calls are
// 1, 3 and 2. Node 1 succeeds last, so it is the head.
TEST_F(TreeRunTest, PreparationRetriesNodesThatAnswerNotReady) {
  NewTree({15, 0, 2});
  Fake(1)->notReadyFor = 2;
  Fake(2)->notReadyFor = 1;
  tree_->Prepare();
  EXPECT_EQ(Fake(0)->prepareCalls, 1);
  EXPECT_EQ(Fake(1)->prepareCalls, 3);
  EXPECT_EQ(Fake(2)->prepareCalls, 2);
  EXPECT_EQ(tree_->HeadNode(), 1) << "the node prepared last is the head";
  EXPECT_EQ(tree_->ReportingCount(), 3);
  EXPECT_TRUE(tree_->Prepared());
}

// With no refusals, each node is called once and the head is the last index, 3.
TEST_F(TreeRunTest, OnePassWhenEveryNodeIsReady) {
  NewTree({15, 0, 2, 16});
  tree_->Prepare();
  for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(Fake(i)->prepareCalls, 1);
  EXPECT_EQ(tree_->HeadNode(), 3);
}

// A node that answers not ready forever is tried N + 2 times, with N = 3 nodes, so 5 calls. Then
// TN_NOT_SETTLED is raised and the tree stays unprepared.
TEST_F(TreeRunTest, NodeThatNeverSettlesFailsAfterNPlusTwoPasses) {
  NewTree({15, 2, 16});
  Fake(2)->notReadyFor = -1;
  EXPECT_EQ(StatusAndDetail([&] { tree_->Prepare(); }).first, TN_NOT_SETTLED);
  EXPECT_EQ(Fake(2)->prepareCalls, 3 + 2);
  EXPECT_FALSE(tree_->Prepared());
}

// Any failure other than not-ready stops preparation with that same status.
TEST_F(TreeRunTest, OtherPrepareStatusesPassThrough) {
  NewTree({15, 2});
  Fake(1)->failWith = TN_PARAM_RANGE;
  EXPECT_EQ(StatusAndDetail([&] { tree_->Prepare(); }).first, TN_PARAM_RANGE);
}

// A second Prepare on a prepared tree calls no node, and its head and reporting count read 0.
TEST_F(TreeRunTest, PreparingAPreparedTreeCallsNoNode) {
  NewTree({15, 2, 16});
  tree_->Prepare();
  tree_->Prepare();
  EXPECT_EQ(Fake(1)->prepareCalls, 1);
  EXPECT_EQ(tree_->HeadNode(), 0);
  EXPECT_EQ(tree_->ReportingCount(), 0);
}

// Nodes reading from node 1, directly or through others, are prepared
// again; node 0 and a node bound only to it keep what they made.
TEST_F(TreeRunTest, UnprepareReachesEveryNodeReadingFromTheNode) {
  // Chain 1→2→3 by output/input, 3→5 by kTagValue, and 0→4 by kTagValue. Unprepare(1) therefore
  // resets 1, 2, 3 and 5, while 0 and 4 keep one call each.
  NewTree({15, 16, 2, 2, 2, 16});
  tree_->Connect(1, TN_TAG_NODE_OUTPUT, 2, TN_TAG_NODE_INPUT);
  tree_->Connect(2, TN_TAG_NODE_OUTPUT, 3, TN_TAG_NODE_INPUT);
  tree_->Connect(0, kTagValue, 4, kTagValue);
  tree_->Connect(3, kTagValue, 5, kTagValue);
  tree_->Prepare();
  for (std::uint16_t i = 0; i < 6; ++i) Fake(i)->notReadyFor = 0;  // the fakes count it down past 0
  tree_->Unprepare(1);
  EXPECT_FALSE(tree_->Prepared());
  tree_->Prepare();
  const int calls[] = {1, 2, 2, 2, 1, 2};
  for (std::uint16_t i = 0; i < 6; ++i) EXPECT_EQ(Fake(i)->prepareCalls, calls[i]) << "node " << i;
  // Index 6 is past the six slots and gives TN_MISSING.
  EXPECT_EQ(StatusAndDetail([&] { tree_->Unprepare(6); }).first, TN_MISSING);
}

// With node 0 not reporting, node 1 alone carries the whole range: a start at 0 (kind 1), quarters
// (kind 2), and an end at 100 (kind 3). A later EndProgress adds no second end.
TEST_F(TreeRunTest, OneReportingElementReportsEachPhaseOnce) {
  NewTree({15, 2});
  Fake(0)->reporting = 0;
  tree_->SetTracker(&Record, 5, 1234);
  tree_->Prepare();
  tree_->Execute();
  EXPECT_EQ(Fake(1)->evaluateCalls, 1);
  const std::vector<Call> expected = {{1, 0}, {2, 25}, {2, 50}, {2, 75}, {3, 100}};
  EXPECT_EQ(gCalls, expected);
  tree_->EndProgress();
  EXPECT_EQ(gCalls.size(), expected.size()) << "no second completion";
}

// Two reporting elements split the range, so the fake's quarter steps become eighths. For example,
// 12.5 is reported as 12 and 37.5 as 37. PercentDone still ends at 100 after the run.
TEST_F(TreeRunTest, TwoReportingElementsShareThePercent) {
  NewTree({15, 2});
  tree_->SetTracker(&Record, 5, 1234);
  tree_->Prepare();
  ASSERT_EQ(tree_->ReportingCount(), 2);
  tree_->RunNode(1);
  EXPECT_FLOAT_EQ(tree_->PercentDone(), 100.0f) << "a run ends complete";
  const std::vector<Call> expected = {{1, 0}, {2, 12}, {2, 25}, {2, 37}, {2, 50}, {3, 100}};
  EXPECT_EQ(gCalls, expected);
}

// With a step of 30, growth of 25 is held back. The next 25 brings the total to 50, at least 30
// past the last report, so {2, 50} is reported.
TEST_F(TreeRunTest, SmallGrowthWaitsForTheStep) {
  NewTree({2});
  tree_->SetTracker(&Record, 30, 1234);
  tree_->Prepare();
  EXPECT_EQ(tree_->AdvanceProgress(25), 0);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(tree_->AdvanceProgress(25), 0);
  EXPECT_EQ(gCalls, (std::vector<Call>{{2, 50}}));
}

// When the tracker refuses the start, Execute fails with the tracker's own return value, 1, before
// any node is evaluated. BeginProgress fails the same way.
TEST_F(TreeRunTest, TrackerRefusingTheStartStopsTheRun) {
  NewTree({15, 2});
  tree_->SetTracker(&Record, 5, 1234);
  tree_->Prepare();
  gFailKind = 1;
  EXPECT_EQ(StatusAndDetail([&] { tree_->Execute(); }).first, 1);
  EXPECT_EQ(Fake(1)->evaluateCalls, 0);
  EXPECT_EQ(StatusAndDetail([&] { tree_->BeginProgress(); }).first, 1);
}

// The first progress report, at 25, is refused. Execute fails with 1, and no later report follows.
TEST_F(TreeRunTest, TrackerRefusingProgressStopsTheReportingElement) {
  NewTree({2});
  tree_->SetTracker(&Record, 5, 1234);
  tree_->Prepare();
  gFailKind = 2;
  EXPECT_EQ(StatusAndDetail([&] { tree_->Execute(); }).first, 1);
  EXPECT_EQ(gCalls.back(), (Call{2, 25}));
}

// BeginProgress leaves the tree unprepared. Two EndProgress calls give only one completion, and
// GetTracker returns exactly what SetTracker stored.
TEST_F(TreeRunTest, BeginAndEndProgressAroundStripCopies) {
  NewTree({2});
  tree_->SetTracker(&Record, 5, 1234);
  tree_->Prepare();
  tree_->BeginProgress();
  EXPECT_FALSE(tree_->Prepared());
  tree_->EndProgress();
  tree_->EndProgress();
  EXPECT_EQ(gCalls, (std::vector<Call>{{1, 0}, {3, 100}}));
  TNTrackerFn fn = nullptr;
  std::uint16_t step = 0;
  std::int32_t data = 0;
  tree_->GetTracker(&fn, &step, &data);
  EXPECT_EQ(fn, &Record);
  EXPECT_EQ(step, 5);
  EXPECT_EQ(data, 1234);
}

// Node 4 binds its input to node 3 and its value to node 0; node 2 binds its value to node 3.
// Removing node 3 clears only the bindings that read from it, and the now-empty slot and the
// out-of-range index 40 both read as unprepared rather than failing.
TEST_F(TreeTest, RemoveNodeUnbindsOnlyWhatReadFromIt) {
  NewTree({15, 0, 2, 2, 16});
  tree_->Connect(3, TN_TAG_NODE_OUTPUT, 4, TN_TAG_NODE_INPUT);
  tree_->Connect(0, 0x8050, 4, kTagValue);
  tree_->Connect(2, TN_TAG_NODE_OUTPUT, 3, TN_TAG_NODE_INPUT);
  tree_->Connect(3, kTagValue, 2, kTagValue);
  tree_->RemoveNode(3);
  EXPECT_EQ(StatusAndDetail([&] { tree_->NodeAt(3); }).first, TN_MISSING);
  EXPECT_EQ(Fake(4)->Bindings()[0].bound, 0u);
  EXPECT_EQ(Fake(4)->Bindings()[0].sourceTag, 0u);
  EXPECT_EQ(Fake(4)->Bindings()[1].bound, 1u) << "the binding to node 0 stays";
  EXPECT_EQ(Fake(2)->Bindings()[1].bound, 0u);
  EXPECT_EQ(StatusAndDetail([&] { tree_->RemoveNode(3); }).first, TN_MISSING);
  EXPECT_FALSE(tree_->IsNodePrepared(3));
  EXPECT_FALSE(tree_->IsNodePrepared(40));

  // The replacement in slot 2 takes kind 18 and cache type 0. It is handed the tree's cache 0 as
  // its own and cache 1 as the tree cache.
  tree_->ReplaceNode(2, 18, 0);
  EXPECT_EQ(Fake(2)->kind, 18);
  EXPECT_EQ(Fake(2)->cacheType, 0);
  EXPECT_EQ(Fake(2)->ownTileCache, tree_->GetTileCache(0));
  EXPECT_EQ(Fake(2)->treeTileCache, tree_->GetTileCache(1));
}

// An empty tree refuses slot and cache-type lookups: cache types 0–2 exist, so 3 is out of range.
// Failed AddNode calls (unknown kind 3, cache type 3) leave the count at 0. SetParameter checks
// the length, refusing 2 bytes and taking 4.
TEST_F(TreeTest, NodeOperationsOnEmptySlotsAndBadArguments) {
  NewTree({});
  EXPECT_EQ(StatusAndDetail([&] { tree_->LastNode(); }).first, TN_VALUE_RANGE);
  EXPECT_EQ(StatusAndDetail([&] { tree_->GetTileCache(3); }).first, TN_VALUE_RANGE);
  EXPECT_EQ(StatusAndDetail([&] { tree_->Connect(0, 1, 5, TN_TAG_NODE_INPUT); }).first, TN_MISSING);
  EXPECT_EQ(StatusAndDetail([&] { tree_->RunNode(0); }).first, TN_MISSING);
  EXPECT_EQ(StatusAndDetail([&] { tree_->AddNode(3, 1); }).first, TN_UNKNOWN_NODE_KIND);
  EXPECT_EQ(StatusAndDetail([&] { tree_->AddNode(2, 3); }).first, TN_VALUE_RANGE);
  EXPECT_EQ(tree_->NodeCount(), 0);
  tree_->AddNode(2, 1);
  EXPECT_EQ(StatusAndDetail([&] { tree_->Connect(0, 1, 0, 0x7777); }).first, TN_PARAM_RANGE);
  std::uint32_t v = 7;
  EXPECT_EQ(StatusAndDetail([&] { tree_->SetParameter(0, kTagValue, 2, &v); }).first, TN_ATTR_LENGTH);
  tree_->SetParameter(0, kTagValue, 4, &v);
  std::uint32_t back = 0;
  tree_->GetParameter(0, kTagValue, &back, 4);
  EXPECT_EQ(back, 7u);
}

// FindNode searches from the start index onward, so a start of 3 finds slot 3 and a start of 4
// finds nothing. Kinds 17, 23, 24 and 25 are refused with TN_INDEX_RANGE, even though slot 4 holds
// kind 24.
TEST_F(TreeTest, FindNodeByKind) {
  NewTree({15, 0, 2, 2, 24});
  std::uint16_t at = 99;
  EXPECT_TRUE(tree_->FindNode(&at, 2, 0));
  EXPECT_EQ(at, 2);
  EXPECT_TRUE(tree_->FindNode(&at, 2, 3));
  EXPECT_EQ(at, 3);
  EXPECT_FALSE(tree_->FindNode(&at, 2, 4));
  EXPECT_FALSE(tree_->FindNode(&at, 3, 0));
  for (int kind : {17, 23, 24, 25})
    EXPECT_EQ(StatusAndDetail([&] { tree_->FindNode(&at, kind, 0); }).first, TN_INDEX_RANGE) << kind;
}

// The input and output switches change the kind of the first and last real nodes and rebind them
// to their neighbours. Only the writer gets the extra geometry binding, at wiring index 2 +
// WiringIndex(0x807d), taken from slot 3.
TEST_F(TreeTest, InputAndOutputNodes) {
  NewTree({15, 0, 2, 14, 16});
  tree_->SetInputNode(false);
  EXPECT_EQ(Fake(1)->kind, TN_NODE_READER);
  EXPECT_EQ(Fake(2)->Bindings()[0].sourceNode, 1);
  tree_->SetOutputNode(true);
  EXPECT_EQ(Fake(4)->kind, TN_NODE_PASS);
  EXPECT_EQ(Fake(4)->Bindings()[0].sourceNode, 3);
  tree_->SetInputNode(true);
  EXPECT_EQ(Fake(1)->kind, TN_NODE_PASS);
  tree_->SetOutputNode(false);
  EXPECT_EQ(Fake(4)->kind, TN_NODE_WRITER);
  const TNBinding& geometry = Fake(4)->Bindings()[2 + WiringIndex(0x807d)];
  EXPECT_EQ(geometry.bound, 1u);
  EXPECT_EQ(geometry.sourceNode, 3) << "from the layout node";
}

// With no layout node, the kind is changed to writer before the failure, so the last node stays a
// writer.
TEST_F(TreeTest, WritingOutputWithoutLayoutNodeIs181AfterTheWriterIsIn) {
  NewTree({15, 0, 2, 16});
  EXPECT_EQ(StatusAndDetail([&] { tree_->SetOutputNode(false); }).first, TN_NULL_ARGUMENT);
  EXPECT_EQ(Fake(3)->kind, TN_NODE_WRITER);
}

// cache0 and cache1 already exist, so the first tree takes cache2 and the next tree takes cache3.
// Each cache's storage mode equals its type index. Destroying a tree deletes its own swap file,
// while RemoveSwapFiles sweeps every leftover name.
TEST_F(TreeTest, SwapCachesTakeNamesInOrderAndTerminationRemovesThem) {
  const std::string imaging = Folder(kImaging);
  WriteBytes(imaging + "cache0.dat", {1});
  WriteBytes(imaging + "cache1.dat", {1});
  NewTree({2});
  TNTree* second = new TNTree(nullptr, nullptr, nullptr, nullptr);
  TNTileCache* a = tree_->GetTileCache(2);
  EXPECT_EQ(a, tree_->GetTileCache(2)) << "made once";
  TNTileCache* b = second->GetTileCache(2);
  ASSERT_NE(a->SwapFilePath(), nullptr);
  EXPECT_NE(std::strstr(a->SwapFilePath(), "cache2.dat"), nullptr) << a->SwapFilePath();
  EXPECT_NE(std::strstr(b->SwapFilePath(), "cache3.dat"), nullptr) << b->SwapFilePath();
  EXPECT_EQ(a->StorageMode(), 2);
  EXPECT_EQ(tree_->GetTileCache(0)->StorageMode(), 0);
  EXPECT_EQ(tree_->GetTileCache(1)->StorageMode(), 1);
  TNObject::Destroy(second);
  EXPECT_FALSE(Exists(imaging + "cache3.dat")) << "a destroyed tree deletes its swap file";
  TNObject::Destroy(std::exchange(tree_, nullptr));
  EXPECT_FALSE(Exists(imaging + "cache2.dat"));
  WriteBytes(imaging + "cache5.dat", {1});  // left behind by a cache that was never destroyed
  RemoveSwapFiles();
  for (int n = 0; n < 6; ++n) EXPECT_FALSE(Exists(imaging + "cache" + std::to_string(n) + ".dat")) << n;
}

// With all 32 names from cache0 to cache31 taken, no swap cache can be made, and the result is
// TN_FILE_OPEN with TN_DETAIL_MAGIC.
TEST_F(TreeTest, AllSwapNamesTaken) {
  const std::string imaging = Folder(kImaging);
  for (int n = 0; n < 32; ++n) WriteBytes(imaging + "cache" + std::to_string(n) + ".dat", {1});
  NewTree({2});
  auto [code, detail] = StatusAndDetail([&] { tree_->GetTileCache(2); });
  EXPECT_EQ(code, TN_FILE_OPEN);
  EXPECT_EQ(detail, TN_DETAIL_MAGIC);
  RemoveSwapFiles();
}

// Stage 1 falls back to the stage 0 source, and stage 2 has none. Destination identity is by file,
// so another holder of dst.icc matches. Empty names leave the slots as they are, while
// SetAltProfiles changes only the stage 1 source.
TEST_F(ProfileTreeTest, StagesAndSameProfile) {
  TNProfileObject* src = Profile("src.icc");
  TNProfileObject* dst = Profile("dst.icc");
  tree_ = new TNTree(src, dst, nullptr, nullptr);
  EXPECT_EQ(tree_->GetSourceProfile(0), src);
  EXPECT_EQ(tree_->GetSourceProfile(1), src) << "no second source: the first";
  EXPECT_EQ(tree_->GetSourceProfile(2), nullptr);
  EXPECT_TRUE(tree_->IsDestinationProfile(Profile("dst.icc"), 1)) << "same file, other holder";
  EXPECT_FALSE(tree_->IsDestinationProfile(src, 0));
  EXPECT_FALSE(tree_->IsSourceProfile(src, 2));
  EXPECT_FALSE(SameProfile(src, nullptr));

  tree_->SetProfiles("", "");
  EXPECT_EQ(tree_->GetSourceProfile(0), src);
  const std::string other = root_ + "/other.icc";
  WriteBytes(other, MakeProfile(4, nullptr));
  tree_->SetAltProfiles(other.c_str(), "");
  EXPECT_STREQ(tree_->GetSourceProfile(1)->Profile()->FileName(), other.c_str());
  EXPECT_EQ(tree_->GetDestinationProfile(1), dst);

  const std::string junk = root_ + "/junk.icc";
  WriteBytes(junk, {1, 2, 3});
  // The refused profile still replaces slot 0, and an invalid profile is never the same even as
  // itself.
  EXPECT_EQ(StatusAndDetail([&] { tree_->SetProfiles(junk.c_str(), ""); }).first, TN_PROFILE_INVALID);
  EXPECT_FALSE(tree_->GetSourceProfile(0)->IsValid()) << "the slot holds the invalid profile";
  EXPECT_FALSE(SameProfile(tree_->GetSourceProfile(0), tree_->GetSourceProfile(0)));
}

TEST_F(ProfileTreeTest, InvalidProfileRefusesTheTree) {
  const std::string junk = root_ + "/junk.icc";
  WriteBytes(junk, {1, 2, 3});
  auto* bad = new TNProfileObject(junk.c_str());
  held_.push_back(bad);
  TNProfileObject* good = Profile("good.icc");
  // The constructor throws because of the invalid fourth profile, and afterwards good's reference
  // count is back at 1.
  EXPECT_EQ(StatusAndDetail([&] { TNTree t(good, nullptr, nullptr, bad); }).first, TN_PROFILE_INVALID);
  EXPECT_EQ(good->RefCount(), 1u) << "a refused tree keeps no profile";
}

TEST_F(ProfileTreeTest, ProfileIdentityRecord) {
  struct Case {
    const char* caltWritten;
    std::uint16_t monthRead;
    const char* caltRead;
    bool matches;
  } cases[] = {
      {nullptr, 3, nullptr, true},
      {"dtim", 3, "dtim", true},
      {nullptr, 4, nullptr, false},
      {nullptr, 3, "dtim", false},
      {"dtim", 3, nullptr, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    const std::string record = root_ + "/identity.bin";
    {
      TNFilePtr out(std::fopen(record.c_str(), "wb"));
      WriteProfileIdentity(out.get(), Profile("p.icc", 3, c.caltWritten));
    }
    const auto bytes = ReadBytes(record);
    // The record is 256 + 12 + 1 bytes, plus 12 more when a calt is written. Matching needs the
    // month and the calt to agree both ways.
    ASSERT_EQ(bytes.size(), 256u + 12 + 1 + (c.caltWritten ? 12 : 0));
    EXPECT_EQ(bytes[256], 3) << "month first";
    EXPECT_EQ(bytes[260], 1999 & 0xFF) << "then day, year";
    TNFilePtr in(std::fopen(record.c_str(), "rb"));
    EXPECT_EQ(MatchProfileIdentity(in.get(), Profile("p.icc", c.monthRead, c.caltRead)), c.matches);
  }
  // A calt type of "text" is refused with TN_CALT_TYPE.
  TNFilePtr out(std::fopen((root_ + "/x.bin").c_str(), "wb"));
  EXPECT_EQ(StatusAndDetail([&] { WriteProfileIdentity(out.get(), Profile("q.icc", 3, "text")); }).first,
            TN_CALT_TYPE);
  // Reading x.bin here is expected to run short, which gives TN_SHORT_READ with TN_DETAIL_IO.
  TNFilePtr empty(std::fopen((root_ + "/x.bin").c_str(), "rb"));
  EXPECT_EQ(StatusAndDetail([&] { MatchProfileIdentity(empty.get(), Profile("q.icc")); }),
            std::make_pair(int(TN_SHORT_READ), int(TN_DETAIL_IO)));
}
