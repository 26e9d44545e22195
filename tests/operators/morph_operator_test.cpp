/*
 * Tests an operator that opens (mode 1) or closes (mode 2) channel 0 of a density image with a run
 * of (W + 1) / 2 samples for odd window W. Reference filters each column first, taking the maximum
 * over all runs covering a sample of the run minimum (or the reverse for closing), and then the
 * rows in the same way. Connect checks the parameters link and the image, and InputRegion and
 * Process cover the mirrored rows a band reads. Channels other than 0 come out as the input's own.
 */
#include "operators/morph_operator.h"

#include "channel0_fixture.h"

namespace {

// Opening (or closing) straight from its definition, per output sample:
// rows mirrored about the half row beyond the image; the row pass only
// where a whole run of runs fits in the row.
Samples Reference(const Samples& in, std::int32_t mode, std::int32_t length) {
  const std::int64_t w = in.width, h = in.height;
  // Half-sample mirror: -1 maps to 0 and h to h - 1. It reflects only once, so it covers at most
  // one image height beyond each edge.
  auto row = [h](std::int64_t y) { return y < 0 ? -1 - y : y >= h ? 2 * h - 1 - y : y; };
  auto first = [mode](std::int64_t a, std::int64_t b) { return mode == 1 ? std::min(a, b) : std::max(a, b); };
  auto second = [mode](std::int64_t a, std::int64_t b) { return mode == 1 ? std::max(a, b) : std::min(a, b); };
  Samples columns = Filled(in.width, in.height, 0);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      // The sentinels 40000 and -40000 lie outside the 16-bit sample range, so the first real
      // sample always replaces them.
      std::int64_t outer = mode == 1 ? -40000 : 40000;
      // Every run of length samples that covers row y starts between y - length + 1 and y.
      for (std::int64_t r = y - length + 1; r <= y; ++r) {
        std::int64_t inner = mode == 1 ? 40000 : -40000;
        for (std::int64_t k = 0; k < length; ++k) inner = first(inner, in.At(x, row(r + k)));
        outer = second(outer, inner);
      }
      columns.At(x, y) = outer;
    }
  }
  Samples out = columns;
  for (std::int64_t y = 0; y < h; ++y) {
    // The row pass covers only columns whose every covering run fits in the row. For width 4 and
    // length 3 the range 2..1 is empty, so the column result stands.
    for (std::int64_t x = length - 1; x <= w - length; ++x) {
      std::int64_t outer = mode == 1 ? -40000 : 40000;
      for (std::int64_t j = x - length + 1; j <= x; ++j) {
        std::int64_t inner = mode == 1 ? 40000 : -40000;
        for (std::int64_t k = 0; k < length; ++k) inner = first(inner, columns.At(j + k, y));
        outer = second(outer, inner);
      }
      out.At(x, y) = outer;
    }
  }
  return out;
}

class MorphTest : public Channel0Test {
 protected:
  static TNLink* ParamsLink(std::int32_t mode, std::uint16_t window, std::uint8_t channels = 1) {
    TNMorphParams p;
    p.mode = mode;
    p.windowSize = window;
    p.channels = channels;
    // The parameters travel as a link under kTNMorphParamsTag. Channels defaults to the single
    // channel Connect accepts.
    return Link(kTNMorphParamsTag, p);
  }
};

