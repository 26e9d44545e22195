// Density model, colour-space converters and the density transform: the
// model's anchor, refused parameters, the fixed numbers of each kind, every
// kind and both density directions against their formulas in double
// precision (an interval: the reference at the input +-1.5 codes), the SIMD
// kinds against the plain ones, and the stream forms with their refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>

#include "colour/tn_convertertransform.h"
#include "colour/tn_densitytransform.h"
#include "colour_fixture.h"
#include "density_reference.h"
#include "foundation/kit/short_stream.h"
#include "foundation/tn_processor.h"
#include "transform_kit.h"

namespace {

using Reference = std::function<Triple(double, double, double)>;

// The fields, in stream order, are density1, density2, the one the stream cases call contrast, and
// saturation. Density 0.75 must lie between density2 and density1, and 0.1 < 0.75 < 2.0 here.
const TNDensityParams kFilm{2.0, 0.1, 1.0, 1.2};
// Three channels of 16-bit samples in and out. Kind 3 and the density transform accept these sides
// but refuse the four-output and 8-bit ones tried below.
const TNTransformDesc kDesc = Desc(3, 3, 5, 5, 16, 16);

class ConverterTest : public ColourTest {
 protected:
  // Tests switch the SIMD routines off, so turning them back on here keeps the next test from
  // running the plain forms by accident.
  void TearDown() override {
    TNSetMMX(true);
    ColourTest::TearDown();
  }
  static TNRef<TNConverterTransform> Make(std::int32_t kind, const TNDensityParams* p = &kFilm, float a = 0,
                                          float b = 0) {
    // Adopt takes the new converter's only reference, so the converter goes when the returned ref
    // does.
    return TNRef<TNConverterTransform>::Adopt(new TNConverterTransform(&kDesc, kind, p, a, b));
  }
};

// Runs three-channel 16-bit samples (signed ones as their bit patterns).
std::vector<Triple> RunOn(TNTransform& t, const std::vector<std::array<std::int32_t, 3>>& samples,
                          bool signedOut) {
  // Each sample becomes one pixel of a single row. It is cast to 16 bits, so -2047 is stored as
  // its two's-complement pattern, and signed outputs are read back through int16_t.
  const int n = static_cast<int>(samples.size());
  Planes<std::uint16_t> in(3, 1, n), out(3, 1, n);
  for (int x = 0; x < n; ++x)
    for (int c = 0; c < 3; ++c) in.At(c, 0, x) = static_cast<std::uint16_t>(samples[x][c]);
  t.Run(in.Rows(), out.Rows(), 1, n);
  std::vector<Triple> result(n);
  for (int x = 0; x < n; ++x)
    for (int c = 0; c < 3; ++c)
      result[x][c] = signedOut ? double(std::int16_t(out.At(c, 0, x))) : double(out.At(c, 0, x));
  return result;
}

// Each output lies within the reference's range over a box of +-1.5 codes
// around the sample, widened by `slack`. `pre` takes a sample to the codes
// the box is drawn around (those a routine rounds to integers: the decoded
// density codes, the XYZ values of kind 5); the default is the sample.
void ExpectWithinInterval(TNTransform& t, const std::vector<std::array<std::int32_t, 3>>& samples,
                          const Reference& ref, bool signedOut, double slack, const char* what,
                          const Reference& pre = nullptr) {
  const auto got = RunOn(t, samples, signedOut);
  int failures = 0;
  // Samples stop being checked once five failures are counted, so one bad build does not flood the
  // log; one sample can still add up to three.
  for (std::size_t i = 0; i < samples.size() && failures < 5; ++i) {
    Triple lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    const Triple centre = pre ? pre(samples[i][0], samples[i][1], samples[i][2])
                              : Triple{double(samples[i][0]), double(samples[i][1]), double(samples[i][2])};
    // Corners 0..7 take +1.5 or -1.5 for channel c from bit c of the corner number. Corner 5,
    // binary 101, gives +1.5, -1.5, +1.5. Corner 8 is the centre itself. The reference's lowest
    // and highest values over these nine points form the accepted range.
    for (int corner = 0; corner < 9; ++corner) {
      double v[3];
      for (int c = 0; c < 3; ++c) v[c] = centre[c] + (corner == 8 ? 0.0 : ((corner >> c) & 1) ? 1.5 : -1.5);
      const Triple r = ref(v[0], v[1], v[2]);
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], r[c]);
        hi[c] = std::max(hi[c], r[c]);
      }
    }
    for (int c = 0; c < 3; ++c) {
      // The slack widens both ends of the range.
      if (got[i][c] >= lo[c] - slack && got[i][c] <= hi[c] + slack) continue;
      ADD_FAILURE() << what << ": sample (" << samples[i][0] << ", " << samples[i][1] << ", " << samples[i][2]
                    << ") output " << c << " = " << got[i][c] << ", reference " << lo[c] << " .. " << hi[c];
      ++failures;
    }
  }
}

