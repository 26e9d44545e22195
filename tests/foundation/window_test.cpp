/*
 * Exercises row windows and strip buffers over images whose channels are stored as bands of rows.
 * It covers mirrored reads past the top and bottom edges, how long a window's ring keeps band
 * locks, and cleanup after a refused allocation. It also covers when write locks and strip copies
 * mark a band complete, and how strip copies check band alignment and pixel layouts. Images are
 * filled by a FakeProducer from a per-sample function, and two operators read and write through
 * these windows so their output can be compared with values computed directly. Each test destroys
 * its windows and buffers before releasing its image, and the fixture destroys its two caches
 * last.
 */
#include <algorithm>
#include <numeric>
#include <vector>

#include "foundation/tn_operator.h"
#include "foundation_fixture.h"
#include "kit/tn_testkit.h"

namespace {

constexpr std::uint16_t kPage = 65535;

class WindowTest : public FoundationTest {
 protected:
  // The caches are destroyed here, after each test has released its images, and before the base
  // fixture's own teardown.
  void TearDown() override {
    TNObject::DestroyQuietly(keep_);
    TNObject::DestroyQuietly(drop_);
    FoundationTest::TearDown();
  }
  // keep_ and drop_ differ only in their second constructor argument; the cache built inside the
  // lock-failure test uses drop_'s value of 1000000.
  TNTileCache* keep_ = new TNTileCache(kPage, 0, nullptr);
  TNTileCache* drop_ = new TNTileCache(kPage, 1000000, nullptr);
};

// Row y of every test image holds y in each sample.
std::int64_t RowNumber(std::uint32_t, std::uint32_t y, std::uint32_t) { return y; }

// Rows outside 0..height-1 are mirrored with the edge row repeated: row -1 reads row 0 and row -2
// reads row 1, and for this 10-row image row 10 reads row 9 and row 11 reads row 8. Every sample
// holds its row number, so each fetched row shows which image row it came from.
TEST_F(WindowTest, MirroredRowsRepeatTheEdgeRow) {
  TNImage* image = CreateImageFromDesc(tnkit::Desc(1, 16, 10), keep_);
  tnkit::FakeProducer producer(image, RowNumber);
  TNPlane* plane = image->GetChannel(0);
  TNRowWindow* window = plane->NewRowWindow(TN_WINDOW_READ, 0);
  struct Case {
    std::int32_t first, last;
    std::vector<int> rows;
  } cases[] = {
      {-2, 3, {1, 0, 0, 1, 2, 3}},
      {7, 11, {7, 8, 9, 9, 8}},
      {-10, 0, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}},
      {-3, 12, {2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8, 7}},
      {2, 4, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    // The returned rows are indexed by position in the range, so rows[0] is the row for c.first;
    // column 5 is read, but every column of a row holds the same value.
    TNRow* rows = window->GetRows(c.first, c.last);
    std::vector<int> seen;
    for (std::size_t i = 0; i < c.rows.size(); ++i) seen.push_back(rows[i][5]);
    EXPECT_EQ(seen, c.rows);
    window->Release();
  }
  // Row -11 would mirror to row 10, which is itself outside the image, so the range is refused;
  // mirroring reaches at most one image height past either edge.
  EXPECT_EQ(StatusOf([&] { window->GetRows(-11, 0); }), TN_SIZE_ZERO);
  // Likewise row 20 would mirror to row -1.
  EXPECT_EQ(StatusOf([&] { window->GetRows(5, 20); }), TN_SIZE_ZERO);
  // Every row from -5 to 15 mirrors into 0..9; for example, -5 and 15 both map to row 4.
  EXPECT_TRUE(window->RowsReadyMirrored(-5, 15));
  TNObject::Destroy(window);
  TNRefObject::Release(image);
}

// 640-byte rows give 25-row bands, so the 100 rows are bands 0..3 and each lock below covers
// exactly one band. Depth 0 frees a band's block at Release. Depth 1 keeps the last released lock
// until the next LockRows. Destroying a window frees whatever its ring still held, including a
// lock that was never released.
TEST_F(WindowTest, RingKeepsBandLocksUntilLaterLocks) {
  TNImage* image = CreateImageFromDesc(tnkit::Desc(1, 640, 100), drop_);
  tnkit::FakeProducer producer(image, RowNumber);
  TNPlane* plane = image->GetChannel(0);
  // A band is seen as held while its plane entry still has a block.
  const auto held = [&](std::uint32_t band) { return plane->Entry(band).block != nullptr; };

  TNRowWindow* flat = plane->NewRowWindow(TN_WINDOW_READ, 0);
  flat->LockRows(0, 24, nullptr);
  flat->Release();
  EXPECT_FALSE(held(0)) << "depth 0 gives the bands back at the release";
  TNObject::Destroy(flat);

  TNRowWindow* ring = plane->NewRowWindow(TN_WINDOW_READ, 1);
  ring->LockRows(0, 24, nullptr);
  ring->Release();
  EXPECT_TRUE(held(0)) << "depth 1 keeps them until the next lock";
  ring->LockRows(25, 49, nullptr);
  EXPECT_FALSE(held(0));
  EXPECT_TRUE(held(1));
  ring->Release();
  TNObject::Destroy(ring);
  EXPECT_FALSE(held(1)) << "destroying the window gives back what the ring held";

  // A deep ring with a single lock, and a lock never released.
  TNRowWindow* deep = plane->NewRowWindow(TN_WINDOW_READ, 3);
  // Rows 50..74 are band 2 and rows 75..99 are band 3; the second lock is destroyed without a
  // Release.
  deep->LockRows(50, 74, nullptr);
  deep->Release();
  deep->LockRows(75, 99, nullptr);
  TNObject::Destroy(deep);
  EXPECT_FALSE(held(2));
  EXPECT_FALSE(held(3));
  // A ring depth of 4 is refused, while depths 0, 1 and 3 are accepted above; a window with no
  // plane reports TN_ATTR_ABSENT.
  EXPECT_EQ(StatusOf([&] { TNRowWindow w(TN_WINDOW_READ, plane, 4); }), TN_VALUE_RANGE);
  EXPECT_EQ(StatusOf([&] { TNRowWindow w(TN_WINDOW_READ, nullptr, 0); }), TN_ATTR_ABSENT);
  TNRefObject::Release(image);
}

// A two-band lock whose second band cannot get memory must fail with out-of-memory and leave the
// first band allocated but unlocked, for both read and write windows. Each mode gets its own cache
// and image, destroyed at the end of its iteration.
TEST_F(WindowTest, ALockRefusedPartWayGivesBackTheBandsItTook) {
  for (const std::uint8_t mode : {TN_WINDOW_READ, TN_WINDOW_WRITE}) {
    SCOPED_TRACE(int(mode));
    // 640 bytes a row: 25-row bands, each its own block of a new cache.
    TNTileCache* cache = new TNTileCache(kPage, 1000000, nullptr);
    TNImage* image = CreateImageFromDesc(tnkit::Desc(1, 640, 100), cache);
    {
      // The producer lives in this inner scope so it is gone before the image is released.
      tnkit::FakeProducer producer(image, RowNumber);
      TNPlane* plane = image->GetChannel(0);
      TNRowWindow* window = plane->NewRowWindow(mode, 0);
      // The heap gives band 0 its block and refuses band 1's.
      platform::memForceFailure(1, 1);
      EXPECT_EQ(StatusOf([&] { window->LockRows(0, 49, nullptr); }), TN_OUT_OF_MEMORY);
      // Forced failure is switched off before the window is destroyed and the plane is inspected.
      platform::memForceFailure(0);
      TNObject::Destroy(window);
      const TNBandBlock* band0 = plane->Entry(0).block;
      EXPECT_NE(band0, nullptr) << "band 0 had its block";
      if (band0) {
        // lockCount 0 shows that the lock taken on band 0 was undone when band 1 failed.
        EXPECT_EQ(band0->lockCount, 0u) << "the failed lock keeps no band";
      }
      EXPECT_EQ(plane->Entry(1).block, nullptr);
    }
    TNRefObject::Release(image);
    TNObject::Destroy(cache);
  }
}

// With 25-row bands, a write lock completes a band only when it covers all of the band's rows:
// 0..23 misses row 24 and leaves band 0 incomplete, while 0..24 completes it. Locking 0..49 then
// completes band 0 a second time, so Release reports TN_BAND_TWICE, yet band 1 of that same lock
// is still marked complete.
TEST_F(WindowTest, WriteWindowCompletesOnlyCoveredBands) {
  TNImage* image = CreateImageFromDesc(tnkit::Desc(1, 640, 100), keep_);
  TNPlane* plane = image->GetChannel(0);
  TNRowWindow* window = plane->NewRowWindow(TN_WINDOW_WRITE, 0);
  window->LockRows(0, 23, nullptr);
  window->Release();
  EXPECT_FALSE(plane->BandReady(0));
  window->LockRows(0, 24, nullptr);
  window->Release();
  EXPECT_TRUE(plane->BandReady(0));
  window->LockRows(0, 49, nullptr);
  EXPECT_EQ(StatusOf([&] { window->Release(); }), TN_BAND_TWICE);
  EXPECT_TRUE(plane->BandReady(1)) << "the other band of the lock is still completed";
  TNObject::Destroy(window);
  TNRefObject::Release(image);
}

// out(y) = mean of in(y - 2 .. y + 2), rows mirrored at the edges; reads
// its input through a window with a ring of depth 2.
class BoxOperator : public TNOperator {
 public:
  BoxOperator(std::int32_t mode, std::uint16_t ring) : TNOperator(0, nullptr), ring_(ring) {
    rowMode = mode;
    SetName("BOX5  ");
  }
  // Binds one input and creates one output image on the given cache with a copy of the input's
  // attributes. It then opens an input window of ring depth ring_ and an output window, and
  // records the input height in rowsTotal. A TNException thrown anywhere in the try block is
  // returned as its code, and connected is set only after every step has succeeded.
  std::int32_t Connect(TNObjectArray** outs, std::int32_t*, TNObjectArray* ins, TNTileCache* cache) override {
    try {
      TNThrowIfError(BindInputs(ins, 1, 0, 0x1));
      AllocateOutputs(1);
      outputImages[0] = CreateImage(inputImages[0]->CopyAttributes(), cache);
      TNThrowIfError(BindOutputs(0x1));
      OpenInputChannelWindow(0, 0, 0, ring_);
      OpenOutputChannelWindow(0, 0, 0, 0, 0, 0);
      rowsTotal = inputImages[0]->GetChannel(0)->Height();
      *outs = outputs;
      connected = 1;
      return 0;
    } catch (const TNException& e) {
      return e.Code();
    }
  }
  void Process(const TNRegion& r, std::int32_t) override {
    CheckConnected();
    // A region covers rows origin.y .. origin.y + intHeight - 1; for example, origin 20 and height
    // 10 give rows 20..29.
    const auto first = static_cast<std::int32_t>(r.origin.y);
    Make(first, first + r.intHeight - 1);
  }
  void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t) override {
    CheckConnected();
    Make(first, last);
  }
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t) override {
    // Each output row needs two input rows on each side, and those rows may lie above the top or
    // below the bottom, where they are mirrored.
    return inputChannelWindows[0]->RowsReadyMirrored(first - 2, end + 2);
  }

 private:
  void Make(std::int32_t first, std::int32_t last) {
    // in[y + k] is input row first + y + k - 2, so in[y .. y + 4] are the five rows centred on
    // output row first + y. For first 0, in[0] is row -2, which the window mirrors to row 1.
    TNRow* in = inputChannelWindows[0]->GetRows(first - 2, last + 2);
    TNRow* out = outputChannelWindows[0]->LockRows(first, last, nullptr);
    const std::uint32_t width = InputChannelWidth(0);
    for (std::int32_t y = 0; y <= last - first; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        int sum = 0;
        // Five samples of at most 255 each sum to at most 1275, so the int cannot overflow, and
        // sum / 5 truncates back into 0..255.
        for (int k = 0; k < 5; ++k) sum += in[y + k][x];
        out[y][x] = static_cast<std::uint8_t>(sum / 5);
      }
    }
    outputChannelWindows[0]->Release();
    inputChannelWindows[0]->Release();
    ReportRows(static_cast<std::uint32_t>(last - first + 1));
  }
  std::uint16_t ring_;
};

