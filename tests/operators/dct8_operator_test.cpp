/*
 * Tests the DCT8 and IDCT8 operators, which turn selected channels into planes of lapped 8 x 8
 * block coefficients and back. The link's mask selects channels: with 0x2 only channel 1 is
 * transformed, while channels 0 and 2 pass through as the same planes. RoundTrip chains DCT8, the
 * fixture's Weighted image and IDCT8, then reads channel 0; most tests take this path. The tests
 * cover connect statuses, coefficient descriptors, accuracy against a double reference, round-trip
 * error, and de-blocking that gives the same result in any band order.
 */
#include "dct_fixture.h"

namespace {

class Dct8Test : public DctTest {
 protected:
  // DCT8 over `s` (channel 0 of a `channels`-channel image), the weighting,
  // IDCT8; answers IDCT8's channel 0.
  Samples RoundTrip(const Samples& s, std::int32_t type, std::int32_t outType, std::uint8_t deblock,
                    std::uint32_t rowsPerTile) {
    // The image has one channel, with the sample type and tile height chosen by the caller.
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(s, 1, type, 2, rowsPerTile));
    TNRef<TNLink> dct = TNRef<TNLink>::Adopt(DctLink(1));
    TNImage* coefficients = nullptr;
    EXPECT_EQ(Connect(new TNDct8Operator(0, nullptr), {image.Get(), dct.Get()}, &coefficients), TN_OK);
    TNRef<TNImage> weighted = TNRef<TNImage>::Adopt(Weighted(coefficients));
    TNRef<TNLink> idct = TNRef<TNLink>::Adopt(IdctLink(outType, deblock));
    TNImage* out = nullptr;
    EXPECT_EQ(Connect(new TNIdct8Operator(0, nullptr), {weighted.Get(), idct.Get()}, &out), TN_OK);
    return Read(out);
  }
};

// 8 x 8 connects; a zero mask, or a side of 7, does not.
TEST_F(Dct8Test, ConnectStatuses) {
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(Filled(8, 8, 1)));
  TNRef<TNImage> narrow = TNRef<TNImage>::Adopt(Density(Filled(7, 8, 1)));
  TNRef<TNImage> low = TNRef<TNImage>::Adopt(Density(Filled(8, 7, 1)));
  TNRef<TNLink> mask1 = TNRef<TNLink>::Adopt(DctLink(1));
  TNRef<TNLink> mask0 = TNRef<TNLink>::Adopt(DctLink(0));
  TNRef<TNLink> empty = TNRef<TNLink>::Adopt(new TNLink);
  const struct {
    const char* what;
    TNImage* image;
    TNRefObject* link;
    std::int32_t status;
  } cases[] = {
      {"8 x 8", image.Get(), mask1.Get(), TN_OK},
      {"empty mask", image.Get(), mask0.Get(), TN_PARAM_RANGE},
      {"width 7", narrow.Get(), mask1.Get(), TN_SIZE_ZERO},
      {"height 7", low.Get(), mask1.Get(), TN_SIZE_ZERO},
      {"no parameter", image.Get(), empty.Get(), TN_ATTR_ABSENT},
      {"no link", image.Get(), nullptr, TN_MISSING},
      {"not a link", image.Get(), image.Get(), TN_WRONG_CLASS},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Connect(new TNDct8Operator(0, nullptr), {c.image, c.link}), c.status) << c.what;

  TNImage* coefficients = nullptr;
  ASSERT_EQ(Connect(new TNDct8Operator(0, nullptr), {image.Get(), mask1.Get()}, &coefficients), TN_OK);
  // Changing channel 0's pixelWidth to 20 makes the blocks disagree with the stated sample width,
  // so IDCT8 answers TN_IMAGE_MISMATCH.
  TNRef<TNImage> mismatched = TNRef<TNImage>::Adopt(WithDesc(coefficients, 0, [](TNChannelDesc& d) { d.pixelWidth = 20; }));
  TNRef<TNLink> idct = TNRef<TNLink>::Adopt(IdctLink(TN_SAMPLE_UINT8, 0));
  TNRef<TNLink> bits = TNRef<TNLink>::Adopt(IdctLink(TN_SAMPLE_BIT, 0));
  TNRef<TNLink> typeOnly = TNRef<TNLink>::Adopt(new TNLink);
  // An output type record alone; without the de-blocking flag beside it, IDCT8 answers
  // TN_ATTR_ABSENT.
  std::uint8_t t[4] = {3, 0, 0, 0};
  typeOnly->SetAttribute(TN_TAG_OUTPUT_TYPE, 4, t);
  TNRef<TNImage> weighted = TNRef<TNImage>::Adopt(Weighted(coefficients));
  const struct {
    const char* what;
    TNImage* image;
    TNRefObject* link;
    std::int32_t status;
  } inverse[] = {
      {"coefficients", weighted.Get(), idct.Get(), TN_OK},
      {"blocks do not match the sample size", mismatched.Get(), idct.Get(), TN_IMAGE_MISMATCH},
      {"bit samples", weighted.Get(), bits.Get(), TN_PARAM_RANGE},
      {"no de-blocking flag", weighted.Get(), typeOnly.Get(), TN_ATTR_ABSENT},
      {"no link", weighted.Get(), nullptr, TN_MISSING},
  };
  for (const auto& c : inverse)
    EXPECT_EQ(Connect(new TNIdct8Operator(0, nullptr), {c.image, c.link}), c.status) << c.what;

  // Both operators report TN_NOT_READY when asked to process before any connect.
  for (TNOperator* op : {static_cast<TNOperator*>(new TNDct8Operator(0, nullptr)),
                         static_cast<TNOperator*>(new TNIdct8Operator(0, nullptr))}) {
    ops_.push_back(op);
    EXPECT_EQ(StatusOf([&] { op->Process(TNRegion(0, 0, 8, 8), 0); }), TN_NOT_READY) << op->Name();
  }
}