// The fixed seed keeps the samples the same on every run. The first four samples hold zero, the
// ends of the code ranges and codes 2253 and 3000. Random samples keep channel 0 in 0..4095 and
// channels 1 and 2 in -2047..2047, since rng() % 4095 gives 0..4094.
std::vector<std::array<std::int32_t, 3>> DensitySamples(int n) {
  std::mt19937 rng(21);
  std::vector<std::array<std::int32_t, 3>> s = {{0, 0, 0}, {4095, 2047, -2047}, {2253, -2047, 2047}, {3000, 0, 0}};
  while (int(s.size()) < n)
    s.push_back({int(rng() % 4096), int(rng() % 4095) - 2047, int(rng() % 4095) - 2047});
  return s;
}

std::vector<std::array<std::int32_t, 3>> UnsignedSamples(int n, std::uint32_t top) {
  // The fixed samples are zero, the top value and 32768; the rest are uniform in 0..top.
  std::mt19937 rng(22);
  std::vector<std::array<std::int32_t, 3>> s = {{0, 0, 0}, {int(top), int(top), int(top)}, {32768, 32768, 32768}};
  while (int(s.size()) < n) s.push_back({int(rng() % (top + 1)), int(rng() % (top + 1)), int(rng() % (top + 1))});
  return s;
}

// Density codes of kinds 1 and 4 in double: Dx, Dy, Dz.
Triple DecodeDensity(double c0, double c1, double c2, double s, double addA, double addB, double shift1) {
  // Offsets are added before the limits. With c0 1000, shift1 -120, c1 0, addA 547 and s 1.2, Dy
  // is 880 and Dx is 880 + 0.4 x 547 = 1098.8.
  const double a = Clip(c1 + addA, -2047, 2047), b = Clip(c2 + addB, -2047, 2047);
  const double dy = Clip(c0 + shift1, 0, 4095);
  return {dy + s / 3 * a, dy, dy - s * b};
}

TEST_F(ConverterTest, ModelPassesTheAnchorAndRefusesUndefinedParameters) {
  const TNDensityModel m = TNMakeDensityModel(kFilm, false);
  EXPECT_NEAR(m.T(-0.75), 0.177827941, 1e-9) << "10^-0.75 at density 0.75";
  // A is density1, 2.0 here, so deep densities approach 0.01.
  EXPECT_NEAR(m.T(-5), 0.01, 1e-3) << "towards 10^-A";
  auto k1 = Make(1);
  // Code 2253 is density 0.7496: Y = T x 32768.
  EXPECT_EQ(k1->CodeTables()[6826 + 2253], std::uint16_t(m.T((2253 - 3000) * 0.30103 / 300) * 32768 + 0.5));
  EXPECT_NEAR(k1->CodeTables()[6826 + 2253], 0.177827941 * 32768, 8);

  const double nan = std::nan("");
  // Each entry breaks one rule: density1 below 0.75, density2 above it, the two swapped, a zero
  // third field, or a NaN or infinity in a field.
  const TNDensityParams bad[] = {{0.5, 0.1, 1, 1}, {2, 0.75, 1, 1}, {0.75, 2, 1, 1}, {2, 0.1, 0, 1},
                                 {nan, 0.1, 1, 1}, {2, INFINITY, 1, 1}, {2, 0.1, nan, 1}, {2, 0.1, 1, nan}};
  for (const TNDensityParams& p : bad) {
    for (std::int32_t kind : {1, 2, 4, 5})
      EXPECT_EQ(StatusOf([&] { Make(kind, &p); }), TN_VALUE_RANGE) << p.density1 << " " << p.density2 << " kind " << kind;
    EXPECT_EQ(StatusOf([&] { TNDensityTransform t(&kDesc, 0, p); }), TN_VALUE_RANGE);
    EXPECT_EQ(StatusOf([&] { k1->SetDensityParams(p); }), TN_VALUE_RANGE);
  }
  // Kinds 1 and 4 index their code tables with up to two saturations.
  for (double s : {-0.01, 2.01}) {
    const TNDensityParams p{2, 0.1, 1, s};
    EXPECT_EQ(StatusOf([&] { Make(1, &p); }), TN_VALUE_RANGE);
    EXPECT_EQ(StatusOf([&] { Make(4, &p); }), TN_VALUE_RANGE);
    EXPECT_EQ(StatusOf([&] { k1->SetDensityParams(p); }), TN_VALUE_RANGE);
    // Kind 2 accepts saturations outside 0..2.
    EXPECT_EQ(StatusOf([&] { Make(2, &p); }), 0);
  }
  EXPECT_EQ(k1->Model().S, kFilm.saturation) << "refusals leave the converter alone";
}

