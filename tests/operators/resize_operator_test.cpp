/*
 * Tests TNResizeOperator, which scales an image by two float factors with a three-tap cosine
 * kernel. Free tests check the weight tables (float, and 12-bit fixed rows summing to 4096) and
 * TNScaleLength, which gives the output sizes. The fixture connects a fresh operator on each call,
 * passing the factors in a 40-byte geometry record, and restores the SIMD flag afterwards. Tests
 * switch that flag and the sample type to select among four kernel modes. Results are compared
 * against a double reference, a bit-exact model of the fixed-point formulas, or properties such as
 * exact end rows, band and pull-order independence, readiness, saturation and refused inputs.
 */
#include "operators/resize_operator.h"

#include <cmath>
#include <cstring>

#include "foundation/foundation_fixture.h"
#include "foundation/tn_processor.h"
#include "kit/tn_testkit.h"
#include "pull_order.h"
#include "resize_reference.h"

namespace {

// Photo-like content: smooth shading, a hard edge and fine texture.
std::int64_t Photo8(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  // Shade spans 38..218, the edge adds or subtracts 40 in cells of 23 columns by 17 rows, and
  // grain spans -11..11; the clamp keeps the result in 0..255.
  const double shade = 128 + 90 * std::sin(x * 0.013 + c) * std::cos(y * 0.021);
  const double edge = ((x / 23 + y / 17) % 2) ? 40 : -40;
  const double grain = ((x * 7919u + y * 104729u + c * 31u) % 23u) - 11.0;
  return std::clamp<std::int64_t>(std::llround(shade + edge + grain), 0, 255);
}

// Signed 16-bit content within +-4095 (what the fixed-point path keeps),
// with full-scale steps.
std::int64_t Photo16(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  // On one diagonal band in five, cells alternate +4095 and -4095 pixel by pixel; elsewhere a wave
  // stays within 3000.
  if (((x / 11) + (y / 13)) % 5 == 0) return (x + y) % 2 ? 4095 : -4095;
  return std::llround(3000 * std::sin(x * 0.05 + c) * std::cos(y * 0.03));
}

class ResizeTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    // The SIMD flag is saved here and restored in TearDown, since tests switch it.
    mmx_ = TNIsMMXActive();
    cache_ = new TNTileCache(65535, 0, nullptr);
  }
  void TearDown() override {
    TNObject::DestroyQuietly(op_);
    TNRefObject::Release(input_);
    TNObject::DestroyQuietly(cache_);
    TNSetMMX(mmx_);
    FoundationTest::TearDown();
  }

  // Connects a RESIZE over the image; the answer of Connect, or the status
  // it threw.
  std::int32_t Connect(TNImage* image, float sx, float sy) {
    // Each call destroys the previous operator and builds a new one.
    TNObject::DestroyQuietly(op_);
    op_ = new TNResizeOperator(0, nullptr);
    auto* inputs = new TNObjectArray;
    inputs->SetAt(image, 0);
    auto* link = new TNLink;
    // sx goes in at byte 8 and sy at byte 12 as raw floats; the other bytes stay zero.
    std::uint8_t geometry[40] = {};
    std::memcpy(geometry + 8, &sx, 4);
    std::memcpy(geometry + 12, &sy, 4);
    link->SetAttribute(TNResizeOperator::kTagGeometry, 40, geometry, true);
    inputs->SetAt(link, 1);
    TNRefObject::Release(link);
    output_ = nullptr;
    // Connect may throw as well as return a status, and both come back as the code.
    try {
      TNObjectArray* outs = nullptr;
      const std::int32_t status = op_->Connect(&outs, nullptr, inputs, cache_);
      // output_ is set only on success and stays null otherwise.
      if (status == 0) output_ = outs->GetAtAs<TNImage>(0);
      return status;
    } catch (const TNException& e) {
      return e.Code();
    }
  }

  TNImage* Input(std::uint32_t w, std::uint32_t h, std::int32_t type, const tnkit::PixelFn& fn,
                 std::uint32_t channels = 1, std::uint32_t rowsPerTile = 0) {
    // Only one input is held at a time; the previous one is released first.
    TNRefObject::Release(input_);
    input_ = tnkit::ImageFromFunction(tnkit::Desc(channels, w, h, type, rowsPerTile), cache_, fn);
    return input_;
  }

  bool mmx_ = false;
  TNTileCache* cache_ = nullptr;
  TNImage* input_ = nullptr;
  TNResizeOperator* op_ = nullptr;
  TNImage* output_ = nullptr;
};