class BoxTest : public WindowTest, public testing::WithParamInterface<std::int32_t> {};

// The output must match, sample for sample, a five-row mean computed directly with the same
// mirroring, in both row modes.
TEST_P(BoxTest, MirroredFiveRowWindowMatchesReference) {
  const std::int32_t mode = GetParam();
  const std::uint32_t width = 64, height = 103;
  // The % 251 keeps every sample in 0..250.
  const auto fn = [](std::uint32_t x, std::uint32_t y, std::uint32_t) -> std::int64_t { return (x * 3 + y * y) % 251; };
  // 64-byte rows give bands of 255 rows; a limit of 10 rows makes 11 bands.
  TNImage* input = CreateImageFromDesc(tnkit::Desc(1, width, height, TN_SAMPLE_UINT8, 10), drop_);
  auto* producer = new tnkit::FakeProducer(input, fn, mode);
  auto* box = new BoxOperator(mode, 2);
  auto* inputs = new TNObjectArray;
  inputs->SetAt(input, 0);
  TNObjectArray* outputs = nullptr;
  ASSERT_EQ(box->Connect(&outputs, nullptr, inputs, keep_), 0);
  TNImage* output = outputs->GetAtAs<TNImage>(0);

  std::vector<std::int64_t> expected;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      int sum = 0;
      for (int k = -2; k <= 2; ++k) {
        std::int64_t r = static_cast<std::int64_t>(y) + k;
        // Above the top: y 0 with k -2 gives r -2, which maps to -1 - (-2) = 1.
        if (r < 0) r = -1 - r;
        // Below the bottom: y 102 with k 2 gives r 104, which maps to 2 * 103 - 1 - 104 = 101.
        if (r >= height) r = 2 * std::int64_t{height} - 1 - r;
        sum += static_cast<int>(fn(x, static_cast<std::uint32_t>(r), 0));
      }
      expected.push_back(sum / 5);
    }
  }
  EXPECT_EQ(tnkit::ReadChannel(output, 0), expected);
  // 103 rows at 10 rows a band make 11 bands, so any band produced twice would raise the count.
  EXPECT_EQ(producer->Calls(), 11) << "the ring keeps every input band until its last reader is done";
  EXPECT_EQ(box->rowsDone, height);
  // The producer must be called only through the entry point matching its mode: ProcessRows never
  // in regions mode, Process never in rows mode.
  EXPECT_EQ(mode == TN_ROW_MODE_ROWS ? producer->processCalls : producer->processRowsCalls, 0);

  // The operator goes first, then the producer, then the input image.
  TNObject::Destroy(box);
  delete producer;
  TNRefObject::Release(input);
}