TEST_F(ConverterTest, ConstructionChecksKindsSidesAndParameters) {
  // Kinds that need a density model refuse a null parameter pointer, and kinds 0 and 7 lie outside
  // the kinds 1..6.
  for (std::int32_t kind : {1, 2, 4, 5}) EXPECT_EQ(StatusOf([&] { Make(kind, nullptr); }), TN_NOT_SUPPORTED);
  for (std::int32_t kind : {0, 7}) EXPECT_EQ(StatusOf([&] { Make(kind); }), TN_NOT_SUPPORTED);
  const TNTransformDesc four = Desc(3, 4, 5, 5, 16, 16), bytes = Desc(3, 3, 3, 3, 8, 8);
  // Kind 3 refuses a fourth output channel and 8-bit samples, and the density transform refuses
  // 8-bit samples too.
  EXPECT_EQ(StatusOf([&] { TNConverterTransform t(&four, 3, nullptr, 0, 0); }), TN_NOT_SUPPORTED);
  EXPECT_EQ(StatusOf([&] { TNConverterTransform t(&bytes, 3, nullptr, 0, 0); }), TN_NOT_SUPPORTED);
  EXPECT_EQ(StatusOf([&] { TNDensityTransform t(&bytes, 0, kFilm); }), TN_NOT_SUPPORTED);
  auto k3 = Make(3, nullptr);
  EXPECT_EQ(StatusOf([&] { k3->Invert(); }), TN_NOT_SUPPORTED);
  EXPECT_EQ(StatusOf([&] { k3->SetOffsets(1, 1); }), TN_NOT_SUPPORTED);
  EXPECT_EQ(StatusOf([&] { Make(2)->SetDensityParams(kFilm); }), TN_NOT_SUPPORTED);
  EXPECT_FALSE(k3->IsIdentity());
  EXPECT_EQ(Make(2)->TableSide(), 1);
  EXPECT_EQ(k3->TableSide(), 3);
}

TEST_F(ConverterTest, FixedNumbersOfTheKinds) {
  auto k3 = Make(3, nullptr);
  // Kind 3 maps black to 0, 32768, 32768, and Y 32768 to 65280, the code the Lab reference further
  // down reads as L* 100.
  auto got = RunOn(*k3.Get(), {{0, 0, 0}, {0, 32768, 0}}, false);
  EXPECT_EQ(got[0], (Triple{0, 32768, 32768}));
  EXPECT_EQ(got[1][0], 65280);
  auto k6 = Make(6, nullptr);
  // L* 50 is code 32640. fy = (50 + 16) / 116 = 0.5690, and 0.5690^3 x 32768 rounds to 6035.
  got = RunOn(*k6.Get(), {{50 * 65280 / 100, 32768, 32768}}, false);
  EXPECT_EQ(got[0][1], 6035) << "(66/116)^3 x 32767.99152";
  // Kind 2: a Y whose code is 0 gives no colour differences.
  auto k2 = Make(2);
  ASSERT_EQ(k2->InputTable(1)[0], 0);
  got = RunOn(*k2.Get(), {{40000, 0, 100}}, true);
  EXPECT_EQ(got[0], (Triple{0, 0, 0}));
  // A luminance shift of 300 codes is one doubling of exposure, limited to 4095.
  auto k1 = Make(1);
  const auto before = RunOn(*k1.Get(), {{1000, 0, 0}, {1300, 0, 0}, {4095, 0, 0}}, false);
  // The shift puts 1000 on the unshifted result at 1300. It also takes 3900 past 4095, where the
  // limit makes the result equal to the one at 4095.
  k1->SetParams(300.9, 0, 0);
  const auto after = RunOn(*k1.Get(), {{1000, 0, 0}, {3900, 0, 0}}, false);
  EXPECT_EQ(after[0], before[1]);
  EXPECT_EQ(after[1], before[2]);
}

