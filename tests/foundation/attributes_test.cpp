/*
 * Tests a list of byte values keyed by 32-bit tags. Set stores a copy of the value with a
 * replaceable flag, and Get only succeeds when the caller names the exact stored length. Count and
 * TotalLength follow every set, replace and remove. ListTags walks the entries in post-order, so
 * tests can see the tree's shape, including which node takes the place of a removed one. Further
 * tests cover copying, forced heap failures, a 3000-deep chain and the fixed table of tag lengths.
 */
#include <cstring>
#include <vector>

#include "foundation/tn_attributes.h"
#include "foundation_fixture.h"

namespace {

using AttributeTest = FoundationTest;

// The vector starts at Count entries and is then cut to the number ListTags reports, so no
// trailing zeros are left if fewer tags come back.
std::vector<std::uint32_t> Tags(const TNAttributeList& list) {
  std::vector<std::uint32_t> tags(list.Count());
  tags.resize(list.ListTags(tags.data(), list.Count()));
  return tags;
}

// ASSERT_EQ in a void helper only returns from the helper on failure, so the calling test keeps
// running after a failed Set.
void SetU32(TNAttributeList& list, std::uint32_t tag, std::uint32_t value, bool replaceable = true) {
  ASSERT_EQ(list.Set(tag, 4, &value, replaceable), 0);
}

TEST_F(AttributeTest, GetNamesTheExactLength) {
  TNAttributeList list;
  SetU32(list, 0x8002, 2);
  std::uint32_t value = 0;
  EXPECT_EQ(list.Get(0x8002, 4, &value), 0);
  EXPECT_EQ(value, 2u);
  // An absent tag answers 25.
  EXPECT_EQ(list.Get(0x8005, 4, &value), 25);

  unsigned char buffer[8];
  std::memset(buffer, 0xCC, sizeof buffer);
  // A length one byte short and one byte long both answer 27; the 0xCC fill shows that neither
  // call wrote into the buffer.
  EXPECT_EQ(list.Get(0x8002, 3, buffer), 27);
  EXPECT_EQ(list.Get(0x8002, 5, buffer), 27);
  for (unsigned char b : buffer) EXPECT_EQ(b, 0xCC) << "buffer touched on a length mismatch";
}

TEST_F(AttributeTest, ReplaceableFixedAndReadOnly) {
  TNAttributeList list;
  SetU32(list, 0x8003, 3);
  SetU32(list, 0x8003, 4);  // replaceable: replaced
  std::uint8_t channels = 4;
  // A fixed Set may still replace a replaceable entry, and the length changes from 4 to 1, as
  // TotalLength shows below.
  EXPECT_EQ(list.Set(0x8003, 1, &channels, false), 0);  // replaced again, now fixed
  EXPECT_EQ(list.Set(0x8003, 1, &channels, true), 28);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.TotalLength(), 1u);

  SetU32(list, 0x8001, 0);
  list.MakeReadOnly(0x8001);
  list.MakeReadOnly(0x9999);  // absent: nothing
  std::uint32_t other = 7;
  EXPECT_EQ(list.Set(0x8001, 4, &other, true), 28);
  std::uint32_t kept = 1;
  EXPECT_EQ(list.Get(0x8001, 4, &kept), 0);
  EXPECT_EQ(kept, 0u);
  EXPECT_FALSE(list.Find(0x8001)->replaceable);
}

TEST_F(AttributeTest, CountsFollowSetReplaceAndRemove) {
  TNAttributeList list;
  unsigned char name[256] = "photo.bmp";
  // The array's full 256 bytes are stored. After 0x8002 is replaced with one byte, the total is
  // 256 + 1 = 257.
  EXPECT_EQ(list.Set(0x801d, sizeof name, name), 0);
  SetU32(list, 0x8002, 0);
  std::uint8_t one = 1;
  EXPECT_EQ(list.Set(0x8002, 1, &one), 0);  // replaced by another length
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.TotalLength(), 257u);
  list.Remove(0x801d);
  list.Remove(0x801d);
  EXPECT_FALSE(list.Has(0x801d));
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.TotalLength(), 1u);
}

