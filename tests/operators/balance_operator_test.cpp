/*
 * Tests the scene-balance operator, which measures a three-channel density image in blocks and
 * stores exposure and colour shifts in a shift descriptor on its owner-computed output link. The
 * fixture connects a fresh operator on each call, giving it the image and a link that carries a
 * balance-parameter record. Measure then evaluates the operator and reads the descriptor back from
 * the link. The cases cover the default constants, the connect statuses and substitutions,
 * hand-computed estimates for a steps image, colour pairs, tiling, weight tables, cloning and link
 * readiness.
 */
#include "operators/balance_operator.h"

#include <cstring>
#include <functional>

#include "balance_chain_fixture.h"

namespace {

// Blocks of 2 x 2 (or b x b) whose channel 0 alternates between L and
// L + 100 across a row, L = 950 + 10 k for block column k: every block is
// active and block k fills bin 1000 + 10 k. Channel 1 is 10 / -30 on
// even / odd columns, channel 2 is 50 on row 0 and 400 below.
std::int64_t Steps(std::uint32_t x, std::uint32_t y, std::uint32_t c, std::uint32_t b) {
  // With b = 2 and x = 5, the block column is 2, so L = 970 and the odd column gives 1070. Each
  // block holds L and L + 100, so its spread is 100 and its mean is L + 50.
  if (c == 1) return x % 2 == 0 ? 10 : -30;
  if (c == 2) return y == 0 ? 50 : 400;
  return 950 + 10 * (x / b) + (x % 2 ? 100 : 0);
}
// Steps2 fixes b at 2 to fit the three-argument pixel function that Image takes.
std::int64_t Steps2(std::uint32_t x, std::uint32_t y, std::uint32_t c) { return Steps(x, y, c, 2); }

class BalanceTest : public BalanceChainTest {
 protected:
  // Strength defaults to 100, and both level adjustments are zero.
  static TNBalanceParams Defaults(std::uint16_t strength = 100) {
    TNBalanceParams p{};
    TNBalanceDefaults(&p, nullptr, strength, 0, 0);
    return p;
  }
  static TNLink* ParamsLink(const TNBalanceParams& p) {
    auto* link = new TNLink;
    link->SetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &p);
    return link;
  }
  std::int32_t Connect(TNImage* image, const TNBalanceParams& p) {
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(ParamsLink(p));
    return Connect({image, link.Get()});
  }
  // Any earlier operator is destroyed first, so op_ always holds the last connection. The outputs
  // array is not used here.
  std::int32_t Connect(std::initializer_list<TNRefObject*> items) {
    TNObject::Destroy(op_);
    op_ = new TNBalanceOperator(0, nullptr);
    TNObjectArray* outputs = nullptr;
    // Inputs takes its own references, so a link adopted by the caller may be released once this
    // returns.
    return op_->Connect(&outputs, nullptr, Inputs(items), cache_);
  }
  // Connects, updates the output link and answers the stored record.
  TNShiftDescriptor Measure(TNImage* image, const TNBalanceParams& p) {
    EXPECT_EQ(Connect(image, p), 0);
    TNShiftDescriptor d{};
    // A failed Connect leaves no output link, so the zero record is returned and the field checks
    // fail without a null dereference.
    if (op_->OutputLink() == nullptr) return d;
    // Evaluate fills the descriptor and turns the link from owner-computed to fixed.
    op_->Evaluate();
    EXPECT_EQ(op_->OutputLink()->Kind(), TN_LINK_FIXED);
    EXPECT_EQ(TNReadShift(op_->OutputLink(), &d), 0);
    return d;
  }
  // The default 200 x 2 image is one row of 100 blocks of 2 x 2.
  TNImage* StepsImage(std::uint32_t width = 200, std::uint32_t height = 2, std::uint32_t rowsPerTile = 0) {
    return Image(3, width, height, Steps2, TN_SAMPLE_INT16, 2, rowsPerTile);
  }
  void TearDown() override {
    TNObject::Destroy(op_);
    BalanceChainTest::TearDown();
  }

  TNBalanceOperator* op_ = nullptr;
};