TEST_F(ConverterTest, NewSaturationChangesResultsButNotTables) {
  auto k1 = Make(1);
  // A copy of kind 1's whole table block, to compare after the saturation changes.
  const std::vector<std::uint16_t> tables(k1->CodeTables(), k1->CodeTables() + TNConverterTransform::kCodeEntries1);
  const auto before = RunOn(*k1.Get(), {{2000, 900, -900}}, false);
  TNDensityParams p = kFilm;
  p.saturation = 0.5;
  k1->SetDensityParams(p);
  EXPECT_EQ(std::vector<std::uint16_t>(k1->CodeTables(), k1->CodeTables() + tables.size()), tables);
  const auto after = RunOn(*k1.Get(), {{2000, 900, -900}}, false);
  EXPECT_EQ(after[0][1], before[0][1]) << "Y follows Dy alone";
  EXPECT_NE(after[0][0], before[0][0]);
  // Changing density1 changes the model, so the tables change too.
  p.density1 = 2.5;
  k1->SetDensityParams(p);
  EXPECT_NE(std::vector<std::uint16_t>(k1->CodeTables(), k1->CodeTables() + tables.size()), tables);
}

TEST_F(ConverterTest, OffsetsAndShiftsSaturate) {
  // Offsets are held as fixed point with 2048 per unit, so 0.5 gives 1024 and -0.25 gives -512.
  // Offsets of 1e30 and -1e30 saturate at the int32 ends.
  auto k4 = Make(4, &kFilm, 1e30f, -1e30f);
  EXPECT_EQ(k4->OffsetFixedA(), INT32_MAX);
  EXPECT_EQ(k4->OffsetFixedB(), INT32_MIN);
  k4->SetParams(1e300, 1e300, -1e300);
  // With shifts of 1e300 every decoded code sits at a range end, so opposite corners of the input
  // give the same output.
  const auto got = RunOn(*k4.Get(), {{0, -2047, 2047}, {4095, 2047, -2047}}, false);
  EXPECT_EQ(got[0], got[1]) << "every code limited to its range";
  k4->SetOffsets(0.5f, -0.25f);
  EXPECT_EQ(k4->OffsetFixedA(), 1024);
  EXPECT_EQ(k4->OffsetFixedB(), -512);
}

TEST_F(ConverterTest, DensityKindsFollowTheirFormulas) {
  const Model m(kFilm);
  const double s = kFilm.saturation;
  for (bool simd : {true, false}) {
    TNSetMMX(simd);
    const float offA = 0.25f, offB = -0.125f;
    auto k1 = Make(1, &kFilm, offA, offB);
    auto k4 = Make(4, &kFilm, offA, offB);
    k1->SetParams(-120, 35, -70);
    k4->SetParams(-120, 35, -70);
    // addA is the offset 0.25 x 2048 = 512 plus the second SetParams value 35, and addB is -0.125
    // x 2048 = -256 plus -70. shift1 is the first value.
    const double addA = 512 + 35, addB = -256 - 70, shift1 = -120;
    // The SIMD forms carry the saturation with 15 bits: one code more or less.
    const double codeSlack = simd ? 1.0 : 0.0;
    const Reference decode = [&](double c0, double c1, double c2) {
      return DecodeDensity(c0, c1, c2, s, addA, addB, shift1);
    };
    // Kind 1 gives XYZ: T of each density code times 32768, with X and Z also multiplied by the
    // D50 white factors 0.9642 and 0.8249. In the SIMD pass the tolerance grows by 60 output
    // codes.
    ExpectWithinInterval(*k1.Get(), DensitySamples(3000), [&](double dx, double dy, double dz) {
      return Triple{m.TOfCode(dx) * 0.9642 * 32768, m.TOfCode(dy) * 32768, m.TOfCode(dz) * 0.8249 * 32768};
    }, false, 1 + codeSlack * 60, "kind 1", decode);
    // Kind 4 gives Lab codes. L* is scaled by 652.8 (65280 / 100) and is zero while fy x 32768 is
    // at most 4519. a* is 500 x 256 x (fx - fy) and b* is 200 x 256 x (fy - fz), both centred on
    // 32768.
    ExpectWithinInterval(*k4.Get(), DensitySamples(3000), [&](double dx, double dy, double dz) {
      const double fx = LabF(m.TOfCode(dx)), fy = LabF(m.TOfCode(dy)), fz = LabF(m.TOfCode(dz));
      return Triple{fy * 32768 > 4519 ? Clip((116 * fy - 16) * 652.8, 0, 65535) : 0,
                    Clip(128000 * (fx - fy) + 32768, 0, 65535), Clip(51200 * (fy - fz) + 32768, 0, 65535)};
    }, false, 4 + codeSlack * 60, "kind 4", decode);
    // Kind 2 goes from XYZ to signed density codes and is checked against the model's own inverse.
    auto k2 = Make(2);
    ExpectWithinInterval(*k2.Get(), UnsignedSamples(3000, 65535), [&](double x, double y, double z) {
      return m.DensityOfXYZ(x, y, z);
    }, true, 4, "kind 2");
  }
  TNSetMMX(true);
  auto k5 = Make(5);
  // The box is drawn around the XYZ values kind 5 truncates.
  const Reference labToXYZ = [](double l, double a, double b) {
    // Code 65280 is L* 100, and a* and b* take 256 codes per unit centred on 128. f above 1 is
    // clipped, and f below 16/116 (0.137931) gives zero.
    const double fy = (l * 100 / 65280 + 16) / 116;
    const double fx = fy + (a / 256 - 128) / 500, fz = fy - (b / 256 - 128) / 200;
    const auto inv = [](double f) {
      f = std::min(f, 1.0);
      return f < 0.137931 ? 0 : f * f * f > 0.008856 ? f * f * f : (f - 0.137931) / 7.787;
    };
    return Triple{inv(fx) * 0.9642 * 32767.99152, inv(fy) * 32767.99152, inv(fz) * 0.8249 * 32767.99152};
  };
  ExpectWithinInterval(*k5.Get(), UnsignedSamples(3000, 65535), [&](double x, double y, double z) {
    // Negative XYZ, which the box can reach near zero, is raised to 0 before the reference takes
    // densities.
    return m.DensityOfXYZ(std::max(x, 0.0), std::max(y, 0.0), std::max(z, 0.0));
  }, true, 4, "kind 5", labToXYZ);
}

