// Colour cache: size setting, lookups and inserts, masking of the low bits,
// least-recently-used replacement, the empty marker of the first buckets,
// and cached results against the uncached transform.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "colour/tn_colorcache.h"
#include "colour/tn_colour_settings.h"
#include "foundation/foundation_fixture.h"
#include "foundation/tn_rowarray.h"
#include "foundation/tn_datafiles.h"
#include "transform_kit.h"

namespace {

// A stand-in for a colour-matching sequence: 8-bit RGB to a 12-bit code and
// two signed 12-bit differences, all three depending on every input.
void Density(int r, int g, int b, std::int16_t out[3]) {
  // Inputs are 0 to 255, so the first output is at most 15 × 255 = 3825. For example, Density(10,
  // 20, 30) gives 260, then 130 − 220 + 30 = −60, then 480 − 80 − 2048 = −1648. The second output
  // may be negative because % keeps the sign. The third is held at −2048 at most below.
  out[0] = static_cast<std::int16_t>((r * 7 + g * 5 + b * 3) % 4096);
  out[1] = static_cast<std::int16_t>((r * 13 - g * 11 + b) % 2048);
  out[2] = static_cast<std::int16_t>(b * 16 - r * 8 - 2048 < -2048 ? -2048 : b * 16 - r * 8 - 2048);
}

// A transform that counts its runs and takes three 8-bit input rows to three 16-bit output rows
// through Density.
class DensityTransform : public TNTransform {
 public:
  DensityTransform() : TNTransform(&kDesc) {}
  void RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rows, std::int32_t length,
                   std::int32_t, std::int32_t) override {
    // Counts batches; the last test allows at most one per row.
    ++runs;
    for (std::int32_t r = 0; r < rows; ++r)
      for (std::int32_t x = 0; x < length; ++x) {
        std::int16_t v[3];
        Density(static_cast<const std::uint8_t*>(in[0][r])[x], static_cast<const std::uint8_t*>(in[1][r])[x],
                static_cast<const std::uint8_t*>(in[2][r])[x], v);
        for (int c = 0; c < 3; ++c) static_cast<std::int16_t*>(out[c][r])[x] = v[c];
      }
  }
  void Invert() override {}
  std::int32_t FormCode() const override { return 4; }
  bool IsIdentity() const override { return false; }
  std::int32_t Write(std::FILE*) const override { return 0; }
  std::int32_t Read(std::FILE*) override { return 1; }
  int runs = 0;
  static constexpr TNTransformDesc kDesc = {3, 3, 3, 4, 0, 2, 8, 12};
};

// One row through the cache as a sequence runs it.
struct RowRun {
  std::vector<std::uint8_t> r, g, b;
  std::vector<std::uint16_t> o0, o1, o2;
  explicit RowRun(std::size_t n) : r(n), g(n), b(n), o0(n), o1(n), o2(n) {}
  // Lookup fills the hits and gathers the misses; the transform runs only over the gathered
  // misses. InsertMisses then stores them and writes their results into the row. The order
  // matters: outputs of missed pixels exist only after InsertMisses.
  int Through(TNColorCache& cache, TNTransform& t) {
    cache.Lookup(r.data(), g.data(), b.data(), o0.data(), o1.data(), o2.data());
    const int misses = cache.MissCount();
    if (misses > 0) t.Run(cache.MissInputRows(), cache.MissOutputRows(), 1, misses);
    cache.InsertMisses(r.data(), g.data(), b.data(), o0.data(), o1.data(), o2.data());
    return misses;
  }
  void Fill(int x, int red, int green, int blue) {
    r[x] = static_cast<std::uint8_t>(red);
    g[x] = static_cast<std::uint8_t>(green);
    b[x] = static_cast<std::uint8_t>(blue);
  }
};