TEST_F(MorphTest, ConnectChecksParametersAndImage) {
  const Samples s = Filled(8, 8, 0);
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(s));
  TNRef<TNImage> unsigned16 = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_UINT16));
  TNRef<TNLink> empty = TNRef<TNLink>::Adopt(new TNLink);
  const struct {
    const char* what;
    TNRef<TNLink> link;
    TNImage* image;
    std::int32_t status;
    std::int32_t length;
  } cases[] = {
      {"W 3", TNRef<TNLink>::Adopt(ParamsLink(1, 3)), image.Get(), TN_OK, 2},
      {"W 5 closing", TNRef<TNLink>::Adopt(ParamsLink(2, 5)), image.Get(), TN_OK, 3},
      {"W 4", TNRef<TNLink>::Adopt(ParamsLink(1, 4)), image.Get(), TN_PARAM_RANGE, 0},
      {"W 1", TNRef<TNLink>::Adopt(ParamsLink(1, 1)), image.Get(), TN_PARAM_RANGE, 0},
      {"mode 0", TNRef<TNLink>::Adopt(ParamsLink(0, 3)), image.Get(), TN_PARAM_RANGE, 0},
      {"mode 3", TNRef<TNLink>::Adopt(ParamsLink(3, 3)), image.Get(), TN_PARAM_RANGE, 0},
      {"two channels", TNRef<TNLink>::Adopt(ParamsLink(1, 3, 2)), image.Get(), TN_CHANNELS, 0},
      {"type 5", TNRef<TNLink>::Adopt(ParamsLink(1, 3)), unsigned16.Get(), TN_PARAM_RANGE, 0},
      {"no parameters", empty, image.Get(), TN_ATTR_ABSENT, 0},
  };
  for (const auto& c : cases) {
    auto* op = new TNMorphOperator(0, nullptr);
    EXPECT_EQ(Connect(op, {c.image, c.link.Get()}), c.status) << c.what;
    if (c.status == TN_OK) {
      EXPECT_EQ(op->RunLength(), c.length) << c.what;
    }
  }
  // One input is missing the parameters link. An image in the link's place has the wrong class.
  EXPECT_EQ(Connect(new TNMorphOperator(0, nullptr), {image.Get()}), TN_MISSING);
  EXPECT_EQ(Connect(new TNMorphOperator(0, nullptr), {image.Get(), image.Get()}), TN_WRONG_CLASS);
  auto* unconnected = new TNMorphOperator(0, nullptr);
  ops_.push_back(unconnected);
  // Processing before Connect fails.
  EXPECT_EQ(StatusOf([&] { unconnected->Process(TNRegion(0, 0, 8, 8), 0); }), TN_NOT_READY);
}

// Against the reference on random images, band by band (7-row bands, so
// regions meet the mirrored edges and each other), including windows wider
// than the image.
TEST_F(MorphTest, OpeningAndClosingMatchTheReference) {
  // The seed advances so that each combination gets its own random picture.
  std::uint32_t seed = 11;
  for (std::uint16_t window : {3, 5, 9, 15}) {
    for (std::int32_t mode : {1, 2}) {
      // The widths reach below the run lengths, so the row pass is sometimes skipped in part or
      // entirely.
      for (std::uint32_t width : {4u, 9u, 33u}) {
        const Samples in = RandomSamples(width, 23, seed++);
        TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(in, 3));
        TNRef<TNLink> link = TNRef<TNLink>::Adopt(ParamsLink(mode, window));
        TNImage* out = nullptr;
        ASSERT_EQ(Connect(new TNMorphOperator(0, nullptr), {image.Get(), link.Get()}, &out), TN_OK);
        EXPECT_EQ(Read(out).v, Reference(in, mode, (window + 1) / 2).v)
            << "W " << window << " mode " << mode << " width " << width;
        // The other two channels are the input's own channels, passed through unchanged.
        for (std::uint32_t c = 1; c < 3; ++c) EXPECT_EQ(out->GetChannel(c), image->GetChannel(c));
      }
    }
  }
}

TEST_F(MorphTest, ARegionReadsAndReportsItsMirroredInputRows) {
  const Samples in = RandomSamples(12, 40, 5);
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(in, 1, TN_SAMPLE_INT16, 2, 40));
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(ParamsLink(1, 5));
  auto* op = new TNMorphOperator(0, nullptr);
  TNImage* out = nullptr;
  ASSERT_EQ(Connect(op, {image.Get(), link.Get()}, &out), TN_OK);
  const TNRegion region(0, 0, 12, 25);
  const TNRegion input = op->InputRegion(region, 0, 0);
  // Run length 3 (W 5) needs 2 rows beyond each edge of the band, so 25 rows read 29, starting at
  // row -2.
  EXPECT_EQ(input.intHeight, 25 + 2 * 2);
  EXPECT_EQ(input.origin.y, -2);
  EXPECT_TRUE(op->CanProcess(0, 25, 0));
  op->Process(region, 0);
  // rowsDone counts the 29 input rows the band read.
  EXPECT_EQ(op->rowsDone, 29u);
  // Beyond one image height past an edge the window refuses.
  const Samples tiny = RandomSamples(6, 3, 6);
  TNRef<TNImage> small = TNRef<TNImage>::Adopt(Density(tiny));
  TNRef<TNLink> wide = TNRef<TNLink>::Adopt(ParamsLink(1, 9));
  auto* op2 = new TNMorphOperator(0, nullptr);
  ASSERT_EQ(Connect(op2, {small.Get(), wide.Get()}), TN_OK);
  // Run length 5 (W 9) needs 4 mirrored rows beyond the edges of a 3-row image, more than the
  // mirror covers.
  EXPECT_EQ(StatusOf([&] { op2->Process(TNRegion(0, 0, 6, 3), 0); }), TN_SIZE_ZERO);
}

}  // namespace