TEST_F(ConverterTest, SimdKindsMatchThePlainRoutines) {
  std::mt19937 rng(9);
  const int n = 4099;  // not a multiple of the SIMD width
  Planes<std::uint16_t> in(3, 1, n), simd(3, 1, n), plain(3, 1, n);
  for (int x = 0; x < n; ++x)
    for (int c = 0; c < 3; ++c) in.At(c, 0, x) = static_cast<std::uint16_t>(rng());
  for (std::int32_t kind : {1, 2, 4}) {
    TNDensityParams p = kFilm;
    for (double s : {0.0, 1.0, 2.0}) {
      p.saturation = s;
      auto t = Make(kind, &p, 0.3f, -0.6f);
      // Shifts of -3000 and 70000 push the decoded codes into both limits, so the clipping is
      // compared as well.
      t->SetParams(40, -3000, 70000);
      t->Run(in.Rows(), simd.Rows(), 1, n);
      t->RunPlain(in.Rows(), plain.Rows(), 1, n);
      if (kind == 2) {
        EXPECT_TRUE(simd == plain) << "kind 2 is exact";
        continue;
      }
      // 15-bit saturation factors move Dx or Dz by at most one code.
      int worst = 0;
      for (int c = 0; c < 3; ++c)
        for (int x = 0; x < n; ++x) worst = std::max(worst, std::abs(int(simd.At(c, 0, x)) - int(plain.At(c, 0, x))));
      // One code of Dx or Dz moves an output by at most the steepest table
      // step (kind 4 scales fx - fy by 125 / 32).
      const std::uint32_t entries = kind == 1 ? TNConverterTransform::kCodeEntries1 : TNConverterTransform::kCodeEntries4;
      int step = 0;
      // Entries 6825/6826 and 6825+4096/6826+4096 are where the X, Y and Z tables meet. The jump
      // between two tables is not a step, so kind 1 skips it.
      for (std::uint32_t i = 0; i + 1 < entries; ++i)
        if (kind == 4 || (i != 6825 && i != 6825 + 4096))  // kind 1: within the X, Y and Z tables
          step = std::max(step, std::abs(int(t->CodeTables()[i + 1]) - int(t->CodeTables()[i])));
      EXPECT_LE(worst, kind == 1 ? step : 4 * step + 1) << "kind " << kind << " S " << s;
      if (kind == 1) {
        for (int x = 0; x < n; ++x) ASSERT_EQ(simd.At(1, 0, x), plain.At(1, 0, x)) << "Y follows Dy alone";
      }
    }
  }
}

