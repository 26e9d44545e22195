/*
 * Tests TNLayoutCalculator. It takes an image in input slot 0, an optional link of layout, print
 * and placement records in slot 1, and optional extra inputs in slots 3 and 5. On Connect it
 * writes a link holding an orientation code, stage geometries, a scale, a placement record and a
 * resolution. LayoutTest::Run releases the previous calculator and image, then builds new ones for
 * each call, so out_ belongs to the latest successful Run. The static NormaliseAngle and FitFactor
 * are tested directly. One test feeds the reduction geometry into TNResizeOperator to check the
 * pixel size that results.
 */
#include "operators/layout_calculator.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "colour/tn_profile.h"
#include "foundation/foundation_fixture.h"
#include "kit/tn_testkit.h"
#include "operators/resize_operator.h"
#include "our_profiles.h"

namespace {

// 72 per inch expressed per millimetre (about 2.835); expected when neither a link nor a printer
// profile supplies a resolution.
constexpr float kDefaultPerMm = 72.0f / 25.4f;

// Factors start at 1, so a default Records asks for no scaling; rotation goes into the first 4
// bytes of the 20-byte layout record.
struct Records {
  float rotation = 0;
  TNPrintRecord print;
  TNPlacementRecord placement;
  Records() { print.factorX = print.factorY = 1.0f; }
};

struct Geometry {
  double angle;
  float fx, fy;
};

// Reads the 8-byte angle at offset 0 and the float factors at offsets 8 and 12 of the 40-byte
// record, in host byte order.
Geometry ReadGeometry(TNLink* link, std::uint32_t tag) {
  std::uint8_t b[40];
  EXPECT_EQ(link->GetAttribute(tag, 40, b), 0) << std::hex << tag;
  Geometry g;
  std::memcpy(&g.angle, b, 8);
  std::memcpy(&g.fx, b + 8, 4);
  std::memcpy(&g.fy, b + 12, 4);
  return g;
}

class LayoutTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    cache_ = new TNTileCache(65535, 0, nullptr);
  }
  void TearDown() override {
    TNObject::DestroyQuietly(calc_);
    TNRefObject::Release(image_);
    TNObject::DestroyQuietly(cache_);
    FoundationTest::TearDown();
  }

  // Runs the calculator on a w x h image; the records' link is left out
  // when `records` is null. Extra items go to the inputs array as given.
  std::int32_t Run(std::uint32_t w, std::uint32_t h, const Records* records, TNRefObject* item3 = nullptr,
                   TNRefObject* item5 = nullptr) {
    // Freeing the previous run first lets a test call Run more than once. out_ is cleared and set
    // only when Connect returns 0, so Orientation and Scale must follow a successful Run.
    TNObject::DestroyQuietly(calc_);
    TNRefObject::Release(image_);
    image_ = CreateImageFromDesc(tnkit::Desc(1, w, h), cache_);
    auto* inputs = new TNObjectArray;
    inputs->SetAt(image_, 0);
    if (records) {
      auto* link = new TNLink;
      // 28 bytes hold the largest record; the layout record uses the first 20, with rotation in
      // the first four and zeros after.
      std::uint8_t b[28] = {};
      std::memcpy(b, &records->rotation, 4);
      link->SetAttribute(TNLayoutCalculator::kTagLayout, 20, b, true);
      records->print.Encode(b);
      link->SetAttribute(TNLayoutCalculator::kTagPrint, 28, b, true);
      records->placement.Encode(b);
      link->SetAttribute(TNLayoutCalculator::kTagPlacement, 28, b, true);
      inputs->SetAt(link, 1);
      TNRefObject::Release(link);
    }
    // In the tests below, slot 3 carries a resolution link and slot 5 a printer profile; null is
    // stored when none is given.
    inputs->SetAt(item3, 3);
    inputs->SetAt(item5, 5);
    calc_ = new TNLayoutCalculator(0, nullptr);
    TNObjectArray* outs = nullptr;
    out_ = nullptr;
    const std::int32_t status = calc_->Connect(&outs, nullptr, inputs, cache_);
    if (status == 0) out_ = outs->GetAtAs<TNLink>(0);
    return status;
  }

  // The orientation code is the first 4 bytes of the 28-byte record.
  std::int32_t Orientation() const {
    std::uint8_t b[28];
    EXPECT_EQ(out_->GetAttribute(TNLayoutCalculator::kTagOrientation, 28, b), 0);
    std::int32_t code;
    std::memcpy(&code, b, 4);
    return code;
  }
  double Scale() const {
    double s = 0;
    EXPECT_EQ(out_->GetAttribute(TNLayoutCalculator::kTagScale, 8, &s), 0);
    return s;
  }

  TNTileCache* cache_ = nullptr;
  TNImage* image_ = nullptr;
  TNLayoutCalculator* calc_ = nullptr;
  TNLink* out_ = nullptr;
};

