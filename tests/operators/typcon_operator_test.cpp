/*
 * Tests TNTypconOperator. It converts each channel of an image to a target sample type read from a
 * conversion attribute on a parameter link. It can clamp to 12-bit ranges and add exposure and
 * colour shifts from an optional shift link. Params builds the parameter link, and Connect creates
 * the operator and keeps it and its first output for the test body; TearDown destroys it. A
 * channel whose target matches its type is passed through as the same plane. Shifts are taken from
 * the link's record and marked there as applied, so a later read does not add them again.
 */
#include "operators/typcon_operator.h"

#include "balance_chain_fixture.h"

namespace {

class TypconTest : public BalanceChainTest {
 protected:
  // A parameter link with these targets (missing entries 4) and the clamp
  // switch when clamp >= 0.
  static TNLink* Params(std::initializer_list<std::int32_t> targets, int clamp = -1) {
    // The buffer starts zeroed and targets are written from offset 4, four bytes each, so any
    // channel without a given target keeps 0 in the attribute.
    std::uint8_t bytes[kTNConversionLength] = {};
    std::uint32_t i = 0;
    for (std::int32_t t : targets) TNPutLE32(bytes + 4 + 4 * i++, static_cast<std::uint32_t>(t));
    auto* link = new TNLink;
    link->SetAttribute(TN_TAG_CONVERSION, kTNConversionLength, bytes);
    if (clamp >= 0) {
      // The clamp switch is a one-byte attribute, set only when asked for.
      const auto c = static_cast<std::uint8_t>(clamp);
      link->SetAttribute(TN_TAG_CLAMP12, 1, &c);
    }
    return link;
  }

  // Connects a new operator; answers the status and keeps the operator.
  std::int32_t Connect(std::initializer_list<TNRefObject*> items) {
    op_ = new TNTypconOperator(0, nullptr);
    output_ = nullptr;
    TNObjectArray* outputs = nullptr;
    const std::int32_t status = op_->Connect(&outputs, nullptr, Inputs(items), cache_);
    // The first output is only fetched on success, so output_ stays null after a refused connect.
    if (status == 0) output_ = outputs->GetAtAs<TNImage>(0);
    return status;
  }
  void TearDown() override {
    // Tests that destroy op_ themselves set it to null before TearDown, so it is not destroyed
    // twice.
    TNObject::Destroy(op_);
    BalanceChainTest::TearDown();
  }

  TNTypconOperator* op_ = nullptr;
  TNImage* output_ = nullptr;
};

// Density samples: channel 0 at 1000 + x, channels 1 and 2 at -(x + 1) and x.
std::int64_t Density(std::uint32_t x, std::uint32_t, std::uint32_t c) {
  // Channel 0 is 1000 + x, channel 1 is −(x + 1), and channel 2 and any further channel are x.
  return c == 0 ? 1000 + x : c == 1 ? -static_cast<std::int64_t>(x) - 1 : x;
}

TEST_F(TypconTest, ConnectRefusesWhatItCannotConvert) {
  TNRef<TNImage> density = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density));
  TNRef<TNImage> bytes = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density, TN_SAMPLE_UINT8, 0));
  TNRef<TNImage> density8 = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density, TN_SAMPLE_UINT8));
  TNRef<TNLink> ok = TNRef<TNLink>::Adopt(Params({4, 4, 4}));
  TNRef<TNLink> shift = TNRef<TNLink>::Adopt(FixedShiftLink(TNShiftDescriptor{}));
  TNRef<TNLink> empty = TNRef<TNLink>::Adopt(new TNLink);
  TNRef<TNLink> target1 = TNRef<TNLink>::Adopt(Params({3, 1, 3}));
  TNRef<TNLink> target11 = TNRef<TNLink>::Adopt(Params({3, 11, 3}));
  TNRef<TNLink> target10 = TNRef<TNLink>::Adopt(Params({3, 10, 3}));
  TNRef<TNLink> bytes3 = TNRef<TNLink>::Adopt(Params({3, 3, 3}));
  TNRef<TNLink> unsigned0 = TNRef<TNLink>::Adopt(Params({5, 4, 4}));
  TNRef<TNLink> clampTo8 = TNRef<TNLink>::Adopt(Params({4, 3, 4}, 1));
  TNRef<TNLink> clamp = TNRef<TNLink>::Adopt(Params({4, 4, 4}, 1));
  TNRef<TNImage> floats = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density, TN_SAMPLE_FLOAT));
  const struct {
    const char* what;
    std::initializer_list<TNRefObject*> items;
    std::int32_t status;
  } cases[] = {
      {"no image", {nullptr, ok.Get()}, TN_MISSING},
      {"no parameter link", {density.Get()}, TN_MISSING},
      {"no conversion descriptor", {density.Get(), empty.Get()}, TN_ATTR_ABSENT},
      {"image as parameter link", {density.Get(), density.Get()}, TN_WRONG_CLASS},
      {"image as shift link", {density.Get(), ok.Get(), density.Get()}, TN_WRONG_CLASS},
      {"target 1", {bytes.Get(), target1.Get()}, TN_PARAM_RANGE},
      {"target 11", {bytes.Get(), target11.Get()}, TN_PARAM_RANGE},
      {"target 10", {bytes.Get(), target10.Get()}, TN_SAMPLE_TYPE},
      {"shift link outside space 2", {bytes.Get(), bytes3.Get(), shift.Get()}, TN_COLOUR_SPACE},
      {"shifted channel to 16-bit unsigned", {density.Get(), unsigned0.Get(), shift.Get()}, TN_PARAM_RANGE},
      {"shifted channel from 8-bit", {density8.Get(), ok.Get(), shift.Get()}, TN_PARAM_RANGE},
      {"clamped channel to 8-bit", {density.Get(), clampTo8.Get()}, TN_PARAM_RANGE},
      {"density with shift", {density.Get(), ok.Get(), shift.Get()}, TN_OK},
      {"density clamped from float", {floats.Get(), clamp.Get()}, TN_OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Connect(c.items), c.status) << c.what;
    TNObject::Destroy(op_);
    op_ = nullptr;
  }
}

