// Matrix transform: routine choice and results at the limits, rounding of
// the fast 3 x 3 routine, inversion, the stream form, and the SIMD routines
// against the plain ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "colour/tn_matrixtransform.h"
#include "foundation/foundation_fixture.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"
#include "transform_kit.h"

namespace {

using Routine = TNMatrixTransform::Routine;

// Each test builds transforms through Make and runs them on Planes. Here sample type 3 runs on
// uint8_t planes, 5 on uint16_t and 6 on int32_t. The first two Desc arguments are the input and
// output channel counts.
class MatrixTest : public FoundationTest {
 protected:
  // Copies the coefficients into a buffer from TNMainPool and hands it, with the descriptor, to a
  // new TNMatrixTransform. The list is read one row per output and one column per input, so
  // Coefficient(i, k) is c[i * inputs + k].
  static TNRef<TNMatrixTransform> Make(const TNTransformDesc& d, const std::vector<float>& c) {
    auto* values = static_cast<float*>(TNPoolAlloc(TNMainPool, c.size() * sizeof(float)));
    std::copy(c.begin(), c.end(), values);
    return TNRef<TNMatrixTransform>::Adopt(new TNMatrixTransform(&d, values));
  }
};

const std::vector<float> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// sRGB colorants (D50), rows X, Y, Z.
const std::vector<float> kSrgb = {0.4361f, 0.3851f, 0.1431f, 0.2225f, 0.7169f, 0.0606f, 0.0139f, 0.0971f, 0.7141f};

TEST_F(MatrixTest, IdentityPassesEverySixteenBitValue) {
  auto m = Make(Desc(3, 3, 5, 5, 16, 16), kIdentity);
  EXPECT_EQ(m->SelectedRoutine(), Routine::Fast3x3U16);
  EXPECT_TRUE(m->IsIdentity());
  // Channel c holds x ^ (c * 0x5555), so each channel carries all 65536 values in its own order.
  // At x = 1 the channels hold 1, 0x5554 and 0xAAAB.
  Planes<std::uint16_t> in(3, 1, 65536), out(3, 1, 65536);
  for (int x = 0; x < 65536; ++x)
    for (int c = 0; c < 3; ++c) in.At(c, 0, x) = static_cast<std::uint16_t>(x ^ (c * 0x5555));
  m->Run(in.Rows(), out.Rows(), 1, 65536);
  EXPECT_TRUE(in == out);
  // Identity needs equal input and output types as well as exact coefficients. A single 1e-7 off
  // the diagonal is enough to lose it.
  EXPECT_FALSE(Make(Desc(3, 3, 5, 6, 16, 16), kIdentity)->IsIdentity()) << "types differ";
  EXPECT_FALSE(Make(Desc(3, 3, 5, 5, 16, 16), {1, 0, 0, 0, 1, 0, 0, 1e-7f, 1})->IsIdentity());
}

TEST_F(MatrixTest, RoutinesFollowTheSampleTypesAndCoefficientSizes) {
  // Each case puts the value big at coefficient (0, 0). The fast 16-bit routine takes magnitudes
  // up to 8191 of either sign, and 8192 moves the same descriptor to the general U16ToU16 routine.
  struct Case {
    int inType, outType, outBits;
    float big;
    Routine routine;
  } cases[] = {
      {3, 3, 8, 1, Routine::U8ToU8},         {3, 6, 32, 1, Routine::U8ToS32},
      {5, 5, 16, 8191, Routine::Fast3x3U16}, {5, 5, 16, -8191, Routine::Fast3x3U16},
      {5, 5, 16, 8192, Routine::U16ToU16},   {5, 6, 32, 1, Routine::U16ToS32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inType << "->" << c.outType << " " << c.big);
    EXPECT_EQ(Make(Desc(3, 3, c.inType, c.outType, 8, c.outBits), {c.big, 0, 0, 0, 1, 0, 0, 0, 1})->SelectedRoutine(),
              c.routine);
  }
  // Mixed 8- and 16-bit type pairs, and types 4 and 8, have no routine and are refused at
  // construction.
  for (auto types : {std::pair<int, int>{3, 5}, {5, 3}, {4, 4}, {8, 8}})
    EXPECT_EQ(StatusOf([&] { Make(Desc(3, 3, types.first, types.second, 8, 8), kIdentity); }), TN_NOT_SUPPORTED);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN, infinity and 3e7 are refused as coefficients, while 16777216 is accepted in the 32-bit
  // output test, so the coefficient limit lies between the two.
  for (float bad : {nan, std::numeric_limits<float>::infinity(), 3e7f})
    EXPECT_EQ(StatusOf([&] { Make(Desc(3, 3, 5, 5, 16, 16), {bad, 0, 0, 0, 1, 0, 0, 0, 1}); }), TN_NOT_SUPPORTED);
  const TNTransformDesc d = Desc(3, 3, 5, 5, 16, 16);
  // A null coefficient buffer is refused too.
  EXPECT_EQ(StatusOf([&] { TNRef<TNMatrixTransform>::Adopt(new TNMatrixTransform(&d, nullptr)); }), TN_NOT_SUPPORTED);
}

TEST_F(MatrixTest, FastAndGeneralSixteenBitRoutinesDifferAtHalvesAndLimits) {
  // Output 0 = in0 / 2, output 1 = 2 x in1 (to reach the limits).
  const std::vector<float> half = {0.5f, 0, 0, 0, 2, 0, 0, 0, 1};
  // Only coefficient (2, 2) changes, so outputs 0 and 1 of both transforms come from the same
  // coefficients and differ only by routine.
  std::vector<float> halfGeneral = half;
  halfGeneral[8] = 8192;  // forces the general routine
  auto fast = Make(Desc(3, 3, 5, 5, 16, 12), half);
  auto general = Make(Desc(3, 3, 5, 5, 16, 12), halfGeneral);
  ASSERT_EQ(fast->SelectedRoutine(), Routine::Fast3x3U16);
  ASSERT_EQ(general->SelectedRoutine(), Routine::U16ToU16);
  // Channels 0 and 1 get the same inputs. Halving 1, 3 and 5 gives the ties 0.5, 1.5 and 2.5.
  // Doubling 60000 passes 65535, and doubling 4000 passes the 12-bit limit.
  const std::vector<std::uint16_t> input = {1, 3, 5, 4000, 60000};
  Planes<std::uint16_t> in(3, 1, 5), a(3, 1, 5), b(3, 1, 5);
  for (int x = 0; x < 5; ++x) in.At(0, 0, x) = in.At(1, 0, x) = input[x];
  fast->Run(in.Rows(), a.Rows(), 1, 5);
  general->Run(in.Rows(), b.Rows(), 1, 5);
  // The fast routine rounds halves to even (0.5 to 0, 2.5 to 2) and clips only to the 16-bit
  // range, so 30000 and 8000 pass a 12-bit output. The general routine rounds halves up (2.5 to 3)
  // and clips to 4095.
  EXPECT_EQ(a.Row(0, 0), (std::vector<std::uint16_t>{0, 2, 2, 2000, 30000})) << "ties to even";
  EXPECT_EQ(b.Row(0, 0), (std::vector<std::uint16_t>{1, 2, 3, 2000, 4095})) << "halves up, limit 4095";
  EXPECT_EQ(a.Row(1, 0), (std::vector<std::uint16_t>{2, 6, 10, 8000, 65535})) << "limit 65535";
  EXPECT_EQ(b.Row(1, 0), (std::vector<std::uint16_t>{2, 6, 10, 4095, 4095}));
}

TEST_F(MatrixTest, EightBitAndThirtyTwoBitOutputs) {
  // Only column 0 is non-zero, so the outputs are 0.5, -1 and 1.3 times input 0. One input row
  // thus shows rounding, the floor at zero and the ceiling at once.
  const std::vector<float> c = {0.5f, 0, 0, -1, 0, 0, 1.3f, 0, 0};
  auto u8 = Make(Desc(3, 3, 3, 3, 8, 8), c);
  auto s32 = Make(Desc(3, 3, 3, 6, 8, 32), c);
  Planes<std::uint8_t> in(3, 1, 4), out8(3, 1, 4);
  Planes<std::int32_t> out32(3, 1, 4);
  const std::vector<std::uint8_t> input = {1, 3, 200, 255};
  for (int x = 0; x < 4; ++x) in.At(0, 0, x) = input[x];
  u8->Run(in.Rows(), out8.Rows(), 1, 4);
  s32->Run(in.Rows(), out32.Rows(), 1, 4);
  // The 8-bit output rounds halves up (1.5 to 2, 127.5 to 128) and clips to 0..255: -200 becomes
  // 0, and 1.3 x 200 = 260 becomes 255.
  EXPECT_EQ(out8.Row(0, 0), (std::vector<std::uint8_t>{1, 2, 100, 128}));
  EXPECT_EQ(out8.Row(1, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(out8.Row(2, 0), (std::vector<std::uint8_t>{1, 4, 255, 255}));
  // The signed 32-bit output drops the fraction of these positive sums instead of rounding (127.5
  // gives 127, 1.3 x 3 gives 3). It keeps negatives and values above 255.
  EXPECT_EQ(out32.Row(0, 0), (std::vector<std::int32_t>{0, 1, 100, 127}));
  EXPECT_EQ(out32.Row(1, 0), (std::vector<std::int32_t>{-1, -3, -200, -255}));
  EXPECT_EQ(out32.Row(2, 0), (std::vector<std::int32_t>{1, 3, 260, 331}));

  // Sums beyond the 32-bit range are held at its ends.
  auto huge = Make(Desc(3, 3, 5, 6, 16, 32), {16777216.0f, 0, 0, -16777216.0f, 0, 0, 0, 0, 0});
  Planes<std::uint16_t> big(3, 1, 1);
  big.At(0, 0, 0) = 65535;
  // 65535 x 16777216 is about 1.1e12, far outside the int32 range, so outputs 0 and 1 land on its
  // maximum and minimum.
  huge->Run(big.Rows(), out32.Rows(), 1, 1);
  EXPECT_EQ(out32.At(0, 0, 0), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(out32.At(1, 0, 0), std::numeric_limits<std::int32_t>::min());
}

TEST_F(MatrixTest, NonSquareMatricesWeighTheirOwnInputs) {
  // One gray input to three outputs, three inputs to one output.
  auto spread = Make(Desc(1, 3, 5, 5, 16, 16), {1.0f, 0.5f, 0.25f});
  auto sum = Make(Desc(3, 1, 5, 5, 16, 16), {1.0f, 2.0f, 3.0f});
  Planes<std::uint16_t> in(3, 1, 1), out(3, 1, 1);
  in.At(0, 0, 0) = 1000;
  in.At(1, 0, 0) = 10;
  in.At(2, 0, 0) = 1;
  spread->Run(in.Rows(), out.Rows(), 1, 1);
  EXPECT_EQ(out.At(0, 0, 0), 1000);
  EXPECT_EQ(out.At(1, 0, 0), 500);
  EXPECT_EQ(out.At(2, 0, 0), 250);
  // Three inputs to one output: 1000 x 1 + 10 x 2 + 1 x 3 = 1023.
  sum->Run(in.Rows(), out.Rows(), 1, 1);
  EXPECT_EQ(out.At(0, 0, 0), 1023);
  // RunChannels with trailing arguments 2 and 1 is refused with TN_CHANNELS for this 3-to-1
  // matrix. A non-square matrix cannot be inverted.
  EXPECT_EQ(StatusOf([&] { sum->RunChannels(in.Rows(), out.Rows(), 1, 1, 2, 1); }), TN_CHANNELS);
  EXPECT_EQ(StatusOf([&] { sum->Invert(); }), TN_NOT_SUPPORTED);
}

TEST_F(MatrixTest, InversionByFullPivoting) {
  // Inversion also swaps the descriptor's input and output spaces.
  auto m = Make(Desc(3, 3, 5, 5, 16, 16, TN_SPACE_RGB, TN_SPACE_XYZ), kSrgb);
  m->Invert();
  EXPECT_EQ(m->Desc().inSpace, TN_SPACE_XYZ);
  EXPECT_EQ(m->Desc().outSpace, TN_SPACE_RGB);
  // Multiplies the inverse by the original in double. Entry (i, j) sums inverse(i, k) x
  // original(k, j) and must match the identity within 1e-5.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += double(m->Coefficient(i, k)) * kSrgb[k * 3 + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-5) << i << "," << j;
    }
  // Inverting a second time returns the original coefficients within 1e-5.
  m->Invert();
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(m->Coefficient(k / 3, k % 3), kSrgb[k], 1e-5);

  // A permutation needs the pivots off the diagonal.
  auto p = Make(Desc(3, 3, 3, 3, 8, 8), {0, 2, 0, 0, 0, 4, 8, 0, 0});
  // Every diagonal entry is zero, so the elimination cannot take its pivots on the diagonal. The
  // inverse moves each entry across the diagonal as its reciprocal: 2 at (0, 1) becomes 0.5 at (1,
  // 0), and 8 at (2, 0) becomes 0.125 at (0, 2). All are powers of two, so exact equality holds.
  p->Invert();
  const std::vector<float> expected = {0, 0, 0.125f, 0.5f, 0, 0, 0, 0.25f, 0};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(p->Coefficient(k / 3, k % 3), expected[k]) << k;

  // Row 1 is all zeros, so the matrix is singular.
  auto zeroRow = Make(Desc(3, 3, 5, 5, 16, 16), {1, 2, 3, 0, 0, 0, 4, 5, 6});
  EXPECT_EQ(StatusOf([&] { zeroRow->Invert(); }), TN_SINGULAR_MATRIX);
  EXPECT_EQ(zeroRow->Coefficient(0, 1), 2.0f) << "a failed inversion changes nothing";
  // 1e-30 is invertible in exact terms, but its inverse of 1e30 is past the coefficient limit, so
  // the matrix counts as singular.
  auto tiny = Make(Desc(3, 3, 5, 5, 16, 16), {1e-30f, 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_EQ(StatusOf([&] { tiny->Invert(); }), TN_SINGULAR_MATRIX) << "inverse beyond the coefficient limit";
  // A descriptor with a 12-bit output is refused for inversion.
  EXPECT_EQ(StatusOf([&] { Make(Desc(3, 3, 5, 5, 16, 12), kSrgb)->Invert(); }), TN_NOT_SUPPORTED);
}

TEST_F(MatrixTest, StreamRoundTripAndDamagedStreams) {
  auto m = Make(Desc(3, 3, 5, 5, 16, 16, TN_SPACE_RGB, TN_SPACE_XYZ), kSrgb);
  // The stream is a 28-byte leading part, then the four-letter XFMT tag at 28, then the nine float
  // coefficients (9 x 4 = 36 bytes) from 32.
  const std::vector<std::uint8_t> bytes = StreamOf(*m.Get());
  ASSERT_EQ(bytes.size(), 28u + 4 + 36);
  EXPECT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 32), "XFMT");
  auto back = TNRef<TNTransform>::Adopt(ReadStream(bytes));
  ASSERT_TRUE(back);
  auto* read = static_cast<TNMatrixTransform*>(back.Get());
  for (int k = 0; k < 9; ++k) EXPECT_EQ(read->Coefficient(k / 3, k % 3), kSrgb[k]);
  // Reading back selects the routine again from the coefficients and writes the same bytes.
  EXPECT_EQ(read->SelectedRoutine(), Routine::Fast3x3U16);
  EXPECT_EQ(StreamOf(*read), bytes);

  // Each case overwrites one little-endian word. The positions are the tag at 28, coefficient 2 at
  // 32 + 2 x 4 = 40, coefficient 8 at 32 + 8 x 4 = 64, and byte 8 of the leading part with the
  // type 4 refused earlier. Bad tags and bad coefficients both report TN_SHORT_READ with
  // TN_DETAIL_MAGIC.
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    int status, detail;
  } cases[] = {
      {"tag", 28, 0x544D4659, TN_SHORT_READ, TN_DETAIL_MAGIC},
      {"NaN coefficient", 40, 0x7FC00000, TN_SHORT_READ, TN_DETAIL_MAGIC},
      {"huge coefficient", 64, 0x7F000000, TN_SHORT_READ, TN_DETAIL_MAGIC},
      {"unsupported types", 8, 4, TN_NOT_SUPPORTED, TN_DETAIL_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> damaged = bytes;
    PutLE32At(damaged, c.at, c.value);
    // Clearing first makes Detail reflect only this read.
    TNLastError::Clear();
    EXPECT_EQ(StatusOf([&] { ReadStream(damaged); }), c.status);
    EXPECT_EQ(TNLastError::Detail(), c.detail);
  }
  // A stream one byte short also reports TN_SHORT_READ, but with TN_DETAIL_IO.
  EXPECT_EQ(StatusOf([&] { ReadStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1)); }), TN_SHORT_READ);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_IO);
}