TEST(ResizeKernel, WeightRowsMatchTheCosineKernel) {
  float raw[kTNResizeWeightRows][kTNResizeTaps];
  TNResizeRawWeights(raw);
  std::int16_t fixed[kTNResizeWeightRows][kTNResizeTaps];
  TNResizeFixedWeights(fixed);
  const struct { int phase; double w[3]; } rows[] = {
      {50, {0.45534, 0.66667, -0.12201}}, {100, {0, 1, 0}}, {150, {-0.12201, 0.66667, 0.45534}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phase);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(raw[row.phase][k], row.w[k], 1e-5);
  }
  for (int p = 0; p < kTNResizeWeightRows; ++p) {
    SCOPED_TRACE(p);
    // A fixed row summing to 4096 leaves a flat area at its value.
    EXPECT_EQ(fixed[p][0] + fixed[p][1] + fixed[p][2], 4096);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(raw[p][k], resize_reference::Weight(p, k), 2e-6);
      // The negative lobe never goes below -0.125.
      EXPECT_GE(raw[p][k], -0.125f);
    }
  }
  EXPECT_EQ(fixed[100][1], 4096) << "the middle phase reproduces the middle tap";
}

TEST(ResizeKernel, ScaleLengthTruncatesAndSaturates) {
  const struct { std::uint32_t length; float factor; std::uint32_t want; } cases[] = {
      {4000, 0.145f, 580},
      {3000, 0.145f, 435},
      {1000, 0.288f, 288},
      {41, 1.0f / 41, 0},  // 0.99999994: truncated
      {100, -2.0f, 0},
      {100, std::nanf(""), 0},
      {100, INFINITY, 0xFFFFFFFFu},
      {4000000000u, 2.0f, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(TNScaleLength(c.length, c.factor), c.want) << c.length << " x " << c.factor;
}

struct SizeCase {
  std::uint32_t w, h;
  float sx, sy;
};

// Every mode against the double reference, over enlargements, reductions,
// odd factors, a 2-pixel output and the print path's 4000 -> 580.
TEST_F(ResizeTest, EveryModeFollowsTheDoubleReference) {
  const SizeCase sizes[] = {
      {37, 23, 2.3f, 1.9f}, {200, 150, 0.31f, 0.27f}, {101, 77, 0.77f, 1.33f}, {9, 40, 0.25f, 0.06f}, {4000, 5, 0.145f, 1.4f},
  };
  // With SIMD on, the fixed-point kernels are used; with it off, the float ones. The bound is the
  // largest difference allowed from the rounded reference.
  const struct { bool simd; std::int32_t type; std::int32_t mode; double bound; } modes[] = {
      {true, TN_SAMPLE_UINT8, TNResizeOperator::kFixed8, 2},
      {false, TN_SAMPLE_UINT8, TNResizeOperator::kFloat8, 1},
      // Truncated 12-bit weights and two floors on values up to 4095.
      {true, TN_SAMPLE_INT16, TNResizeOperator::kFixed16, 10},
      {false, TN_SAMPLE_INT16, TNResizeOperator::kFloat16, 1},
  };
  for (const auto& m : modes) {
    TNSetMMX(m.simd);
    const tnkit::PixelFn fn = m.type == TN_SAMPLE_UINT8 ? Photo8 : Photo16;
    for (const auto& s : sizes) {
      SCOPED_TRACE(testing::Message() << "mode " << m.mode << " " << s.w << "x" << s.h << " by " << s.sx << ", " << s.sy);
      ASSERT_EQ(Connect(Input(s.w, s.h, m.type, fn), s.sx, s.sy), 0);
      ASSERT_EQ(op_->KernelMode(), m.mode);
      // For example, 9 x 40 scaled by 0.25 and 0.06 gives a 2 x 2 output.
      const std::uint32_t ow = TNScaleLength(s.w, s.sx), oh = TNScaleLength(s.h, s.sy);
      ASSERT_EQ(output_->GetChannel(0)->Width(), ow);
      ASSERT_EQ(output_->GetChannel(0)->Height(), oh);
      const std::vector<std::int64_t> got = tnkit::ReadChannel(output_, 0);
      double worst = 0;
      for (std::uint32_t y = 0; y < oh; ++y) {
        for (std::uint32_t x = 0; x < ow; ++x) {
          double want = std::nearbyint(
              resize_reference::Sample([&](int c, int r) { return double(fn(c, r, 0)); }, s.w, s.h, ow, oh, x, y));
          // The reference is rounded and clamped to the sample range like a stored sample before
          // the difference is taken.
          want = m.type == TN_SAMPLE_UINT8 ? std::clamp(want, 0.0, 255.0) : std::clamp(want, -32768.0, 32767.0);
          worst = std::max(worst, std::fabs(double(got[std::size_t{y} * ow + x]) - want));
        }
      }
      EXPECT_LE(worst, m.bound);
    }
  }
}

// The fixed-point paths (SIMD in the operator) against a scalar model of
// their formulas: bit for bit, also beyond +-4095 and on overshooting edges.
TEST_F(ResizeTest, FixedPointPathsMatchTheScalarModel) {
  TNSetMMX(true);
  float raw[kTNResizeWeightRows][kTNResizeTaps];
  TNResizeRawWeights(raw);
  // The first two taps are truncated from the float row times 4096 and the third takes the
  // remainder, so each row sums to 4096.
  const auto weights = [&](int p, int out[3]) {
    out[0] = static_cast<int>(raw[p][0] * 4096.0f);
    out[1] = static_cast<int>(raw[p][1] * 4096.0f);
    out[2] = 4096 - out[0] - out[1];
  };
  // Values far beyond 4095 in alternating 3 x 2 cells reach the 16-bit clamp and overshoot at
  // every edge.
  const tnkit::PixelFn wide = [](std::uint32_t x, std::uint32_t y, std::uint32_t) -> std::int64_t {
    return ((x / 3 + y / 2) % 2) ? 32767 - std::int64_t(x * 37) : -32768 + std::int64_t(y * 91);
  };
  const struct { std::int32_t type; tnkit::PixelFn fn; } inputs[] = {
      {TN_SAMPLE_UINT8, Photo8}, {TN_SAMPLE_INT16, Photo16}, {TN_SAMPLE_INT16, wide}};
  for (const auto& in : inputs) {
    const std::uint32_t w = 45, h = 19, ow = TNScaleLength(w, 1.55f), oh = TNScaleLength(h, 0.7f);
    ASSERT_EQ(Connect(Input(w, h, in.type, in.fn), 1.55f, 0.7f), 0);
    const std::vector<std::int64_t> got = tnkit::ReadChannel(output_, 0);
    const bool eight = in.type == TN_SAMPLE_UINT8;
    std::vector<std::int32_t> work(w + 2);  // index i + 1 holds column i
    for (std::uint32_t y = 0; y < oh; ++y) {
      const resize_reference::TapPhase ty = resize_reference::At(y, h, oh);
      int wv[3];
      weights(ty.phase, wv);
      if (!eight) {
        // On the 16-bit path the model splits a weight of 4096 into 4095 plus 1 on a neighbour
        // tap.
        if (wv[0] == 4096) wv[0] = 4095, ++wv[1];
        else if (wv[1] == 4096) wv[1] = 4095, ++wv[2];
        else if (wv[2] == 4096) wv[2] = 4095, ++wv[1];
      }
      for (std::uint32_t x = 0; x < w; ++x) {
        std::int32_t sum = 0;
        for (int k = 0; k < 3; ++k) {
          // Vertical taps clamp at the first and last row.
          const auto row = static_cast<std::uint32_t>(std::clamp(ty.tap + k, 0, int(h) - 1));
          const auto s = static_cast<std::int32_t>(in.fn(x, row, 0));
          // For 8-bit, (s * 128) * (w * 4) >> 16 is s * w / 128, so 255 at weight 4096 gives 8160.
          // For 16-bit the sample is clamped to 4095 first, and 4095 at weight 4095 gives 16376.
          const std::int32_t a = eight ? s * 128 : std::clamp(std::int32_t(std::int16_t(s)), -4095, 4095) * 8;
          const std::int32_t b = eight ? wv[k] * 4 : wv[k] * 8;
          sum += (a * b) >> 16;
        }
        // The vertical result is truncated to int16 before the horizontal pass.
        work[x + 1] = static_cast<std::int16_t>(sum);
      }
      for (std::uint32_t x = 0; x < ow; ++x) {
        const resize_reference::TapPhase tx = resize_reference::At(x, w, ow);
        int hw[3];
        weights(tx.phase, hw);
        std::int32_t sum = 0;
        for (int k = 0; k < 3; ++k) {
          int col = tx.tap + k;
          // Columns mirror at both ends: tap -1 reads column 1 and tap w reads column w - 2.
          if (col < 0) col = -col;
          if (col >= int(w)) col = 2 * (int(w) - 1) - col;
          sum += hw[k] * work[col + 1];
        }
        // For 8-bit, 4096 * 8160 >> 17 = 255. For 16-bit, 4096 * 16376 >> 14 = 4094, which is how
        // a full-scale value drifts on this path.
        const std::int64_t want = eight ? std::clamp(sum >> 17, 0, 255) : std::clamp(sum >> 14, -32768, 32767);
        ASSERT_EQ(got[std::size_t{y} * ow + x], want) << "at " << x << ", " << y << " type " << in.type;
      }
    }
  }
}

// Output column and row 0 and the last ones take the source's exactly.
TEST_F(ResizeTest, EndRowsAndColumnsAreTheSource) {
  for (bool simd : {true, false}) {
    TNSetMMX(simd);
    for (std::int32_t type : {TN_SAMPLE_UINT8, TN_SAMPLE_INT16}) {
      const tnkit::PixelFn fn = type == TN_SAMPLE_UINT8 ? Photo8 : Photo16;
      // The fixed-point 16-bit path splits a weight of 4096 into 4095 + 1,
      // which lets a +-4095 neighbour move a full-scale edge by up to 2.
      const std::int64_t slack = (simd && type == TN_SAMPLE_INT16) ? 2 : 0;
      SCOPED_TRACE(testing::Message() << "simd " << simd << " type " << type);
      // 4000 -> 1000 once ended three phases short of the last column.
      for (const SizeCase& s : {SizeCase{53, 31, 1.7f, 0.6f}, SizeCase{4000, 4000, 0.25f, 0.25f}}) {
        const std::uint32_t w = s.w, h = s.h;
        // Columns: only the width changes, so rows keep phase 100.
        ASSERT_EQ(Connect(Input(w, 3, type, fn), s.sx, 1.0f), 0);
        const std::uint32_t ow = output_->GetChannel(0)->Width();
        std::vector<std::int64_t> got = tnkit::ReadChannel(output_, 0);
        for (std::uint32_t y = 0; y < 3; ++y) {
          // The first and last output columns must equal the source's, within the slack.
          EXPECT_NEAR(got[std::size_t{y} * ow], fn(0, y, 0), slack);
          EXPECT_NEAR(got[std::size_t{y} * ow + ow - 1], fn(w - 1, y, 0), slack);
        }
        ASSERT_EQ(Connect(Input(3, h, type, fn), 1.0f, s.sy), 0);
        const std::uint32_t oh = output_->GetChannel(0)->Height();
        got = tnkit::ReadChannel(output_, 0);
        for (std::uint32_t x = 0; x < 3; ++x) {
          EXPECT_NEAR(got[x], fn(x, 0, 0), slack);
          EXPECT_NEAR(got[std::size_t{oh - 1} * 3 + x], fn(x, h - 1, 0), slack);
        }
      }
    }
  }
}

TEST_F(ResizeTest, OutputDoesNotDependOnBandsOrPullOrder) {
  for (bool simd : {true, false}) {
    TNSetMMX(simd);
    // The reference output comes from the default band layout, read top-down.
    ASSERT_EQ(Connect(Input(3001, 19, TN_SAMPLE_UINT8, Photo8, 3), 3.3333333f, 2.2f), 0);
    std::vector<std::int64_t> whole[3];
    for (std::uint32_t c = 0; c < 3; ++c) whole[c] = tnkit::ReadChannel(output_, c);
    for (std::uint32_t rowsPerTile : {1u, 16u}) {
      for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(testing::Message() << "simd " << simd << " band " << rowsPerTile << " bottom-up " << bottomUp);
        // The same input is rebuilt with bands of 1 and of 16 rows.
        ASSERT_EQ(Connect(Input(3001, 19, TN_SAMPLE_UINT8, Photo8, 3, rowsPerTile), 3.3333333f, 2.2f), 0);
        // Channel 2 first: every channel is made with the first request.
        for (std::uint32_t c : {2u, 0u, 1u})
          EXPECT_EQ(bottomUp ? ReadBottomUp(output_, c) : tnkit::ReadChannel(output_, c), whole[c]) << "channel " << c;
      }
    }
  }
}

// Output rows are ready once the input rows they read are; the answer for
// channel 0 serves the other channels' same question.
TEST_F(ResizeTest, ReadinessFollowsTheInputRows) {
  // Two channels in four-row bands, halved to 20 x 20.
  TNImage* image = CreateImageFromDesc(tnkit::Desc(2, 40, 40, TN_SAMPLE_UINT8, 4), cache_);
  tnkit::FakeProducer producer(image, Photo8);
  ASSERT_EQ(Connect(image, 0.5f, 0.5f), 0);
  TNRefObject::Release(image);
  // The producer lives until the test ends, and readyRows sets how many input rows count as ready.
  producer.readyRows = 12;
  EXPECT_TRUE(op_->CanProcess(0, 5, 0)) << "output rows 0..4 read input rows up to 11";
  EXPECT_FALSE(op_->CanProcess(0, 7, 0));
  producer.readyRows = 40;
  // Channel 1 asks about the same rows as channel 0 did last, so it gets that false answer even
  // though every row is now ready; asking on channel 0 again gives the fresh answer.
  EXPECT_FALSE(op_->CanProcess(0, 7, 1)) << "channel 1 takes the cached answer";
  EXPECT_TRUE(op_->CanProcess(0, 7, 0));
  EXPECT_TRUE(op_->CanProcess(15, 20, 0));
}

TEST_F(ResizeTest, FactorsOfOnePassTheInputThrough) {
  ASSERT_EQ(Connect(Input(10, 10, TN_SAMPLE_UINT8, Photo8), 1.0f, 1.0f), 0);
  EXPECT_EQ(output_, input_);
  // passThrough is set to 1, and the output is the input object itself.
  EXPECT_EQ(op_->passThrough, 1);
}

// A 16-bit floating-point result that overshoots stays at the limit.
TEST_F(ResizeTest, FloatSixteenBitSaturates) {
  TNSetMMX(false);
  const tnkit::PixelFn step = [](std::uint32_t x, std::uint32_t, std::uint32_t) -> std::int64_t {
    // A full-scale step lies between columns 5 and 6.
    return x < 6 ? -32768 : 32767;
  };
  ASSERT_EQ(Connect(Input(12, 4, TN_SAMPLE_INT16, step), 2.5f, 1.5f), 0);
  const std::vector<std::int64_t> got = tnkit::ReadChannel(output_, 0);
  const std::uint32_t ow = output_->GetChannel(0)->Width();
  for (std::uint32_t x = 0; x < ow; ++x) {
    // pos maps output columns onto source columns 0..11, so with 30 output columns column 15 lands
    // at 5.69. Outside 4.5..6.5, a wrapped overshoot would flip sign and break these bounds.
    const double pos = double(x) * 11 / (ow - 1);
    if (pos > 6.5) {
      EXPECT_GT(got[x], 30000) << "column " << x;
    }
    if (pos < 4.5) {
      EXPECT_LT(got[x], -30000) << "column " << x;
    }
  }
}

TEST_F(ResizeTest, Statuses) {
  // Narrow inputs or outputs.
  EXPECT_EQ(Connect(Input(1, 10, TN_SAMPLE_UINT8, Photo8), 2.0f, 2.0f), TN_SIZE_ZERO);
  EXPECT_EQ(Connect(Input(10, 1, TN_SAMPLE_UINT8, Photo8), 2.0f, 2.0f), TN_SIZE_ZERO);
  EXPECT_EQ(Connect(Input(10, 10, TN_SAMPLE_UINT8, Photo8), 0.1f, 1.5f), TN_SIZE_ZERO);
  EXPECT_EQ(Connect(Input(10, 10, TN_SAMPLE_UINT8, Photo8), -1.0f, 1.5f), TN_SIZE_ZERO);
  EXPECT_EQ(Connect(Input(10, 10, TN_SAMPLE_UINT8, Photo8), std::nanf(""), 1.5f), TN_SIZE_ZERO);
  // Sample types the kernels do not read.
  for (std::int32_t type : {TN_SAMPLE_INT8, TN_SAMPLE_UINT16, TN_SAMPLE_FLOAT})
    EXPECT_EQ(Connect(Input(10, 10, type, Photo8), 2.0f, 2.0f), TN_SAMPLE_TYPE) << type;
  // Copies a two-channel image's attributes and rewrites channel 1's descriptor to unsigned
  // 16-bit.
  TNAttributeList* mixedList = Input(10, 10, TN_SAMPLE_UINT8, Photo8, 2)->CopyAttributes();
  std::uint8_t bytes[kTNChannelDescLength];
  ASSERT_EQ(mixedList->Get(TN_TAG_CHANNEL_DESC + 1, kTNChannelDescLength, bytes), 0);
  TNChannelDesc d = TNChannelDesc::Decode(bytes);
  d.sampleType = TN_SAMPLE_UINT16;
  d.bits = 16;
  d.Encode(bytes);
  ASSERT_EQ(mixedList->Set(TN_TAG_CHANNEL_DESC + 1, kTNChannelDescLength, bytes, true), 0);
  TNImage* mixed = CreateImage(mixedList, cache_);
  EXPECT_EQ(Connect(mixed, 2.0f, 2.0f), TN_SAMPLE_TYPE) << "a second channel of another type";
  // op_ is destroyed and nulled before the image is released, so TearDown does not destroy it
  // again.
  TNObject::DestroyQuietly(op_);
  op_ = nullptr;
  TNRefObject::Release(mixed);
  // No channels.
  TNAttributeList* list = Input(10, 10, TN_SAMPLE_UINT8, Photo8)->CopyAttributes();
  const std::uint8_t none = 0;
  // Sets the channel count to 0.
  ASSERT_EQ(list->Set(TN_TAG_CHANNEL_COUNT, 1, &none, true), 0);
  TNImage* empty = CreateImage(list, cache_);
  EXPECT_EQ(Connect(empty, 2.0f, 2.0f), TN_CHANNELS);
  TNObject::DestroyQuietly(op_);
  op_ = nullptr;
  TNRefObject::Release(empty);
  // Rows before a connection.
  TNResizeOperator idle(0, nullptr);
  // An unconnected operator throws TN_NOT_READY from Process and says no rows can be processed.
  EXPECT_EQ(StatusOf([&] { idle.Process(TNRegion(0, 0, 4, 4), 0); }), TN_NOT_READY);
  EXPECT_FALSE(idle.CanProcess(0, 4, 0));
}

}  // namespace
