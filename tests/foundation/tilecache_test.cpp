/*
 * Exercises the band tile cache through the images built on it. It checks band height, the three
 * storage modes chosen by eviction limit and swap name, and paging bands to a swap file behind a
 * four-byte header and reading them back. It also covers delta coding of signed 16-bit bands,
 * recycling of freed band blocks, and how swap files are named, locked and removed across
 * processes. Each test uses a fresh data root, releases its images before destroying their cache,
 * and sets closing first when a swap file must stay unwritten. TearDown then requires that no
 * library object is still alive.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data_root_fixture.h"
#include "foundation/tn_image.h"
#include "foundation/tn_samplearray.h"
#include "foundation/tn_swapnames.h"
#include "foundation/tn_tilecache.h"
#include "kit/tn_testkit.h"
#include "platform/mempool.h"
#include "platform/platform.h"

namespace {

// Page size given to every cache; PageSize reports it back unchanged.
constexpr std::uint16_t kPage = 65535;

class TileCacheTest : public DataRootTest {
 protected:
  // The base teardown runs first, then the live object count must be zero, so any test that misses
  // a Release or Destroy fails here.
  void TearDown() override {
    DataRootTest::TearDown();
    EXPECT_EQ(TNObject::LiveCount, 0) << "library objects leaked";
  }
  // Turns a Windows-style path into its disk path, so tests can compare or open files the library
  // names.
  static std::string DiskPath(const char* windowsPath) { return *platform::resolvePath(windowsPath); }
  static std::string ImagingFile(const char* name) { return DiskPath((std::string(kImaging) + name).c_str()); }
  static std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Pulls every band of channel 0 through a read window; each band leaves
  // memory at its release when the cache evicts.
  static void ReadEveryBand(TNImage* image) {
    // Only channel 0 is read; the other channels' bands stay untouched.
    TNPlane* plane = image->GetChannel(0);
    TNRowWindow window(TN_WINDOW_READ, plane, 0);
    for (std::uint32_t k = 0; k < plane->BandCount(); ++k) {
      const TNBandEntry& e = plane->Entry(k);
      // Locking one band's exact row span makes the cache produce or read back just that band.
      // Releasing at once lets an evicting cache write it out or drop it before the next band is
      // read.
      window.LockRows(e.firstRow, e.firstRow + e.rowCount - 1, nullptr);
      window.Release();
    }
  }
};

TEST_F(TileCacheTest, RowsPerBandFollowsPageGranularityAndLimit) {
  TNTileCache cache(kPage, 0, nullptr);
  struct Case {
    std::uint32_t width, height, granularity, bytes, limit, rows;
  } cases[] = {
      {640, 1000, 1, 1, 0, 25},        // 16359 / 640
      {640, 1000, 1, 2, 0, 12},        // 16-bit samples
      {20000, 50, 1, 1, 0, 1},         // a row above a quarter page: one row
      {20000, 50, 4, 1, 0, 4},         // ... or one granule
      {640, 10, 1, 1, 0, 10},          // never more than the height
      {640, 1000, 1, 1, 3 * 640, 3},   // limit of 3 rows
      {640, 1000, 2, 1, 3 * 640, 2},   // granularity cuts 3 to 2
      {640, 1000, 8, 1, 0, 24},        // 25 cut to a multiple of 8
      {640, 1000, 1, 1, 100, 1},       // a limit below one row still gives a row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " g" << c.granularity << " b" << c.bytes
                                    << " l" << c.limit);
    EXPECT_EQ(cache.RowsPerBand(c.width, c.height, c.granularity, c.bytes, c.limit), c.rows);
  }
  // Five bytes pad up to 8, and 640 two-byte samples give 1280, which is already aligned.
  EXPECT_EQ(TNTileCache::PaddedRowBytes(5, 1), 8u);
  EXPECT_EQ(TNTileCache::PaddedRowBytes(640, 2), 1280u);
  EXPECT_EQ(cache.PageSize(), 65535u);
}

// Limit 0 keeps every band (mode 0). A limit without a swap name drops evicted bands (mode 1). A
// limit with a name pages them to a file in the Imaging folder (mode 2).
TEST_F(TileCacheTest, StorageModes) {
  TNTileCache keep(kPage, 0, nullptr);
  TNTileCache drop(kPage, 1000000, nullptr);
  auto* swap = new TNTileCache(kPage, 1000, "cache0.dat");
  EXPECT_EQ(keep.StorageMode(), 0);
  EXPECT_EQ(drop.StorageMode(), 1);
  EXPECT_EQ(swap->StorageMode(), 2);
  EXPECT_EQ(DiskPath(swap->SwapFilePath()), ImagingFile("cache0.dat"));
  TNObject::Destroy(swap);
}

TEST_F(TileCacheTest, EveryBandIsWrittenOnceAndReadBack) {
  auto* cache = new TNTileCache(kPage, 1000, "cache0.dat");
  const std::string path = ImagingFile("cache0.dat");
  ASSERT_TRUE(std::filesystem::exists(path));
  const auto fn = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return (x * 7 + y * 13) & 0xFF; };
  // 640 one-byte samples take 25 rows per band (16359 / 640), so 101 rows make 5 bands: four of 25
  // rows and one of a single row.
  TNImage* image = CreateImageFromDesc(tnkit::Desc(1, 640, 101), cache);
  {
    tnkit::FakeProducer producer(image, fn);
    TNPlane* plane = image->GetChannel(0);
    ASSERT_EQ(plane->BandCount(), 5u);
    const std::uint64_t record = plane->Entry(0).byteSize;

    ReadEveryBand(image);
    EXPECT_EQ(producer.Calls(), 5);
    // The total counts five full records even though the last band has one row, so every record
    // takes the first band's byte size.
    EXPECT_EQ(cache->AppendPosition(), 4 + 5 * record) << "one raw record per band";
    for (std::uint32_t k = 0; k < 5; ++k) {
      EXPECT_EQ(plane->Entry(k).block, nullptr);
      // Band k's record starts at 4 + k x record: the four header bytes come first, then the
      // records in band order.
      EXPECT_EQ(plane->Entry(k).swapOffset, 4 + k * record);
    }

    // The second pass reads the records back; nothing is produced or written.
    EXPECT_EQ(tnkit::ReadChannel(image, 0), tnkit::Expected(640, 101, 0, TN_SAMPLE_UINT8, fn));
    // The producer count is unchanged, so each band was read back from its record and not made
    // again.
    EXPECT_EQ(producer.Calls(), 5);
    EXPECT_EQ(cache->AppendPosition(), 4 + 5 * record);

    // Reading seeks, which has put the records on disk behind the header.
    const std::vector<char> bytes = ReadAll(path);
    // Only band 0's record is needed on disk for the byte checks below.
    ASSERT_GE(bytes.size(), 4 + record);
    EXPECT_EQ(std::string(bytes.data(), 4), "tlch");
    // The offsets show the record layout: 4 + 1 is band 0 row 0 column 1, and 4 + 640 x 2 + 3 is
    // row 2 column 3, so rows lie 640 bytes apart with no padding.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[4 + 1 + 2 * 8 * 0]), fn(1, 0, 0)) << "band 0 row 0 column 1";
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[4 + 640 * 2 + 3]), fn(3, 2, 0)) << "band 0 row 2 column 3";

    // Closing is set before the image goes, so releasing its bands writes nothing further to the
    // file.
    cache->SetClosing(true);
    TNRefObject::Release(image);
  }
  TNObject::Destroy(cache);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the swap file goes with its cache";
}

// Samples are x - 300 + (y mod 3), so neighbours differ by about one, and the coded records total
// under 60% of the raw two-byte size.
TEST_F(TileCacheTest, SignedSixteenBitBandsAreDeltaCoded) {
  auto* cache = new TNTileCache(kPage, 1000, "cache1.dat");
  const auto fn = [](std::uint32_t x, std::uint32_t y, std::uint32_t) -> std::int64_t {
    return static_cast<std::int64_t>(x) - 300 + static_cast<std::int64_t>(y % 3);
  };
  TNImage* image = CreateImageFromDesc(tnkit::Desc(1, 640, 60, TN_SAMPLE_INT16), cache);
  {
    tnkit::FakeProducer producer(image, fn);
    TNPlane* plane = image->GetChannel(0);
    // Raw size: every band at the first band's byte size, with no coding.
    const std::uint64_t raw = std::uint64_t{plane->BandCount()} * plane->Entry(0).byteSize;
    ReadEveryBand(image);
    EXPECT_LT(cache->AppendPosition(), 4 + raw * 6 / 10) << "slowly changing samples code to about a byte each";
    EXPECT_EQ(tnkit::ReadChannel(image, 0), tnkit::Expected(640, 60, 0, TN_SAMPLE_INT16, fn));
    EXPECT_EQ(producer.Calls(), static_cast<int>(plane->BandCount()));
    TNRefObject::Release(image);
  }
  TNObject::Destroy(cache);
}

TEST_F(TileCacheTest, BandsMadeAheadGoToTheSwapFile) {
  auto* cache = new TNTileCache(kPage, 1000, "cache4.dat");
  const auto fn = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return x + 3 * y + 50 * c; };
  TNImage* image = CreateImageFromDesc(tnkit::Desc(2, 640, 100), cache);
  {
    tnkit::FakeProducer producer(image, fn);
    std::uint32_t range[2];
    // Two channels of 640 x 100 have four 25-row bands each. This single call produces all 8 bands
    // at once.
    EXPECT_EQ(image->NextStrip(range, 0, 0, 1), 4);
    EXPECT_EQ(producer.Calls(), 8);
    // Eight-bit bands are stored raw, so eight records of 25 x 640 bytes follow the header.
    EXPECT_EQ(cache->AppendPosition(), 4 + 8 * 25 * 640u) << "every band made ahead was paged out";
    // At most two band blocks, each with up to 64 bytes of overhead, stay in memory.
    EXPECT_LE(cache->BytesInUse(), 2 * (25 * 640u + 64)) << "only spares stay in memory";
    EXPECT_EQ(tnkit::ReadChannel(image, 1), tnkit::Expected(640, 100, 1, TN_SAMPLE_UINT8, fn));
    EXPECT_EQ(producer.Calls(), 8) << "read back, not made again";
    cache->SetClosing(true);
    TNRefObject::Release(image);
  }
  TNObject::Destroy(cache);
}

TEST_F(TileCacheTest, FreedBandsAreRecycledAndTrimmedForOtherSizes) {
  auto* cache = new TNTileCache(kPage, 0, nullptr);
  const auto first = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return (x + 7 * y) & 0xFF; };
  const auto second = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return (3 * x + y + 1) & 0xFF; };
  const std::size_t block = 32 + 25 * 640;  // header and 25 rows of 640
  TNRefObject::Release(tnkit::ImageFromFunction(tnkit::Desc(1, 640, 100), cache, first));
  EXPECT_EQ(cache->BytesInUse(), 4 * block) << "the freed bands wait for the next image";
  TNImage* again = tnkit::ImageFromFunction(tnkit::Desc(1, 640, 100), cache, second);
  EXPECT_EQ(cache->BytesInUse(), 4 * block) << "an image of the same band size takes them";
  EXPECT_EQ(tnkit::ReadChannel(again, 0), tnkit::Expected(640, 100, 0, TN_SAMPLE_UINT8, second));
  TNRefObject::Release(again);
  TNImage* other = tnkit::ImageFromFunction(tnkit::Desc(1, 320, 100), cache, first);
  // 16359 / 320 gives 51 rows per band, so the 100 rows need 2 bands of 32 + 51 x 320 bytes.
  const std::size_t otherBytes = 2 * (32 + 51 * 320);  // 51 rows of 320 per band
  // Of the four freed 640-wide blocks, all but one are trimmed away.
  EXPECT_EQ(cache->BytesInUse(), otherBytes + block) << "one spare of the other size stays";
  EXPECT_EQ(tnkit::ReadChannel(other, 0), tnkit::Expected(320, 100, 0, TN_SAMPLE_UINT8, first));
  TNRefObject::Release(other);
  TNObject::Destroy(cache);
}

TEST_F(TileCacheTest, NothingIsWrittenWhileClosing) {
  auto* cache = new TNTileCache(kPage, 1000, "cache2.dat");
  TNImage* image = CreateImageFromDesc(tnkit::Desc(1, 640, 50), cache);
  {
    tnkit::FakeProducer producer(image, [](std::uint32_t x, std::uint32_t, std::uint32_t) { return x; });
    // Bands loaded for good stay in memory (pinned) until the plane goes.
    image->LoadAll();
    // LoadAll pins every band and closing is set before release, so nothing reaches the swap file
    // and the append position stays at the four header bytes.
    cache->SetClosing(true);
    TNRefObject::Release(image);
    EXPECT_EQ(cache->AppendPosition(), 4u);
  }
  TNObject::Destroy(cache);
}

TEST_F(TileCacheTest, SwapFileIsCreatedExclusively) {
  const std::string planted = ImagingFile("cache3.dat");
  { std::ofstream(planted) << "keep me"; }
  // A file already at the swap name makes the cache constructor fail with TN_FILE_OPEN and
  // TN_DETAIL_MAGIC, and the planted bytes survive unchanged.
  EXPECT_EQ(StatusAndDetail([] { TNTileCache cache(kPage, 1000, "cache3.dat"); }),
            std::make_pair(int{TN_FILE_OPEN}, int{TN_DETAIL_MAGIC}));
  EXPECT_EQ(std::string(ReadAll(planted).data(), 7), "keep me");
}

TEST_F(TileCacheTest, DroppedBandIsProducedAgain) {
  // An evicting cache without a swap file drops a band once it has been
  // read; the next demand makes it anew, which must not count as a second
  // completion of the band.
  TNTileCache cache(kPage, 1000000, nullptr);
  const auto fn = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return x ^ y; };
  TNImage* image = CreateImageFromDesc(tnkit::Desc(1, 640, 30), &cache);
  {
    tnkit::FakeProducer producer(image, fn, TN_ROW_MODE_ROWS);
    const auto expected = tnkit::Expected(640, 30, 0, TN_SAMPLE_UINT8, fn);
    EXPECT_EQ(tnkit::ReadChannel(image, 0), expected);
    // After the first read, band 0 is gone from memory and is not marked as written, so the second
    // read must produce it again.
    EXPECT_EQ(image->GetChannel(0)->Entry(0).block, nullptr);
    EXPECT_EQ(image->GetChannel(0)->Entry(0).writtenOnce, 0);
    EXPECT_EQ(tnkit::ReadChannel(image, 0), expected);
    // 30 rows at 25 per band make 2 bands, and each full read produces both, so two reads give 4
    // ProcessRows calls.
    EXPECT_EQ(producer.processRowsCalls, 4);
    TNRefObject::Release(image);
  }
}

TEST_F(TileCacheTest, BandWhoseSwapWriteFailedIsProducedAgain) {
  auto* cache = new TNTileCache(kPage, 1000, "cache6.dat");
  const auto fn = [](std::uint32_t x, std::uint32_t y, std::uint32_t) -> std::int64_t { return 5 * x - 7 * y; };
  // 12 rows fit one band, since 16359 / 1280 gives 12 rows of 640 two-byte samples.
  TNImage* image = CreateImageFromDesc(tnkit::Desc(1, 640, 12, TN_SAMPLE_INT16), cache);  // one band
  {
    tnkit::FakeProducer producer(image, fn);
    TNPlane* plane = image->GetChannel(0);
    TNRowWindow window(TN_WINDOW_READ, plane, 0);
    window.LockRows(0, 11, nullptr);
    // The delta coder's work area is refused: the band cannot be written.
    platform::memForceFailure(1);
    // The refused allocation makes the write-out at Release fail with TN_OUT_OF_MEMORY.
    EXPECT_EQ(StatusAndDetail([&] { window.Release(); }).first, TN_OUT_OF_MEMORY);
    platform::memForceFailure(0);
    // The failed band is left unstored: no block, offset 0, not marked written, and the append
    // position still at the header.
    const TNBandEntry& entry = plane->Entry(0);
    EXPECT_EQ(entry.block, nullptr);
    EXPECT_EQ(entry.swapOffset, 0u);
    EXPECT_EQ(entry.writtenOnce, 0);
    EXPECT_EQ(cache->AppendPosition(), 4u);
    EXPECT_EQ(tnkit::ReadChannel(image, 0), tnkit::Expected(640, 12, 0, TN_SAMPLE_INT16, fn));
    // One call made the band at first and one made it again for the read, because nothing of it
    // was kept.
    EXPECT_EQ(producer.Calls(), 2);
    cache->SetClosing(true);
    TNRefObject::Release(image);
  }
  TNObject::Destroy(cache);
}

TEST_F(TileCacheTest, SwapNamesSkipFilesInUseAndAreRemovedTogether) {
  // Leftover files take numbers 0, 1 and 5, so the first free name is cache2.dat; the sweep then
  // deletes all three.
  for (const char* name : {"cache0.dat", "cache1.dat", "cache5.dat"}) std::ofstream(ImagingFile(name)) << "x";
  char name[kTNSwapNameSize];
  NextSwapFileName(name, sizeof name);
  EXPECT_STREQ(name, "cache2.dat");
  RemoveSwapFiles();
  for (const char* n : {"cache0.dat", "cache1.dat", "cache5.dat"}) EXPECT_FALSE(std::filesystem::exists(ImagingFile(n)));
}

TEST_F(TileCacheTest, SwapFilesInUseAreNeitherRemovedNorHandedOutAgain) {
  auto* live = new TNTileCache(kPage, 1000, "cache0.dat");
  std::ofstream(ImagingFile("cache1.dat")) << "left behind";
  const std::string folder = std::string(kImaging);
  // Another process sharing the folder removes the swap files.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    RemoveSwapFiles();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(std::filesystem::exists(ImagingFile("cache0.dat"))) << "another process passes a live cache's file by";
  EXPECT_FALSE(std::filesystem::exists(ImagingFile("cache1.dat"))) << "a leftover goes";

  std::ofstream(ImagingFile("cache1.dat")) << "left behind";
  RemoveSwapFiles();
  // TNDeleteSwapFileIn returns 1 when the file stays and 0 when it is removed or was never there.
  EXPECT_EQ(TNDeleteSwapFileIn(folder.c_str(), "cache0.dat"), 1) << "a live cache's file stays";
  EXPECT_EQ(TNDeleteSwapFileIn(folder.c_str(), "cache2.dat"), 0) << "no file: nothing stays";
  EXPECT_TRUE(std::filesystem::exists(ImagingFile("cache0.dat")));
  EXPECT_FALSE(std::filesystem::exists(ImagingFile("cache1.dat")));
  char name[kTNSwapNameSize];
  // cache0.dat is live and cache1.dat was swept, so cache1.dat is free again and is handed out.
  NextSwapFileName(name, sizeof name);
  EXPECT_STREQ(name, "cache1.dat");
  auto* next = new TNTileCache(kPage, 1000, name);

  TNObject::Destroy(live);
  EXPECT_FALSE(std::filesystem::exists(ImagingFile("cache0.dat"))) << "the swap file goes with its cache";
  EXPECT_TRUE(std::filesystem::exists(ImagingFile("cache1.dat")));
  TNObject::Destroy(next);
  EXPECT_FALSE(std::filesystem::exists(ImagingFile("cache1.dat")));
}

TEST_F(TileCacheTest, SwapSweepPassesAFifoByAndKeepsAFileItCannotOpen) {
  const std::string folder = std::string(kImaging);
  // A FIFO at a swap name; the alarm below ends the process if the sweep opens it and waits.
  ASSERT_EQ(::mkfifo(ImagingFile("cache3.dat").c_str(), 0600), 0);
  ::alarm(20);  // an open that waits for a writer would stall here
  EXPECT_EQ(TNDeleteSwapFilesIn(folder.c_str()), 0);
  ::alarm(0);
  EXPECT_FALSE(std::filesystem::exists(ImagingFile("cache3.dat"))) << "a FIFO goes by name, unopened";

  // Another user's live cache cannot be opened to test its lock. Root opens
  // anything, so the open fails here for want of descriptors instead.
  std::ofstream(ImagingFile("cache4.dat")) << "someone's";
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child caps descriptors at 64 and uses up the rest with dup, so the sweep's open fails;
    // its result becomes the exit status, and 1 means the file counted as staying.
    const rlimit few{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &few);
    while (::dup(0) >= 0) {
    }
    _exit(TNDeleteSwapFileIn(folder.c_str(), "cache4.dat"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "counted as staying";
  EXPECT_TRUE(std::filesystem::exists(ImagingFile("cache4.dat")));
  EXPECT_EQ(TNDeleteSwapFileIn(folder.c_str(), "cache4.dat"), 0) << "once it opens, a leftover goes";

  // Nor is a name handed out while something that cannot be opened holds it.
  std::filesystem::create_directory(ImagingFile("cache0.dat"));
  // A directory at cache0.dat cannot be opened as a swap file, yet NextSwapFileName skips it and
  // the sweep counts it as staying.
  char name[kTNSwapNameSize];
  NextSwapFileName(name, sizeof name);
  EXPECT_STREQ(name, "cache1.dat");
  EXPECT_EQ(TNDeleteSwapFilesIn(folder.c_str()), 1) << "a folder stays";
  std::filesystem::remove(ImagingFile("cache0.dat"));
}

TEST_F(TileCacheTest, SampleArrayRowsInBlocks) {
  // 2 rows of 2048 bytes fit a quarter of the main pool's 16384-byte page.
  TNSampleArray* array = new TNSampleArray(5, 1024, TN_SAMPLE_UINT16, nullptr, true);
  // 5 rows at 2 rows per block need 3 blocks. Rows in a block lie 2048 bytes apart, row 4 begins
  // block 2, and its last sample reads 0.
  EXPECT_EQ(TNSampleArray::RowsPerBlock(1024, TN_SAMPLE_UINT16), 2u);
  EXPECT_EQ(array->blockCount, 3u);
  EXPECT_EQ(array->rows[1], static_cast<std::uint8_t*>(array->rows[0]) + 2048);
  EXPECT_EQ(array->rows[4], array->blocks[2]);
  EXPECT_EQ(static_cast<std::uint16_t*>(array->rows[4])[1023], 0);
  TNRefObject::Release(array);
  // A zero in either of the first two arguments, or a third argument of 1 or 10, must each fail
  // with TN_VALUE_RANGE.
  for (auto args : {std::make_tuple(0u, 4u, 3), std::make_tuple(4u, 0u, 3), std::make_tuple(4u, 4u, 1),
                    std::make_tuple(4u, 4u, 10)}) {
    EXPECT_EQ(StatusAndDetail([&] {
                TNSampleArray a(std::get<0>(args), std::get<1>(args), std::get<2>(args), nullptr, false);
              }).first,
              TN_VALUE_RANGE);
  }
}

TEST_F(TileCacheTest, ValueArrayWidthFollowsRange) {
  struct Case {
    std::int32_t min, max;
    std::uint32_t width;
  } cases[] = {{-1, 10, 4}, {0, 255, 1}, {0, 256, 2}, {0, 65535, 2}, {0, 65536, 4}};
  for (const Case& c : cases) {
    TNValueArray values;
    values.SetRange(c.min, c.max);
    EXPECT_EQ(values.width, c.width) << c.min << ".." << c.max;
  }
  TNValueArray values;
  values.Allocate(100, 0, 1000);
  void* first = values.elements;
  // A second call with the same count and range keeps the store; a zero count then frees it and
  // resets the width to 1.
  values.Allocate(100, 0, 1000);
  EXPECT_EQ(values.elements, first) << "same count and range keep the store";
  values.Allocate(0, 0, 10);
  EXPECT_EQ(values.elements, nullptr);
  EXPECT_EQ(values.width, 1u);
}

}  // namespace
