#include "operators/warp_operator.h"

#include <cmath>
#include <cstring>

#include "foundation/foundation_fixture.h"
#include "kit/tn_testkit.h"
#include "pull_order.h"
#include "operators/resize_operator.h"

namespace {

std::int64_t Content(std::uint32_t x, std::uint32_t y, std::uint32_t c, std::int32_t type) {
  const double v = std::sin(x * 0.31 + c) * std::cos(y * 0.23) + (((x / 4 + y / 3) % 2) ? 0.4 : -0.4);
  switch (type) {
    case TN_SAMPLE_UINT8: return std::clamp<std::int64_t>(std::llround(128 + 100 * v), 0, 255);
    case TN_SAMPLE_INT16: return std::clamp<std::int64_t>(std::llround(20000 * v), -32768, 32767);
    default: return std::clamp<std::int64_t>(std::llround(32768 + 25000 * v), 0, 65535);
  }
}

class WarpTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    cache_ = new TNTileCache(65535, 0, nullptr);
  }
  void TearDown() override {
    TNObject::DestroyQuietly(op_);
    TNRefObject::Release(input_);
    TNObject::DestroyQuietly(cache_);
    FoundationTest::TearDown();
  }

  TNImage* Input(std::uint32_t w, std::uint32_t h, std::int32_t type, std::uint32_t channels = 1,
                 std::uint32_t rowsPerTile = 0, tnkit::PixelFn fn = nullptr) {
    TNRefObject::Release(input_);
    if (!fn) fn = [type](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return Content(x, y, c, type); };
    input_ = tnkit::ImageFromFunction(tnkit::Desc(channels, w, h, type, rowsPerTile), cache_, fn);
    return input_;
  }

  std::int32_t Connect(TNImage* image, double angle, float sx, float sy, std::initializer_list<float> fills = {}) {
    TNObject::DestroyQuietly(op_);
    op_ = new TNWarpOperator(0, nullptr);
    auto* inputs = new TNObjectArray;
    inputs->SetAt(image, 0);
    auto* link = new TNLink;
    std::uint8_t g[40] = {};
    std::memcpy(g, &angle, 8);
    std::memcpy(g + 8, &sx, 4);
    std::memcpy(g + 12, &sy, 4);
    int c = 0;
    for (float f : fills) std::memcpy(g + 16 + 4 * c++, &f, 4);
    link->SetAttribute(TNResizeOperator::kTagGeometry, 40, g, true);
    inputs->SetAt(link, 1);
    TNRefObject::Release(link);
    TNObjectArray* outs = nullptr;
    output_ = nullptr;
    const std::int32_t status = op_->Connect(&outs, nullptr, inputs, cache_);
    if (status == 0) output_ = outs->GetAtAs<TNImage>(0);
    return status;
  }

  std::vector<std::int64_t> Warp(TNImage* image, double angle, float sx, float sy, std::uint32_t channel = 0) {
    EXPECT_EQ(Connect(image, angle, sx, sy, {7, 9, 11, 13}), 0);
    return output_ ? tnkit::ReadChannel(output_, channel) : std::vector<std::int64_t>{};
  }

  TNTileCache* cache_ = nullptr;
  TNImage* input_ = nullptr;
  TNWarpOperator* op_ = nullptr;
  TNImage* output_ = nullptr;
};

TEST_F(WarpTest, NoTurnNoScalePassesThrough) {
  ASSERT_EQ(Connect(Input(10, 10, TN_SAMPLE_UINT8), 0.0, 1.0f, 1.0f), 0);
  EXPECT_EQ(output_, input_);
  EXPECT_EQ(op_->passThrough, 1);
}

// Output rows are ready once the source rows their pixels reach are.
TEST_F(WarpTest, ReadinessFollowsTheSourceRows) {
  TNImage* image = CreateImageFromDesc(tnkit::Desc(1, 40, 40, TN_SAMPLE_UINT8, 4), cache_);
  tnkit::FakeProducer producer(image, [](std::uint32_t x, std::uint32_t, std::uint32_t) { return x; });
  ASSERT_EQ(Connect(image, 5.0, 1.0f, 1.0f), 0);
  TNRefObject::Release(image);
  producer.readyRows = 20;
  EXPECT_TRUE(op_->CanProcess(0, 4, 0));
  EXPECT_FALSE(op_->CanProcess(30, 42, 0));
  producer.readyRows = 40;
  EXPECT_TRUE(op_->CanProcess(30, 42, 0));
  EXPECT_EQ(tnkit::ReadChannel(output_, 0).size(), std::size_t{output_->GetChannel(0)->Width()} * output_->GetChannel(0)->Height());
}

