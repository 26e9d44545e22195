// Curve transform: building tables from gammas, identities and sampled
// curves, precision reduction, inversion, rescaling, the stream form and
// the checks on streams read back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "colour/tn_curvetransform.h"
#include "colour/tn_colour_settings.h"
#include "foundation/foundation_fixture.h"
#include "foundation/tn_samples.h"
#include "transform_kit.h"

namespace {

class CurveTest : public FoundationTest {
 protected:
  // Tests set other LUT precisions, and resetting to 15 keeps them from reaching the next test.
  void TearDown() override {
    TNSetLutPrecision(15);
    FoundationTest::TearDown();
  }

  // A transform whose curves are each the given 16-bit entries (none: the
  // identity), built.
  static TNRef<TNCurveTransform> Make(const TNTransformDesc& d, const std::vector<std::uint16_t>& entries,
                                      bool build = true) {
    // Each input channel gets its own record holding a copy of the entries as 16-bit samples. An
    // empty list gives records of count 0.
    auto t = TNRef<TNCurveTransform>::Adopt(new TNCurveTransform(&d));
    for (int c = 0; c < d.inChannels; ++c) {
      TNCurveRecord* curve = TNNewCurve(static_cast<std::uint32_t>(entries.size()), TN_SAMPLE_UINT16);
      std::copy(entries.begin(), entries.end(), static_cast<std::uint16_t*>(curve->data));
      t->SetCurve(curve, c);
    }
    if (build) t->Build();
    return t;
  }

  static std::uint16_t Entry(const TNCurveTransform& t, int c, std::uint32_t i) {
    // Built tables are read as 16-bit entries whatever the output bits.
    return static_cast<const std::uint16_t*>(t.Curve(c)->data)[i];
  }
};

TEST_F(CurveTest, GammaCurvesBuildFromTheirFixedPointExponent) {
  const TNTransformDesc d = Desc(1, 1, 3, 3, 8, 8);
  // A single entry is a gamma in 8.8 fixed point. 0x0100 is 1.0, the identity, and 0x0233 is
  // 2.199, so entry 128 is 255 x (128/255)^2.199 = 56.0.
  auto one = Make(d, {0x0100});
  ASSERT_EQ(one->Curve(0)->count, 256u);
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Entry(*one.Get(), 0, i), i);
  EXPECT_TRUE(one->IsIdentity());
  auto g = Make(d, {0x0233});
  EXPECT_EQ(Entry(*g.Get(), 0, 128), 56);
  EXPECT_EQ(Entry(*g.Get(), 0, 0), 0);
  EXPECT_EQ(Entry(*g.Get(), 0, 255), 255);
  EXPECT_FALSE(g->IsIdentity());
}

TEST_F(CurveTest, CurvesWithoutDataAreIdentitiesScaledToTheOutputBits) {
  const TNTransformDesc d = Desc(3, 3, 3, 5, 8, 16);
  auto t = Make(d, {});
  // Identities are scaled to 16 bits by 257, so 255 x 257 = 65535.
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Entry(*t.Get(), 2, i), i * 257);
  EXPECT_FALSE(t->IsIdentity()) << "the sample types differ";
  Planes<std::uint8_t> in(3, 2, 5);
  Planes<std::uint16_t> out(3, 2, 5);
  in.At(1, 1, 4) = 200;
  // Two rows of five pixels, in which only pixel 4 of row 1 in channel 1 is set.
  t->Run(in.Rows(), out.Rows(), 2, 5);
  EXPECT_EQ(out.At(1, 1, 4), 200 * 257);
}

TEST_F(CurveTest, SampledCurvesAreResampledToTheInputRange) {
  const TNTransformDesc d = Desc(1, 1, 5, 5, 16, 16);
  std::vector<std::uint16_t> src(256);
  for (int i = 0; i < 256; ++i) src[i] = static_cast<std::uint16_t>(i * i);  // last 65025
  auto t = Make(d, src);
  ASSERT_EQ(t->Curve(0)->count, 65536u);
  EXPECT_EQ(Entry(*t.Get(), 0, 65535), 65025);
  EXPECT_EQ(Entry(*t.Get(), 0, 0), 0);
  // Halfway between source entries 1 and 2 (x = 1.5 at output 385.5).
  const std::uint16_t mid = Entry(*t.Get(), 0, 386);
  EXPECT_NEAR(mid, 2.5, 1.0);
  // The resampled curve must stay non-decreasing like its source.
  for (std::uint32_t i = 1; i < 65536; ++i) ASSERT_LE(Entry(*t.Get(), 0, i - 1), Entry(*t.Get(), 0, i));
}

