/*
 * Tests the AVG8X8 operator, which turns each channel into the floored mean of overlapping 8 x 8
 * blocks taken every 4 samples, at about a quarter of the width and height. ConnectStatuses maps
 * bad images and block-link parameters to their statuses. AveragesMatchTheNaiveMean compares every
 * output channel with NaiveAverages, over several sizes and 7-row input tiles. The last test
 * checks the channel count, the output size and the band-size helper.
 */
#include "dct_fixture.h"

namespace {

// Floor of the mean of the 8 x 8 block at rows 4r - 2 .. 4r + 5, columns
// 4j - 2 .. 4j + 5, the image mirrored.
Samples NaiveAverages(const Samples& s) {
  // The output size rounds up: 6 gives 2, 9 gives 3, 13 gives 4 and 33 gives 9.
  Samples out = Filled((s.width + 3) / 4, (s.height + 3) / 4, 0);
  for (std::uint32_t r = 0; r < out.height; ++r)
    for (std::uint32_t j = 0; j < out.width; ++j) {
      std::int64_t sum = 0;
      // For j = 0 the columns run from -2 to 5, so MirrorIndex reflects the indices that fall
      // outside the image back into it.
      for (int m = 0; m < 8; ++m)
        for (int n = 0; n < 8; ++n)
          sum += s.At(MirrorIndex(4 * std::int64_t{j} - 2 + n, s.width), MirrorIndex(4 * std::int64_t{r} - 2 + m, s.height));
      // C++ division truncates toward zero, so a negative sum is floored by hand: -1 gives -((1 +
      // 63) / 64) = -1, not 0.
      out.At(j, r) = sum >= 0 ? sum / 64 : -((-sum + 63) / 64);
    }
  return out;
}

class Avg8x8Test : public DctTest {};

TEST_F(Avg8x8Test, ConnectStatuses) {
  // A 6 x 6 image of ones connects, while 5 x 6 gives a zero-size status.
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(Filled(6, 6, 1)));
  TNRef<TNImage> small = TNRef<TNImage>::Adopt(Density(Filled(5, 6, 1)));
  TNRef<TNImage> bytes = TNRef<TNImage>::Adopt(Density(Filled(8, 8, 1), 1, TN_SAMPLE_UINT8));
  // Only the transform kind of channel 0 changes, marking the image as holding coefficients.
  TNRef<TNImage> coefficients =
      TNRef<TNImage>::Adopt(WithDesc(image.Get(), 0, [](TNChannelDesc& d) { d.transformKind = 2; }));
  TNRef<TNLink> ok = TNRef<TNLink>::Adopt(BlockLink(1));
  TNRef<TNLink> empty = TNRef<TNLink>::Adopt(new TNLink);
  const struct {
    const char* what;
    TNImage* image;
    TNRef<TNLink> link;
    std::int32_t status;
  } cases[] = {
      {"6 x 6", image.Get(), ok, TN_OK},
      {"overlap 49", image.Get(), TNRef<TNLink>::Adopt(BlockLink(1, 49)), TN_PARAM_RANGE},
      {"block size 16", image.Get(), TNRef<TNLink>::Adopt(BlockLink(1, 50, 16)), TN_PARAM_RANGE},
      {"mode 2", image.Get(), TNRef<TNLink>::Adopt(BlockLink(1, 50, 8, 2)), TN_PARAM_RANGE},
      {"no channels", image.Get(), TNRef<TNLink>::Adopt(BlockLink(0)), TN_PARAM_RANGE},
      {"8-bit samples", bytes.Get(), ok, TN_PARAM_RANGE},
      {"coefficients", coefficients.Get(), ok, TN_PARAM_RANGE},
      {"width 5", small.Get(), ok, TN_SIZE_ZERO},
      {"no parameter", image.Get(), empty, TN_ATTR_ABSENT},
  };
  // Each case connects a fresh operator and reports the status it gets.
  for (const auto& c : cases)
    EXPECT_EQ(Connect(new TNAvg8x8Operator(0, nullptr), {c.image, c.link.Get()}), c.status) << c.what;
  // A missing link input is caught before any parameter is checked.
  EXPECT_EQ(Connect(new TNAvg8x8Operator(0, nullptr), {image.Get()}), TN_MISSING);
  auto* unconnected = new TNAvg8x8Operator(0, nullptr);
  ops_.push_back(unconnected);
  // ProcessRows on an operator that was never connected raises TN_NOT_READY, which StatusOf
  // catches.
  EXPECT_EQ(StatusOf([&] { unconnected->ProcessRows(0, 0, 0); }), TN_NOT_READY);
}

