/*
 * Checks the reference-counted object base, regions, class-checked casts and the object array.
 * FailingObject lets a test make the disposing step throw a chosen status. This shows that an
 * object is still freed and the status rethrown, both alone and inside an array's destruction. The
 * array tests follow reference counts through storing, replacing, releasing, copying and a forced
 * allocation failure, and the fixture confirms afterwards that nothing is left alive.
 */
#include <memory>

#include "foundation/tn_link.h"
#include "foundation/tn_objectarray.h"
#include "foundation_fixture.h"

namespace {

using ObjectTest = FoundationTest;

// Whose disposing step fails with a chosen status.
class FailingObject : public TNRefObject {
 public:
  explicit FailingObject(std::uint16_t status) : status_(status) {}
 protected:
  // Throws the chosen status; 0 lets disposing succeed.
  void Dispose() override {
    if (status_) TNThrow(status_);
  }
 private:
  std::uint16_t status_;
};

// Release of null does nothing; a retained object survives one release and is destroyed only by
// the release that drops its last reference, as the live count shows.
TEST_F(ObjectTest, ReleaseDestroysOnLastReferenceOnly) {
  TNRefObject::Release(nullptr);
  std::int32_t before = TNObject::LiveCount;
  auto* object = new TNRefObject;
  EXPECT_EQ(TNObject::LiveCount, before + 1);
  object->Retain();
  TNRefObject::Release(object);
  EXPECT_EQ(TNObject::LiveCount, before + 1);
  TNRefObject::Release(object);
  EXPECT_EQ(TNObject::LiveCount, before);
}

TEST_F(ObjectTest, DisposingFailureIsRethrownAfterTheFree) {
  std::int32_t before = TNObject::LiveCount;
  // The object is freed even though Dispose fails, and the failure then leaves Release as the
  // thrown status.
  EXPECT_EQ(StatusOf([] { TNRefObject::Release(new FailingObject(57)); }), 57);
  EXPECT_EQ(TNObject::LiveCount, before);
}

TEST_F(ObjectTest, RegionKeepsTruncatedIntegerSizes) {
  // Integer sizes truncate toward zero: 10.7 gives 10 and -2.5 gives -2; SetWidth later changes
  // only the width.
  TNRegion region(1.5f, 2.5f, 10.7f, -2.5f);
  EXPECT_EQ(region.intWidth, 10);
  EXPECT_EQ(region.intHeight, -2);
  TNRegion copy;
  copy = region;
  copy.SetWidth(3.99f);
  EXPECT_EQ(copy.intWidth, 3);
  EXPECT_EQ(copy.intHeight, -2);
  copy.SetHeight(1e20f);  // saturates instead of overflowing
  EXPECT_EQ(copy.intHeight, INT32_MAX);
  float x, y;
  copy.GetOrigin(x, y);
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(y, 2.5f);
  std::unique_ptr<TNObject> clone(region.Clone());
  EXPECT_EQ(clone->ClassId(), 0x4009);
}

TEST_F(ObjectTest, TypedFetchChecksClass) {
  TNLink link;
  // TNObjectCast answers the same pointer for the right class, throws 24 for another class and 23
  // for null.
  EXPECT_EQ(TNObjectCast<TNLink>(&link), &link);
  EXPECT_EQ(StatusOf([&] { TNObjectCast<TNObjectArray>(&link); }), 24);
  EXPECT_EQ(StatusOf([] { TNObjectCast<TNLink>(nullptr); }), 23);
  // The plain root class answers its identifier and clones; others refuse.
  TNObject root;
  std::unique_ptr<TNObject> copy(root.Clone());
  EXPECT_EQ(copy->ClassId(), 0x1000);
  EXPECT_EQ(StatusOf([] { TNRefObject().Clone(); }), 22);
}

TEST_F(ObjectTest, ArrayGrowsInStepsOfFour) {
  TNObjectArray array;
  auto* a = new TNRefObject;
  auto* b = new TNRefObject;
  // Capacity grows to the next multiple of four above the index: index 0 gives 4, 4 gives 8, 9
  // gives 12. SetAt retains, so a counts two.
  array.SetAt(a, 0);
  EXPECT_EQ(array.Capacity(), 4u);
  array.SetAt(b, 4);
  EXPECT_EQ(array.Capacity(), 8u);
  EXPECT_EQ(array.GetAt(0), a);
  EXPECT_EQ(array.GetAt(1), nullptr);
  EXPECT_EQ(array.GetAt(4), b);
  EXPECT_EQ(array.GetAt(8), nullptr);  // at the capacity: null, not a failure
  EXPECT_EQ(a->RefCount(), 2u);
  TNRefObject::Release(a);
  TNRefObject::Release(b);

  TNObjectArray nulls;
  // Storing null still grows the array; index 3 then fits within 12.
  nulls.SetAt(nullptr, 9);
  EXPECT_EQ(nulls.Capacity(), 12u);
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(nulls.GetAt(i), nullptr);
  nulls.SetAt(nullptr, 3);
  EXPECT_EQ(nulls.Capacity(), 12u);
}

TEST_F(ObjectTest, ArrayClassCheckedFetch) {
  TNObjectArray array;
  auto* link = new TNLink;
  array.SetAt(link, 1);
  // The array's reference keeps link alive after its creator's release.
  TNRefObject::Release(link);
  EXPECT_EQ(array.GetAtOfClass(1, 0x4007), link);
  EXPECT_EQ(array.GetAtAs<TNLink>(1), link);
  EXPECT_EQ(array.GetAtOfClass(0, 0x4002), nullptr);  // empty slot
  EXPECT_EQ(array.GetAtOfClass(4, 0x4002), nullptr);  // beyond the capacity
  // A stored object of another class throws 24, while empty slots and indices beyond the capacity
  // answer null.
  EXPECT_EQ(StatusOf([&] { array.GetAtOfClass(1, 0x4002); }), 24);
  EXPECT_EQ(TNLastError::Code(), 0);  // the class check writes no record
}

TEST_F(ObjectTest, ArrayReplacingAndReleasingKeepCountsRight) {
  TNObjectArray array;
  auto* a = new TNRefObject;
  auto* b = new TNRefObject;
  array.SetAt(a, 2);
  // b's count of two is its creator plus the slot; ReleaseAt on an empty slot or past the capacity
  // does nothing.
  array.SetAt(b, 2);  // the slot's reference to a is given back
  EXPECT_EQ(a->RefCount(), 1u);
  array.SetAt(b, 2);  // storing the same object again changes nothing
  EXPECT_EQ(b->RefCount(), 2u);
  array.ReleaseAt(2);
  array.ReleaseAt(2);
  array.ReleaseAt(100);
  EXPECT_EQ(b->RefCount(), 1u);
  TNRefObject::Release(a);
  TNRefObject::Release(b);
}

TEST_F(ObjectTest, ArrayGrowthFailureLeavesArrayUnchanged) {
  TNObjectArray array;
  auto* a = new TNRefObject;
  array.SetAt(a, 0);
  platform::memForceFailure(1);
  // With allocation forced to fail, growing to index 10 throws 14 and leaves the capacity, the
  // element and a's count as they were.
  EXPECT_EQ(StatusOf([&] { array.SetAt(a, 10); }), 14);
  EXPECT_EQ(array.Capacity(), 4u);
  EXPECT_EQ(array.GetAt(0), a);
  EXPECT_EQ(a->RefCount(), 2u);
  TNRefObject::Release(a);
}

TEST_F(ObjectTest, ArrayDestructionReleasesAllAndRethrowsLastFailure) {
  auto* array = new TNObjectArray;
  array->SetAt(new FailingObject(57), 0);
  array->SetAt(new FailingObject(0), 1);
  array->SetAt(new FailingObject(35), 5);
  // The array held the only other references; drop the creators' ones.
  for (std::uint32_t i : {0u, 1u, 5u}) {
    TNRefObject* object = array->GetAt(i);
    TNRefObject::Release(object);
  }
  // Every element is released even when its Dispose throws; the status thrown last, 35 from slot
  // 5, wins over 57 from slot 0.
  EXPECT_EQ(StatusOf([&] { TNObject::Destroy(array); }), 35);
  // Every element and the block are gone (checked by the fixture).
}

TEST_F(ObjectTest, ArrayCopySharesElementsNotBlocks) {
  TNObjectArray array;
  auto* a = new TNRefObject;
  array.SetAt(a, 3);
  {
    // The clone takes its own reference to each element, so a counts three while the copy lives
    // and two after.
    std::unique_ptr<TNObject> copy(array.Clone());
    EXPECT_EQ(static_cast<TNObjectArray*>(copy.get())->GetAt(3), a);
    EXPECT_EQ(a->RefCount(), 3u);
  }
  EXPECT_EQ(a->RefCount(), 2u);
  TNRefObject::Release(a);
}

}  // namespace
