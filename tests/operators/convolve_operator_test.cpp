/*
 * Tests the 5 x 5 symmetric convolution on channel 0 of density images against Reference, a direct
 * 64-bit evaluation of the same filter. A kernel holds six distinct coefficients and a right
 * shift, and reaches the operator as an encoded record on a link. Run connects one operator per
 * call and checks that channels 1 and 2 come through as the very same planes. It also reports
 * whether the SIMD path was chosen. The tests cover connect statuses, identity and edge mirroring,
 * saturation, agreement of the plain and MMX paths, and that the path fixed at connect stays.
 */
#include "operators/convolve_operator.h"

#include "channel0_fixture.h"

namespace {

// k0 is the centre tap, and k1..k5 cover the other offsets as Reference's index table assigns
// them; unset coefficients are 0.
TNConvolveKernel Kernel(std::uint16_t shift, std::int16_t k0, std::int16_t k1 = 0, std::int16_t k2 = 0,
                        std::int16_t k3 = 0, std::int16_t k4 = 0, std::int16_t k5 = 0) {
  TNConvolveKernel k;
  k.shift = shift;
  k.k[0] = k0, k.k[1] = k1, k.k[2] = k2, k.k[3] = k3, k.k[4] = k4, k.k[5] = k5;
  return k;
}

// The filter in 64 bits straight from its definition: 25 taps, both axes
// mirrored about the half sample beyond the edge.
Samples Reference(const Samples& in, const TNConvolveKernel& k) {
  // Index -1 maps to 0 and -2 to 1; with n = 12, index 12 maps to 11 and 13 to 10, so the edge
  // sample is repeated once.
  auto mirror = [](std::int64_t i, std::int64_t n) { return i < 0 ? -1 - i : i >= n ? 2 * n - 1 - i : i; };
  // index[|dy|][|dx|] picks the coefficient: k0 at the centre, k1 one step along an axis, k2 two
  // steps, k3 one diagonal step, k4 a (1, 2) offset, k5 the (2, 2) corner.
  const int index[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  Samples out = Filled(in.width, in.height, 0);
  for (std::int64_t y = 0; y < in.height; ++y) {
    for (std::int64_t x = 0; x < in.width; ++x) {
      std::int64_t s = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          s += std::int64_t{k.k[index[std::abs(dy)][std::abs(dx)]]} *
               in.At(mirror(x + dx, in.width), mirror(y + dy, in.height));
      // The signed sum is shifted right arithmetically, then clamped to the signed 16-bit range.
      s >>= k.shift;
      out.At(x, y) = std::min<std::int64_t>(32767, std::max<std::int64_t>(-32768, s));
    }
  }
  return out;
}

class ConvolveTest : public Channel0Test {
 protected:
  static TNLink* KernelLink(const TNConvolveKernel& k) {
    std::uint8_t bytes[kTNConvolveKernelLength];
    k.Encode(bytes);
    return LinkBytes(TN_TAG_CONVOLVE_KERNEL, bytes, kTNConvolveKernelLength);
  }
  // Filters `in` (3 channels) with the kernel; the operator's path is
  // reported in *fast.
  Samples Run(const Samples& in, const TNConvolveKernel& k, bool* fast = nullptr) {
    // Three channels, so the pass-through of channels 1 and 2 can be checked.
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(in, 3));
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(KernelLink(k));
    auto* op = new TNConvolveOperator(0, nullptr);
    TNImage* out = nullptr;
    EXPECT_EQ(Connect(op, {image.Get(), link.Get()}, &out), TN_OK);
    if (out == nullptr) return {};
    for (std::uint32_t c = 1; c < 3; ++c) EXPECT_EQ(out->GetChannel(c), image->GetChannel(c));
    // Read right after connect, where the operator fixes its path.
    if (fast) *fast = op->FastPathReady();
    return Read(out);
  }
};

// The rows pin the limits. Shifts up to 31 pass and 32 or more fail, and 5 x 5 is the smallest
// image accepted. An unsigned 16-bit image is refused, and a 12-bit signed image in space 2 is
// accepted.
TEST_F(ConvolveTest, ConnectChecksKernelImageAndSize) {
  const Samples s = Filled(6, 6, 100);
  TNRef<TNImage> density = TNRef<TNImage>::Adopt(Density(s));
  TNRef<TNImage> space0 = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_INT16, 0));
  TNRef<TNImage> unsigned16 = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_UINT16));
  TNRef<TNImage> narrow = TNRef<TNImage>::Adopt(Density(Filled(4, 6, 0)));
  TNRef<TNImage> low = TNRef<TNImage>::Adopt(Density(Filled(6, 4, 0)));
  TNRef<TNImage> smallest = TNRef<TNImage>::Adopt(Density(Filled(5, 5, 0)));
  // As the colour mapping writes it: 12 significant bits in 16-bit samples.
  TNImageDesc d = tnkit::Desc(3, 6, 6, TN_SAMPLE_INT16);
  d.colourSpace = 2;
  d.precision = 12;
  TNRef<TNImage> mapped = TNRef<TNImage>::Adopt(tnkit::ImageFromFunction(d, cache_, [](auto, auto, auto) { return 0; }));
  TNRef<TNLink> ok = TNRef<TNLink>::Adopt(KernelLink(Kernel(0, 1)));
  TNRef<TNLink> shift31 = TNRef<TNLink>::Adopt(KernelLink(Kernel(31, 1)));
  TNRef<TNLink> shift32 = TNRef<TNLink>::Adopt(KernelLink(Kernel(32, 1)));
  TNRef<TNLink> shiftHuge = TNRef<TNLink>::Adopt(KernelLink(Kernel(0xFFFF, 1)));
  TNRef<TNLink> empty = TNRef<TNLink>::Adopt(new TNLink);
  std::uint8_t shortRecord[12] = {};
  TNRef<TNLink> wrongLength = TNRef<TNLink>::Adopt(LinkBytes(TN_TAG_CONVOLVE_KERNEL, shortRecord, 12));
  const struct {
    const char* what;
    std::initializer_list<TNRefObject*> items;
    std::int32_t status;
  } cases[] = {
      {"no kernel link", {density.Get()}, TN_MISSING},
      {"image as kernel link", {density.Get(), density.Get()}, TN_WRONG_CLASS},
      {"no kernel record", {density.Get(), empty.Get()}, TN_ATTR_ABSENT},
      {"kernel record of 12 bytes", {density.Get(), wrongLength.Get()}, TN_ATTR_LENGTH},
      {"shift 32", {density.Get(), shift32.Get()}, TN_PARAM_RANGE},
      {"shift 65535", {density.Get(), shiftHuge.Get()}, TN_PARAM_RANGE},
      {"colour space 0", {space0.Get(), ok.Get()}, TN_COLOUR_SPACE},
      {"unsigned 16-bit", {unsigned16.Get(), ok.Get()}, TN_PARAM_RANGE},
      {"width 4", {narrow.Get(), ok.Get()}, TN_SIZE_ZERO},
      {"height 4", {low.Get(), ok.Get()}, TN_SIZE_ZERO},
      {"5 x 5", {smallest.Get(), ok.Get()}, TN_OK},
      {"shift 31", {density.Get(), shift31.Get()}, TN_OK},
      {"12-bit colour mapping output", {mapped.Get(), ok.Get()}, TN_OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Connect(new TNConvolveOperator(0, nullptr), c.items), c.status) << c.what;
  }
  auto* unconnected = new TNConvolveOperator(0, nullptr);
  ops_.push_back(unconnected);
  // StatusOf reports TN_NOT_READY for rows asked of an unconnected operator.
  EXPECT_EQ(StatusOf([&] { unconnected->ProcessRows(0, 0, 0); }), TN_NOT_READY);
}