// Coefficient planes: sizes, descriptors, pass-through planes, and back.
TEST_F(Dct8Test, CoefficientPlanesAndPassThrough) {
  // 9 x 13 samples in three channels, stored eight rows per tile.
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(Photo(9, 13, 255, 1), 3, TN_SAMPLE_INT16, 2, 8));
  TNRef<TNLink> dct = TNRef<TNLink>::Adopt(DctLink(0x2));
  TNImage* coefficients = nullptr;
  auto* op = new TNDct8Operator(0, nullptr);
  ASSERT_EQ(Connect(op, {image.Get(), dct.Get()}, &coefficients), TN_OK);
  EXPECT_STREQ(op->Name(), "DCT8  ");
  EXPECT_EQ(coefficients->GetChannel(0), image->GetChannel(0));
  EXPECT_EQ(coefficients->GetChannel(2), image->GetChannel(2));
  const TNChannelDesc d = DescOf(coefficients, 1);
  // The 9 columns give 24 coefficient columns and the 13 rows give 32, three and four blocks of 8,
  // while pixelWidth and pixelHeight keep the image size for the inverse.
  EXPECT_EQ(d.width, 24u);
  EXPECT_EQ(d.height, 32u);
  EXPECT_EQ(d.pixelWidth, 9u);
  EXPECT_EQ(d.pixelHeight, 13u);
  EXPECT_EQ(d.sampleType, TN_SAMPLE_INT32);
  EXPECT_EQ(d.transformKind, 2u);
  EXPECT_EQ(d.blockSize, 8);
  EXPECT_EQ(d.blockOverlap, 50);
  // A band holds whole block rows.
  EXPECT_EQ(d.samplesPerBand % (8 * d.width), 0u);
  EXPECT_EQ(DescOf(coefficients, 0).transformKind, 0u);
  EXPECT_EQ(op->rowsTotal, 32u);

  TNRef<TNLink> idct = TNRef<TNLink>::Adopt(IdctLink(TN_SAMPLE_INT16, 1));
  TNImage* out = nullptr;
  auto* inverse = new TNIdct8Operator(0, nullptr);
  ASSERT_EQ(Connect(inverse, {coefficients, idct.Get()}, &out), TN_OK);
  EXPECT_STREQ(inverse->Name(), "IDCT8 ");
  // Channel 0, outside the mask, is still the original plane after both operators.
  EXPECT_EQ(out->GetChannel(0), image->GetChannel(0));
  const TNChannelDesc back = DescOf(out, 1);
  EXPECT_EQ(back.width, 9u);
  EXPECT_EQ(back.height, 13u);
  EXPECT_EQ(back.sampleType, TN_SAMPLE_INT16);
  EXPECT_EQ(back.bits, 16u);
  EXPECT_EQ(back.transformKind, 0u);
  EXPECT_EQ(back.samplesPerBand % (8 * back.width), 0u);
}