TEST_F(TypconTest, MatchingChannelsShareTheInputPlanes) {
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 5, 3, Density, TN_SAMPLE_UINT8, 10));
  TNRef<TNLink> same = TNRef<TNLink>::Adopt(Params({3, 3, 3}));
  ASSERT_EQ(Connect({image.Get(), same.Get()}), 0);
  // Pointer equality shows that each matching channel is the input plane itself and nothing is
  // copied.
  for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(output_->GetChannel(c), image->GetChannel(c));
  // Nothing needs converting, so no rows are counted.
  EXPECT_EQ(op_->rowsTotal, 0u);
  TNObject::Destroy(op_);

  TNRef<TNLink> one = TNRef<TNLink>::Adopt(Params({3, 5, 3}));
  ASSERT_EQ(Connect({image.Get(), one.Get()}), 0);
  EXPECT_EQ(output_->GetChannel(0), image->GetChannel(0));
  EXPECT_NE(output_->GetChannel(1), image->GetChannel(1));
  EXPECT_EQ(output_->GetChannel(1)->SampleType(), TN_SAMPLE_UINT16);
  EXPECT_EQ(output_->GetChannel(1)->Precision(), 16u);
  // One converted channel of an image 3 rows high counts 3 rows.
  EXPECT_EQ(op_->rowsTotal, 3u);
  // The converted channel holds the same values as the 8-bit input.
  EXPECT_EQ(tnkit::ReadChannel(output_, 1), tnkit::Expected(5, 3, 1, TN_SAMPLE_UINT8, Density));
}

TEST_F(TypconTest, ProcessBeforeConnectIsNotReady) {
  op_ = new TNTypconOperator(0, nullptr);
  EXPECT_EQ(StatusOf([&] { op_->Process(TNRegion(0, 0, 1, 1), 0); }), TN_NOT_READY);
  EXPECT_STREQ(op_->Name(), "TYPCON");
  EXPECT_EQ(op_->ClassId(), 0x4022);
}