// In the resolution cases, unit 1 reads as per inch, 2 as per centimetre, 3 as per millimetre, and
// 0 falls back to the default.
TNLink* ResolutionLink(std::int32_t unit, float x, float y) {
  auto* link = new TNLink;
  link->SetAttribute(TN_TAG_RESOLUTION_UNIT, 4, &unit, true);
  const float r[2] = {x, y};
  link->SetAttribute(TN_TAG_RESOLUTION, 8, r, true);
  return link;
}

// NormaliseAngle returns the quarter-turn code and leaves the rest of the turn in the angle. For
// example, 100 gives code 4 with 10 left, 200 gives code 3 with -70 left, and 330 gives code 0
// with -30 left. A -1 in the table skips that check.
TEST(LayoutAngles, QuarterTurnsComeOutOfTheAngle) {
  const struct { float in; float residual; std::int32_t code; } cases[] = {
      {0, 0, 0},      {90, 0, 4},      {-90, 0, 3},     {270, 0, 3},    {180, 90, 4},  {-180, 90, 4},
      {100, 10, 4},   {200, -70, 3},   {30, 30, 0},     {390, 30, 0},   {-30, -30, 0}, {330, -30, 0},
      {1e30f, -1, -1},  // far beyond one turn: ends, whatever it gives
  };
  for (const auto& c : cases) {
    float angle = c.in;
    const std::int32_t code = TNLayoutCalculator::NormaliseAngle(angle);
    if (c.code != -1) {
      EXPECT_EQ(code, c.code) << c.in;
    }
    if (c.residual != -1) {
      EXPECT_NEAR(angle, c.residual, 1e-4) << c.in;
    }
  }
}

// FitFactor must give a factor that TNScaleLength maps exactly onto each target from 2 to 32767,
// including targets far above the source (2 to 32767). A zero target or source raises
// TN_VALUE_RANGE, and the detail is checked after the second call.
TEST(LayoutFit, FactorHitsEveryTarget) {
  for (std::uint32_t source : {1757u, 4000u, 3000u, 41u, 2u, 7u, 32767u}) {
    for (std::uint32_t target = 2; target <= 32767; ++target) {
      const float f = TNLayoutCalculator::FitFactor(target, source);
      ASSERT_EQ(TNScaleLength(source, f), target) << source << " -> " << target << " by " << f;
    }
  }
  // 1 / 41 scales 41 to 0: the loop stops there and the next float hits 1.
  EXPECT_EQ(TNScaleLength(41, TNLayoutCalculator::FitFactor(1, 41)), 1u);
  EXPECT_EQ(StatusOf([] { TNLayoutCalculator::FitFactor(0, 10); }), TN_VALUE_RANGE);
  EXPECT_EQ(StatusOf([] { TNLayoutCalculator::FitFactor(10, 0); }), TN_VALUE_RANGE);
  EXPECT_EQ(TNLastError::Detail(), 347);
}

// residual is the angle left in the print stage; reduction and enlargement are the expected factor
// pairs of the two stages.
struct StageCase {
  const char* what;
  float rotation;
  float fx, fy;
  std::int32_t code;
  double residual;
  float reduction[2], enlargement[2];
  double scale;
};