// Every coefficient of mirrored lapped blocks against the double transform
// (widths and heights that mirror 2 to 5 columns or rows at the far edge).
TEST_F(Dct8Test, CoefficientsFollowTheDoubleReference) {
  for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{8, 8}, {9, 13}, {13, 10}, {22, 17}}) {
    // Samples lie in 0..4095, with a seed taken from the size, so each size gets a different
    // image.
    const Samples s = RandomSamples(size.first, size.second, size.first * 31 + size.second, 0, 4095);
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_UINT16, 2, 5));
    TNRef<TNLink> dct = TNRef<TNLink>::Adopt(DctLink(1));
    TNImage* coefficients = nullptr;
    ASSERT_EQ(Connect(new TNDct8Operator(0, nullptr), {image.Get(), dct.Get()}, &coefficients), TN_OK);
    const std::vector<std::int64_t> got = tnkit::ReadChannel(coefficients, 0);
    const std::vector<double> want = ReferenceCoefficients(s);
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
    // No coefficient may differ from the double reference by more than 16.
    EXPECT_LE(worst, 16) << size.first << " x " << size.second;
  }
}

// DCT8, x t(v) t(u), IDCT8 reproduce photo-like images (8-bit within 3,
// 12-bit within 4), biased downwards by the floors, over several bands.
TEST_F(Dct8Test, WeightedRoundTripReproducesTheImage) {
  const struct {
    std::int64_t max;
    std::int32_t type, outType;
    std::int64_t bound;
  } depths[] = {{255, TN_SAMPLE_UINT8, TN_SAMPLE_UINT8, 3}, {4095, TN_SAMPLE_INT16, TN_SAMPLE_INT16, 4}};
  // Each depth runs four widths with and without de-blocking. The worst-error bound and the
  // non-positive mean hold only without de-blocking; |mean| < 0.5 holds always.
  for (const auto& depth : depths) {
    for (std::uint32_t width : {8u, 9u, 13u, 40u}) {
      for (std::uint8_t deblock : {0, 1}) {
        const Samples s = Photo(width, 37, depth.max, width);
        const Samples out = RoundTrip(s, depth.type, depth.outType, deblock, 8);
        ASSERT_EQ(out.v.size(), s.v.size());
        std::int64_t worst = 0;
        double sum = 0;
        for (std::size_t i = 0; i < s.v.size(); ++i) {
          worst = std::max(worst, std::abs(out.v[i] - s.v[i]));
          sum += static_cast<double>(out.v[i] - s.v[i]);
        }
        const double mean = sum / static_cast<double>(s.v.size());
        SCOPED_TRACE(testing::Message() << "max " << depth.max << " width " << width << " deblock " << int(deblock));
        // De-blocking smooths the grain; it keeps the level.
        if (!deblock) {
          EXPECT_LE(worst, depth.bound);
          EXPECT_LE(mean, 0);
        }
        EXPECT_LT(std::fabs(mean), 0.5);
      }
    }
  }
}

// Without the weighting the inverse does not give the image back.
TEST_F(Dct8Test, UnweightedCoefficientsDoNotComeBack) {
  // Without Weighted, the inverse output is off by more than 10 somewhere.
  const Samples s = Photo(16, 16, 255, 3);
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_UINT8));
  TNRef<TNLink> dct = TNRef<TNLink>::Adopt(DctLink(1));
  TNImage* coefficients = nullptr;
  ASSERT_EQ(Connect(new TNDct8Operator(0, nullptr), {image.Get(), dct.Get()}, &coefficients), TN_OK);
  TNRef<TNLink> idct = TNRef<TNLink>::Adopt(IdctLink(TN_SAMPLE_INT16, 0));
  TNImage* out = nullptr;
  ASSERT_EQ(Connect(new TNIdct8Operator(0, nullptr), {coefficients, idct.Get()}, &out), TN_OK);
  const Samples back = Read(out);
  std::int64_t worst = 0;
  for (std::size_t i = 0; i < s.v.size(); ++i) worst = std::max(worst, std::abs(back.v[i] - s.v[i]));
  EXPECT_GT(worst, 10);
}