// Size and mask are global settings, so each test's changes are put back to 1 << 18 and 0xFFFF.
class ColourCacheTest : public FoundationTest {
 protected:
  void TearDown() override {
    TNSetColorCacheSize(1 << 18);
    TNSetColorCacheMask(0xFFFF);
    FoundationTest::TearDown();
  }
  // Colours whose keys share one bucket with (r0, g0, b).
  static std::vector<std::array<int, 3>> SameBucket(int r0, int g0, int b, std::size_t count) {
    const std::uint32_t mask = (1u << TNGetColorCacheSizeExponent()) - 32;
    const std::uint32_t target = ((std::uint32_t(b) << 5) ^ (((r0 << 8) | g0) * 529u)) & mask;
    std::vector<std::array<int, 3>> found;
    for (std::uint32_t key = 0; key < 65536 && found.size() < count; ++key)
      if ((((std::uint32_t(b) << 5) ^ (key * 529u)) & mask) == target) found.push_back({int(key >> 8), int(key & 255), b});
    return found;
  }
};

// Sizes below 8192, including zero and negative, give 1 << 13. Others round down to a power of
// two, so (1 << 17) − 1 gives 1 << 16, and the largest table is 1 << 25.
TEST_F(ColourCacheTest, TableSizeFollowsTheSizeSetting) {
  struct Case {
    std::int64_t bytes;
    std::uint32_t table;
  } cases[] = {{8191, 1 << 13}, {0, 1 << 13}, {-5, 1 << 13}, {1 << 16, 1 << 16},
               {(1 << 17) - 1, 1 << 16}, {std::int64_t{1} << 30, 1 << 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TNSetColorCacheSize(c.bytes);
    TNColorCache cache;
    EXPECT_EQ(cache.TableBytes(), c.table);
  }
}

// The 120 states are the orders of five ways, listed from most to least recently used, and the
// victim is the last of the order. NextState moves the used way to the front, so state 0 with way
// 4 used becomes 96, the order (4 0 1 2 3).
TEST_F(ColourCacheTest, ReplacementTablesFollowTheOrderOfUse) {
  EXPECT_EQ(TNColorCache::Victim(0), 4);     // (0 1 2 3 4)
  EXPECT_EQ(TNColorCache::Victim(1), 3);     // (0 1 2 4 3)
  EXPECT_EQ(TNColorCache::Victim(119), 0);   // (4 3 2 1 0)
  EXPECT_EQ(TNColorCache::NextState(0, 0), 0);
  EXPECT_EQ(TNColorCache::NextState(0, 4), 96);  // (4 0 1 2 3)
  EXPECT_EQ(TNColorCache::NextState(0, 1), 24);  // (1 0 2 3 4)
  // Using the victim of every state five times over visits each way once.
  for (std::uint32_t s = 0; s < 120; ++s) {
    std::set<int> ways;
    std::uint32_t state = s;
    for (int k = 0; k < 5; ++k) {
      const int v = TNColorCache::Victim(state);
      ways.insert(v);
      state = TNColorCache::NextState(state, v);
    }
    ASSERT_EQ(ways.size(), 5u) << s;
  }
}

// All six equal pixels miss on the first pass because misses are stored only after the whole row.
// A hit returns the first output exactly and the two differences with their low two bits cleared.
// AllocBatch(0) is refused.
TEST_F(ColourCacheTest, ARowsMissesAreStoredOnlyAfterTheRow) {
  TNColorCache cache;
  DensityTransform t;
  RowRun row(6);
  for (int x = 0; x < 6; ++x) row.Fill(x, 10, 20, 30);
  cache.AllocBatch(6);
  EXPECT_EQ(row.Through(cache, t), 6);
  std::int16_t v[3];
  Density(10, 20, 30, v);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(row.o0[x], v[0]);
  EXPECT_EQ(row.Through(cache, t), 0);
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(row.o0[x], v[0]);
    EXPECT_EQ(static_cast<std::int16_t>(row.o1[x]), v[1] & ~3);
    EXPECT_EQ(static_cast<std::int16_t>(row.o2[x]), v[2] & ~3);
  }
  EXPECT_EQ(StatusOf([&] { cache.AllocBatch(0); }), TN_VALUE_RANGE);
}