TEST_F(CurveTest, PrecisionIsReducedToOutputBitsPlusFourAndTheLibraryPrecision) {
  struct Case {
    int outBits, precision, bits, shift;
  } cases[] = {{12, 15, 15, 1}, {8, 15, 12, 4}, {12, 14, 14, 2}, {16, 16, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "out bits " << c.outBits << " precision " << c.precision);
    TNSetLutPrecision(c.precision);
    auto t = Make(Desc(1, 1, 5, 5, 16, c.outBits), {});
    t->ReducePrecision();
    EXPECT_EQ(t->Desc().inBits, c.bits);
    EXPECT_EQ(t->Shift(), c.shift);
    EXPECT_EQ(t->Curve(0)->count, 1u << c.bits);
  }
}

TEST_F(CurveTest, ReducedCurvesStillMapTheFullInputRange) {
  auto t = Make(Desc(1, 1, 5, 5, 16, 16), {});
  t->ReduceTo(14);
  t->ReduceTo(12);  // a second reduction adds to the shift
  EXPECT_EQ(t->Shift(), 4);
  Planes<std::uint16_t> in(1, 1, 3), out(1, 1, 3);
  in.At(0, 0, 0) = 0;
  in.At(0, 0, 1) = 0x8000;
  in.At(0, 0, 2) = 0xFFFF;
  t->Run(in.Rows(), out.Rows(), 1, 3);
  EXPECT_EQ(out.At(0, 0, 0), 0);
  // Middle values may move by one dropped step, 2^4 = 16 codes, while the ends map exactly.
  EXPECT_NEAR(out.At(0, 0, 1), 0x8000, 16);
  EXPECT_EQ(out.At(0, 0, 2), 0xFFFF);
  EXPECT_EQ(StatusOf([&] { t->ReduceTo(-1); }), TN_INDEX_RANGE);
}

TEST_F(CurveTest, InversionFillsUnreachedValuesFromAbove) {
  auto zero = Make(Desc(1, 1, 3, 3, 8, 8), std::vector<std::uint16_t>(256, 0));
  zero->Invert();
  // Every input of the all-zero curve hits output 0, and every entry of the inverse comes out as
  // 255.
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Entry(*zero.Get(), 0, i), 255);

  // 0..3 onto 0, 2, 4, 6 of a 3-bit output: odd values take the next hit
  // above, values above 6 the highest.
  auto steps = Make(Desc(1, 1, 3, 3, 2, 3), {0, 2, 4, 6});
  steps->Invert();
  const std::vector<std::uint16_t> expected = {0, 1, 1, 2, 2, 3, 3, 3};
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Entry(*steps.Get(), 0, i), expected[i]) << i;
  // Inverting swaps the bit counts of the two sides.
  EXPECT_EQ(steps->Desc().inBits, 3);
  EXPECT_EQ(steps->Desc().outBits, 2);

  auto mixed = Make(Desc(2, 2, 3, 5, 8, 16, TN_SPACE_RGB, TN_SPACE_XYZ), {});
  mixed->Invert();
  EXPECT_EQ(mixed->Desc().inType, 5);
  EXPECT_EQ(mixed->Desc().outSpace, TN_SPACE_RGB);
  EXPECT_EQ(Entry(*mixed.Get(), 1, 200 * 257), 200);
  // 200 x 257 is hit exactly. The next value is not hit, so it takes the next hit above, 201 x
  // 257, which is 201.
  EXPECT_EQ(Entry(*mixed.Get(), 1, 200 * 257 + 1), 201);
}