TEST_F(BalanceTest, DefaultsFromTheBalanceConstants) {
  TNBalanceParams p{};
  TNToneThresholds t{};
  // The defaults are filled at strength 77, with no adjustments.
  TNBalanceDefaults(&p, &t, 77, 0, 0);
  EXPECT_EQ(p.activityThreshold, 90);
  EXPECT_EQ(p.balanceWindow, 1697);
  EXPECT_EQ(p.blockSize, 2);
  EXPECT_EQ(p.targetLevel, 1961);
  EXPECT_EQ(p.rangeLimit, 3000);
  EXPECT_EQ(p.rangeWindow, 2250);
  EXPECT_EQ(p.levelOffset, 169);
  EXPECT_EQ(p.estimatorMask, 7);
  EXPECT_EQ(p.strength, 77);
  EXPECT_EQ(p.tableEntries, 0);
  EXPECT_EQ(p.table, nullptr);
  EXPECT_NEAR(t.upperLevel, 2585.11f, 0.01f);
  EXPECT_NEAR(t.lowerLevel, 1337.46f, 0.01f);
  EXPECT_FLOAT_EQ(t.residualFraction, 0.3f);
  // DensityToCodeValue falls as density rises: 0 gives 3000, 2.3 gives about 707.87, and a
  // negative density goes above 3000.
  EXPECT_FLOAT_EQ(DensityToCodeValue(0.0f), 3000.0f);
  EXPECT_NEAR(DensityToCodeValue(2.3f), 707.87f, 0.01f);
  EXPECT_NEAR(DensityToCodeValue(-0.30103f), 3300.0f, 0.001f) << "not clamped";
  // Adjustments move the levels toward the middle (positive) or the ends.
  TNBalanceDefaults(nullptr, &t, 0, 1.0f, 1.0f);
  EXPECT_NEAR(t.upperLevel, 2585.11f - 947.64f / 2, 0.02f);
  EXPECT_NEAR(t.lowerLevel, 1337.46f + 947.64f / 2, 0.02f);
  TNBalanceDefaults(nullptr, &t, 0, -1.0f, -1.0f);
  EXPECT_NEAR(t.upperLevel, 4095.0f, 0.01f);
  EXPECT_NEAR(t.lowerLevel, 0.0f, 0.01f);
}