// Results are written straight into the miss output rows, so the stored values are chosen here and
// reach the ends of their ranges. For example, 2047 comes back as 2044, −1 as −4 and −6 as −8. The
// missed pixel's output equals the later hit, so InsertMisses writes back the stored, truncated
// values.
TEST_F(ColourCacheTest, HitsGiveTheStoredValuesAtTheirRangeEnds) {
  TNColorCache cache;
  cache.AllocBatch(1);
  struct Case {
    std::int16_t c0, c1, c2;
  } cases[] = {{0, 0, 0}, {4095, 2047, -2048}, {1, -2048, 2047}, {2048, -1, 3}, {77, 5, -6}};
  int colour = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c0 << " " << c.c1 << " " << c.c2);
    RowRun row(1);
    row.Fill(0, 40 + colour, 3 * colour, 200);
    ++colour;
    cache.Lookup(row.r.data(), row.g.data(), row.b.data(), row.o0.data(), row.o1.data(), row.o2.data());
    ASSERT_EQ(cache.MissCount(), 1);
    const std::int16_t computed[3] = {c.c0, c.c1, c.c2};
    for (int ch = 0; ch < 3; ++ch)
      static_cast<std::int16_t*>(cache.MissOutputRows()[ch][0])[0] = computed[ch];
    cache.InsertMisses(row.r.data(), row.g.data(), row.b.data(), row.o0.data(), row.o1.data(), row.o2.data());
    const std::vector<std::uint16_t> missed = {row.o0[0], row.o1[0], row.o2[0]};
    cache.Lookup(row.r.data(), row.g.data(), row.b.data(), row.o0.data(), row.o1.data(), row.o2.data());
    ASSERT_EQ(cache.MissCount(), 0);
    EXPECT_EQ(row.o0[0], static_cast<std::uint16_t>(c.c0));
    EXPECT_EQ(static_cast<std::int16_t>(row.o1[0]), c.c1 & ~3);
    EXPECT_EQ(static_cast<std::int16_t>(row.o2[0]), c.c2 & ~3);
    EXPECT_EQ((std::vector<std::uint16_t>{row.o0[0], row.o1[0], row.o2[0]}), missed) << "hit equals the miss";
  }
}

// The mask 0xFEFE clears bit 0 of every channel, so (101, 50, 7) and (100, 51, 6) both become
// (100, 50, 6). Both miss in one row, yet both get that colour's result, and the next pass hits.
TEST_F(ColourCacheTest, MaskedColoursShareAnEntry) {
  TNSetColorCacheMask(0xFEFE);
  TNColorCache cache;
  DensityTransform t;
  RowRun row(2);
  row.Fill(0, 101, 50, 7);
  row.Fill(1, 100, 51, 6);
  cache.AllocBatch(2);
  EXPECT_EQ(row.Through(cache, t), 2);
  std::int16_t v[3];
  Density(100, 50, 6, v);
  EXPECT_EQ(row.o0[0], v[0]);
  EXPECT_EQ(row.o0[1], v[0]);
  const int missesAgain = row.Through(cache, t);
  EXPECT_EQ(missesAgain, 0);
  EXPECT_EQ(row.o0[0], v[0]);
}

