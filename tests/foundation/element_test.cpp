/*
 * Exercises the base element's progress reporting, its default answers to operations a subclass
 * does not override, and links in fixed and owner-computed kinds. An element built with a
 * recording sink reports each progress step to it, so every report and the status the sink answers
 * can be checked. A small element subclass computes a link on demand by writing an attribute and
 * turning the link fixed. The tests then follow such a link through owner registration, update,
 * owner destruction and cloning.
 */
#include <functional>
#include <vector>

#include "foundation/tn_element.h"
#include "foundation/tn_link.h"
#include "foundation_fixture.h"

namespace {

using ElementTest = FoundationTest;

// Keeps the points of each report and the number of the reporting element, and answers a chosen
// status; ReportRows turns a nonzero answer into a thrown status.
class RecordingSink : public TNProgressSink {
 public:
  std::int32_t AdvanceProgress(std::uint16_t points, std::uint16_t element) override {
    reports.push_back(points);
    lastElement = element;
    return answer;
  }
  std::vector<std::uint16_t> reports;
  std::uint16_t lastElement = 0;
  std::int32_t answer = 0;
};

// An element with only the two abstract operations, plus a computed link.
class TestElement : public TNElement {
 public:
  using TNElement::TNElement;
  void Evaluate() override {}
  bool IsTreeNode() const override { return false; }
};

class BalanceLikeElement : public TestElement {
 public:
  // A computed link's Update calls this with the index given to SetOwner; link must already point
  // at that link. The link becomes fixed, so a later Update needs no owner.
  void UpdateLink(std::uint16_t index) override {
    lastIndex = index;
    std::uint32_t value = 42;
    link->SetAttribute(0x8022, 4, &value);
    link->SetKind(TN_LINK_FIXED);
  }
  // A computed link's IsReady answers this, so the ready switch decides readiness.
  bool CanUpdateLink(std::uint16_t) override { return ready; }
  TNLink* link = nullptr;
  std::uint16_t lastIndex = 0;
  bool ready = false;
};

TEST_F(ElementTest, ProgressInStepsOf25Points) {
  RecordingSink sink;
  TestElement element(&sink);
  element.elementNumber = 7;
  element.rowsTotal = 100;
  std::vector<std::uint16_t> reached;
  // With 100 rows, each call of 10 rows adds 10 percent, and a report goes out only once 25 or
  // more points have built up since the last one, or 100 is reached. So 10 and 20 stay silent, 30,
  // 60 and 90 report 30 each, and 100 reports the remaining 10; the two calls past the total
  // report nothing.
  for (int i = 0; i < 12; ++i) {
    std::size_t before = sink.reports.size();
    element.ReportRows(10);
    // lastReported is the percent at each report, so reached collects totals while sink.reports
    // holds the increments.
    if (sink.reports.size() != before) reached.push_back(element.lastReported);
  }
  EXPECT_EQ(reached, (std::vector<std::uint16_t>{30, 60, 90, 100}));
  EXPECT_EQ(sink.reports, (std::vector<std::uint16_t>{30, 30, 30, 10}));
  EXPECT_EQ(sink.lastElement, 7);
}

TEST_F(ElementTest, ProgressEdgeCases) {
  RecordingSink sink;
  TestElement none(&sink);
  none.ReportRows(50);  // no total: nothing reported
  EXPECT_TRUE(sink.reports.empty());

  TestElement big(&sink);
  big.rowsTotal = 4000000000u;
  big.ReportRows(4000000000u);  // 64-bit product, no wrap
  EXPECT_EQ(sink.reports, std::vector<std::uint16_t>{100});

  TestElement orphan;  // no owner tree: counts, reports nowhere
  orphan.rowsTotal = 4;
  orphan.ReportRows(4);
  // The percent still advances with no sink; only the report is skipped.
  EXPECT_EQ(orphan.percent, 100);
}

TEST_F(ElementTest, NonZeroSinkStatusIsThrown) {
  RecordingSink sink;
  sink.answer = 226;
  TestElement element(&sink);
  element.rowsTotal = 8;
  element.ReportRows(1);  // 12 percent: not reported
  // The second row brings 2 of 8 rows, 25 percent, enough for a report; the sink answers 226 and
  // ReportRows throws it.
  EXPECT_EQ(StatusOf([&] { element.ReportRows(1); }), 226);
}

TEST_F(ElementTest, Defaults) {
  TestElement element;
  struct Op {
    const char* name;
    std::function<void()> call;
  };
  TNRegion region(0, 0, 4, 4);
  const Op refused[] = {
      {"Prepare", [&] { element.Prepare(); }},
      {"Connect", [&] { element.Connect(nullptr, nullptr, nullptr, nullptr); }},
      {"GetOutputs", [&] { element.GetOutputs(); }},
      {"SetParameter", [&] { element.SetParameter(0x8002, 0, nullptr); }},
      {"SetLink", [&] { element.SetLink(0x803d, nullptr); }},
      {"GetParameter", [&] { element.GetParameter(0x8002, 0, nullptr); }},
      {"GetLink", [&] { element.GetLink(0x803d, nullptr); }},
      {"CanProcess", [&] { element.CanProcess(0, 1, 0); }},
      {"CanUpdateLink", [&] { element.CanUpdateLink(0); }},
  };
  for (const Op& op : refused) {
    SCOPED_TRACE(op.name);
    // Clearing before each call keeps a stale record from satisfying the checks of code 22 and
    // detail -2.
    TNLastError::Clear();
    EXPECT_EQ(StatusOf(op.call), 22);
    EXPECT_EQ(TNLastError::Code(), 22);
    EXPECT_EQ(TNLastError::Detail(), -2);
  }
  // These base operations do nothing and throw nothing.
  EXPECT_EQ(StatusOf([&] {
              element.Process(region, 0);
              element.ProcessRows(0, 3, 0);
              element.UpdateLink(0);
              element.Cleanup();
            }),
            0);
  TNRegion in = element.InputRegion(region, 0, 0);
  EXPECT_EQ(in.intWidth, 4);
  std::int32_t first = -5, last = -6;
  // The default InputRows writes neither bound, so the sentinels survive.
  element.InputRows(&first, &last, 0, 3, 0, 0);
  EXPECT_EQ(first, -5);
  EXPECT_EQ(last, -6);

  // Names are cut to their first 30 characters.
  element.SetName("A NAME LONGER THAN THIRTY CHARACTERS");
  EXPECT_STREQ(element.Name(), "A NAME LONGER THAN THIRTY CHAR");
}

TEST_F(ElementTest, FixedLinkNeedsNoOwner) {
  TNLink link(TN_LINK_FIXED);
  EXPECT_NO_THROW(link.Update());
  EXPECT_TRUE(link.IsReady());
  EXPECT_EQ(link.ClassId(), 0x4007);
}

TEST_F(ElementTest, ComputedLinkWithoutOwnerIs23) {
  auto* link = new TNLink(TN_LINK_OWNER_COMPUTED);
  EXPECT_EQ(StatusOf([&] { link->Update(); }), 23);
  EXPECT_EQ(StatusOf([&] { link->IsReady(); }), 23);
  // The throw of 23 leaves the last-error record untouched.
  EXPECT_EQ(TNLastError::Code(), 0);
  TNRefObject::Release(link);
}

TEST_F(ElementTest, OwnerComputesOnUpdateThenLinkIsFixed) {
  BalanceLikeElement owner;
  auto* link = new TNLink(TN_LINK_OWNER_COMPUTED);
  owner.link = link;
  // Registers the link under index 3, the index UpdateLink later receives.
  link->SetOwner(&owner, 3);
  EXPECT_FALSE(link->IsReady());
  owner.ready = true;
  EXPECT_TRUE(link->IsReady());
  link->Update();
  EXPECT_EQ(owner.lastIndex, 3);
  std::uint32_t value = 0;
  EXPECT_EQ(link->GetAttribute(0x8022, 4, &value), 0);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(link->Kind(), TN_LINK_FIXED);
  TNRefObject::Release(link);
}

TEST_F(ElementTest, OwnerGoingAwayClearsItsLinks) {
  auto* first = new TNLink(TN_LINK_OWNER_COMPUTED);
  auto* second = new TNLink(TN_LINK_OWNER_COMPUTED);
  auto* early = new TNLink(TN_LINK_OWNER_COMPUTED);
  {
    BalanceLikeElement owner;
    first->SetOwner(&owner, 0);
    second->SetOwner(&owner, 1);
    early->SetOwner(&owner, 2);
    TNRefObject::Release(early);  // a link gone before its owner
    // other is destroyed before owner, when second is already back with owner, so other's
    // destruction must not detach it.
    BalanceLikeElement other;
    second->SetOwner(&other, 1);  // moved to another owner
    second->SetOwner(&owner, 1);
    EXPECT_EQ(second->Owner(), &owner);
  }
  // Destroying owner detached every link still registered with it, so their Update and IsReady
  // throw 23.
  EXPECT_EQ(first->Owner(), nullptr);
  EXPECT_EQ(StatusOf([&] { first->Update(); }), 23);
  EXPECT_EQ(StatusOf([&] { second->IsReady(); }), 23);
  TNRefObject::Release(first);
  TNRefObject::Release(second);
}

TEST_F(ElementTest, LinkCopyHasAttributesButNoOwner) {
  BalanceLikeElement owner;
  TNLink link(TN_LINK_OWNER_COMPUTED);
  link.SetOwner(&owner, 5);
  std::uint32_t format = 2;
  link.SetAttribute(0x801e, 4, &format, false);
  // Clone keeps the index and attributes but answers a null owner.
  TNObject* copy = link.Clone();
  auto* copied = static_cast<TNLink*>(copy);
  EXPECT_EQ(copied->Owner(), nullptr);
  EXPECT_EQ(copied->Index(), 5);
  std::uint32_t read = 0;
  EXPECT_EQ(copied->GetAttribute(0x801e, 4, &read), 0);
  EXPECT_EQ(read, 2u);
  TNRefObject::Release(copied);
}

}  // namespace
