// The node base (parameters, links, bindings, release of its ports) and the
// node factory.
#include "foundation/tn_image.h"
#include "foundation/tn_link.h"
#include "foundation/tn_operator.h"
#include "tree_kit.h"

namespace {

// An element whose cleanup fails with the given status, to stand in a port.
class FailingElement : public TNObject, public TNElement {
 public:
  // A status of 0 makes Dispose do nothing; any other status makes Dispose throw it, which is how
  // a port's cleanup failure is staged.
  explicit FailingElement(std::uint16_t status) : status_(status) {}
  void Evaluate() override {}
  bool IsTreeNode() const override { return false; }

 protected:
  // The throw leaves Dispose, so the node releasing this port must carry on freeing its other
  // ports and still report 77 to whoever called Release.
  void Dispose() override {
    if (status_) TNThrow(status_);
  }

 private:
  std::uint16_t status_;
};

}  // namespace

// A bound link resolves only when both hold: the source node has an object in its output slot, and
// the source is marked prepared. Until then GetLink answers TN_NOT_READY and ReadLink throws the
// same status.
TEST_F(TreeTest, BoundLinkWaitsForItsSourceNode) {
  NewTree({0, 2});
  tree_->Connect(0, TN_TAG_NODE_OUTPUT, 1, TN_TAG_NODE_INPUT);
  TNObject* got = nullptr;
  // GetLink returns its status, while ReadLink throws it; StatusAndDetail catches the throw so
  // both can be compared.
  EXPECT_EQ(Fake(1)->GetLink(TN_TAG_NODE_INPUT, &got), TN_NOT_READY);
  EXPECT_EQ(StatusAndDetail([&] { Fake(1)->ReadLink(TN_TAG_NODE_INPUT, &got); }).first, TN_NOT_READY);

  TNRef<TNLink> output = TNRef<TNLink>::Adopt(new TNLink);
  // Giving node 0 an output object is not enough on its own; the check after it still answers
  // TN_NOT_READY until prepared is set.
  tree_->SetLinkObject(0, TN_TAG_NODE_OUTPUT, output.Get());
  EXPECT_EQ(Fake(1)->GetLink(TN_TAG_NODE_INPUT, &got), TN_NOT_READY);
  Fake(0)->prepared = 1;
  EXPECT_EQ(Fake(1)->GetLink(TN_TAG_NODE_INPUT, &got), 0);
  EXPECT_EQ(got, output.Get());
  EXPECT_EQ(tree_->GetLinkObject(1, TN_TAG_NODE_INPUT), output.Get());
  // Node 0's input slot was never set or bound, so it answers TN_MISSING. An unknown tag is
  // TN_PARAM_RANGE instead.
  EXPECT_EQ(Fake(0)->GetLink(TN_TAG_NODE_INPUT, &got), TN_MISSING) << "an empty slot";
  EXPECT_EQ(Fake(0)->GetLink(0x7000, &got), TN_PARAM_RANGE);
}

TEST_F(TreeTest, BoundParameterReadsTheSourceNode) {
  NewTree({15, 2});
  // Binds node 1's kTagValue to kTagFixed of node 0, the last argument being the source node's
  // index.
  ASSERT_EQ(Fake(1)->BindParameter(kTagValue, kTagFixed, 0), 0);
  std::uint32_t value = 5;
  Fake(0)->prepared = 1;
  // While the source lacks the parameter, the caller's buffer is left untouched, so value keeps 5.
  EXPECT_EQ(Fake(1)->GetParameter(kTagValue, 4, &value), TN_ATTR_ABSENT) << "the source lacks it";
  EXPECT_EQ(value, 5u) << "the node keeps its default";

  std::uint32_t source = 42;
  ASSERT_EQ(Fake(0)->SetParameter(kTagFixed, 4, &source), 0);
  EXPECT_EQ(Fake(1)->GetParameter(kTagValue, 4, &value), 0);
  EXPECT_EQ(value, 42u);
  // A size other than the stored 4 bytes is refused with TN_ATTR_LENGTH, even through a binding.
  EXPECT_EQ(Fake(1)->GetParameter(kTagValue, 8, &value), TN_ATTR_LENGTH);

  // A failure of the source other than 25 is thrown.
  ASSERT_EQ(Fake(1)->BindParameter(kTagValue, 0x7000, 0), 0);
  // Once rebound to a tag the source does not know, the source's TN_PARAM_RANGE comes out of
  // GetParameter as a throw, not as a return value.
  EXPECT_EQ(StatusAndDetail([&] { Fake(1)->GetParameter(kTagValue, 4, &value); }).first, TN_PARAM_RANGE);
}