// The shift descriptor cases of the consumers' table, on 16-bit density.
TEST_F(TypconTest, TakesShiftsAndMarksThemApplied) {
  const struct {
    const char* what;
    float exposure;
    std::uint8_t exposureApplied;
    std::uint8_t colourOn;
    float colour1, colour2;
    std::int64_t add0, add1, add2;
    std::uint8_t markedExposure, markedColour;
  } cases[] = {
      {"exposure below one", 0.9f, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"exposure taken", 150.0f, 0, 0, 0, 0, 150, 0, 0, 1, 0},
      {"negative exposure taken", -1.0f, 0, 0, 0, 0, -1, 0, 0, 1, 0},
      {"exposure applied before", 150.0f, 1, 0, 0, 0, 0, 0, 0, 1, 0},
      {"one colour value suffices", 0, 0, 1, 0.4f, 2.0f, 0, 0, 2, 0, 1},
      {"colour pair (5.0, 0.5)", 0, 0, 1, 5.0f, 0.5f, 0, 5, 0, 0, 1},
      {"colour switched off", 0, 0, 0, 5.0f, 5.0f, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShiftOwner owner(Shift(c.exposure, c.exposureApplied, c.colourOn, c.colour1, c.colour2));
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 6, 4, Density));
    TNRef<TNLink> params = TNRef<TNLink>::Adopt(Params({4, 4, 4}));
    ASSERT_EQ(Connect({image.Get(), params.Get(), owner.link}), 0);
    const std::int64_t add[3] = {c.add0, c.add1, c.add2};
    for (std::uint32_t ch = 0; ch < 3; ++ch) {
      std::vector<std::int64_t> want = tnkit::Expected(6, 4, ch, TN_SAMPLE_INT16, Density);
      for (auto& v : want) v += add[ch];
      EXPECT_EQ(tnkit::ReadChannel(output_, ch), want) << "channel " << ch;
    }
    // The shift record is written back exactly once per case.
    EXPECT_EQ(owner.updates, 1);
    TNShiftDescriptor after{};
    ASSERT_EQ(TNReadShift(owner.link, &after), 0);
    EXPECT_EQ(after.exposureApplied, c.markedExposure);
    EXPECT_EQ(after.colourApplied, c.markedColour);
    TNObject::Destroy(op_);
    op_ = nullptr;
  }
}

TEST_F(TypconTest, ClampHoldsTwelveBitRangesAndConvertsFurtherChannels) {
  const auto fn = [](std::uint32_t x, std::uint32_t, std::uint32_t c) -> std::int64_t {
    // Values alternate with x; channels 0 and 1 exceed their 12-bit limits on both sides.
    const std::int64_t values[4][2] = {{5000, -7}, {-3000, 2100}, {100, -100}, {7, -9000}};
    return values[c][x % 2];
  };
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(4, 2, 2, fn));
  TNRef<TNLink> params = TNRef<TNLink>::Adopt(Params({4, 4, 4, 4}, 1));
  ASSERT_EQ(Connect({image.Get(), params.Get()}), 0);
  // Channel 0 is held to 0 … 4095.
  EXPECT_EQ(tnkit::ReadChannel(output_, 0), (std::vector<std::int64_t>{4095, 0, 4095, 0}));
  // Channel 1 is held to −2047 … 2047.
  EXPECT_EQ(tnkit::ReadChannel(output_, 1), (std::vector<std::int64_t>{-2047, 2047, -2047, 2047}));
  // A fourth channel is converted but not clamped, so −9000 survives.
  EXPECT_EQ(tnkit::ReadChannel(output_, 3), (std::vector<std::int64_t>{7, -9000, 7, -9000}));
  TNObject::Destroy(op_);

  // With a shift the clamp applies to the sum.
  TNShiftDescriptor d{};
  // −100 is added before the clamp: 5000 − 100 still gives 4095 and −7 − 100 gives 0.
  d.exposureShift = -100;
  TNRef<TNLink> shift = TNRef<TNLink>::Adopt(FixedShiftLink(d));
  ASSERT_EQ(Connect({image.Get(), params.Get(), shift.Get()}), 0);
  EXPECT_EQ(tnkit::ReadChannel(output_, 0), (std::vector<std::int64_t>{4095, 0, 4095, 0}));
}

TEST_F(TypconTest, WaitsForTheShiftLinkAndReadsItAgainAfterReset) {
  TNShiftDescriptor d{};
  d.exposureShift = 10;
  ShiftOwner owner(d);
  owner.ready = false;
  // One row per band, so the two rows are produced apart.
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density, TN_SAMPLE_INT16, 2, 1));
  TNRef<TNLink> params = TNRef<TNLink>::Adopt(Params({4, 4, 4}));
  ASSERT_EQ(Connect({image.Get(), params.Get(), owner.link}), 0);
  // CanProcess stays false until the shift link reports ready, so no row uses a shift that has not
  // been read yet.
  EXPECT_FALSE(op_->CanProcess(0, 1, 0));
  owner.ready = true;
  EXPECT_TRUE(op_->CanProcess(0, 1, 0));
  // Only the first row is produced here, with the exposure of 10 added.
  op_->Process(TNRegion(0, 0, 4, 1), 0);
  // After a reset the record says the exposure was applied: not taken again.
  op_->Reset();
  const std::vector<std::int64_t> rows = tnkit::ReadChannel(output_, 0);
  // Row 0, x = 0: 1000 + 0 + 10.
  EXPECT_EQ(rows[0], 1010);
  // The second row is produced after the reset, and the record now marks the exposure as applied,
  // so it reads 1000 with no shift.
  EXPECT_EQ(rows[4], 1000);
}

}  // namespace