TEST_F(BalanceTest, ConnectChecksImageAndParameters) {
  // Two rows of 100 blocks, the image that passes every check.
  TNRef<TNImage> good = TNRef<TNImage>::Adopt(StepsImage());
  TNRef<TNImage> one = TNRef<TNImage>::Adopt(Image(1, 8, 8, Steps2));
  TNRef<TNImage> rgb = TNRef<TNImage>::Adopt(Image(3, 8, 8, Steps2, TN_SAMPLE_INT16, 0));
  TNRef<TNImage> bytes = TNRef<TNImage>::Adopt(Image(3, 8, 8, Steps2, TN_SAMPLE_UINT8));
  // A 3 x 3 image holds no 4 x 4 block, and a 1-wide image fails even with the default block size
  // that 0 stands for.
  TNRef<TNImage> small = TNRef<TNImage>::Adopt(Image(3, 3, 3, Steps2));
  TNRef<TNImage> thin = TNRef<TNImage>::Adopt(Image(3, 1, 8, Steps2));
  TNRef<TNImage> unsigned16 = TNRef<TNImage>::Adopt(Image(3, 8, 8, Steps2, TN_SAMPLE_UINT16));
  // A 2 x 3 float table has 6 entries; the 16-bit one has the right count but the wrong type.
  TNRef<TNBuffer> table = TNRef<TNBuffer>::Adopt(new TNBuffer(2, 3, TN_SAMPLE_FLOAT));
  TNRef<TNBuffer> wordTable = TNRef<TNBuffer>::Adopt(new TNBuffer(2, 3, TN_SAMPLE_INT16));
  TNRef<TNLink> noRecord = TNRef<TNLink>::Adopt(new TNLink);

  using Edit = std::function<void(TNBalanceParams&)>;
  const struct {
    const char* what;
    TNImage* image;
    Edit edit;
    std::int32_t status;
  } cases[] = {
      {"defaults", good.Get(), [](TNBalanceParams&) {}, 0},
      {"unsigned 16-bit", unsigned16.Get(), [](TNBalanceParams&) {}, 0},
      {"one channel", one.Get(), [](TNBalanceParams&) {}, TN_CHANNELS},
      {"colour space 0", rgb.Get(), [](TNBalanceParams&) {}, TN_COLOUR_SPACE},
      {"8-bit samples", bytes.Get(), [](TNBalanceParams&) {}, TN_PARAM_RANGE},
      {"balance window 0", good.Get(), [](TNBalanceParams& p) { p.balanceWindow = 0; }, 69},
      {"target level 0", good.Get(), [](TNBalanceParams& p) { p.targetLevel = 0; }, 69},
      {"block size 6", good.Get(), [](TNBalanceParams& p) { p.blockSize = 6; }, 69},
      {"block size 4 on 3 x 3", small.Get(), [](TNBalanceParams& p) { p.blockSize = 4; }, 69},
      {"block size 0 on a 1-wide image", thin.Get(), [](TNBalanceParams& p) { p.blockSize = 0; }, 69},
      {"block size 0", good.Get(), [](TNBalanceParams& p) { p.blockSize = 0; }, 0},
      {"strength 201", good.Get(), [](TNBalanceParams& p) { p.strength = 201; }, 69},
      {"mask 3", good.Get(), [](TNBalanceParams& p) { p.estimatorMask = 3; }, 70},
      {"mask 5", good.Get(), [](TNBalanceParams& p) { p.estimatorMask = 5; }, 70},
      {"mask 6", good.Get(), [](TNBalanceParams& p) { p.estimatorMask = 6; }, 70},
      {"mask 0", good.Get(), [](TNBalanceParams& p) { p.estimatorMask = 0; }, 0},
      {"colour choice 4", good.Get(), [](TNBalanceParams& p) { p.colourSelect = 1, p.colourChoice = 4; }, 70},
      {"colour choice 4 unselected", good.Get(), [](TNBalanceParams& p) { p.colourChoice = 4; }, 0},
      {"entries without table", good.Get(), [](TNBalanceParams& p) { p.tableEntries = 6; }, 71},
      {"entries of another size", good.Get(), [&](TNBalanceParams& p) { p.tableEntries = 5, p.table = table.Get(); }, 71},
      {"16-bit table", good.Get(), [&](TNBalanceParams& p) { p.tableEntries = 6, p.table = wordTable.Get(); }, 71},
      {"table", good.Get(), [&](TNBalanceParams& p) { p.tableEntries = 6, p.table = table.Get(); }, 0},
  };
  // Block size 0 and masks 0, 7 are accepted, while masks 3, 5 and 6 are rejected. colourChoice is
  // checked only when colourSelect is set, and tableEntries must match a float table's width times
  // height.
  for (const auto& c : cases) {
    TNBalanceParams p = Defaults();
    c.edit(p);
    EXPECT_EQ(Connect(c.image, p), c.status) << c.what;
  }
  // Without the parameter link the input is missing.
  EXPECT_EQ(Connect({good.Get()}), TN_MISSING) << "no parameter link";
  // A link without the balance record gives TN_ATTR_ABSENT.
  EXPECT_EQ(Connect({good.Get(), noRecord.Get()}), TN_ATTR_ABSENT);
  // A null image counts as missing even though the link is present.
  EXPECT_EQ(Connect({nullptr, noRecord.Get()}), TN_MISSING);

  // Substitutions.
  TNBalanceParams p = Defaults();
  // Zeros and 0xFFFF stand for defaults: block size 2, mask 7, activity 90, and for range limit 0
  // the range-window default of 2250.
  p.blockSize = 0;
  p.estimatorMask = 0;
  p.activityThreshold = 0xFFFF;
  p.rangeLimit = 0;
  ASSERT_EQ(Connect(good.Get(), p), 0);
  EXPECT_EQ(op_->Params().blockSize, 2);
  EXPECT_EQ(op_->Params().estimatorMask, 7);
  EXPECT_EQ(op_->Params().activityThreshold, 90);
  // The range limit takes 2250, the same as the default rangeWindow, not the 3000 default of
  // rangeLimit.
  EXPECT_EQ(op_->Params().rangeLimit, 2250);
  EXPECT_EQ(op_->OutputLink()->Kind(), TN_LINK_OWNER_COMPUTED);
  TNShiftDescriptor zero{};
  // The link carries a readable record as soon as Connect returns, before any measurement.
  EXPECT_EQ(TNReadShift(op_->OutputLink(), &zero), 0) << "an all-zero record from the start";
  // UpdateLink on an operator that was never connected raises TN_NOT_READY.
  EXPECT_EQ(StatusOf([] { TNBalanceOperator(0, nullptr).UpdateLink(0); }), TN_NOT_READY);
}