TEST_F(ConvolveTest, IdentityAndEdgeImpulses) {
  for (bool mmx : {false, true}) {
    MMXScope scope(mmx);
    const Samples random = RandomSamples(19, 11, 7);
    // Centre 32 with shift 5 multiplies by 32 and divides by 32, so every sample comes back
    // exactly.
    EXPECT_EQ(Run(random, Kernel(5, 32)).v, random.v) << "identity, mmx " << mmx;

    // Impulses at both ends of the centre row of a 12 x 5 image.
    Samples s = Filled(12, 5, 0);
    s.At(0, 2) = 1;
    s.At(11, 2) = 1;
    const TNConvolveKernel k = Kernel(0, 1000, 100, 10, 7, 3, 1);
    const Samples out = Run(s, k);
    // The mirror also puts the impulse at x = -1, so x = 0 gets k0 + k1 = 1100, x = 1 gets k1 + k2
    // = 110 and x = 2 gets k2 = 10. The row above gets k1 + k3 = 107.
    EXPECT_EQ(out.At(0, 2), 1100) << "k0 + k1, mmx " << mmx;
    EXPECT_EQ(out.At(1, 2), 110) << "k1 + k2";
    EXPECT_EQ(out.At(2, 2), 10) << "k2";
    EXPECT_EQ(out.At(11, 2), 1100);
    EXPECT_EQ(out.At(10, 2), 110);
    EXPECT_EQ(out.At(9, 2), 10);
    EXPECT_EQ(out.At(0, 1), 107) << "k1 + k3 on the row above";
    EXPECT_EQ(out.At(5, 2), 0);
    EXPECT_EQ(out.v, Reference(s, k).v);
  }
}