INSTANTIATE_TEST_SUITE_P(RowModes, BoxTest, testing::Values(TN_ROW_MODE_REGIONS, TN_ROW_MODE_ROWS));

// ---- strip buffers -----------------------------------------------------------------------

TNPixelBlock PlanarBlock(std::vector<std::vector<std::uint8_t>>& planes, std::uint32_t width, std::uint32_t firstRow) {
  // Each plane's pointer starts at firstRow of that plane. The last two layout values are in bits:
  // 8 between neighbouring samples and 8 * width between rows, for example 5120 for 640-byte rows.
  TNPixelBlock block{};
  block.channelCount = static_cast<std::uint32_t>(planes.size());
  for (std::size_t c = 0; c < planes.size(); ++c) {
    block.used[c] = 1;
    block.channel[c] = TNChannelLayout{planes[c].data() + std::size_t{firstRow} * width, TN_SAMPLE_UINT8, 8, 0, 8,
                                       static_cast<std::int32_t>(8 * width)};
  }
  return block;
}

// 110 rows in 25-row bands make bands 0..4, the last one being rows 100..109. A copy is accepted
// only if it starts on a band boundary and ends on one or at the image height. Copying into a band
// already completed reports TN_BAND_TWICE. Every copy reads from row 0 of the planes, since only
// the checks and the bands they mark are tested here.
TEST_F(WindowTest, StripCopiesFollowTheBands) {
  TNImage* image = CreateImageFromDesc(tnkit::Desc(2, 640, 110), keep_);
  std::vector<std::vector<std::uint8_t>> planes(2, std::vector<std::uint8_t>(640 * 110, 9));
  TNStripBuffer* strip = image->NewStripBuffer(TN_WINDOW_WRITE, 0);
  TNPixelBlock block = PlanarBlock(planes, 640, 0);
  struct Case {
    std::uint32_t first, end;
    int status;
  } cases[] = {
      {25, 50, 0}, {10, 35, TN_STRIP_LAYOUT}, {0, 20, TN_STRIP_LAYOUT}, {100, 111, TN_STRIP_LAYOUT},
      {100, 110, 0},  // the last strip ends at the height
      {25, 50, TN_BAND_TWICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.end);
    EXPECT_EQ(StatusOf([&] { strip->CopyIn(c.first, c.end, &block); }), c.status);
  }
  EXPECT_TRUE(image->GetChannel(1)->BandReady(1));
  EXPECT_TRUE(image->GetChannel(1)->BandReady(4));
  // Band 0 was touched only by the refused 0..20 copy, so it stays incomplete.
  EXPECT_FALSE(image->GetChannel(0)->BandReady(0));

  struct BlockCase {
    const char* what;
    void (*change)(TNPixelBlock&);
    int status;
  } blockCases[] = {
      {"no channels", [](TNPixelBlock& b) { b.channelCount = 0; }, TN_VALUE_RANGE},
      {"eight channels", [](TNPixelBlock& b) { b.channelCount = 8; }, TN_VALUE_RANGE},
      {"more channels than the image", [](TNPixelBlock& b) { b.channelCount = 3, b.used[2] = 1; }, TN_INDEX_RANGE},
      {"fewer channels than the image", [](TNPixelBlock& b) { b.channelCount = 1; }, TN_PIXEL_LAYOUT},
      {"unflagged channel", [](TNPixelBlock& b) { b.used[1] = 0; }, TN_PIXEL_LAYOUT},
      {"bit offset", [](TNPixelBlock& b) { b.channel[1].reserved = 4; }, TN_PIXEL_LAYOUT},
      {"sample type", [](TNPixelBlock& b) { b.channel[1].sampleType = TN_SAMPLE_INT8; }, TN_PIXEL_PRECISION},
  };
  // Each case starts from a copy of the valid block, changes one thing, and copies into band 0,
  // which is still incomplete.
  for (const BlockCase& c : blockCases) {
    SCOPED_TRACE(c.what);
    TNPixelBlock changed = block;
    c.change(changed);
    EXPECT_EQ(StatusOf([&] { strip->CopyIn(0, 25, &changed); }), c.status);
  }
  EXPECT_FALSE(image->GetChannel(0)->BandReady(0)) << "refused blocks complete nothing";
  TNObject::Destroy(strip);
  TNRefObject::Release(image);
}