TEST_F(TreeTest, OwnParametersAndBindingRules) {
  NewTree({2});
  FakeNode* node = Fake(0);
  std::uint32_t v = 9, back = 0;
  // Get answers TN_ATTR_ABSENT for a parameter never set, and Read throws the same status.
  EXPECT_EQ(node->GetParameter(kTagFixed, 4, &back), TN_ATTR_ABSENT);
  EXPECT_EQ(StatusAndDetail([&] { node->ReadParameter(kTagFixed, 4, &back); }).first, TN_ATTR_ABSENT);
  EXPECT_EQ(node->SetParameter(kTagFixed, 4, &v), 0);
  // A second set of the same tag succeeds and replaces the first value, as the read of 9 then
  // shows.
  EXPECT_EQ(node->SetParameter(kTagFixed, 4, &v), 0) << "replaceable";
  EXPECT_EQ(node->GetParameter(kTagFixed, 4, &back), 0);
  EXPECT_EQ(back, 9u);
  EXPECT_EQ(node->SetParameter(0x7000, 4, &v), TN_PARAM_RANGE);

  EXPECT_EQ(node->BindParameter(kTagValue, 0x8050, 3), 0) << "a sized parameter binds (27 to size 0)";
  // kTagValue can be bound but kTagFixed cannot; both are known tags, yet both refusals share
  // TN_PARAM_RANGE with an unknown tag.
  EXPECT_EQ(node->BindParameter(kTagFixed, 0x8050, 3), TN_PARAM_RANGE) << "not bindable";
  EXPECT_EQ(node->BindParameter(0x7000, 0x8050, 3), TN_PARAM_RANGE) << "unknown";
}

TEST_F(TreeTest, SetLinkReplacesAndReleasesTheHeldObject) {
  NewTree({2});
  TNLink* first = new TNLink;
  TNLink* second = new TNLink;
  ASSERT_EQ(Fake(0)->SetLink(TN_TAG_NODE_OUTPUT, first), 0);
  // Linking the object already held adds no reference, so the count is 2: the test's own reference
  // and the node's single one.
  ASSERT_EQ(Fake(0)->SetLink(TN_TAG_NODE_OUTPUT, first), 0) << "relinking the same object keeps it";
  EXPECT_EQ(first->RefCount(), 2u);
  // After the test drops its own references, the node holds the only reference to each link in
  // turn.
  TNRefObject::Release(first);
  ASSERT_EQ(Fake(0)->SetLink(TN_TAG_NODE_OUTPUT, second), 0);
  TNRefObject::Release(second);
  // Clearing the slot with nullptr drops the node's last reference to second. LiveCount falls by
  // two, the link and its list.
  const std::int32_t live = TNObject::LiveCount;
  ASSERT_EQ(Fake(0)->SetLink(TN_TAG_NODE_OUTPUT, nullptr), 0);
  EXPECT_EQ(TNObject::LiveCount, live - 2) << "the node's reference was the last (a link and its list)";
  // An unknown tag is refused without touching the slot.
  EXPECT_EQ(Fake(0)->SetLink(0x8050, second), TN_PARAM_RANGE);
}

