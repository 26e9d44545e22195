/*
 * Checks how images are made from descriptions, how they count and guard channels, describe
 * themselves, report and load bands from a producer, share planes and copy samples out. Each test
 * gets a fresh tile cache to create images in. A fake producer attached to an image records every
 * band it is asked to make, so tests can see which strips NextStrip and LoadRows request and in
 * what order. Failures are checked as thrown statuses.
 */
#include <vector>

#include "foundation/tn_image.h"
#include "foundation_fixture.h"
#include "kit/tn_testkit.h"

namespace {

constexpr std::uint16_t kPage = 65535;

class ImageTest : public FoundationTest {
 protected:
  // The cache must go before the base teardown, which would otherwise count it as a leaked library
  // object and leaked pool memory.
  void TearDown() override {
    TNObject::DestroyQuietly(cache_);
    FoundationTest::TearDown();
  }
  // A fresh cache for each test, made when the fixture is constructed.
  TNTileCache* cache_ = new TNTileCache(kPage, 0, nullptr);
};

// CreateImage takes over the list even when it refuses. A null list and an empty list give
// TN_ATTR_ABSENT, and a list carrying TN_TAG_DESC_MARKER gives TN_DESC_MARKER.
TEST_F(ImageTest, DescriptionListIsCheckedAndTakenOver) {
  EXPECT_EQ(StatusOf([&] { CreateImage(nullptr, cache_); }), TN_ATTR_ABSENT);
  auto* noKind = new TNAttributeList;
  EXPECT_EQ(StatusOf([&] { CreateImage(noKind, cache_); }), TN_ATTR_ABSENT);
  auto* fileKind = new TNAttributeList;
  const std::uint8_t kind[4] = {1, 0, 0, 0};
  fileKind->Set(TN_TAG_DESC_MARKER, 4, kind);
  EXPECT_EQ(StatusOf([&] { CreateImage(fileKind, cache_); }), TN_DESC_MARKER);
  // Both lists were destroyed with the refusal: the fixture finds no leak.
}

// A zero-channel image can be created and counts as same-sized, but Describe and NextStrip refuse
// it with TN_INDEX_RANGE; eight channels are accepted and nine give TN_CHANNELS.
TEST_F(ImageTest, ChannelCounts) {
  TNImage* none = CreateImageFromDesc(tnkit::Desc(0, 10, 10), cache_);
  EXPECT_TRUE(none->SameChannelSize());
  TNImageDesc desc{};
  std::uint32_t range[2];
  EXPECT_EQ(StatusOf([&] { none->Describe(&desc); }), TN_INDEX_RANGE);
  EXPECT_EQ(StatusOf([&] { none->NextStrip(range, 0, 0, 0); }), TN_INDEX_RANGE);
  TNRefObject::Release(none);

  EXPECT_EQ(StatusOf([&] { CreateImageFromDesc(tnkit::Desc(9, 10, 10), cache_); }), TN_CHANNELS);
  TNImage* eight = CreateImageFromDesc(tnkit::Desc(8, 10, 10), cache_);
  EXPECT_EQ(eight->ChannelCount(), 8u);
  EXPECT_NE(eight->GetChannel(7), nullptr);
  EXPECT_EQ(StatusOf([&] { eight->GetChannel(8); }), TN_INDEX_RANGE);
  std::uint8_t bytes[kTNChannelDescLength] = {};
  // Channel descriptions and the channel count are read-only, refused with a returned status
  // rather than a throw.
  EXPECT_EQ(eight->SetAttribute(TN_TAG_CHANNEL_DESC + 3, kTNChannelDescLength, bytes), TN_ATTR_READONLY);
  EXPECT_EQ(eight->SetAttribute(TN_TAG_CHANNEL_COUNT, 1, bytes), TN_ATTR_READONLY);

  TNPixelBlock block{};
  block.channelCount = 8;
  TNRegion region(0, 0, 10, 10);
  // An all-zero block claiming eight channels gives TN_VALUE_RANGE; a null region gives
  // TN_INDEX_RANGE.
  EXPECT_EQ(StatusOf([&] { eight->CopyOut(&region, &block); }), TN_VALUE_RANGE);
  EXPECT_EQ(StatusOf([&] { eight->CopyOut(nullptr, &block); }), TN_INDEX_RANGE);
  TNRefObject::Release(eight);
}

TEST_F(ImageTest, DescribeGivesTheBandHeightAsStep) {
  TNImageDesc in = tnkit::Desc(3, 640, 100, TN_SAMPLE_INT16, 10);
  in.colourSpace = 2;
  in.precision = 12;
  TNImage* image = CreateImageFromDesc(in, cache_);
  TNImageDesc out{};
  // Preset to show that Describe leaves fields an image does not describe.
  out.xResolution = 300.0f;
  image->Describe(&out);
  EXPECT_EQ(out.channels, 3u);
  EXPECT_EQ(out.width, 640u);
  EXPECT_EQ(out.height, 100u);
  EXPECT_EQ(out.colourSpace, 2u);
  EXPECT_EQ(out.precision, 12u);
  EXPECT_EQ(out.sampleType, static_cast<std::uint32_t>(TN_SAMPLE_INT16));
  EXPECT_EQ(out.rowsPerTile, 10u);
  EXPECT_EQ(out.xResolution, 300.0f) << "fields an image does not describe stay";
  TNRefObject::Release(image);
}

TEST_F(ImageTest, NextStripCountsBandsThatCanBeMadeNow) {
  TNImage* image = CreateImageFromDesc(tnkit::Desc(2, 640, 110), cache_);  // bands of 25
  tnkit::FakeProducer producer(image, [](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return x + y + c; });
  std::uint32_t range[2] = {7, 7};
  producer.readyRows = 60;
  // Height 110 in bands of 25, with rows below 60 makeable: the bands ending at 25 and 50 qualify
  // but the next would end at 75, so the answer is 2 with the range 0 to 50.
  EXPECT_EQ(image->NextStrip(range, 0, 0, 0), 2);
  EXPECT_EQ(range[0], 0u);
  EXPECT_EQ(range[1], 50u);
  EXPECT_EQ(producer.Calls(), 0) << "load flag 0 only asks";

  // The band 50 to 75 cannot be made yet, so the answer is 0 and the range is written as 0, 0.
  EXPECT_EQ(image->NextStrip(range, 0, 50, 0), 0);
  EXPECT_EQ(range[0], 0u);
  EXPECT_EQ(range[1], 0u);

  producer.readyRows = 110;
  // With every row ready, three bands remain from row 50, the last cut at 110. Load flag 1 makes
  // each for both channels, so 3 times 2 gives 6 calls.
  EXPECT_EQ(image->NextStrip(range, 0, 50, 1), 3);
  EXPECT_EQ(range[1], 110u) << "the last band ends at the height";
  EXPECT_EQ(producer.Calls(), 6) << "load flag 1 makes the bands of both channels";
  EXPECT_EQ(image->NextStrip(range, 0, 100, 0), 1);
  range[0] = range[1] = 7;
  // At the height nothing is left, and unlike the not-ready case the range keeps its sentinels.
  EXPECT_EQ(image->NextStrip(range, 0, 110, 0), 0);
  EXPECT_EQ(range[0], 7u) << "nothing left: the range is not written";
  TNRefObject::Release(image);
}

TEST_F(ImageTest, LoadingInterleavesChannels) {
  TNImage* image = CreateImageFromDesc(tnkit::Desc(3, 640, 60), cache_);
  tnkit::FakeProducer producer(image, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; });
  // Height 60 gives bands 0-24, 25-49 and 50-59. Loading rows 10 to 59 requests whole bands from
  // the one holding row 10, and asks every channel for a band before moving to the next.
  image->LoadRows(10, 59);
  std::vector<std::vector<std::uint32_t>> expected;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::uint32_t last = k == 2 ? 59 : 25 * k + 24;
    for (std::uint32_t c = 0; c < 3; ++c) expected.push_back({c, 25 * k, last});
  }
  EXPECT_EQ(producer.requests, expected);
  producer.requests.clear();
  // Every band is already loaded, so LoadAll asks the producer for nothing.
  image->LoadAll();
  EXPECT_TRUE(producer.requests.empty());
  TNRefObject::Release(image);
}