// A strip copy must end on a band boundary of every channel, not just channel 0. Channel 1's
// 14-row bands make 0..25 end inside its band 14..27, so that copy is refused and marks nothing,
// while 0..100 ends at the height and passes. A strip buffer also refuses channels of different
// widths and a missing image.
TEST_F(WindowTest, EveryChannelsBandsMustAlign) {
  // Channel 1 is built with granularity 2 and a 15-row limit: bands of 14
  // rows next to channel 0's 25.
  TNAttributeList* list = new TNAttributeList;
  const std::uint8_t zero[4] = {}, two = 2;
  list->Set(TN_TAG_DESC_MARKER, 4, zero, false);
  list->Set(TN_TAG_CHANNEL_COUNT, 1, &two, false);
  for (std::uint32_t c = 0; c < 2; ++c) {
    TNChannelDesc d;
    d.width = 640, d.height = 100, d.bits = 8, d.precision = 8, d.sampleType = TN_SAMPLE_UINT8;
    d.granularity = c ? 2 : 1;
    d.samplesPerBand = c ? 15 * 640 : 0;
    std::uint8_t bytes[kTNChannelDescLength] = {};
    d.Encode(bytes);
    list->Set(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes);
  }
  TNImage* image = CreateImage(list, keep_);
  // 15 * 640 samples at 640 samples a row is a 15-row limit; rounded down to a multiple of
  // granularity 2, that gives 14.
  ASSERT_EQ(image->GetChannel(1)->RowsPerBand(), 14u);
  std::vector<std::vector<std::uint8_t>> planes(2, std::vector<std::uint8_t>(640 * 100));
  TNPixelBlock block = PlanarBlock(planes, 640, 0);
  TNStripBuffer* strip = image->NewStripBuffer(TN_WINDOW_WRITE, 0);
  EXPECT_EQ(StatusOf([&] { strip->CopyIn(0, 25, &block); }), TN_STRIP_LAYOUT);
  EXPECT_FALSE(image->GetChannel(1)->BandReady(1)) << "channel 1's band 14..27 would be marked half written";
  EXPECT_EQ(StatusOf([&] { strip->CopyIn(0, 100, &block); }), 0);
  TNObject::Destroy(strip);
  TNRefObject::Release(image);

  TNImageDesc narrow = tnkit::Desc(1, 10, 10);
  TNImage* one = CreateImageFromDesc(narrow, keep_);
  TNImage* other = CreateImageFromDesc(tnkit::Desc(2, 11, 10), keep_);
  // The 10-wide channel is put into the 11-wide image, so its two channels differ in width.
  other->SetChannel(one->GetChannel(0), 1);
  EXPECT_EQ(StatusOf([&] { other->NewStripBuffer(TN_WINDOW_READ, 0); }), TN_WINDOW_SIZES);
  EXPECT_EQ(StatusOf([&] { TNStripBuffer s(TN_WINDOW_READ, nullptr, 0); }), TN_MISSING);
  TNRefObject::Release(other);
  TNRefObject::Release(one);
}