TEST_F(TreeTest, ReleasingANodeFreesEveryPortAndReportsThePortFailure) {
  NewTree({});
  // Built by hand with tile caches from the tree; the inner node gets none and serves only as a
  // second port that must be freed.
  auto* node = new FakeNode(TN_CLASS_REF_OBJECT, tree_, tree_->GetTileCache(1), tree_->GetTileCache(1));
  auto* inner = new FakeNode(TN_CLASS_REF_OBJECT, tree_, nullptr, nullptr);
  node->SetPort(0, new FailingElement(77));
  node->SetPort(1, inner);
  EXPECT_TRUE(node->IsTreeNode());
  EXPECT_EQ(node->rowMode, TN_ROW_MODE_ROWS);
  // The failure of port 0 is thrown out of Release, but port 1 and the node itself are still
  // destroyed, as the fixture confirms afterwards.
  EXPECT_EQ(StatusAndDetail([&] { TNRefObject::Release(node); }).first, 77);
  // The fixture checks that the second port and the node are gone.
}

TEST(NodeFactory, KindsWithoutANodeClassAre76) {
  // CreateNode throws TN_UNKNOWN_NODE_KIND for each of these kinds, including 1000, which is far
  // out of range.
  for (int kind : {3, 17, 25, 1000}) {
    SCOPED_TRACE(kind);
    try {
      CreateNode(nullptr, kind, nullptr, nullptr);
      ADD_FAILURE() << "no node class is built for this kind";
    } catch (const TNException& e) {
      EXPECT_EQ(e.Code(), TN_UNKNOWN_NODE_KIND);
    }
  }
  // NodeClassId still answers for kind 3 though CreateNode refuses it; kinds 17 and 23 to 25 make
  // it throw TN_INDEX_RANGE instead.
  EXPECT_EQ(NodeClassId(3), 0x500d) << "a class id without a node class";
  EXPECT_EQ(NodeClassId(15), TN_CLASS_INSTRUCTION_NODE);
  for (int kind : {17, 23, 24, 25}) {
    try {
      NodeClassId(kind);
      ADD_FAILURE() << kind;
    } catch (const TNException& e) {
      EXPECT_EQ(e.Code(), TN_INDEX_RANGE);
    }
  }
}

TEST_F(TreeTest, FactoryStampsKindAndCacheType) {
  NewTree({18});
  // AddNode takes a kind and a cache type. NewTree({18}) has already made node 0 of kind 18 with
  // its default cache type.
  tree_->AddNode(5, 2);
  EXPECT_EQ(Fake(0)->kind, 18);
  EXPECT_EQ(Fake(1)->kind, 5);
  EXPECT_EQ(Fake(1)->cacheType, 2);
  EXPECT_EQ(Fake(1)->ownTileCache, tree_->GetTileCache(2));
  // Switching the node's tile cache changes ownTileCache only; the cacheType stamped at creation
  // is kept.
  tree_->SetNodeTileCache(1, 0);
  EXPECT_EQ(Fake(1)->ownTileCache, tree_->GetTileCache(0));
  EXPECT_EQ(Fake(1)->cacheType, 2) << "the recorded type stays";
  // Kind 17 has no node class, so AddNode throws TN_UNKNOWN_NODE_KIND.
  EXPECT_EQ(StatusAndDetail([&] { tree_->AddNode(17, 1); }).first, TN_UNKNOWN_NODE_KIND);
}

namespace {

// An element whose output is a small image made in the given tile cache.
class ImageMaker : public TNObject, public TNElement {
 public:
  explicit ImageMaker(TNTree* tree) : TNElement(tree) {}
  void Evaluate() override {}
  bool IsTreeNode() const override { return false; }
  // Answers TN_MISSING when item 0 of the inputs is absent. Otherwise it builds an output array,
  // kept in outputs_ for Dispose, and puts a new image made in the given cache at index 0. The
  // TNRef gives up its reference when Connect returns, so the image is reachable afterwards only
  // through the array.
  std::int32_t Connect(TNObjectArray** outputs, std::int32_t*, TNObjectArray* inputs, TNTileCache* cache) override {
    if (inputs == nullptr || inputs->GetAt(0) == nullptr) return TN_MISSING;
    const TNImageDesc desc = {1, 4, 4, 0, 8, 3, 0, 0, 0, 0};
    outputs_ = new TNObjectArray;
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(CreateImageFromDesc(desc, cache));
    outputs_->SetAt(image.Get(), 0);
    *outputs = outputs_;
    return 0;
  }