TEST_F(BalanceTest, FixedShiftAloneReadsNoPixel) {
  TNImageDesc desc = tnkit::Desc(3, 200, 2, TN_SAMPLE_INT16);
  desc.colourSpace = 2;
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(CreateImageFromDesc(desc, cache_));
  tnkit::FakeProducer producer(image.Get(), Steps2);
  // Strength 0 turns the measurement off, so only the fixed shift of 150 goes into the record.
  TNBalanceParams p = Defaults(0);
  p.useFixedShift = 1;
  p.fixedShift = 150;
  ASSERT_EQ(Connect(image.Get(), p), 0);
  // The producer can no longer deliver, yet the link stays ready because nothing has to be read.
  producer.ready = false;
  EXPECT_TRUE(op_->OutputLink()->IsReady()) << "nothing to measure";
  op_->Evaluate();
  TNShiftDescriptor d{};
  ASSERT_EQ(TNReadShift(op_->OutputLink(), &d), 0);
  EXPECT_EQ(d.exposureShift, 150.0f);
  d.exposureShift = 0;
  const TNShiftDescriptor zero{};
  EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0) << "only the exposure shift is set";
  // No pixel was requested, and still one row of progress is counted.
  EXPECT_EQ(producer.Calls(), 0);
  EXPECT_EQ(op_->rowsDone, 1u);
}