TEST_F(WarpTest, OutputIsTheTurnedBoundingBox) {
  ASSERT_EQ(Connect(Input(100, 50, TN_SAMPLE_UINT8), 30.0, 1.0f, 1.0f), 0);
  EXPECT_EQ(output_->GetChannel(0)->Width(), 111u);
  EXPECT_EQ(output_->GetChannel(0)->Height(), 92u);
  std::uint8_t b[kTNChannelDescLength];
  ASSERT_EQ(output_->GetAttribute(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, b), 0);
  const TNChannelDesc d = TNChannelDesc::Decode(b);
  EXPECT_EQ(d.pixelWidth, 100u);
  EXPECT_EQ(d.pixelHeight, 50u);
}

TEST_F(WarpTest, AnglesAFullTurnApartAgree) {
  TNImage* image = Input(40, 30, TN_SAMPLE_UINT8);
  EXPECT_EQ(Warp(image, 390, 1.3f, 0.8f), Warp(image, 30, 1.3f, 0.8f));
  EXPECT_EQ(Warp(image, -30, 1.3f, 0.8f), Warp(image, 330, 1.3f, 0.8f));
  EXPECT_EQ(Warp(image, 30 + 360.0 * 1e9, 1.3f, 0.8f).size(), Warp(image, 30, 1.3f, 0.8f).size())
      << "a huge angle ends";
}

TEST_F(WarpTest, HalfTurnIsAPointReflection) {
  for (std::int32_t type : {TN_SAMPLE_UINT8, TN_SAMPLE_INT16, TN_SAMPLE_UINT16}) {
    SCOPED_TRACE(type);
    const std::uint32_t w = 37, h = 23;
    const std::vector<std::int64_t> got = Warp(Input(w, h, type, 2), 180, 1.0f, 1.0f, 1);
    ASSERT_EQ(output_->GetChannel(0)->Width(), w);
    ASSERT_EQ(output_->GetChannel(0)->Height(), h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(got[std::size_t{y} * w + x], Content(w - 1 - x, h - 1 - y, 1, type)) << x << ", " << y;
  }
}

TEST_F(WarpTest, OutputDoesNotDependOnStrips) {
  for (const double angle : {23.0, 161.0, 250.0}) {
    const std::vector<std::int64_t> whole = Warp(Input(120, 90, TN_SAMPLE_UINT8), angle, 0.7f, 1.4f);
    for (std::uint32_t rowsPerTile : {1u, 16u}) {
      SCOPED_TRACE(testing::Message() << angle << " degrees, bands of " << rowsPerTile);
      EXPECT_EQ(Warp(Input(120, 90, TN_SAMPLE_UINT8, 1, rowsPerTile), angle, 0.7f, 1.4f), whole);
      ASSERT_EQ(Connect(input_, angle, 0.7f, 1.4f, {7, 9, 11, 13}), 0);
      EXPECT_EQ(ReadBottomUp(output_, 0), whole);
    }
  }
}

// Every pixel, in whichever span it falls, is the 3 x 3 fixed-point
// interpolation at its (edge-compressed) source position, with the fill
// standing in for samples outside the image.
TEST_F(WarpTest, EveryPixelFollowsTheDefinition) {
  std::int16_t weights[kTNResizeWeightRows][kTNResizeTaps];
  TNResizeFixedWeights(weights);
  for (std::int32_t type : {TN_SAMPLE_UINT8, TN_SAMPLE_INT16, TN_SAMPLE_UINT16}) {
    for (const double angle : {12.0, 100.0, 225.0, 301.0}) {
      const std::uint32_t w = 31, h = 19;
      const float sx = 1.6f, sy = 0.7f;
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << angle << " degrees");
      ASSERT_EQ(Connect(Input(w, h, type), angle, sx, sy, {77}), 0);
      const std::vector<std::int64_t> got = tnkit::ReadChannel(output_, 0);
      const std::uint32_t ow = op_->OutputWidth(), oh = op_->OutputHeight();
      const auto compress = [](double v, double last, double step) {
        if (v < 0) return v * 0.5 / step;
        if (v > last) return last + (v - last) * 0.5 / step;
        return v;
      };
      const auto tap = [](double v) {
        return static_cast<std::int64_t>(v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5)) - 1;
      };
      for (std::uint32_t Y = 0; Y < oh; ++Y) {
        for (std::uint32_t X = 0; X < ow; ++X) {
          double x, y;
          op_->MapToSource(X, Y, &x, &y);
          x = compress(x, w - 1.0, op_->XStep());
          y = compress(y, h - 1.0, op_->YStep());
          const std::int64_t ix = tap(x), iy = tap(y);
          const int px = static_cast<int>(std::trunc((x - ix) * 100 + 0.5));
          const int py = static_cast<int>(std::trunc((y - iy) * 100 + 0.5));
          std::int32_t column[3];
          for (int k = 0; k < 3; ++k) {
            std::int32_t sum = 0;
            for (int r = 0; r < 3; ++r) {
              const std::int64_t col = ix + k, row = iy + r;
              const bool inside = col >= 0 && col < w && row >= 0 && row < h;
              sum += weights[py][r] * static_cast<std::int32_t>(inside ? Content(std::uint32_t(col), std::uint32_t(row), 0, type) : 77);
            }
            column[k] = sum >> 12;
            if (type == TN_SAMPLE_UINT8) column[k] = static_cast<std::int16_t>(column[k]);
          }
          std::int64_t want = (weights[px][0] * column[0] + weights[px][1] * column[1] + weights[px][2] * column[2]) >> 12;
          if (type == TN_SAMPLE_UINT8) want = std::clamp<std::int64_t>(want, 0, 255);
          if (type == TN_SAMPLE_INT16) want = std::clamp<std::int64_t>(want, -32768, 32767);
          if (type == TN_SAMPLE_UINT16) want = std::clamp<std::int64_t>(want, 0, 65535);
          ASSERT_EQ(got[std::size_t{Y} * ow + X], want) << "at " << X << ", " << Y;
        }
      }
    }
  }
}