// The first five colours fill the bucket's ways. Touching colours 0, 2, 3 and 4 again leaves
// colour 1 the least recently used, so the sixth colour takes its way.
TEST_F(ColourCacheTest, TheSixthColourOfABucketReplacesTheLeastRecentlyUsed) {
  TNSetColorCacheSize(1 << 16);
  TNColorCache cache;
  DensityTransform t;
  cache.AllocBatch(1);
  const auto colours = SameBucket(30, 40, 99, 6);
  ASSERT_EQ(colours.size(), 6u);
  auto once = [&](int i) {
    RowRun row(1);
    row.Fill(0, colours[i][0], colours[i][1], colours[i][2]);
    return row.Through(cache, t);
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(once(i), 1) << i;
  for (int i : {0, 2, 3, 4}) EXPECT_EQ(once(i), 0) << "colour " << i << " is stored";
  EXPECT_EQ(once(5), 1);
  EXPECT_EQ(once(5), 0);
  for (int i : {0, 2, 3, 4}) EXPECT_EQ(once(i), 0) << "colour " << i << " stays";
  EXPECT_EQ(once(1), 1) << "colour 1 was the least recently used";
}

// Keys 0x8000 (r = 128, g = 0) and 0 must miss once and then hit for each table size, so a fresh
// table's empty ways never match them.
TEST_F(ColourCacheTest, EmptyWaysOfTheFirstBucketsNeverHit) {
  for (int exponent : {13, 15, 16}) {
    SCOPED_TRACE(exponent);
    TNSetColorCacheSize(std::int64_t{1} << exponent);
    TNColorCache cache;
    DensityTransform t;
    RowRun row(3);
    row.Fill(0, 128, 0, 5);  // key 0x8000, the empty marker
    row.Fill(1, 0, 0, 5);    // key 0
    row.Fill(2, 0, 0, 255);
    cache.AllocBatch(3);
    EXPECT_EQ(row.Through(cache, t), 3);
    EXPECT_EQ(row.Through(cache, t), 0);
    std::int16_t v[3];
    Density(128, 0, 5, v);
    EXPECT_EQ(row.o0[0], v[0]);
    Density(0, 0, 255, v);
    EXPECT_EQ(row.o0[2], v[0]);
  }
}

// Each output is checked against Density on the masked channels: r with the mask's high byte, g
// and b with its low byte. With 0xFCFC, 203 is taken as 200.
TEST_F(ColourCacheTest, CachedResultsEqualTheTransformOnMaskedColours) {
  struct Case {
    int exponent;
    std::uint32_t mask;
  } cases[] = {{13, 0xFFFF}, {18, 0xFFFF}, {18, 0xFEFE}, {14, 0xFCFC}, {25, 0xFCFC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "2^" << c.exponent << " mask " << std::hex << c.mask);
    TNSetColorCacheSize(std::int64_t{1} << c.exponent);
    TNSetColorCacheMask(c.mask);
    TNColorCache cache;
    DensityTransform t;
    const int width = 317;
    cache.AllocBatch(width);
    std::mt19937 rng(c.exponent);
    int misses = 0;
    for (int y = 0; y < 120; ++y) {
      RowRun row(width);
      for (int x = 0; x < width; ++x) {
        // Patches of a few colours with a little noise, and some random pixels.
        if (rng() % 16 == 0) row.Fill(x, rng() & 255, rng() & 255, rng() & 255);
        else row.Fill(x, (x / 16 * 9) & 255, (y / 16 * 7) & 255, ((x + y) / 32 * 5 + rng() % 2) & 255);
      }
      misses += row.Through(cache, t);
      for (int x = 0; x < width; ++x) {
        std::int16_t v[3];
        Density(row.r[x] & (c.mask >> 8), row.g[x] & c.mask & 255, row.b[x] & c.mask & 255, v);
        ASSERT_EQ(row.o0[x], static_cast<std::uint16_t>(v[0])) << x << "," << y;
        ASSERT_EQ(static_cast<std::int16_t>(row.o1[x]), v[1] & ~3) << x << "," << y;
        ASSERT_EQ(static_cast<std::int16_t>(row.o2[x]), v[2] & ~3) << x << "," << y;
      }
    }
    // The bound is half the 317 × 120 = 38040 pixels, that is 19020 misses.
    EXPECT_LT(misses, width * 120 / 2) << "the cache takes most pixels";
    EXPECT_LE(t.runs, 120) << "at most one batch per row";
  }
}

// A row of 13 samples of 2 bytes needs 26 bytes and is rounded up to 32. The rows start right
// after the pointer table: 24 bytes, the size of three 8-byte pointers.
TEST_F(ColourCacheTest, RowArraysAreOneBlockOfAlignedRows) {
  void** rows = TNAllocRowArray(13, 3, 2);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rows[r]) % 8, 0u);
    if (r > 0) {
      EXPECT_EQ(static_cast<char*>(rows[r]) - static_cast<char*>(rows[r - 1]), 32);
    }
  }
  EXPECT_EQ(static_cast<char*>(rows[0]) - reinterpret_cast<char*>(rows), 24);
  TNFreeRowArrayAndNull(rows);
  EXPECT_EQ(rows, nullptr);
  // A zero size is refused, and a size whose product overflows is refused as too large.
  EXPECT_EQ(StatusOf([] { TNAllocRowArray(0, 3, 1); }), TN_SIZE_ZERO);
  EXPECT_EQ(StatusOf([] { TNAllocRowArray(std::size_t{1} << 62, 4, 8); }), TN_SIZE_TOO_LARGE);
}

}  // namespace