// Factors below 1 go to the reduction stage and factors above 1 to enlargement. A record rotation
// of -90 yields code 4, which NormaliseAngle gives for +90, and that swaps the enlargement pair
// (2, 3 becomes 3, 2) but not the reduction pair. The scales 2.5 and 0.375 equal the means of the
// factor pairs.
TEST_F(LayoutTest, ScaleFactorsBecomeStages) {
  const StageCase cases[] = {
      {"halves", 0, 0.5f, 0.5f, 0, 0, {0.5f, 0.5f}, {1, 1}, 0.5},
      {"quarter turn swaps the enlargement", -90, 2, 3, 4, 0, {1, 1}, {3, 2}, 2.5},
      {"100 degrees", -100, 1, 1, 4, 10, {1, 1}, {1, 1}, 1},
      {"half turn", 180, 1, 1, 4, 90, {1, 1}, {1, 1}, 1},
      {"a zero factor takes the other", 0, 0, 2, 0, 0, {1, 1}, {2, 2}, 2},
      {"reduction keeps the input's axes", -90, 0.5f, 0.25f, 4, 0, {0.5f, 0.25f}, {1, 1}, 0.375},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Records r;
    r.rotation = c.rotation;
    r.print.factorX = c.fx;
    r.print.factorY = c.fy;
    ASSERT_EQ(Run(400, 300, &r), 0);
    ASSERT_TRUE(calc_->HasResult());
    EXPECT_EQ(Orientation(), c.code);
    EXPECT_NEAR(ReadGeometry(out_, TNLayoutCalculator::kTagPrintStage).angle, c.residual, 1e-4);
    const Geometry red = ReadGeometry(out_, TNLayoutCalculator::kTagReduction);
    const Geometry enl = ReadGeometry(out_, TNLayoutCalculator::kTagEnlargement);
    EXPECT_EQ(red.angle, 0.0);
    EXPECT_EQ(red.fx, c.reduction[0]);
    EXPECT_EQ(red.fy, c.reduction[1]);
    EXPECT_EQ(enl.fx, c.enlargement[0]);
    EXPECT_EQ(enl.fy, c.enlargement[1]);
    EXPECT_NEAR(Scale(), c.scale, 1e-6);
    EXPECT_FLOAT_EQ(calc_->HorizontalResolution(), kDefaultPerMm);
    EXPECT_EQ(calc_->ResolutionUnit(), 3);
  }
}

// At the default 72 per inch, 4 inches give 288 pixels, and the zero height keeps the 2:1 shape,
// giving 144. In the second part, the expected inputs to the fit are the turned bounding box,
// (w-1) cos + (h-1) sin + 1 and (w-1) sin + (h-1) cos + 1.
TEST_F(LayoutTest, PrintSizeBecomesPixels) {
  Records r;
  r.print.kind = 1;
  r.print.width = 4;  // inches; the height follows the image's shape
  r.print.unit = 1;
  ASSERT_EQ(Run(1000, 500, &r), 0);
  const Geometry red = ReadGeometry(out_, TNLayoutCalculator::kTagReduction);
  EXPECT_EQ(TNScaleLength(1000, red.fx), 288u) << "4 inches at 72 per inch";
  EXPECT_EQ(TNScaleLength(500, red.fy), 144u);

  // A residual rotation leaves the stages alone and fits the turned box.
  r.rotation = -20;
  r.print.width = 1000;
  r.print.height = 900;
  r.print.unit = 0;
  ASSERT_EQ(Run(1000, 500, &r), 0);
  const Geometry fit = ReadGeometry(out_, TNLayoutCalculator::kTagFit);
  const double s = std::sin(20 * 0.01745329252), co = std::cos(20 * 0.01745329252);
  EXPECT_EQ(TNScaleLength(static_cast<std::uint32_t>(499 * s + 999 * co + 1), fit.fx), 1000u);
  EXPECT_EQ(TNScaleLength(static_cast<std::uint32_t>(999 * s + 499 * co + 1), fit.fy), 900u);
  EXPECT_EQ(ReadGeometry(out_, TNLayoutCalculator::kTagReduction).fx, 1.0f);
}

// The print path: 580 pixels wide from a 4000 x 3000 photo.
TEST_F(LayoutTest, PrintPathRecordGivesA580By435Resize) {
  // Unit 0 gives a size in pixels; a height of 0 keeps the 4:3 shape, so 580 wide gives 580 * 3 /
  // 4 = 435 high.
  Records r;
  r.print.kind = 1;
  r.print.width = 580.0f;
  r.print.height = 0;
  r.print.unit = 0;
  ASSERT_EQ(Run(4000, 3000, &r), 0);
  std::uint8_t geometry[40];
  ASSERT_EQ(out_->GetAttribute(TNLayoutCalculator::kTagReduction, 40, geometry), 0);

  TNImage* photo = CreateImageFromDesc(tnkit::Desc(1, 4000, 3000), cache_);
  auto* inputs = new TNObjectArray;
  inputs->SetAt(photo, 0);
  TNRefObject::Release(photo);
  auto* link = new TNLink;
  // The reduction geometry's 40 bytes pass unchanged as the resize's geometry.
  link->SetAttribute(TNResizeOperator::kTagGeometry, 40, geometry, true);
  inputs->SetAt(link, 1);
  TNRefObject::Release(link);
  auto* resize = new TNResizeOperator(0, nullptr);
  TNObjectArray* outs = nullptr;
  ASSERT_EQ(resize->Connect(&outs, nullptr, inputs, cache_), 0);
  EXPECT_EQ(resize->OutputWidth(), 580u);
  EXPECT_EQ(resize->OutputHeight(), 435u);
  TNObject::Destroy(resize);
}