TEST_F(ConvolveTest, SaturatesOnEveryPath) {
  for (bool mmx : {false, true}) {
    MMXScope scope(mmx);
    for (std::int64_t level : {4000, -4000}) {
      // On a flat image the weights sum to 100 + 4 x 50 = 300, so 4000 x 300 = 1,200,000 lies far
      // beyond 32767 and every output clips.
      const Samples out = Run(Filled(13, 6, level), Kernel(0, 100, 50));
      for (std::int64_t v : out.v) ASSERT_EQ(v, level > 0 ? 32767 : -32768) << "mmx " << mmx;
    }
  }
}

// Plain and SIMD against the 64-bit reference on full-range samples, widths
// that leave the middle to the scalar code (5), one group of four (8) and
// groups of eight with rests.
TEST_F(ConvolveTest, BothPathsMatchTheReferenceOnFullRangeSamples) {
  // Here the kernels marked fast have a total absolute weight of at most 65535; the fourth gives 1
  // + 4 x 16383 = 65533. The others weigh more, the last 5 + 24 x 4096 = 98309. Fast is expected
  // only with MMX on.
  const struct {
    TNConvolveKernel k;
    bool fastPossible;
  } kernels[] = {
      {Kernel(0, -32768), true},
      {Kernel(31, 32767), true},
      {Kernel(4, -32767, 2048, -2048, 2048, -1024), true},  // 65535 of absolute weight
      {Kernel(0, 1, -16383), true},
      {Kernel(3, 32767, -32768, 32767, -32768, 32767, -32768), false},
      {Kernel(0, -32768, -32768, -32768, -32768, -32768, -32768), false},
      {Kernel(17, 5, 4096, 4096, 4096, 4096, 4096), false},
  };
  std::uint32_t seed = 1;
  // Each width gets its own seed, and RandomSamples puts -32768 and 32767 at the two ends.
  for (std::uint32_t width : {5u, 8u, 13u, 29u}) {
    const Samples in = RandomSamples(width, 9, seed++);
    for (const auto& kc : kernels) {
      const Samples want = Reference(in, kc.k);
      for (bool mmx : {false, true}) {
        MMXScope scope(mmx);
        bool fast = false;
        EXPECT_EQ(Run(in, kc.k, &fast).v, want.v) << "width " << width << " shift " << kc.k.shift << " mmx " << mmx;
        EXPECT_EQ(fast, mmx && kc.fastPossible);
      }
    }
  }
}

// The operator is connected with MMX off and read after MMX is back on; FastPathReady stays false
// and the plain result still matches the reference.
TEST_F(ConvolveTest, SwitchingMMXOnAfterConnectKeepsThePlainPath) {
  const Samples in = RandomSamples(21, 6, 3);
  const TNConvolveKernel k = Kernel(2, 9, 3, -1, 2, 1, -1);
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(in));
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(KernelLink(k));
  auto* op = new TNConvolveOperator(0, nullptr);
  TNImage* out = nullptr;
  {
    MMXScope off(false);
    ASSERT_EQ(Connect(op, {image.Get(), link.Get()}, &out), TN_OK);
  }
  EXPECT_TRUE(TNIsMMXActive());
  EXPECT_FALSE(op->FastPathReady());
  EXPECT_EQ(Read(out).v, Reference(in, k).v);
}

}  // namespace