TEST_F(MatrixTest, SimdRoutinesGiveThePlainResultsBitForBit) {
  if (!TNIsMMXActive()) GTEST_SKIP() << "no SIMD paths on this processor class";
  // A fixed seed keeps every trial repeatable. Coefficients within plus or minus 3 stay under the
  // 8191 limit of the fast routine.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coef(-3.0f, 3.0f);
  const int length = 1003;  // a tail after the SIMD blocks
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<float> c(9);
    for (float& v : c) v = coef(rng);
    if (trial % 4 == 0) c = {0.5f, 0.25f, 0.125f, 1.5f, -0.5f, 0.0f, 0.1f, 0.2f, 0.3f};  // many exact halves
    SCOPED_TRACE(trial);
    {
      // Odd trials use 16-bit outputs and even ones 12-bit, so both clipping limits are compared.
      auto m = Make(Desc(3, 3, 5, 5, 16, trial % 2 ? 16 : 12), c);
      ASSERT_EQ(m->SelectedRoutine(), Routine::Fast3x3U16);
      // Setting coefficient 8 to 9000 puts g on the general routine with the same other
      // coefficients, so both 16-bit routines are checked against RunPlain.
      auto g = Make(Desc(3, 3, 5, 5, 16, trial % 2 ? 16 : 12), {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 9000});
      Planes<std::uint16_t> in(3, 2, length), simd(3, 2, length), plain(3, 2, length);
      // On the fixed-coefficient trials the input is the ramp 0..1002, so many products fall on
      // exact halves and rounding ties are exercised. Other trials use random samples.
      for (int ch = 0; ch < 3; ++ch)
        for (int r = 0; r < 2; ++r)
          for (int x = 0; x < length; ++x) in.At(ch, r, x) = static_cast<std::uint16_t>(trial % 4 == 0 ? x : rng());
      for (auto* t : {m.Get(), g.Get()}) {
        t->Run(in.Rows(), simd.Rows(), 2, length);
        t->RunPlain(in.Rows(), plain.Rows(), 2, length);
        ASSERT_TRUE(simd == plain);
      }
    }
    {
      // The 8-bit transform alternates between 8- and 6-bit outputs in the same way.
      auto m = Make(Desc(3, 3, 3, 3, 8, trial % 2 ? 8 : 6), c);
      Planes<std::uint8_t> in(3, 2, length), simd(3, 2, length), plain(3, 2, length);
      for (int ch = 0; ch < 3; ++ch)
        for (int r = 0; r < 2; ++r)
          for (int x = 0; x < length; ++x) in.At(ch, r, x) = static_cast<std::uint8_t>(rng());
      m->Run(in.Rows(), simd.Rows(), 2, length);
      m->RunPlain(in.Rows(), plain.Rows(), 2, length);
      ASSERT_TRUE(simd == plain);
    }
  }
}

}  // namespace