// Far from the turned image the output is the fill exactly, deep inside a
// flat image it is the image's value, and between them it blends.
TEST_F(WarpTest, ImageFadesIntoTheFill) {
  const tnkit::PixelFn flat = [](std::uint32_t, std::uint32_t, std::uint32_t c) { return c == 0 ? 200 : 100; };
  ASSERT_EQ(Connect(Input(60, 40, TN_SAMPLE_UINT8, 6, 0, flat), 40.0, 1.5f, 1.5f, {20, 1000, -5, 30}), 0);
  const std::uint32_t w = output_->GetChannel(0)->Width(), h = output_->GetChannel(0)->Height();
  const std::vector<std::int64_t> c0 = tnkit::ReadChannel(output_, 0);
  EXPECT_EQ(c0[0], 20) << "a corner of the bounding box";
  EXPECT_EQ(c0[std::size_t{h / 2} * w + w / 2], 200) << "the middle";
  bool blended = false;
  for (std::uint32_t x = 0; x < w; ++x) {
    const std::int64_t v = c0[std::size_t{h / 2} * w + x];
    blended |= v > 20 && v < 200;
  }
  EXPECT_TRUE(blended);
  // Fills are limited to the channel's range; channels past four take 0.
  EXPECT_EQ(tnkit::ReadChannel(output_, 1)[0], 255);
  EXPECT_EQ(tnkit::ReadChannel(output_, 2)[0], 0);
  EXPECT_EQ(tnkit::ReadChannel(output_, 5)[0], 0);
}

// A hard step overshoots; 16-bit results stay at the limits instead of
// wrapping round, so the step stays monotone.
TEST_F(WarpTest, SixteenBitOvershootSaturates) {
  for (std::int32_t type : {TN_SAMPLE_INT16, TN_SAMPLE_UINT16}) {
    SCOPED_TRACE(type);
    const std::int64_t lo = type == TN_SAMPLE_INT16 ? -32768 : 0, hi = type == TN_SAMPLE_INT16 ? 32767 : 65535;
    const tnkit::PixelFn step = [&](std::uint32_t x, std::uint32_t, std::uint32_t) { return x < 20 ? lo : hi; };
    ASSERT_EQ(Connect(Input(40, 12, type, 1, 0, step), 1e-4, 2.5f, 1.0f), 0);
    const std::uint32_t w = output_->GetChannel(0)->Width();
    const std::vector<std::int64_t> got = tnkit::ReadChannel(output_, 0);
    for (std::uint32_t y = 2; y < 10; ++y)
      for (std::uint32_t x = 11; x + 11 < w; ++x)
        ASSERT_LE(got[std::size_t{y} * w + x], got[std::size_t{y} * w + x + 1]) << x << ", " << y;
  }
}