TEST_F(CurveTest, MisuseIsRefusedWithItsStatus) {
  const TNTransformDesc d = Desc(2, 2, 3, 3, 8, 8);
  auto t = TNRef<TNCurveTransform>::Adopt(new TNCurveTransform(&d));
  TNCurveRecord* a = TNNewCurve(4, TN_SAMPLE_UINT8);
  TNCurveRecord* bad = TNNewCurve(4, TN_SAMPLE_UINT8);
  bad->sampleType = 4;
  // Slot 2 is past the two channels.
  EXPECT_EQ(StatusOf([&] { t->SetCurve(a, 2); }), TN_CHANNELS);
  EXPECT_EQ(StatusOf([&] { t->SetCurve(bad, 0); }), TN_NOT_SUPPORTED);
  // The refused record stays with the test, which frees it; the accepted record a is not freed
  // here.
  TNFreeCurve(bad);
  t->SetCurve(a, 0);
  // The same record, or another record over the same data, may not fill two slots.
  EXPECT_EQ(StatusOf([&] { t->SetCurve(a, 1); }), TN_TABLE_SHARED);
  TNCurveRecord alias{a->data, 4, TN_SAMPLE_UINT8};
  EXPECT_EQ(StatusOf([&] { t->SetCurve(&alias, 1); }), TN_TABLE_SHARED);
  TNCurveRecord* b = TNNewCurve(0, TN_SAMPLE_UINT16);
  // Slot 0 already holds a.
  EXPECT_EQ(StatusOf([&] { t->SetCurve(b, 0); }), TN_NOT_SUPPORTED) << "slot taken";
  // Before Build, every operation on the tables is refused with TN_NOT_BUILT.
  for (auto op : std::vector<std::function<void()>>{[&] { t->Invert(); }, [&] { t->IsIdentity(); },
                                                    [&] { t->ReduceTo(4); }, [&] { t->AdjustCurve(1, 0, 1); },
                                                    [&] { TempStream s; t->Write(s.Get()); }})
    EXPECT_EQ(StatusOf(op), TN_NOT_BUILT);
  // Slot 1 is still empty.
  EXPECT_EQ(StatusOf([&] { t->Build(); }), TN_CURVE_MISSING);
  // b has count 0, an identity, so Build succeeds.
  t->SetCurve(b, 1);
  t->Build();
  EXPECT_EQ(StatusOf([&] { t->AdjustCurve(1, 2, 1); }), TN_CHANNELS);
  EXPECT_EQ(StatusOf([&] { t->AdjustCurve(1, 0, -1); }), TN_VALUE_RANGE);

  // Refused sides: sample type 4 on output, 20-bit input of type 6, and one input for two outputs.
  EXPECT_EQ(StatusOf([&] { Make(Desc(1, 1, 3, 4, 8, 8), {}); }), TN_NOT_SUPPORTED) << "signed 16-bit output";
  EXPECT_EQ(StatusOf([&] { Make(Desc(1, 1, 6, 5, 20, 16), {}); }), TN_NOT_SUPPORTED);
  EXPECT_EQ(StatusOf([&] { Make(Desc(1, 2, 3, 3, 8, 8), {}, false); }), TN_CHANNELS);
}

TEST_F(CurveTest, AdjustingRescalesEveryEntry) {
  // Kind 1 multiplies with rounding and is limited to 255. Kind 2 adds, limited to 0..255, so
  // 100.6 + 0.5 gives 101. Kind 3's expected values equal the entry shifted right by two, and kind
  // 4's the entry times 8, beyond 255. Kind 9 leaves the curve as it was.
  struct Case {
    int kind;
    float value;
    std::uint16_t at100, at255;
  } cases[] = {
      {1, 1.5f, 150, 255},  // limited to 2^outBits - 1
      {1, 0.333f, 33, 85},  // 33.3 + 0.5, 84.9 + 0.5
      {2, -120.0f, 0, 135},
      {2, 0.6f, 101, 255},
      {3, 2.9f, 25, 63},
      {4, 3.0f, 800, 2040},
      {9, 5.0f, 100, 255},  // no such kind
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto t = Make(Desc(1, 1, 3, 3, 8, 8), {});
    t->AdjustCurve(c.kind, 0, c.value);
    EXPECT_EQ(Entry(*t.Get(), 0, 100), c.at100);
    EXPECT_EQ(Entry(*t.Get(), 0, 255), c.at255);
  }
}