 protected:
  // std::exchange clears outputs_ as the array is destroyed, so the member never points at a freed
  // array.
  void Dispose() override { TNObject::Destroy(std::exchange(outputs_, nullptr)); }

 private:
  TNObjectArray* outputs_ = nullptr;
};

// Follows the node pattern: input from its binding, one element, output
// published; fails after connecting when told to.
class PatternNode : public FakeNode {
 public:
  using FakeNode::FakeNode;
  // PrepareWith runs the body and turns any status it throws into Prepare's answer. On failure it
  // drops what the body connected. The body reads the input link, which throws TN_NOT_READY while
  // the source is unready, then wraps it as item 0, connects port 0 to an ImageMaker, and throws
  // failWith if that is set.
  std::int32_t Prepare() override {
    return PrepareWith(1, [&] {
      TNObject* input = nullptr;
      ReadLink(TN_TAG_NODE_INPUT, &input);
      TNObjectArray inputs;
      // ReadLink yields a TNObject*, while the array holds TNRefObject*, hence the dynamic_cast.
      inputs.SetAt(dynamic_cast<TNRefObject*>(input), 0);
      ConnectPort(0, new ImageMaker(tree), &inputs);
      if (failWith) TNThrow(static_cast<std::uint32_t>(failWith));
    });
  }
};

// Only kind TN_NODE_DCT8 is built as a PatternNode; every other kind falls through to
// MakeFakeNode.
TNNode* MakePatternNode(TNTree* tree, std::int32_t kind, TNTileCache* treeCache, TNTileCache* ownCache) {
  if (kind == TN_NODE_DCT8) return new PatternNode(TN_CLASS_DCT8_NODE, tree, treeCache, ownCache);
  return MakeFakeNode(tree, kind, treeCache, ownCache);
}

}  // namespace

TEST_F(TreeTest, NodePatternPublishesItsElementsOutput) {
  // The maker is installed before NewTree, so the nodes the tree creates come from it.
  TNSetNodeMakerForTesting(&MakePatternNode);
  NewTree({0, 5});
  tree_->Connect(0, TN_TAG_NODE_OUTPUT, 1, TN_TAG_NODE_INPUT);
  // With no source output yet, Prepare answers TN_NOT_READY and connects nothing to port 0.
  EXPECT_EQ(Fake(1)->Prepare(), TN_NOT_READY);
  EXPECT_EQ(Fake(1)->Port(0), nullptr);

  TNRef<TNLink> source = TNRef<TNLink>::Adopt(new TNLink);
  tree_->SetLinkObject(0, TN_TAG_NODE_OUTPUT, source.Get());
  Fake(0)->prepared = 1;
  Fake(1)->failWith = TN_PARAM_RANGE;
  // A snapshot taken so the failed preparation can be shown to free both the ImageMaker and the
  // image it made.
  const std::int32_t live = TNObject::LiveCount;
  EXPECT_EQ(Fake(1)->Prepare(), TN_PARAM_RANGE) << "answered, not thrown";
  EXPECT_EQ(Fake(1)->Port(0), nullptr) << "what it made is gone";
  EXPECT_FALSE(Fake(1)->prepared);
  EXPECT_EQ(TNObject::LiveCount, live) << "its image too";

  Fake(1)->failWith = 0;
  // On success the node is marked prepared, and port 0 keeps the element. The image becomes the
  // node's output link, and the tree counts one reporting node.
  EXPECT_EQ(Fake(1)->Prepare(), 0);
  EXPECT_TRUE(Fake(1)->prepared);
  EXPECT_NE(Fake(1)->Port(0), nullptr);
  EXPECT_EQ(tree_->GetLinkObject(1, TN_TAG_NODE_OUTPUT)->ClassId(), TN_CLASS_IMAGE);
  EXPECT_EQ(tree_->ReportingCount(), 1);
  TNImageDesc desc{};
  // The width of 4 comes from the description ImageMaker uses for its image.
  tree_->DescribeNodeImage(1, &desc, TN_TAG_NODE_OUTPUT);
  EXPECT_EQ(desc.width, 4u);
}
