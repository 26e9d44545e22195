// Sample sizes, the general row converter (every path with the SIMD switch on
// and off) and the 12-bit converters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_status.h"

namespace {

// Restores the detected processor class after a test changes it.
class MmxGuard {
 public:
  // The destructor turns the switch back on whatever the argument was, so an assertion that leaves
  // the scope early still restores it.
  explicit MmxGuard(bool on) { TNSetMMX(on); }
  ~MmxGuard() { TNSetMMX(true); }
};

// A sample of any type, stored from or read as a double.
void Store(std::int32_t type, void* p, double v) {
  // Codes 2 to 9 are int8, uint8, int16, uint16, int32, uint32, float and double here; any other
  // code stores nothing and loads as 0.
  switch (type) {
    case 2: *static_cast<std::int8_t*>(p) = static_cast<std::int8_t>(v); break;
    case 3: *static_cast<std::uint8_t*>(p) = static_cast<std::uint8_t>(v); break;
    case 4: *static_cast<std::int16_t*>(p) = static_cast<std::int16_t>(v); break;
    case 5: *static_cast<std::uint16_t*>(p) = static_cast<std::uint16_t>(v); break;
    case 6: *static_cast<std::int32_t*>(p) = static_cast<std::int32_t>(v); break;
    case 7: *static_cast<std::uint32_t*>(p) = static_cast<std::uint32_t>(v); break;
    case 8: *static_cast<float*>(p) = static_cast<float>(v); break;
    case 9: *static_cast<double*>(p) = v; break;
  }
}

double Load(std::int32_t type, const void* p) {
  switch (type) {
    case 2: return *static_cast<const std::int8_t*>(p);
    case 3: return *static_cast<const std::uint8_t*>(p);
    case 4: return *static_cast<const std::int16_t*>(p);
    case 5: return *static_cast<const std::uint16_t*>(p);
    case 6: return *static_cast<const std::int32_t*>(p);
    case 7: return *static_cast<const std::uint32_t*>(p);
    case 8: return *static_cast<const float*>(p);
    case 9: return *static_cast<const double*>(p);
  }
  return 0;
}

struct ConversionCase {
  std::int32_t src;
  std::int32_t dst;
  double input;
  double expected;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const ConversionCase kCases[] = {
    {3, 2, 200, 127},               // unsigned to signed: held at the maximum
    {2, 3, -128, 0},                // signed to unsigned: below 0 becomes 0
    {4, 2, -32768, -127},           // symmetric minimum, not -128
    {2, 4, -128, -128},             // a wider type holds it exactly
    {2, 2, -128, -128},             // same type is a copy
    {4, 4, -32768, -32768},
    {6, 6, -2147483648.0, -2147483648.0},
    {5, 4, 65535, 32767},
    {6, 4, -40000, -32767},
    {4, 6, -32768, -32768},
    {4, 6, 32767, 32767},
    {6, 4, -2147483648.0, -32767},  // a SIMD path: saturating pack, then the minimum
    {6, 4, 32768, 32767},
    {5, 6, 65535, 65535},
    {7, 6, 4294967295.0, 2147483647},
    {6, 7, -1, 0},
    {6, 3, 256, 255},
    {8, 4, 2.5, 2},                 // the one rounding conversion: ties to even
    {8, 4, 3.5, 4},
    {8, 4, -2.5, -2},
    {8, 4, 1.6, 2},
    {8, 4, 40000, 32767},
    {8, 4, -40000, -32767},
    {8, 4, kNaN, 0},
    {8, 3, 2.9, 2},                 // truncation toward zero
    {8, 3, -0.5, 0},
    {8, 3, 300, 255},
    {8, 3, 255.9, 255},
    {8, 3, kNaN, 0},
    {8, 2, -3.9, -3},
    {8, 5, 70000, 65535},
    {8, 6, -2147483648.0, -2147483648.0},  // no symmetric clamp from float
    {8, 6, 3e9, 2147483647},
    {8, 6, -7.9, -7},
    {8, 7, 4294967296.0, 4294967295.0},
    {8, 7, -1, 0},
    {8, 7, 3e9, 3e9},
    {9, 7, 1e10, 4294967295.0},
    {9, 6, 1e10, 2147483647},
    {9, 6, -1e10, -2147483647},
    {9, 7, -5, 0},
    {9, 3, 254.99, 254},
    {9, 4, -32767.5, -32767},
    {9, 8, 1e39, static_cast<double>(3.4e38f)},
    {9, 8, -1e39, static_cast<double>(-3.4e38f)},
    {9, 8, 0.1, static_cast<double>(0.1f)},
    {3, 8, 255, 255},
    {7, 9, 4294967295.0, 4294967295.0},
    {6, 9, -2147483648.0, -2147483648.0},
};

class ConvertTable : public ::testing::TestWithParam<bool> {};

TEST_P(ConvertTable, EveryCaseWithSimdSwitch) {
  MmxGuard mmx(GetParam());
  ASSERT_EQ(TNIsMMXActive(), GetParam());
  for (const ConversionCase& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.src << " -> " << c.dst << " of " << c.input);
    // Long enough rows that the vector loops and their tails both run.
    constexpr std::size_t kSamples = 21;
    // The buffers allow 8 bytes per sample, the widest type, and the 0xAB fill in the destination
    // makes any unwritten sample fail the check.
    std::vector<std::uint8_t> src(kSamples * 8), dst(kSamples * 8, 0xAB);
    for (std::size_t i = 0; i < kSamples; ++i) Store(c.src, &src[i * BytesPerSample(c.src)], c.input);
    const void* srcRows[] = {src.data()};
    void* dstRows[] = {dst.data()};
    // The arguments are the source rows, source type, destination rows, destination type, samples
    // per row and row count; here that is one row of 21 samples.
    ConvertRows(srcRows, c.src, dstRows, c.dst, kSamples, 1);
    for (std::size_t i = 0; i < kSamples; ++i)
      ASSERT_EQ(Load(c.dst, &dst[i * BytesPerSample(c.dst)]), c.expected) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Simd, ConvertTable, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// The SIMD converters give the plain converters' bytes for awkward inputs
// (ties, NaN, infinities, the range ends) at every row length.
TEST(ConvertRows, SimdPathsAreBitIdenticalToPlain) {
  // A fixed seed gives the same random samples on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> wide(-40000.0f, 40000.0f);
  std::vector<float> floats = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -0.0f, 254.5f, 255.0f, 255.9f,
                               256.0f, 32766.5f, -32766.5f, 32767.5f, -32767.5f, 1e30f, -1e30f,
                               std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
  // Random whole numbers plus 0, 0.5 or 1 make ties common: 12 plus 0.5 gives 12.5, which the
  // rounding has to break.
  while (floats.size() < 203) {
    const float f = (rng() % 2) ? wide(rng) : wide(rng) / 100.0f;
    floats.push_back(std::round(f) + 0.5f * static_cast<float>(rng() % 3));
  }
  std::vector<std::int32_t> ints = {std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max(), -32768, -32767,
                                    32767, 32768, 0, -1};
  while (ints.size() < 203) ints.push_back(static_cast<std::int32_t>(rng()) >> (rng() % 24));
  std::vector<std::int16_t> shorts(203);
  for (auto& v : shorts) v = static_cast<std::int16_t>(rng());
  // The 16-bit minimum is always included.
  shorts[0] = -32768;

  struct Pair {
    std::int32_t src, dst;
    const void* data;
  };
  const Pair pairs[] = {{TN_SAMPLE_FLOAT, TN_SAMPLE_INT16, floats.data()},
                        {TN_SAMPLE_FLOAT, TN_SAMPLE_UINT8, floats.data()},
                        {TN_SAMPLE_INT32, TN_SAMPLE_INT16, ints.data()},
                        {TN_SAMPLE_INT16, TN_SAMPLE_INT32, shorts.data()}};
  for (const Pair& p : pairs) {
    // Every length from 0 to 39 is tried, then steps of 27: 40, 67, 94, 121, 148, 175 and 202.
    for (std::size_t n = 0; n <= 203; n += (n < 40 ? 1 : 27)) {
      SCOPED_TRACE(::testing::Message() << p.src << " -> " << p.dst << ", " << n << " samples");
      // Both buffers start with the same 0xEE fill and have room for one more sample, so a path
      // that writes past the n samples differently from the other shows up in the comparison.
      std::vector<std::uint8_t> plain((n + 1) * 8, 0xEE), simd((n + 1) * 8, 0xEE);
      const void* s[] = {p.data};
      {
        MmxGuard mmx(false);
        void* d[] = {plain.data()};
        ConvertRows(s, p.src, d, p.dst, n, 1);
      }
      {
        MmxGuard mmx(true);
        void* d[] = {simd.data()};
        ConvertRows(s, p.src, d, p.dst, n, 1);
      }
      ASSERT_EQ(plain, simd);
    }
  }
}

TEST(ConvertRows, WritesFromFirstDestinationSampleAndRow) {
  const std::uint8_t row0[] = {1, 2, 3};
  const std::uint8_t row1[] = {4, 5, 6};
  const void* src[] = {row0, row1};
  std::int16_t d0[5] = {-9, -9, -9, -9, -9}, d1[5] = {-9, -9, -9, -9, -9},
               d2[5] = {-9, -9, -9, -9, -9};
  void* dst[] = {d0, d1, d2};
  // The last two arguments start writing at sample 2 of each destination row and at destination
  // row 1, so d0 keeps its fill and source rows 0 and 1 land in d1 and d2 from index 2 on.
  ConvertRows(src, TN_SAMPLE_UINT8, dst, TN_SAMPLE_INT16, 3, 2, 2, 1);
  const std::int16_t untouched[5] = {-9, -9, -9, -9, -9};
  const std::int16_t e1[5] = {-9, -9, 1, 2, 3};
  const std::int16_t e2[5] = {-9, -9, 4, 5, 6};
  EXPECT_EQ(0, std::memcmp(d0, untouched, sizeof d0));
  EXPECT_EQ(0, std::memcmp(d1, e1, sizeof d1));
  EXPECT_EQ(0, std::memcmp(d2, e2, sizeof d2));
}

TEST(ConvertRows, UnsupportedPairsLeaveTheDestination) {
  const std::uint8_t src[4] = {1, 2, 3, 4};
  std::uint8_t dst[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  const void* s[] = {src};
  void* d[] = {dst};
  // These calls run outside StatusOf, so each pair must be turned away without raising anything as
  // well as without writing.
  ConvertRows(s, TN_SAMPLE_BIT, d, TN_SAMPLE_UINT8, 4, 1);
  ConvertRows(s, TN_SAMPLE_UINT8, d, TN_SAMPLE_BIT, 4, 1);
  ConvertRows(s, TN_SAMPLE_UINT8, d, 10, 4, 1);
  ConvertRows(s, 0, d, TN_SAMPLE_UINT8, 4, 1);
  for (std::uint8_t b : dst) EXPECT_EQ(b, 7);
}

TEST(SampleSizes, TableAndUnknownCodes) {
  const std::uint16_t bits[] = {1, 8, 8, 16, 16, 32, 32, 32, 64};
  const std::uint16_t bytes[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
  for (int t = 1; t <= 9; ++t) {
    EXPECT_EQ(BitsPerSample(t), bits[t - 1]) << t;
    EXPECT_EQ(BytesPerSample(t), bytes[t - 1]) << t;
  }
  // The record is cleared first, so the last check shows that the raised status 33 never reaches
  // it.
  TNLastError::Clear();
  for (int t : {0, 10, -1}) {
    try {
      BitsPerSample(t);
      ADD_FAILURE() << "type " << t << " accepted";
    } catch (const TNException& e) {
      EXPECT_EQ(e.Code(), 33);
    }
    EXPECT_THROW(BytesPerSample(t), TNException);
  }
  EXPECT_EQ(TNLastError::Code(), 0) << "the record is not written";
}

// ---- 12-bit converters --------------------------------------------------------

std::vector<std::int16_t> Run12(void (*fn)(const void* const*, std::int32_t, std::int16_t* const*,
                                           int, std::size_t, std::size_t, float),
                                const std::vector<std::int16_t>& in, int channel, float offset) {
  // The output starts at 1234, so a sample the converter skips stays visible.
  std::vector<std::int16_t> out(in.size(), 1234);
  const void* s[] = {in.data()};
  std::int16_t* d[] = {out.data()};
  fn(s, TN_SAMPLE_INT16, d, channel, in.size(), 1, offset);
  return out;
}

TEST(Convert12, ClampRowsByChannel) {
  const std::vector<std::int16_t> in = {-5, 5000, -3000, 100};
  const void* s[] = {in.data()};
  std::vector<std::int16_t> out(4, 1234);
  std::int16_t* d[] = {out.data()};
  // Channel 0 holds values to 0 through 4095, so -5 becomes 0 and 5000 becomes 4095.
  ClampRows12(s, TN_SAMPLE_INT16, d, 0, 4, 1);
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 4095, 0, 100}));
  // Channel 1 holds values to -2047 through 2047, the same range that channel 2 shows for floats
  // below.
  ClampRows12(s, TN_SAMPLE_INT16, d, 1, 4, 1);
  EXPECT_EQ(out, (std::vector<std::int16_t>{-5, 2047, -2047, 100}));
  std::fill(out.begin(), out.end(), 1234);
  ClampRows12(s, TN_SAMPLE_INT16, d, 3, 4, 1);  // no range: nothing written
  ClampRows12(s, TN_SAMPLE_UINT16, d, 0, 4, 1); // not a 12-bit source
  EXPECT_EQ(out, (std::vector<std::int16_t>(4, 1234)));

  const float floats[] = {4095.9f, -0.9f, -2047.9f, 1e9f};
  const void* fs[] = {floats};
  // Float samples lose their fraction toward zero: -0.9 gives 0, and 4095.9 is held at 2047.
  ClampRows12(fs, TN_SAMPLE_FLOAT, d, 2, 4, 1);
  EXPECT_EQ(out, (std::vector<std::int16_t>{2047, 0, -2047, 2047}));
}

TEST(Convert12, AddOffsetRows) {
  // Channel 0 with a negative offset is held at 0; nothing else is clamped.
  EXPECT_EQ(Run12(AddOffsetRows, {50, 200}, 0, -100.0f), (std::vector<std::int16_t>{0, 100}));
  EXPECT_EQ(Run12(AddOffsetRows, {50, 4090}, 0, 100.0f), (std::vector<std::int16_t>{150, 4190}));
  // Here -100.7 acts as -100, so -50 - 100 = -150.
  EXPECT_EQ(Run12(AddOffsetRows, {-50}, 1, -100.7f), (std::vector<std::int16_t>{-150}));
  // The offset is truncated first, and the sum is a 16-bit sum.
  EXPECT_EQ(Run12(AddOffsetRows, {32767}, 1, 1.9f), (std::vector<std::int16_t>{-32768}));

  // For a float source the fraction survives until after the sum: 50.5 + 0.6 = 51.1 gives 51, and
  // -10.7 + 0.6 = -10.1 gives -10, both toward zero.
  const float in[] = {50.5f, -10.7f};
  const void* s[] = {in};
  std::int16_t out[2];
  std::int16_t* d[] = {out};
  AddOffsetRows(s, TN_SAMPLE_FLOAT, d, 1, 2, 1, 0.6f);
  EXPECT_EQ(out[0], 51);
  EXPECT_EQ(out[1], -10);
}

TEST(Convert12, AddOffsetClampRows12) {
  EXPECT_EQ(Run12(AddOffsetClampRows12, {4090, 50}, 0, 100.0f),
            (std::vector<std::int16_t>{4095, 150}));
  EXPECT_EQ(Run12(AddOffsetClampRows12, {50}, 0, -100.0f), (std::vector<std::int16_t>{0}));
  // Channel 5 is held to -2047 through 2047: -2000 - 100 = -2100 becomes -2047, while 2000 - 100 =
  // 1900 passes unchanged.
  EXPECT_EQ(Run12(AddOffsetClampRows12, {-2000, 2000}, 5, -100.0f),
            (std::vector<std::int16_t>{-2047, 1900}));
  // A large sum is clamped, not wrapped into the other end.
  EXPECT_EQ(Run12(AddOffsetClampRows12, {32700}, 0, 1000.0f), (std::vector<std::int16_t>{4095}));
}

}  // namespace