// Orientation 5 turns a 100 x 50 rectangle at (10, 20) in a 1000 x 800 image to (1000 - 10 - 100,
// 800 - 20 - 50) = (890, 730), with the orientation reset to 0.
TEST_F(LayoutTest, PlacementIsTurnedWithTheImage) {
  Records r;
  r.placement.rectangle = 1;
  r.placement.orientation = 5;
  r.placement.x = 10;
  r.placement.y = 20;
  r.placement.width = 100;
  r.placement.height = 50;
  ASSERT_EQ(Run(1000, 800, &r), 0);
  std::uint8_t b[28];
  ASSERT_EQ(out_->GetAttribute(TNLayoutCalculator::kTagPlacement, 28, b), 0);
  TNPlacementRecord p = TNPlacementRecord::Decode(b);
  EXPECT_EQ(p.orientation, 0);
  EXPECT_EQ(p.x, 890u);
  EXPECT_EQ(p.y, 730u);

  // Without the flag nothing is checked or moved.
  r.placement.rectangle = 0;
  r.placement.x = 5000;
  ASSERT_EQ(Run(1000, 800, &r), 0);
  ASSERT_EQ(out_->GetAttribute(TNLayoutCalculator::kTagPlacement, 28, b), 0);
  p = TNPlacementRecord::Decode(b);
  EXPECT_EQ(p.orientation, 0);
  EXPECT_EQ(p.x, 5000u);
}

// With no records link the calculator still succeeds, giving code 0, factors of 1 and scale 1.
TEST_F(LayoutTest, WithoutRecordsEverythingStaysAtRest) {
  ASSERT_EQ(Run(640, 480, nullptr), 0);
  EXPECT_EQ(Orientation(), 0);
  EXPECT_EQ(ReadGeometry(out_, TNLayoutCalculator::kTagReduction).fx, 1.0f);
  EXPECT_EQ(ReadGeometry(out_, TNLayoutCalculator::kTagEnlargement).fy, 1.0f);
  EXPECT_EQ(Scale(), 1.0);
}