TEST_F(ImageTest, SharedPlaneOutlivesOneImage) {
  TNImage* a = CreateImageFromDesc(tnkit::Desc(2, 16, 16), cache_);
  TNImage* b = CreateImageFromDesc(tnkit::Desc(2, 16, 16), cache_);
  TNPlane* shared = a->GetChannel(1);
  // SetChannel retains the plane, so both images hold it; a null plane and index 2 of a
  // two-channel image give TN_INDEX_RANGE.
  b->SetChannel(shared, 1);
  EXPECT_EQ(shared->RefCount(), 2u);
  EXPECT_EQ(StatusOf([&] { b->SetChannel(nullptr, 0); }), TN_INDEX_RANGE);
  EXPECT_EQ(StatusOf([&] { b->SetChannel(shared, 2); }), TN_INDEX_RANGE);
  // Releasing a drops only its reference; b's keeps the plane alive.
  TNRefObject::Release(a);
  EXPECT_EQ(b->GetChannel(1), shared);
  EXPECT_EQ(shared->RefCount(), 1u);
  EXPECT_EQ(shared->Width(), 16u);
  TNRefObject::Release(b);
}

TEST_F(ImageTest, CopyOutOfSomeChannelsGoesChannelByChannel) {
  const auto fn = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return 10 * c + x + y; };
  TNImage* image = tnkit::ImageFromFunction(tnkit::Desc(3, 5, 4), cache_, fn);
  std::vector<std::uint8_t> green(5 * 4, 0);
  TNPixelBlock block{};
  block.channelCount = 2;
  // Only channel 1 is marked used, so CopyOut fills green alone; values 10*c+x+y stay at most 17
  // and fit 8 bits.
  block.used[1] = 1;
  block.channel[1] = TNChannelLayout{green.data(), TN_SAMPLE_UINT8, 8, 0, 8, 40};
  TNRegion region(0, 0, 5, 4);
  image->CopyOut(&region, &block);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(green[y * 5 + x], fn(x, y, 1));
  TNRefObject::Release(image);
}

}  // namespace