// Kind 6 runs four samples at a time in vector lanes where the processor
// allows it, with the same double operations: equal to the plain routine on
// every L* (both branches of the inverse and the clip at 1), the a*/b* range
// ends and random samples, for rows that end inside a group of four.
TEST_F(ConverterTest, LabToXYZVectorFormEqualsThePlainRoutine) {
  std::mt19937 rng(5);
  // The first 65536 samples sweep every L* code. a* cycles through 0, 65535, 32768 with period 3
  // and b* through 65535, 0, 32768 with period 5, so all nine pairs of these values recur every 15
  // samples. 4096 random samples follow.
  const int n = 65536 + 4096;
  Planes<std::uint16_t> in(3, 1, n);
  for (int x = 0; x < n; ++x) {
    const bool sweep = x < 65536;
    in.At(0, 0, x) = static_cast<std::uint16_t>(sweep ? x : rng());
    in.At(1, 0, x) = static_cast<std::uint16_t>(sweep ? (x % 3 == 0 ? 0 : x % 3 == 1 ? 65535 : 32768) : rng());
    in.At(2, 0, x) = static_cast<std::uint16_t>(sweep ? (x % 5 == 0 ? 65535 : x % 5 == 1 ? 0 : 32768) : rng());
  }
  auto t = Make(6);
  // Lengths 1, 3, 5, 6 and 7 leave a tail after the last full group of four. n itself is a
  // multiple of four.
  for (int length : {1, 3, 5, 6, 7, n}) {
    Planes<std::uint16_t> simd(3, 1, length), plain(3, 1, length);
    t->Run(in.Rows(), simd.Rows(), 1, length);
    t->RunPlain(in.Rows(), plain.Rows(), 1, length);
    EXPECT_TRUE(simd == plain) << "length " << length;
  }
}

TEST_F(ConverterTest, DensityTransformFollowsItsFormulasBothWays) {
  for (double s : {1.0, 1.6}) {
    TNDensityParams p = kFilm;
    p.saturation = s;
    const Model m(p);
    // P inverts T(u) = half x tanh((u + x0) k) + mid. e is kept just inside -1..1 so atanh stays
    // finite, and the result is the exposure 10^(atanh(e) / k - x0).
    const auto P = [&](double t) {
      const double e = Clip((t - m.mid) / m.half, -0.9999999999, 0.9999999999);
      return std::pow(10, std::atanh(e) / m.k - m.x0);
    };
    TNDensityTransform toExposure(&kDesc, 0, p), toXYZ(&kDesc, 1, p);
    ExpectWithinInterval(toExposure, UnsignedSamples(3000, 65535), [&](double x, double y, double z) {
      // Inputs are scaled by 1/32768, and X and Z first lose the white factors (1.0371 = 1/0.9642,
      // 1.2122 = 1/0.8249). Exposure is capped at 12.55, which 5221.91 (65535 / 12.55) maps to
      // 65535. With s 1 the colour term is P(t) alone.
      const double vy = std::min(P(y * 0.000030518), 12.55);
      const auto colour = [&](double t) { return std::min(std::pow(std::pow(vy, s - 1) * P(t), 1 / s), 12.55); };
      return Triple{colour(x * 1.0371 * 0.000030518) * 5221.9123505976095, vy * 5221.9123505976095,
                    colour(z * 1.2122 * 0.000030518) * 5221.9123505976095};
    }, false, 1, s == 1 ? "to exposure, S 1" : "to exposure");
    ExpectWithinInterval(toXYZ, UnsignedSamples(3000, 65535), [&](double x, double y, double z) {
      // One exposure code is 12.55 / 65535, and inputs below 1 count as 1 so log10 stays finite. X
      // and Z undo the saturation mixing as hx^s / hy^(s-1). 31594.897 is 0.9642 x 32767.99152.
      const double step = 0.0001915007248035401;
      const double hx = std::max(x, 1.0) * step, hy = std::max(y, 1.0) * step, hz = std::max(z, 1.0) * step;
      const auto T = [&](double u) { return Clip(m.half * std::tanh((u + m.x0) * m.k) + m.mid, 0, 2); };
      const double l = std::pow(hy, s - 1);
      return Triple{Clip(T(std::log10(std::pow(hx, s) / l)) * 31594.897423584, 0, 65535),
                    Clip(T(std::log10(hy)) * 32767.99152, 0, 65535),
                    Clip(T(std::log10(std::pow(hz, s) / l)) * 0.8249 * 32767.99152, 0, 65535)};
    }, false, 1, "to XYZ");
  }
  // Exposure 65535 reads back as 12.55; 0 counts as the smallest step.
  TNDensityTransform toXYZ(&kDesc, 1, kFilm);
  const auto got = RunOn(toXYZ, {{0, 0, 0}, {1, 1, 1}, {65535, 65535, 65535}}, false);
  EXPECT_EQ(got[0], got[1]);
  const Model m(kFilm);
  EXPECT_NEAR(got[2][1], m.T(std::log10(12.55)) * 32767.99152, 1);
  EXPECT_EQ(StatusOf([&] { toXYZ.Invert(); }), TN_NOT_SUPPORTED);
}