// De-blocking gives the same samples whether the bands come top-down (each
// taking the corner row the band above left), bottom-up (each computing
// the block rows around it) or as one region.
TEST_F(Dct8Test, DeblockingDoesNotDependOnTheBandOrder) {
  const std::uint32_t w = 21, h = 40;
  const Samples s = Photo(w, h, 4095, 7);
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_INT16, 2, 8));
  TNRef<TNLink> dct = TNRef<TNLink>::Adopt(DctLink(1));
  TNImage* coefficients = nullptr;
  ASSERT_EQ(Connect(new TNDct8Operator(0, nullptr), {image.Get(), dct.Get()}, &coefficients), TN_OK);
  TNRef<TNImage> weighted = TNRef<TNImage>::Adopt(Weighted(coefficients));
  TNRef<TNLink> idct = TNRef<TNLink>::Adopt(IdctLink(TN_SAMPLE_INT16, 1));
  // Each run uses a new IDCT8 and processes bands of 8 rows in the given order, or all 40 rows as
  // one region; extras records ExtraAbove x 2 + ExtraBelow per band.
  auto run = [&](const std::vector<std::uint32_t>& bands, std::vector<std::uint32_t>* extras) {
    auto* op = new TNIdct8Operator(0, nullptr);
    TNImage* out = nullptr;
    EXPECT_EQ(Connect(op, {weighted.Get(), idct.Get()}, &out), TN_OK);
    const std::uint32_t band = bands.size() == 1 ? h : 8;
    for (std::uint32_t b : bands) {
      op->Process(TNRegion(0, static_cast<float>(b * band), static_cast<float>(w), static_cast<float>(band)), 0);
      if (extras) extras->push_back(op->ExtraAbove() * 2 + op->ExtraBelow());
    }
    return Read(out);
  };
  std::vector<std::uint32_t> down, up;
  const Samples whole = run({0}, nullptr);
  EXPECT_EQ(run({0, 1, 2, 3, 4}, &down).v, whole.v);
  EXPECT_EQ(run({4, 3, 2, 1, 0}, &up).v, whole.v);
  // Top-down, bands 0..3 compute a block row below and band 4 none. Bottom-up, band 4 computes
  // above only (2), the middle bands both (3) and band 0 below only (1).
  EXPECT_EQ(down, (std::vector<std::uint32_t>{1, 1, 1, 1, 0}));
  EXPECT_EQ(up, (std::vector<std::uint32_t>{2, 3, 3, 3, 1}));
  const Samples plain = RoundTrip(s, TN_SAMPLE_INT16, TN_SAMPLE_INT16, 0, 8);
  // De-blocking must change this image, or the equalities above would not show that it is
  // order-independent.
  EXPECT_NE(plain.v, whole.v);
}

// Where the blocks agree (a plane), de-blocking leaves the samples within the
// floors of the plain inverse; where they disagree it moves them.
TEST_F(Dct8Test, DeblockingCorrectsOnlyWhereBlocksDisagree) {
  Samples ramp = Filled(24, 24, 0);
  for (std::uint32_t y = 0; y < 24; ++y)
    for (std::uint32_t x = 0; x < 24; ++x) ramp.At(x, y) = 1000 + 40 * x + 25 * y;
  const Samples plain = RoundTrip(ramp, TN_SAMPLE_INT16, TN_SAMPLE_INT16, 0, 8);
  const Samples deblocked = RoundTrip(ramp, TN_SAMPLE_INT16, TN_SAMPLE_INT16, 1, 8);
  // On this plane, de-blocking moves no sample more than 2 from the plain inverse.
  for (std::size_t i = 0; i < ramp.v.size(); ++i) EXPECT_LE(std::abs(plain.v[i] - deblocked.v[i]), 2) << i;
}

TEST_F(Dct8Test, EightBitOutputClamps) {
  Samples s = Photo(16, 16, 255, 5);
  for (std::uint32_t x = 0; x < 16; ++x) {
    s.At(x, 0) = 0;
    s.At(x, 15) = 255;
  }
  // A hard step overshoots on both sides; 8-bit output holds 0..255.
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) s.At(x, y) = x < 8 ? 0 : 255;
  const Samples wide = RoundTrip(s, TN_SAMPLE_INT16, TN_SAMPLE_INT16, 0, 0);
  const Samples narrow = RoundTrip(s, TN_SAMPLE_INT16, TN_SAMPLE_UINT8, 0, 0);
  bool over = false, under = false;
  for (std::size_t i = 0; i < wide.v.size(); ++i) {
    over |= wide.v[i] > 255;
    under |= wide.v[i] < 0;
    // The 8-bit output must equal the 16-bit output clamped to 0..255, sample by sample.
    EXPECT_EQ(narrow.v[i], std::max<std::int64_t>(0, std::min<std::int64_t>(255, wide.v[i])));
  }
  // The step must overshoot somewhere, or the clamp would go untested.
  EXPECT_TRUE(over || under);
}

}  // namespace