// The estimates, computed by hand for the steps image: bins 1000..1990 in
// steps of 10 with weight 1, blocks from 950 to 2040.
TEST_F(BalanceTest, EstimatesOfTheStepsImage) {
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(StepsImage());
  using Edit = std::function<void(TNBalanceParams&)>;
  // All bins weigh 1, so both mid-range and mean are 1961 - (1000 + 1990) / 2 = 466, and the
  // exposure is 466 + 169 = 635. Strength 200 doubles it to 1270, and strength 50 with fixed shift
  // 10 gives 317.5 + 10 = 327.5. Clipping ten bins gives a top of 1900, a mid of 1450 and 511 +
  // 169 = 680. An empty range gives 1961 - 1945 = 16, plus 169 = 185.
  const struct {
    const char* what;
    Edit edit;
    float exposure, midRange, mean, balancePoint, rangeLow, rangeHigh;
  } cases[] = {
      // Window wider than the range: no balance point, mid-range and mean
      // (both 1961 - 1495) averaged, plus 169.
      {"defaults", [](TNBalanceParams&) {}, 635, 466, 466, 0, 1000, 1990},
      {"mask 4 falls back to the other two", [](TNBalanceParams& p) { p.estimatorMask = 4; }, 635, 466, 466, 0, 1000,
       1990},
      {"strength 200", [](TNBalanceParams& p) { p.strength = 200; }, 1270, 466, 466, 0, 1000, 1990},
      {"strength 50, then the fixed shift",
       [](TNBalanceParams& p) { p.strength = 50, p.useFixedShift = 1, p.fixedShift = 10; }, 327.5f, 466, 466, 0,
       1000, 1990},
      {"balance window 100", [](TNBalanceParams& p) { p.balanceWindow = 100; }, (462 + 466 + 466) / 3.0f + 169, 466,
       466, 462, 1000, 1990},
      {"mid-range only", [](TNBalanceParams& p) { p.estimatorMask = 1; }, 635, 466, 0, 0, 1000, 1990},
      {"ten bins clipped off the top", [](TNBalanceParams& p) { p.clipCount = 10; }, 680, 511, 511, 0, 1000, 1900},
      // Range limit 1000: top 1949, hi 1940; window 5: lo 1950 above hi, so
      // the mean is the middle of the range.
      {"empty range", [](TNBalanceParams& p) { p.rangeLimit = 1000, p.rangeWindow = 5; }, 185, 16, 16, 0, 1950,
       1940},
      // Range limit 1: no bin below the darkest block; hi stays.
      {"no bin below the top", [](TNBalanceParams& p) { p.rangeLimit = 1; }, 635, 466, 466, 0, 1000, 1990},
      {"activity 0xFFFF is 90", [](TNBalanceParams& p) { p.activityThreshold = 0xFFFF; }, 635, 466, 466, 0, 1000,
       1990},
      {"activity 100: every block inactive", [](TNBalanceParams& p) { p.activityThreshold = 100; }, 0, 0, 0, 0, 0,
       0},
  };
  // Each case starts from the defaults and connects a fresh operator on the same image.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TNBalanceParams p = Defaults();
    c.edit(p);
    const TNShiftDescriptor d = Measure(image.Get(), p);
    EXPECT_NEAR(d.exposureShift, c.exposure, 0.001f);
    EXPECT_FLOAT_EQ(d.midRangeEstimate, c.midRange);
    EXPECT_NEAR(d.meanEstimate, c.mean, 0.001f);
    EXPECT_FLOAT_EQ(d.balancePointEstimate, c.balancePoint);
    EXPECT_FLOAT_EQ(d.rangeLow, c.rangeLow);
    EXPECT_FLOAT_EQ(d.rangeHigh, c.rangeHigh);
    // Block extremes are 950 at block 0 and 950 + 990 + 100 = 2040 at block 99; they are zero when
    // nothing is active.
    EXPECT_FLOAT_EQ(d.blockMax, c.exposure != 0 ? 2040.0f : 0.0f);
    EXPECT_FLOAT_EQ(d.blockMin, c.exposure != 0 ? 950.0f : 0.0f);
  }
}

TEST_F(BalanceTest, ColourPairsAndSelection) {
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(StepsImage());
  // The four colour pairs are measured the same way whatever the choice; only the copy into
  // colourShift follows it.
  for (int choice = 0; choice < 4; ++choice) {
    SCOPED_TRACE(choice);
    TNBalanceParams p = Defaults();
    p.colourSelect = 1;
    p.colourChoice = choice;
    const TNShiftDescriptor d = Measure(image.Get(), p);
    // Brightest 2040 at x 199 on both rows: row 0 comes first.
    EXPECT_EQ(d.brightestShift[0], 30);
    EXPECT_EQ(d.brightestShift[1], -50);
    // The average pair negates the channel means (-10, 225).
    EXPECT_EQ(d.averageShift[0], 10);
    EXPECT_EQ(d.averageShift[1], -225);
    EXPECT_EQ(d.highlightShift[0], 14);  // channel 0 above 1740: 20 even and 30 odd columns per row
    EXPECT_EQ(d.highlightShift[1], -225);
    EXPECT_NEAR(d.neutralShift[0], 160.0f / 13, 1e-4);  // row 0 only, channel 0 in (1710, 2010)
    EXPECT_EQ(d.neutralShift[1], -50);
    const float* pairs[4] = {d.averageShift, d.highlightShift, d.brightestShift, d.neutralShift};
    EXPECT_EQ(d.colourShiftOn, 1);
    EXPECT_EQ(d.colourShift[0], pairs[choice][0]);
    EXPECT_EQ(d.colourShift[1], pairs[choice][1]);
  }
  // colourSelect stays 0, so the choice of 2 is ignored and the colour shift stays off.
  TNBalanceParams p = Defaults(0);
  p.colourChoice = 2;
  const TNShiftDescriptor off = Measure(image.Get(), p);
  EXPECT_EQ(off.colourShiftOn, 0);
  EXPECT_EQ(off.exposureShift, 0) << "strength 0";
}