TEST_F(CurveTest, StreamRoundTripKeepsTablesShiftAndSides) {
  std::vector<std::uint16_t> ramp(4096);
  // A falling ramp, so reversed or shifted entries in the copy would differ.
  for (std::uint32_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(4095 - i);
  auto t = Make(Desc(3, 3, 5, 3, 16, 8, TN_SPACE_XYZ, TN_SPACE_RGB), ramp);
  // Shift 4 and 12 input bits must survive the round trip.
  t->ReduceTo(12);
  const std::vector<std::uint8_t> bytes = StreamOf(*t.Get());
  EXPECT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 32), "XFLT");
  auto back = TNRef<TNTransform>::Adopt(ReadStream(bytes));
  ASSERT_TRUE(back);
  auto* curve = static_cast<TNCurveTransform*>(back.Get());
  EXPECT_EQ(curve->Shift(), 4);
  EXPECT_EQ(curve->Desc().inBits, 12);
  EXPECT_EQ(curve->Desc().inSpace, TN_SPACE_XYZ);
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(curve->Curve(c)->count, 4096u);
    for (std::uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(Entry(*curve, c, i), Entry(*t.Get(), c, i));
  }
  Planes<std::uint16_t> in(3, 2, 7);
  // Only channel 2 of row 1 varies, from 0 to 54000.
  for (int x = 0; x < 7; ++x) in.At(2, 1, x) = static_cast<std::uint16_t>(x * 9000);
  Planes<std::uint8_t> a(3, 2, 7), b(3, 2, 7);
  t->Run(in.Rows(), a.Rows(), 2, 7);
  back->Run(in.Rows(), b.Rows(), 2, 7);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(StreamOf(*back.Get()), bytes);
}

TEST_F(CurveTest, StreamsOfAnotherPrecisionOrWithDamagedTablesAreRefused) {
  // A stream written at precision 16 is refused when read at 15, so the precision is part of what
  // the reader checks.
  TNSetLutPrecision(16);
  auto t = Make(Desc(1, 1, 3, 3, 8, 8), {});
  const std::vector<std::uint8_t> bytes = StreamOf(*t.Get());
  TNSetLutPrecision(15);
  EXPECT_EQ(StatusOf([&] { ReadStream(bytes); }), TN_SHORT_READ);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_MAGIC);
  TNSetLutPrecision(16);

  // Body: tag 28, shift 32, precision 36, record 40 (count at 44), table 52.
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    int detail;
  } cases[] = {
      {"tag", 28, 0x544C4658 + 1, TN_DETAIL_MAGIC},
      {"shift", 32, 40, TN_DETAIL_MAGIC},
      {"empty table", 44, 0, TN_DETAIL_MAGIC},
      {"table beyond 16-bit input", 44, 65537, TN_DETAIL_MAGIC},
      {"count beyond the coded values", 44, 60000, TN_DETAIL_MAGIC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> damaged = bytes;
    PutLE32At(damaged, c.at, c.value);
    TNLastError::Clear();
    EXPECT_EQ(StatusOf([&] { ReadStream(damaged); }), TN_SHORT_READ);
    EXPECT_EQ(TNLastError::Detail(), c.detail);
  }
  // The cuts fall inside the tag, the precision and the count.
  for (std::size_t cut : {30, 38, 45}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(StatusOf([&] { ReadStream(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut)); }),
              TN_SHORT_READ);
  }
}

TEST_F(CurveTest, ShortTablesFromAStreamAreIndexedWithinTheirLength) {
  auto t = Make(Desc(1, 1, 3, 5, 8, 16), {});
  std::vector<std::uint8_t> bytes = StreamOf(*t.Get());
  // Replace the 256-entry table by a raw 3-entry one.
  bytes.resize(52);
  PutLE32At(bytes, 44, 3);
  bytes.insert(bytes.end(), {0, 10, 0, 20, 0, 30, 0});
  auto back = TNRef<TNTransform>::Adopt(ReadStream(bytes));
  ASSERT_TRUE(back);
  Planes<std::uint8_t> in(1, 1, 4);
  Planes<std::uint16_t> out(1, 1, 4);
  // Input 255 lies past the third entry and takes the last one, 30.
  for (int x = 0; x < 4; ++x) in.At(0, 0, x) = static_cast<std::uint8_t>(x == 3 ? 255 : x);
  back->Run(in.Rows(), out.Rows(), 1, 4);
  EXPECT_EQ(out.Row(0, 0), (std::vector<std::uint16_t>{10, 20, 30, 30}));
}

}  // namespace