// Against the naive mean over bands of the output (7-row input tiles, so
// output rows are asked a few at a time), every channel, a negative sum
// flooring to -1.
TEST_F(Avg8x8Test, AveragesMatchTheNaiveMean) {
  for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{6, 6}, {9, 9}, {13, 7}, {33, 50}}) {
    const Samples s = RandomSamples(size.first, size.second, size.first + size.second);
    // Channels 1 and 2 are derived as v / 2 - c, so each channel has its own values and a mixed-up
    // channel shows.
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(
        3, s.width, s.height,
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return c == 0 ? s.At(x, y) : s.At(x, y) / 2 - c; },
        TN_SAMPLE_INT16, 2, 7));
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(BlockLink(3));
    TNImage* out = nullptr;
    auto* op = new TNAvg8x8Operator(0, nullptr);
    ASSERT_EQ(Connect(op, {image.Get(), link.Get()}, &out), TN_OK);
    EXPECT_STREQ(op->Name(), "AVG8X8");
    for (std::uint32_t c = 0; c < 3; ++c) {
      Samples in = s;
      for (auto& v : in.v) v = c == 0 ? v : v / 2 - c;
      // Each channel of the output is read on its own and compared with the reference built from
      // that channel's input.
      EXPECT_EQ(Read(out, c).v, NaiveAverages(in).v) << size.first << " x " << size.second << " channel " << c;
    }
  }
  // A single -1 at (2, 2) on a 12 x 12 image gives a 3 x 3 output. Column 2 lies in the blocks of
  // j = 0 (-2..5) and j = 1 (2..9) but not j = 2 (6..13), and the same holds for rows. The four
  // blocks that contain it sum to -1 and floor to -1, which is the expected row-major vector.
  Samples dark = Filled(12, 12, 0);
  dark.At(2, 2) = -1;
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(dark));
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(BlockLink(1));
  TNImage* out = nullptr;
  ASSERT_EQ(Connect(new TNAvg8x8Operator(0, nullptr), {image.Get(), link.Get()}, &out), TN_OK);
  EXPECT_EQ(Read(out).v, (std::vector<std::int64_t>{-1, -1, 0, -1, -1, 0, 0, 0, 0}));
}

TEST_F(Avg8x8Test, FewerChannelsAndTheBandSize) {
  // The input has three channels, but BlockLink(1) asks for one, so the output carries only
  // channel 0.
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(Photo(40, 30, 4095, 1), 3, TN_SAMPLE_INT16, 2, 8));
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(BlockLink(1));
  TNImage* out = nullptr;
  auto* op = new TNAvg8x8Operator(0, nullptr);
  ASSERT_EQ(Connect(op, {image.Get(), link.Get()}, &out), TN_OK);
  EXPECT_EQ(out->ChannelCount(), 1u);
  std::uint8_t count = 0;
  EXPECT_EQ(out->GetAttribute(TN_TAG_CHANNEL_COUNT, 1, &count), 0);
  EXPECT_EQ(count, 1);
  // The 30-row input gives (30 + 3) / 4 = 8 output rows, the value rowsTotal holds here.
  EXPECT_EQ(op->rowsTotal, 8u);
  const TNChannelDesc d = DescOf(out, 0);
  // The output width is (40 + 3) / 4 = 10, while pixelWidth keeps the input's 40.
  EXPECT_EQ(d.width, 10u);
  EXPECT_EQ(d.pixelWidth, 40u);

  // A 4000 x 3000 channel of 64-row bands: 1000 x 16 samples, where the
  // product wraps 32 bits.
  EXPECT_EQ(TNAvg8x8BandSamples(4000, 3000, 4000 * 64), 1000u * 16);
  // A 9 x 9 channel gives a 3 x 3 output, so all 9 samples fit in one band of 81.
  EXPECT_EQ(TNAvg8x8BandSamples(9, 9, 81), 9u);
}

}  // namespace