void PutDoubleAt(std::vector<std::uint8_t>& b, std::size_t at, double v) {
  std::uint64_t bits;
  // The double's bits are written low byte first, the order the stream cases below rely on.
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<std::uint8_t>(bits >> (8 * i));
}

TEST_F(ConverterTest, StreamsRoundTripAndDamagedOnesAreRefused) {
  std::vector<TNRef<TNTransform>> all;
  for (std::int32_t kind = 1; kind <= 6; ++kind) {
    auto t = Make(kind, kind == 3 || kind == 6 ? nullptr : &kFilm, 0.125f, -0.5f);
    t->SetParams(10, 20, 30);  // not part of the stream
    all.push_back(TNRef<TNTransform>(t.Get()));
  }
  all.push_back(TNRef<TNTransform>::Adopt(new TNDensityTransform(&kDesc, 0, kFilm)));
  all.push_back(TNRef<TNTransform>::Adopt(new TNDensityTransform(&kDesc, 1, kFilm)));
  std::mt19937 rng(4);
  Planes<std::uint16_t> in(3, 1, 500), a(3, 1, 500), b(3, 1, 500);
  for (int x = 0; x < 500; ++x)
    for (int c = 0; c < 3; ++c) in.At(c, 0, x) = static_cast<std::uint16_t>(c == 0 ? rng() % 4096 : rng());
  for (auto& t : all) {
    const auto bytes = StreamOf(*t.Get());
    TNRef<TNTransform> back = TNRef<TNTransform>::Adopt(ReadStream(bytes));
    ASSERT_TRUE(back) << "form " << t->FormCode();
    // Writing the copy again must give the same bytes.
    EXPECT_EQ(StreamOf(*back.Get()), bytes);
    // The shifts are not streamed, so the original goes back to zero shifts before its output is
    // compared with the copy's.
    t->SetParams(0, 0, 0);
    t->Run(in.Rows(), a.Rows(), 1, 500);
    back->Run(in.Rows(), b.Rows(), 1, 500);
    EXPECT_TRUE(a == b) << "form " << t->FormCode();
  }

  // Converter: the 112-byte block starts at 32.
  const std::vector<std::uint8_t> k1 = StreamOf(*all[0].Get()), k2 = StreamOf(*all[1].Get()), k3 = StreamOf(*all[2].Get());
  // Stream layout: the header holds the tag at byte 31. The block starts at 32, with density1 at
  // 32, the contrast at 48, the saturation at 56, the field the case calls k at 104, the kind at
  // 120, the split byte at 124 and the table side at 128.
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>* base;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } cases[] = {
      {"kind 0", &k1, [](auto& b) { PutLE32At(b, 120, 0); }},
      {"kind 7", &k1, [](auto& b) { PutLE32At(b, 120, 7); }},
      {"split kind 1", &k1, [](auto& b) { b[124] = 1; }},
      {"split 2", &k2, [](auto& b) { b[124] = 2; }},
      {"table side 0", &k1, [](auto& b) { PutLE32At(b, 128, 0); }},
      {"0.75 outside A..B", &k2, [&](auto& b) { PutDoubleAt(b, 32, 0.5); }},
      {"contrast 0", &k1, [&](auto& b) { PutDoubleAt(b, 48, 0); }},
      {"saturation 3", &k1, [&](auto& b) { PutDoubleAt(b, 56, 3); }},
      {"NaN k", &k1, [&](auto& b) { PutDoubleAt(b, 32 + 72, std::nan("")); }},
      {"four outputs", &k3, [](auto& b) { b[1] = 4; }},
      {"8-bit samples", &k3, [](auto& b) {
         PutLE32At(b, 4, 3);
         PutLE32At(b, 8, 3);
         b[20] = b[21] = 8;
       }},
      {"tag", &k3, [](auto& b) { b[31] = 'G'; }},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = *c.base;
    c.damage(bytes);
    TNLastError::Clear();
    int detail = 0;
    EXPECT_EQ(StatusAndDetail([&] {
                // A damaged stream the reader still accepts is released at once, so nothing stays
                // behind in the pools.
                if (TNTransform* t = ReadStream(bytes)) TNRefObject::Release(t);
              }, &detail),
              TN_SHORT_READ)
        << c.what;
    EXPECT_EQ(detail, TN_DETAIL_MAGIC) << c.what;
  }
  // A kind-2 converter read as split runs without tables on the codes.
  std::vector<std::uint8_t> split(k2.begin(), k2.begin() + 144);
  split[124] = 1;
  TNRef<TNTransform> back = TNRef<TNTransform>::Adopt(ReadStream(split));
  ASSERT_TRUE(back);
  // The expected numbers follow three rules: first output = second input, second = 3 x (first -
  // second) limited to -2047..2047, third = second - third. So 1000, 1200, 900 gives 1200, -600,
  // 300, and 0, 4000, 4000 gives 4000, -12000 limited to -2047, 0.
  EXPECT_EQ(RunOn(*back.Get(), {{1000, 1200, 900}, {0, 4000, 4000}}, true),
            (std::vector<Triple>{{1200, -600, 300}, {4000, -2047, 0}}));

  // Density transform: a cut body, an undefined model or other sides give null.
  const std::vector<std::uint8_t> d = StreamOf(*all[6].Get());
  // A 28-byte header, an 88-byte body and one more byte.
  ASSERT_EQ(d.size(), 28u + 88 + 1);
  // Cuts at the end of the header, inside the body and one byte short each give null.
  for (std::size_t cut : {28u, 60u, 116u}) EXPECT_EQ(ReadStream({d.begin(), d.begin() + cut}), nullptr) << cut;
  std::vector<std::uint8_t> bad = d;
  // A first density of 0.6 leaves 0.75 outside the model's range.
  PutDoubleAt(bad, 28, 0.6);
  EXPECT_EQ(ReadStream(bad), nullptr);
  bad = d;
  // Byte 0 set to 1 gives the header other sides, which the reader refuses.
  bad[0] = 1;
  EXPECT_EQ(ReadStream(bad), nullptr);
}