// out = in + 1 on three channels, through strip buffers on both sides.
class AddOneOperator : public tnkit::StripOperator {
 public:
  // Locks the same region on both sides, indexes the locks as [channel][row][column] from the
  // region's first row and column, and adds 1 with uint8 wrap, so 255 becomes 0; calls counts the
  // regions processed.
  void Process(const TNRegion& r, std::int32_t) override {
    CheckConnected();
    ++calls;
    TNRow* const* in = In()->LockRegion(&r, nullptr);
    TNRow* const* out = Out()->LockRegion(&r, nullptr);
    for (std::uint32_t c = 0; c < 3; ++c) {
      for (std::int32_t y = 0; y < r.intHeight; ++y) {
        for (std::int32_t x = 0; x < r.intWidth; ++x) out[c][y][x] = static_cast<std::uint8_t>(in[c][y][x] + 1);
      }
    }
    Out()->Release();
    In()->Release();
  }
  int calls = 0;
};

// The caller's 203 x 61 image is written into the input in 16-row strips. After each strip,
// NextStrip must offer exactly the matching output strip, which is copied back out into a second
// bottom-up buffer. The strips are 0..16, 16..32, 32..48 and 48..61, so the operator runs four
// times.
TEST_F(WindowTest, BgrStripsInAndOutThroughAnOperator) {
  const std::uint32_t width = 203, height = 61, step = 16;
  // The caller's image: bottom-up rows of blue, green, red bytes with 1
  // byte of row padding; channel 0 (red) lies at the highest address.
  const std::uint32_t stride = width * 3 + 1;
  std::vector<std::uint8_t> bgr(std::size_t{stride} * height);
  for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
  const auto pixel = [&](const std::vector<std::uint8_t>& mem, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    // Image row y is memory row height - 1 - y, and channel c is byte 2 - c of its pixel; for
    // example, row 0, column 0, channel 0 is byte 60 * 610 + 2.
    return mem[std::size_t{height - 1 - y} * stride + x * 3 + (2 - c)];
  };
  const auto blockAt = [&](std::vector<std::uint8_t>& mem, std::uint32_t firstRow) {
    TNPixelBlock b{};
    b.channelCount = 3;
    std::uint8_t* row = mem.data() + std::size_t{height - 1 - firstRow} * stride;
    for (std::uint32_t c = 0; c < 3; ++c) {
      b.used[c] = 1;
      // Each channel starts at the strip's first image row, its samples are 24 bits apart, and the
      // negative row step puts each following image row one stride lower in memory.
      b.channel[c] = TNChannelLayout{row + (2 - c), TN_SAMPLE_UINT8, 8, 0, 24, -static_cast<std::int32_t>(8 * stride)};
    }
    return b;
  };

  TNImage* input = CreateImageFromDesc(tnkit::Desc(3, width, height, TN_SAMPLE_UINT8, step), drop_);
  auto* op = new AddOneOperator;
  TNImage* output = tnkit::ConnectOne(op, input, keep_);
  ASSERT_NE(output, nullptr);
  TNImageDesc described{};
  output->Describe(&described);
  EXPECT_EQ(described.rowsPerTile, step);

  std::vector<std::uint8_t> result(bgr.size(), 0);
  TNStripBuffer* writer = input->NewStripBuffer(TN_WINDOW_WRITE, 0);
  TNStripBuffer* reader = output->NewStripBuffer(TN_WINDOW_READ, 1);
  std::uint32_t next = 0;
  for (std::uint32_t first = 0; first < height; first += step) {
    const std::uint32_t end = std::min(first + step, height);
    TNPixelBlock in = blockAt(bgr, first);
    writer->CopyIn(first, end, &in);
    // Both values start at 7 so that a call which writes nothing can be seen.
    std::uint32_t range[2] = {7, 7};
    // Asks for the next ready output strip from row next on; the return value is the number of
    // bands it spans.
    const std::uint16_t bands = output->NextStrip(range, 0, next, 0);
    ASSERT_EQ(bands, 1) << "one new input band makes one output band";
    EXPECT_EQ(range[0], first);
    EXPECT_EQ(range[1], end);
    TNPixelBlock out = blockAt(result, range[0]);
    reader->CopyOut(range[0], range[1], &out);
    next = range[1];
  }
  std::uint32_t untouched[2] = {7, 7};
  // With every row already handed out, nothing is left, and the range stays 7, 7.
  EXPECT_EQ(output->NextStrip(untouched, 0, height, 0), 0);
  EXPECT_EQ(untouched[0], 7u);
  EXPECT_EQ(op->calls, 4);

  int wrong = 0;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < 3; ++c)
        wrong += pixel(result, x, y, c) != static_cast<std::uint8_t>(pixel(bgr, x, y, c) + 1);
  EXPECT_EQ(wrong, 0);

  TNObject::Destroy(reader);
  TNObject::Destroy(writer);
  TNObject::Destroy(op);
  TNRefObject::Release(input);
}