TEST_F(AttributeTest, RemovingTheRootPromotesSmallestOfRightSubtree) {
  TNAttributeList list;
  // Inserting in this order gives root 50, left 20, and right 80 with children 60 and 90. 60 has
  // left child 55, and 55 has right child 58. The leftmost node of 50's right subtree is 55.
  for (std::uint32_t tag : {50u, 20u, 80u, 60u, 55u, 58u, 90u}) SetU32(list, tag, tag);
  list.Remove(50);
  // Post-order ends with the root.
  std::vector<std::uint32_t> tags = Tags(list);
  ASSERT_EQ(tags.size(), 6u);
  EXPECT_EQ(tags.back(), 55u);
  for (std::uint32_t tag : {20u, 80u, 60u, 55u, 58u, 90u}) {
    std::uint32_t value = 0;
    EXPECT_EQ(list.Get(tag, 4, &value), 0) << tag;
    EXPECT_EQ(value, tag);
  }
  // Right child without a left child takes the place; then a lone left child.
  list.Remove(55);  // right child 80 has left 60: 58 comes up
  EXPECT_EQ(Tags(list).back(), 58u);
  // With 58 as the root, left 20 and right 80 (holding 60 and 90): 90 is a leaf, 80 keeps only 60,
  // 60 is then a leaf, and 58 keeps only 20, which ends up alone.
  list.Remove(90);
  list.Remove(80);
  list.Remove(60);
  list.Remove(58);
  EXPECT_EQ(Tags(list), std::vector<std::uint32_t>{20u});
}

TEST_F(AttributeTest, CopyIsDeepAndReplaceable) {
  TNAttributeList list;
  SetU32(list, 0x8001, 0, false);
  SetU32(list, 0x8002, 2);
  std::uint8_t channels = 3;
  list.Set(0x8003, 1, &channels, false);
  // The copy marks every entry replaceable, even 0x8001, which was set fixed, and writing to the
  // copy leaves the original's value unchanged.
  TNAttributeList copy(list);
  EXPECT_EQ(copy.Count(), 3u);
  EXPECT_EQ(copy.TotalLength(), list.TotalLength());
  EXPECT_TRUE(copy.Find(0x8001)->replaceable);
  SetU32(copy, 0x8001, 9);
  std::uint32_t original = 1;
  list.Get(0x8001, 4, &original);
  EXPECT_EQ(original, 0u);
}

TEST_F(AttributeTest, ListTagsStopsAtN) {
  TNAttributeList list;
  for (std::uint32_t tag = 1; tag <= 5; ++tag) SetU32(list, tag, tag);
  std::uint32_t tags[5] = {};
  // ListTags writes no more than n tags and answers the count it wrote, 0 for n of 0.
  EXPECT_EQ(list.ListTags(tags, 3), 3u);
  EXPECT_EQ(list.ListTags(tags, 0), 0u);
}

TEST_F(AttributeTest, HeapFailuresLeaveListUnchanged) {
  TNAttributeList list;
  SetU32(list, 0x8002, 2);
  platform::memForceFailure(1);
  std::uint32_t value = 5;
  // Both replacing an existing tag and adding a new one answer the heap status 14, and neither
  // changes count or value.
  EXPECT_EQ(StatusOf([&] { list.Set(0x8002, 4, &value); }), 14);
  EXPECT_EQ(StatusOf([&] {
              // Armed again here so that the second Set meets a failure too.
              platform::memForceFailure(1);
              list.Set(0x8005, 4, &value);
            }),
            14);
  EXPECT_EQ(list.Count(), 1u);
  list.Get(0x8002, 4, &value);
  EXPECT_EQ(value, 2u);

  for (std::uint32_t tag = 10; tag < 20; ++tag) SetU32(list, tag, tag);
  // The copy fails part-way: it reports the heap status, not success, and
  // leaves nothing behind (the fixture checks the pools).
  platform::memForceFailure(1, 5);
  EXPECT_EQ(StatusOf([&] { TNAttributeList copy(list); }), 14);
}

TEST_F(AttributeTest, ChainShapedTreeListsAndFrees) {
  TNAttributeList list;
  const std::uint32_t n = 3000;
  // Ascending tags make each node the right child of the one before, a chain 3000 deep, which
  // listing and destroying the list must handle.
  for (std::uint32_t tag = 0; tag < n; ++tag) {
    std::uint8_t b = static_cast<std::uint8_t>(tag);
    list.Set(tag, 1, &b);
  }
  std::vector<std::uint32_t> tags(n);
  EXPECT_EQ(list.ListTags(tags.data(), n), n);
  EXPECT_EQ(tags.front(), n - 1);  // a right-leaning chain: deepest first
}

TEST(AttributeTagTable, Lengths) {
  struct Case {
    std::uint32_t tag;
    std::int32_t length;
  };
  // Tags absent from the table answer -1; 0x803d is listed with length 0.
  const Case cases[] = {
      {0x8001, 4},      {0x8003, 1},    {0x8006, 8},       {0x801d, 256}, {0x8021, 64},
      {0x8022, 80},     {0x8036, 4},    {0x803d, 0},       {0x805e, 40},  {0x8060, 2144},
      {0x8071, 14},     {0x8086, 12},   {0x9388, 52},      {0x938f, 52},  {0x9390, -1},
      {0x8000, -1},     {0x8040, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(TNAttributeTagLength(c.tag), c.length);
  }
}

}  // namespace