// Every type over turns and scales: the sizes follow the bounding box and
// nothing is read outside the image (run under the sanitizers).
TEST_F(WarpTest, AngleAndScaleSweep) {
  // Images of 2 and 3 pixels have no interior at all.
  for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{23, 17}, {2, 2}, {3, 2}}) {
    for (std::int32_t type : {TN_SAMPLE_UINT8, TN_SAMPLE_INT16, TN_SAMPLE_UINT16}) {
      TNImage* image = Input(size.first, size.second, type, 3, 5);
      for (double angle : {0.5, 17.0, 45.0, 89.9, 90.0, 90.1, 135.0, 180.0, 200.0, 270.0, 271.0, 359.9, -45.0, 1e6}) {
        for (const auto& s : {std::pair<float, float>{0.3f, 0.3f}, {1.0f, 1.0f}, {2.7f, 2.7f}, {0.2f, 3.1f}}) {
          const double w1 = size.first * s.first - 1, h1 = size.second * s.second - 1;
          if (w1 < 1 || h1 < 1) continue;
          SCOPED_TRACE(testing::Message() << size.first << "x" << size.second << " type " << type << " " << angle
                                          << " degrees by " << s.first << "x" << s.second);
          ASSERT_EQ(Connect(image, angle, s.first, s.second, {1, 2, 3, 4}), 0);
          const double r = std::fmod(angle + 360.0, 360.0) * 0.017453292519943295;
          const double e = std::fabs(std::sin(r) * h1) + std::fabs(std::cos(r) * w1);
          const double f = std::fabs(std::sin(r) * w1) + std::fabs(std::cos(r) * h1);
          EXPECT_NEAR(output_->GetChannel(0)->Width(), std::trunc(e) + 1, 1.0);
          EXPECT_NEAR(output_->GetChannel(0)->Height(), std::trunc(f) + 1, 1.0);
          for (std::uint32_t c = 0; c < 3; ++c) tnkit::ReadChannel(output_, c);
        }
      }
    }
  }
}

TEST_F(WarpTest, Statuses) {
  TNImage* image = Input(10, 10, TN_SAMPLE_UINT8);
  const struct { const char* what; double angle; float sx, sy; std::int32_t status; } cases[] = {
      {"NaN angle", std::nan(""), 1.5f, 1.5f, TN_PARAM_RANGE},
      {"infinite angle", INFINITY, 1.5f, 1.5f, TN_PARAM_RANGE},
      {"under 2 pixels", 10, 0.1f, 1.5f, TN_SIZE_ZERO},
      {"negative scale", 10, -1.0f, 1.5f, TN_SIZE_ZERO},
      {"NaN scale", 10, 1.5f, std::nanf(""), TN_SIZE_ZERO},
      {"infinite scale", 10, INFINITY, 1.5f, TN_SIZE_ZERO},
      {"past 32 bits", 10, 1e9f, 1.5f, TN_SIZE_TOO_LARGE},
  };
  for (const auto& c : cases) EXPECT_EQ(Connect(image, c.angle, c.sx, c.sy), c.status) << c.what;
  EXPECT_EQ(Connect(Input(1, 10, TN_SAMPLE_UINT8), 10, 2, 2), TN_SIZE_ZERO);
  for (std::int32_t type : {TN_SAMPLE_INT8, TN_SAMPLE_FLOAT})
    EXPECT_EQ(Connect(Input(10, 10, type), 10, 2, 2), TN_PARAM_RANGE) << type;

  // No channels at all.
  TNAttributeList* empty = Input(10, 10, TN_SAMPLE_UINT8)->CopyAttributes();
  const std::uint8_t none = 0;
  ASSERT_EQ(empty->Set(TN_TAG_CHANNEL_COUNT, 1, &none, true), 0);
  TNImage* emptyImage = CreateImage(empty, cache_);
  EXPECT_EQ(Connect(emptyImage, 10, 2, 2), TN_CHANNELS);

  TNWarpOperator idle(0, nullptr);
  EXPECT_EQ(StatusOf([&] { idle.Process(TNRegion(0, 0, 4, 4), 0); }), TN_FIELD_NOT_ZERO);
  TNObject::DestroyQuietly(op_);
  op_ = nullptr;
  TNRefObject::Release(emptyImage);
}

}  // namespace