TEST_F(ConverterTest, DensityWriteCutShortAnswers20) {
  TNDensityTransform t(&kDesc, 0, kFilm);
  // The header's checked writes throw; the body's plain writes answer 20.
  EXPECT_EQ(StatusOf([&] {
              // Twenty bytes end inside the 28-byte header.
              tnkit::ShortStream s(20);
              t.Write(s.Get());
            }),
            TN_SHORT_WRITE);
  // Each cut falls in the body: at its start, in its middle, or before its last byte.
  for (const std::size_t cutAt : {28u, 60u, 116u}) {
    tnkit::ShortStream s(cutAt);
    EXPECT_EQ(t.Write(s.Get()), TN_SWAP_HEADER_WRITE) << cutAt;
  }
  // Exactly 117 bytes hold the whole stream, so the write succeeds.
  tnkit::ShortStream whole(28 + 88 + 1);
  EXPECT_EQ(t.Write(whole.Get()), 0);
}

TEST_F(ConverterTest, KindsWithoutSaturationIgnoreTheStreamsValue) {
  // Only kinds 1 and 4 check and use the saturation (block offset 24, stream
  // offset 56); the others run alike whatever finite value a stream holds
  // there, one far outside the integers included.
  const std::vector<std::array<std::int32_t, 3>> samples{{1000, 1200, 900}, {0, 4000, 4000}, {65535, 0, 32768}};
  for (std::int32_t kind : {2, 3, 5, 6}) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    auto t = Make(kind, kind == 3 || kind == 6 ? nullptr : &kFilm);
    const bool signedOut = kind == 2 || kind == 5;
    const std::vector<Triple> expected = RunOn(*t.Get(), samples, signedOut);
    for (double saturation : {-9.91345e+283, 1e300}) {
      std::vector<std::uint8_t> bytes = StreamOf(*t.Get());
      PutDoubleAt(bytes, 56, saturation);
      TNRef<TNTransform> back = TNRef<TNTransform>::Adopt(ReadStream(bytes));
      ASSERT_TRUE(back);
      for (bool simd : {true, false}) {
        TNSetMMX(simd);
        // The vector and plain forms must both match the output from before the stream.
        EXPECT_EQ(RunOn(*back.Get(), samples, signedOut), expected) << saturation << (simd ? ", vector" : ", plain");
      }
    }
  }
}

}  // namespace