TEST_F(LayoutTest, FailuresAreAnsweredWithTheirDetail) {
  struct Case {
    const char* what;
    void (*edit)(Records&);
    std::int32_t status, detail;
  };
  // Each edit must make Connect fail with the listed status and last-error detail and leave no
  // result. The detail is cleared before each run, so it comes from that run.
  const Case cases[] = {
      {"rectangle outside", [](Records& r) { r.placement = {0, 1, 990, 0, 20, 5, 0}; }, 228, 347},
      {"rectangle wraps 32 bits", [](Records& r) { r.placement = {0, 1, 10, 0, 0xFFFFFFF8u, 5, 0}; }, 228, 347},
      {"negative factor", [](Records& r) { r.print.factorX = -1; }, 149, 347},
      {"both factors zero", [](Records& r) { r.print.factorX = r.print.factorY = 0; }, 149, 347},
      {"infinite factor", [](Records& r) { r.print.factorY = INFINITY; }, 149, 347},
      {"NaN rotation", [](Records& r) { r.rotation = std::nanf(""); }, 149, 347},
      {"negative width", [](Records& r) { r.print = {1, 0, 0, -1, 5, 0}; }, 149, -2},
      {"both sizes zero", [](Records& r) { r.print = {1, 0, 0, 0, 0, 1}; }, 149, -2},
      {"infinite size", [](Records& r) { r.print = {1, 0, 0, INFINITY, 0, 0}; }, 149, -2},
      {"size past 32 bits", [](Records& r) { r.print = {1, 0, 0, 1e10f, 0, 0}; }, 149, 347},
      {"size unit 7", [](Records& r) { r.print = {1, 0, 0, 5, 0, 7}; }, 188, -2},
      {"size of 0 pixels", [](Records& r) { r.print = {1, 0, 0, 0.2f, 0, 0}; }, 188, 347},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records r;
    c.edit(r);
    TNLastError::Clear();
    EXPECT_EQ(Run(1000, 800, &r), c.status);
    EXPECT_EQ(TNLastError::Detail(), c.detail);
    EXPECT_FALSE(calc_->HasResult());
  }
  // A profile slot holding a link, a records link without its records.
  TNLink* stray = ResolutionLink(1, 300, 300);
  Records r;
  EXPECT_EQ(Run(100, 100, &r, nullptr, stray), TN_WRONG_CLASS);
  TNRefObject::Release(stray);
  auto* bare = new TNLink;
  TNRefObject::Release(image_);
  image_ = CreateImageFromDesc(tnkit::Desc(1, 10, 10), cache_);
  // Builds and destroys its own calculator, leaving calc_ alone. image_ was replaced above so that
  // TearDown releases it.
  const auto connect = [&] {
    auto* inputs = new TNObjectArray;
    inputs->SetAt(image_, 0);
    inputs->SetAt(bare, 1);
    auto* calc = new TNLayoutCalculator(0, nullptr);
    TNObjectArray* outs = nullptr;
    const std::int32_t status = calc->Connect(&outs, nullptr, inputs, cache_);
    TNObject::Destroy(calc);
    return status;
  };
  // A records link with no records gives TN_ATTR_ABSENT, and a 10-byte placement record gives
  // TN_ATTR_LENGTH.
  EXPECT_EQ(connect(), TN_ATTR_ABSENT);
  std::uint8_t shortRecord[10] = {};
  bare->SetAttribute(TNLayoutCalculator::kTagPlacement, 10, shortRecord, true);
  EXPECT_EQ(connect(), TN_ATTR_LENGTH);
  TNRefObject::Release(bare);
}

TEST_F(LayoutTest, ResolutionComesFromLinkProfileOrDefault) {
  const iccw::ProfileContent content = iccw::PrinterProfileContent(0);
  const std::string path = testing::TempDir() + "layout_printer.icc";
  {
    const auto bytes = iccw::EncodeProfile(content);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  auto* printer = new TNProfileObject(path.c_str());
  ASSERT_TRUE(printer->IsValid());
  // Expected profile resolution per millimetre: the reciprocal of the profile's first pitch.
  const float kes4 = static_cast<float>(1.0 / content.pitchMm[0]);

  // 300 per inch gives 300 / 25.4 per mm, and 100 per cm gives 10 per mm. With sizes in inches
  // (kind 1, unit 1) the printer profile wins over the link; with pixel sizes the link is used
  // even when a profile is present.
  const struct {
    const char* what;
    std::int32_t kind, sizeUnit;
    TNLink* link;
    bool profile;
    float perMm;
  } cases[] = {
      {"inch link", 0, 0, ResolutionLink(1, 300, 300), false, 300 / 25.4f},
      {"centimetre link", 0, 0, ResolutionLink(2, 100, 100), false, 10},
      {"millimetre link", 0, 0, ResolutionLink(3, 5, 5), false, 5},
      {"no unit", 0, 0, ResolutionLink(0, 5, 5), false, kDefaultPerMm},
      {"nothing known", 0, 0, nullptr, false, kDefaultPerMm},
      {"printer profile first", 1, 1, ResolutionLink(3, 5, 5), true, kes4},
      {"pixel sizes read the link", 1, 0, ResolutionLink(3, 5, 5), true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Records r;
    r.print.kind = c.kind;
    r.print.unit = c.sizeUnit;
    r.print.width = 2;
    ASSERT_EQ(Run(400, 300, &r, c.link, c.profile ? printer : nullptr), 0);
    EXPECT_NEAR(calc_->HorizontalResolution(), c.perMm, 1e-4);
    EXPECT_NEAR(calc_->VerticalResolution(), c.perMm, 1e-4);
    // The resolution unit is always 3, and the written resolution must equal the horizontal
    // resolution bit for bit.
    EXPECT_EQ(calc_->ResolutionUnit(), 3);
    float written[2];
    ASSERT_EQ(out_->GetAttribute(TN_TAG_RESOLUTION, 8, written), 0);
    EXPECT_EQ(written[0], calc_->HorizontalResolution());
    TNRefObject::Release(c.link);
  }
  TNRefObject::Release(printer);
  std::remove(path.c_str());
}

}  // namespace
