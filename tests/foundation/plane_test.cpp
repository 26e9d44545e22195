/*
 * Tests how a single-channel plane is split into bands, and how those bands are locked, loaded,
 * reported ready and filled from caller memory. PlaneTest owns a tile cache with 65535-byte pages
 * and makes 8-bit images 640 samples wide unless told otherwise, so a band holds 25 rows; each
 * test works on channel 0 of such an image. The cases cover band sizes, descriptor checks, range
 * checks on lock and load, the readiness query against a fake producer, and the layout rules for
 * copies.
 */
#include <vector>

#include "foundation/tn_attributes.h"
#include "foundation/tn_plane.h"
#include "foundation_fixture.h"
#include "kit/tn_testkit.h"

namespace {

constexpr std::uint16_t kPage = 65535;

class PlaneTest : public FoundationTest {
 protected:
  void TearDown() override {
    TNObject::DestroyQuietly(cache_);
    FoundationTest::TearDown();
  }
  // A 640-wide 8-bit plane: 25 rows per band in a 65535-byte page.
  TNImage* Image(std::uint32_t height, std::uint32_t width = 640, std::int32_t type = TN_SAMPLE_UINT8) {
    return CreateImageFromDesc(tnkit::Desc(1, width, height, type), cache_);
  }
  TNTileCache* cache_ = new TNTileCache(kPage, 0, nullptr);
};

TEST_F(PlaneTest, BandCountsCoverTheHeight) {
  struct Case {
    std::uint32_t height, bands, lastRows;
  } cases[] = {{100, 4, 25}, {101, 5, 1}, {1, 1, 1}, {25, 1, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    TNImage* image = Image(c.height);
    TNPlane* plane = image->GetChannel(0);
    EXPECT_EQ(plane->RowsPerBand(), std::min<std::uint32_t>(25, c.height));
    EXPECT_EQ(plane->BandCount(), c.bands);
    const TNBandEntry& last = plane->Entry(c.bands - 1);
    EXPECT_EQ(last.rowCount, c.lastRows);
    EXPECT_EQ(last.byteSize, plane->RowsPerBand() * 640u) << "the last band keeps the full size";
    EXPECT_EQ(last.firstRow, (c.bands - 1) * plane->RowsPerBand());
    TNRefObject::Release(image);
  }
}

TEST_F(PlaneTest, DescriptorIsCheckedAndGetsTheBandSize) {
  struct Case {
    const char* what;
    std::uint32_t width, height, reserved;
    std::int32_t type;
    int status;
  } cases[] = {
      {"fine", 640, 100, 0, TN_SAMPLE_UINT8, 0},
      {"width 0", 0, 100, 0, TN_SAMPLE_UINT8, TN_SIZE_ZERO},
      {"height 0", 640, 0, 0, TN_SAMPLE_UINT8, TN_SIZE_ZERO},
      {"too wide", 65536, 10, 0, TN_SAMPLE_UINT8, TN_SIZE_TOO_LARGE},
      {"reserved", 640, 100, 1, TN_SAMPLE_UINT8, TN_FIELD_NOT_ZERO},
      {"bit samples", 640, 100, 0, TN_SAMPLE_BIT, TN_IMAGE_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNAttributeList list;
    TNChannelDesc desc;
    desc.width = c.width;
    desc.height = c.height;
    desc.reserved = c.reserved;
    desc.sampleType = c.type;
    desc.bits = 8;
    desc.granularity = 1;
    std::uint8_t bytes[kTNChannelDescLength] = {};
    desc.Encode(bytes);
    // The tag is offset by the channel number, matching the 2 given to CreatePlane, which reads
    // this entry.
    ASSERT_EQ(list.Set(TN_TAG_CHANNEL_DESC + 2, kTNChannelDescLength, bytes), 0);
    TNPlane* plane = nullptr;
    EXPECT_EQ(StatusOf([&] { plane = CreatePlane(&list, 2, cache_); }), c.status);
    if (plane) {
      // A created plane writes its band size back into the stored descriptor: 25 rows of 640
      // samples make 16000.
      list.Get(TN_TAG_CHANNEL_DESC + 2, kTNChannelDescLength, bytes);
      EXPECT_EQ(TNChannelDesc::Decode(bytes).samplesPerBand, 25u * 640u);
      TNRefObject::Release(plane);
    }
  }
  TNAttributeList empty;
  // A list with no descriptor for the channel is refused.
  EXPECT_EQ(StatusOf([&] { CreatePlane(&empty, 0, cache_); }), TN_ATTR_ABSENT);
}

TEST_F(PlaneTest, LockAndLoadRanges) {
  TNImage* image = Image(100);
  TNPlane* plane = image->GetChannel(0);
  // Row ranges here are inclusive: 0 to 99 locks all four bands, and row 100 lies past a 100-row
  // plane.
  plane->Lock(TN_LOCK, 0, 99);
  for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(plane->Entry(k).block->lockCount, 1) << k;
  plane->Lock(TN_UNLOCK, 0, 99);
  EXPECT_EQ(StatusOf([&] { plane->Lock(TN_LOCK, 0, 100); }), TN_OUTSIDE_PLANE);
  // Band ranges are inclusive too: a first band above the last, or band 4 of four, is refused,
  // while 0 to 0 passes the range check and stops only for want of a producer.
  EXPECT_EQ(StatusOf([&] { plane->LoadBands(2, 1); }), TN_INDEX_RANGE);
  EXPECT_EQ(StatusOf([&] { plane->LoadBands(0, 4); }), TN_INDEX_RANGE);
  EXPECT_EQ(StatusOf([&] { plane->LoadBands(0, 0); }), TN_NO_PRODUCER);
  EXPECT_EQ(StatusOf([&] { plane->SetTileCache(cache_); }), TN_EXISTS_OR_MISSING);
  TNRefObject::Release(image);
}

TEST_F(PlaneTest, RowsReadyAsksOnlyTheBandsOfTheRange) {
  TNImage* image = Image(100);
  tnkit::FakeProducer producer(image, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 1; });
  TNPlane* plane = image->GetChannel(0);
  producer.readyRows = 50;
  // Rows 30 to 40 lie inside band 1, which covers rows 25 to 49.
  EXPECT_TRUE(plane->RowsReady(30, 40));
  EXPECT_EQ(producer.canProcessCalls, 1);
  EXPECT_TRUE(plane->RowsReady(0, 50));
  EXPECT_FALSE(plane->RowsReady(40, 60));
  EXPECT_FALSE(plane->RowsReady(0, 101)) << "beyond the plane";
  // A produced band is ready without asking.
  plane->LoadRows(0, 0);
  producer.ready = false;
  // Here the end row is exclusive: 0 to 25 is band 0 alone, which is already produced, while 0 to
  // 26 reaches band 1, whose producer now answers no.
  EXPECT_TRUE(plane->RowsReady(0, 25));
  EXPECT_FALSE(plane->RowsReady(0, 26));
  EXPECT_EQ(producer.Calls(), 1);
  TNRefObject::Release(image);
}

TEST_F(PlaneTest, CopyInMarksOnlyCompletedBands) {
  TNImage* image = Image(100);
  TNPlane* plane = image->GetChannel(0);
  std::vector<std::uint8_t> pixels(640 * 40, 7);
  // Steps are in bits: 8 between pixels and 8 * 640 between rows, so the buffer holds packed
  // 640-byte rows.
  TNChannelLayout layout{pixels.data(), TN_SAMPLE_UINT8, 8, 0, 8, 8 * 640};
  // Rows 0 to 39 cover band 0 (rows 0 to 24) but only part of band 1 (rows 25 to 49), so only band
  // 0 is marked.
  plane->CopyIn(TNRegion(0, 0, 640, 40), layout);
  EXPECT_TRUE(plane->BandReady(0));
  EXPECT_FALSE(plane->BandReady(1));
  EXPECT_EQ(plane->Entry(0).writtenOnce, 1);
  EXPECT_EQ(StatusOf([&] { plane->CopyIn(TNRegion(0, 0, 640, 25), layout); }), TN_BAND_TWICE);
  // A region of part of the width completes nothing.
  plane->CopyIn(TNRegion(10, 50, 600, 25), layout);
  EXPECT_FALSE(plane->BandReady(2));
  TNRefObject::Release(image);
}

TEST_F(PlaneTest, SteppedCopiesAndLayoutChecks) {
  TNImage* image = Image(25, 8);
  TNPlane* plane = image->GetChannel(0);
  std::vector<std::uint8_t> source(3 * 8 * 25);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
  // Every third byte of the caller's memory: a pixel step of 24 bits.
  plane->CopyIn(TNRegion(0, 0, 8, 25), TNChannelLayout{source.data(), TN_SAMPLE_UINT8, 8, 0, 24, 24 * 8});
  std::vector<std::uint8_t> row(8);
  plane->CopyOut(TNRegion(0, 2, 8, 1), TNChannelLayout{row.data(), TN_SAMPLE_UINT8, 8, 0, 8, 64});
  // Row 2 starts 2 * 24 bytes into the source and each sample lies 3 bytes on, so x = 5 reads byte
  // 48 + 15 = 63, whose value is 63.
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(row[x], static_cast<std::uint8_t>(2 * 24 + 3 * x));

  TNImage* wide = Image(25, 8, TN_SAMPLE_UINT16);
  TNPlane* plane16 = wide->GetChannel(0);
  std::vector<std::uint16_t> samples(8 * 25);
  // Each case changes one field of a valid layout (16-bit samples, offset 0, steps of 16 and 128
  // bits): a bit offset, or a pixel or row step that is not a multiple of 16, gives the layout
  // status, and a different sample type or precision gives the precision status.
  struct Case {
    const char* what;
    TNChannelLayout layout;
    int status;
  } cases[] = {
      {"bit offset", {samples.data(), TN_SAMPLE_UINT16, 16, 1, 16, 128}, TN_PIXEL_LAYOUT},
      {"half a sample step", {samples.data(), TN_SAMPLE_UINT16, 16, 0, 8, 128}, TN_PIXEL_LAYOUT},
      {"step between samples", {samples.data(), TN_SAMPLE_UINT16, 16, 0, 24, 192}, TN_PIXEL_LAYOUT},
      {"row step between samples", {samples.data(), TN_SAMPLE_UINT16, 16, 0, 16, 136}, TN_PIXEL_LAYOUT},
      {"sample type", {samples.data(), TN_SAMPLE_INT16, 16, 0, 16, 128}, TN_PIXEL_PRECISION},
      {"precision", {samples.data(), TN_SAMPLE_UINT16, 12, 0, 16, 128}, TN_PIXEL_PRECISION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StatusOf([&] { plane16->CopyIn(TNRegion(0, 0, 8, 25), c.layout); }), c.status);
  }
  // Rows 1 to 25 run one row past the 25-row plane.
  EXPECT_EQ(StatusOf([&] {
              plane16->CopyIn(TNRegion(0, 1, 8, 25), TNChannelLayout{samples.data(), TN_SAMPLE_UINT16, 16, 0, 16, 128});
            }),
            TN_OUTSIDE_PLANE);
  EXPECT_FALSE(plane16->HasBands()) << "refused copies touch no band";
  TNRefObject::Release(wide);
  TNRefObject::Release(image);
}

}  // namespace