// Channel c begins 2c bytes into the buffer and each pixel is 3 bytes on, so pixel x keeps its
// channels at 3x, 3x + 2 and 3x + 4 rather than in one 3-byte group. The copy must still deliver
// each channel as read straight from mem.
TEST_F(WindowTest, SpreadChannelAddressesTakeTheGeneralPath) {
  // Three 8-bit channels 24 bits apart whose addresses rise by 2: not one
  // interleaved pixel, so each channel is copied on its own.
  const std::uint32_t width = 9, height = 4;
  // The 8 extra bytes cover channel 2 of the last pixel: pixel index 35 gives 3 * 35 + 4 = 109,
  // within a size of 116.
  std::vector<std::uint8_t> mem(width * 3 * height + 8);
  for (std::size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<std::uint8_t>(i);
  TNPixelBlock block{};
  block.channelCount = 3;
  for (std::uint32_t c = 0; c < 3; ++c) {
    block.used[c] = 1;
    block.channel[c] = TNChannelLayout{mem.data() + 2 * c, TN_SAMPLE_UINT8, 8, 0, 24, static_cast<std::int32_t>(24 * width)};
  }
  TNImage* image = CreateImageFromDesc(tnkit::Desc(3, width, height), keep_);
  TNStripBuffer* strip = image->NewStripBuffer(TN_WINDOW_WRITE, 0);
  strip->CopyIn(0, height, &block);
  TNObject::Destroy(strip);
  for (std::uint32_t c = 0; c < 3; ++c) {
    std::vector<std::int64_t> got = tnkit::ReadChannel(image, c);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        ASSERT_EQ(got[y * width + x], mem[y * width * 3 + x * 3 + 2 * c]) << c << " " << x << "," << y;
  }
  TNRefObject::Release(image);
}

}  // namespace