TEST_F(BalanceTest, FlatImageIsUnpopulatedButGetsItsColours) {
  // Every block is flat, with a spread of 0, so none is active and the luminance histogram stays
  // empty.
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(
      Image(3, 64, 64, [](std::uint32_t, std::uint32_t, std::uint32_t c) -> std::int64_t {
        return c == 0 ? 2000 : c == 1 ? 40 : -60;
      }));
  TNBalanceParams p = Defaults();
  p.useFixedShift = 1;
  p.fixedShift = 150;
  const TNShiftDescriptor d = Measure(image.Get(), p);
  // The fixed shift is added only to a measured exposure.
  EXPECT_EQ(d.exposureShift, 0) << "no fixed shift without a measurement";
  EXPECT_EQ(d.blockMax, 0);
  EXPECT_EQ(d.rangeHigh, 0);
  // The pairs negate the constant colours 40 and -60.
  for (const float* pair : {d.averageShift, d.highlightShift, d.brightestShift}) {
    EXPECT_EQ(pair[0], -40);
    EXPECT_EQ(pair[1], 60);
  }
  // The brightest level itself lies above the near-neutral band.
  EXPECT_EQ(d.neutralShift[0], 0);
  // Channel 0 of 2000 lies outside the near-neutral band, so no sample counts toward the neutral
  // pair.
  EXPECT_EQ(d.neutralShift[1], 0);
}

TEST_F(BalanceTest, TilesAndTheRemainderStrip) {
  // 10 rows in bands of 1 row: tiles of 100 x 4, two tile rows and a
  // 2-row remainder strip; every row pair repeats the steps, so the
  // estimates equal those of one pair.
  TNRef<TNImage> tiled = TNRef<TNImage>::Adopt(StepsImage(200, 10, 1));
  // The ten rows repeat the two-row pattern five times, so the result matches the 200 x 2 image.
  const TNShiftDescriptor d = Measure(tiled.Get(), Defaults());
  EXPECT_FLOAT_EQ(d.exposureShift, 635);
  // Three bands are counted in all, and every one is processed.
  EXPECT_EQ(op_->rowsTotal, 3u);
  EXPECT_EQ(op_->rowsDone, 3u);
  // A last row below the blocks is not measured, not even for the brightest.
  TNRef<TNImage> odd = TNRef<TNImage>::Adopt(
      Image(3, 200, 3, [](std::uint32_t x, std::uint32_t y, std::uint32_t c) -> std::int64_t {
        return y == 2 ? (c == 0 ? 4000 : 0) : Steps2(x, y, c);
      }));
  // Row 2 holds 4000 in channel 0, but as a row left over below the 2 x 2 blocks it is skipped.
  const TNShiftDescriptor e = Measure(odd.Get(), Defaults());
  EXPECT_FLOAT_EQ(e.exposureShift, 635);
  // The brightest pair still comes from the 2040 sample on row 0.
  EXPECT_EQ(e.brightestShift[0], 30);
  // Blocks of 4: the same levels from 4 x 4 blocks.
  TNRef<TNImage> wide = TNRef<TNImage>::Adopt(
      Image(3, 400, 4, [](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return Steps(x, y, c, 4); }));
  // Steps with b = 4 widens each level step to 4 columns, so 4 x 4 blocks see the same levels.
  TNBalanceParams p = Defaults();
  p.blockSize = 4;
  EXPECT_FLOAT_EQ(Measure(wide.Get(), p).exposureShift, 635);
  // Blocks of one sample have no spread: measured, but nothing is active.
  p.blockSize = 1;
  // A 1 x 1 block has zero spread, so even the default activity threshold of 90 leaves every block
  // out.
  EXPECT_EQ(Measure(tiled.Get(), p).exposureShift, 0);
}

TEST_F(BalanceTest, WeightTables) {
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(StepsImage());
  // The table's values are copied in under Lock and Unlock, and tableEntries is set to w * h so
  // Connect accepts the table.
  const auto withTable = [&](std::uint32_t w, std::uint32_t h, std::initializer_list<float> values) {
    TNRef<TNBuffer> table = TNRef<TNBuffer>::Adopt(new TNBuffer(w, h, TN_SAMPLE_FLOAT));
    auto* t = static_cast<float*>(table->Lock());
    std::copy(values.begin(), values.end(), t);
    table->Unlock();
    TNBalanceParams p = Defaults();
    p.table = table.Get();
    p.tableEntries = static_cast<std::uint16_t>(w * h);
    return Measure(image.Get(), p);
  };
  EXPECT_FLOAT_EQ(withTable(2, 2, {1, 1, 1, 1}).exposureShift, 635) << "uniform weights";
  // Zero weights empty the histogram just as inactive blocks do.
  EXPECT_EQ(withTable(2, 2, {0, 0, 0, 0}).exposureShift, 0) << "a table of zeros weighs every block 0";
  // The image is one block high: every block sits on table row 0. A table
  // 1 wide and 2 high gives every block entry (0, 0) = 0; the table 2 wide
  // and 1 high weighs block column k by k / 99 along x.
  EXPECT_EQ(withTable(1, 2, {0, 1}).exposureShift, 0);
  // Block column k weighs k / 99, so block 0 drops out and the range starts at 1010. Mid-range is
  // 1961 - (1010 + 1990) / 2 = 461.
  const TNShiftDescriptor x = withTable(2, 1, {0, 1});
  EXPECT_FLOAT_EQ(x.rangeLow, 1010);
  EXPECT_FLOAT_EQ(x.midRangeEstimate, 461);
  // The weighted mean bin is 1000 + 10 * (sum of k squared) / (sum of k) = 1000 + 10 * 328350 /
  // 4950, about 1663.33, which gives an estimate of about 297.67.
  EXPECT_NEAR(x.meanEstimate, 1961 - (1000 + 10 * 328350.0 / 4950), 0.01);
  // The exposure is (461 + 297.67) / 2 + 169, about 548.33.
  EXPECT_NEAR(x.exposureShift, 548.333f, 0.01f);
}

TEST_F(BalanceTest, CloneSharesTheTable) {
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(StepsImage());
  TNRef<TNBuffer> table = TNRef<TNBuffer>::Adopt(new TNBuffer(2, 2, TN_SAMPLE_FLOAT));
  TNBalanceParams p = Defaults(150);
  p.table = table.Get();
  p.tableEntries = 4;
  ASSERT_EQ(Connect(image.Get(), p), 0);
  // The reference count is taken after Connect so that only the clone's own reference is measured.
  const std::uint32_t held = table->RefCount();
  auto* copy = static_cast<TNBalanceOperator*>(op_->Clone());
  EXPECT_EQ(copy->ClassId(), TN_CLASS_BALANCE_OPERATOR);
  EXPECT_EQ(copy->Params().strength, 150);
  // The clone holds one more reference to the same table, and destroying it gives that reference
  // back.
  EXPECT_EQ(table->RefCount(), held + 1);
  TNObject::Destroy(copy);
  EXPECT_EQ(table->RefCount(), held);
}

TEST_F(BalanceTest, LinkReadinessFollowsTheInput) {
  TNImageDesc desc = tnkit::Desc(3, 200, 2, TN_SAMPLE_INT16);
  desc.colourSpace = 2;
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(CreateImageFromDesc(desc, cache_));
  tnkit::FakeProducer producer(image.Get(), Steps2);
  ASSERT_EQ(Connect(image.Get(), Defaults()), 0);
  // Before any measurement, readiness is whatever the producer reports.
  producer.ready = false;
  EXPECT_FALSE(op_->OutputLink()->IsReady());
  producer.ready = true;
  EXPECT_TRUE(op_->OutputLink()->IsReady());
  // Update reads the image through the producer and fixes the link.
  op_->OutputLink()->Update();
  const int calls = producer.Calls();
  EXPECT_GT(calls, 0);
  producer.ready = false;
  // Once fixed, the link no longer asks the producer, and a second Update reads nothing.
  EXPECT_TRUE(op_->OutputLink()->IsReady()) << "fixed after the measurement";
  op_->OutputLink()->Update();
  EXPECT_EQ(producer.Calls(), calls) << "measured once";
}

}  // namespace
