/*
 * Checks the NOISE operator, which takes DCT8 coefficients C and AVG8X8 block averages P of one
 * image, plus a levels link and per-level weights; the tests turn its output back into samples
 * with IDCT8. Prepare builds C and P from a sample image into c_ and p_, which Noise and the
 * ConnectStatuses loop then place at inputs 0 and 1, with the test's items from input 2 on. The
 * tests cover Connect's status for each kind of bad input, the round trip with order-0 weights,
 * the lower RMS error of a noisy ramp, the named inner chains built for several levels, and
 * first-channel-only pass-through.
 */
#include "operators/noise_operator.h"

#include "dct_fixture.h"
#include "operators/dct_weights.h"
#include "operators/shm_matrix.h"

namespace {

class NoiseTest : public DctTest {
 protected:
  // Weights of one level: a flat noise curve of `noise` sample units, flat
  // frequency weights, the given strength and gain order (order 0: every
  // coefficient kept).
  static TNDctWeights* Weights(std::uint32_t channels, float noise, std::uint16_t order, float strength = 1) {
    // Single-channel weights get zeros as the last two constructor arguments, three-channel ones 8
    // and 8. The "more channels than the weights" case relies on the first kind covering fewer
    // channels than a three-channel image.
    auto* w = channels == 1 ? new TNDctWeights(12, 8, 0, 0) : new TNDctWeights(12, 8, 8, 8);
    std::uint16_t ones[64];
    for (auto& v : ones) v = 256;
    // Two curve points, at 0 and at 4095, both of value 1000, make the curve flat over the whole
    // sample range.
    const std::uint16_t pairs[4] = {0, 1000, 4095, 1000};
    for (std::uint32_t c = 0; c < channels; ++c) {
      w->SetMatrix(c, 1u << 24, ones);  // 256 x 2^24 / 2^32 = 1
      // The scale is noise/1000 in units of 2^-32, so the flat value 1000 comes out as `noise`.
      // For 40, 0.04 x 4294967296 truncates to 171798691, and 1000 x 171798691 / 2^32 is about 40.
      w->SetCurve(c, static_cast<std::uint32_t>(noise / 1000 * 4294967296.0), pairs, 2);
      // The tests pass order 0 to keep every coefficient, and 2 or 3 otherwise.
      w->SetStrength(c, strength, order);
    }
    return w;
  }
  static TNLink* Levels(std::uint16_t levels, std::uint8_t firstOnly = 0) {
    // The array is zero-filled, so bytes not set below stay 0. Bytes 0-1 hold the level count
    // little-endian, byte 2 the first-channel-only flag and byte 3 a fixed value.
    std::uint8_t b[kTNNoiseLevelsLength] = {};
    TNPutLE16(b, levels);
    b[2] = firstOnly;
    b[3] = 0x5a;
    return LinkBytes(TN_TAG_NOISE_LEVELS, b, kTNNoiseLevelsLength);
  }

  // X -> DCT8 (all channels) -> C and X -> AVG8X8 -> P; objects kept to the
  // end of the test.
  void Prepare(TNImage* x) {
    // Each call overwrites c_ and p_, so the latest Prepare decides what Noise and the
    // ConnectStatuses loop feed in.
    const std::uint32_t n = x->ChannelCount();
    // The mask has one bit per channel: three channels give binary 111 = 7, so DCT8 transforms all
    // of them.
    TNRef<TNLink> dct = TNRef<TNLink>::Adopt(DctLink(static_cast<std::uint16_t>((1u << n) - 1)));
    TNRef<TNLink> avg = TNRef<TNLink>::Adopt(BlockLink(static_cast<std::uint8_t>(n)));
    ASSERT_EQ(Connect(new TNDct8Operator(0, nullptr), {x, dct.Get()}, &c_), TN_OK);
    ASSERT_EQ(Connect(new TNAvg8x8Operator(0, nullptr), {x, avg.Get()}, &p_), TN_OK);
  }

  // NOISE over C and P with `items` from 2 on, then IDCT8 to 16-bit
  // samples; answers the noise operator (null when Connect failed).
  TNNoiseOperator* Noise(std::initializer_list<TNRefObject*> items, std::int32_t* status, TNImage** out = nullptr) {
    auto* op = new TNNoiseOperator(0, nullptr);
    // Only this helper calls SetInnerCache; the ConnectStatuses loop builds its operators without
    // it.
    op->SetInnerCache(cache_);
    // The operator is kept in ops_ with the fixture's other operators and is returned even when
    // Connect fails, so callers read the status instead.
    ops_.push_back(op);
    auto* inputs = Inputs({c_, p_});
    // Index 0 is C and 1 is P, so the first item lands at 2. That is a levels link, then the
    // weights of levels 1, 2 and 3 at 3, 4 and 5.
    std::uint32_t i = 2;
    for (TNRefObject* item : items) inputs->SetAt(item, i++);
    TNObjectArray* outputs = nullptr;
    *status = op->Connect(&outputs, nullptr, inputs, cache_);
    // On failure outputs is not read and *out keeps whatever the caller put there.
    if (*status != 0) return op;
    TNRef<TNLink> idct = TNRef<TNLink>::Adopt(IdctLink(TN_SAMPLE_INT16, 0));
    // Output 0 of NOISE holds the cleaned coefficients.
    TNImage* cleaned = outputs->GetAtAs<TNImage>(0);
    if (out) {
      EXPECT_EQ(Connect(new TNIdct8Operator(0, nullptr), {cleaned, idct.Get()}, out), TN_OK);
    }
    return op;
  }

  // C (the DCT8 coefficients) and P (the AVG8X8 averages), both set by Prepare and null before it.
  TNImage* c_ = nullptr;
  TNImage* p_ = nullptr;
};

// Builds a ramp rising by 12 per column and 7 per row from 1000, plus Gaussian noise of the given
// sigma rounded to whole units. The generator is seeded, so one seed always gives the same grain.
// For 128 by 120 the clean maximum is 1000 + 12x127 + 7x119 = 3357. The clean ramp goes to *clean
// and the noisy one is returned.
Samples NoisyRamp(std::uint32_t w, std::uint32_t h, double sigma, std::uint32_t seed, Samples* clean) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, sigma);
  // Filled only fixes the size; the clean copy is taken here and both copies are overwritten
  // below.
  Samples s = Filled(w, h, 0);
  *clean = s;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      clean->At(x, y) = 1000 + 12 * x + 7 * y;
      s.At(x, y) = clean->At(x, y) + std::llround(noise(rng));
    }
  return s;
}

double Rms(const Samples& a, const Samples& b) {
  double sum = 0;
  // Compares sample by sample over a's length, so b needs at least as many samples; an empty a
  // gives 0/0, which is NaN.
  for (std::size_t i = 0; i < a.v.size(); ++i) sum += double(a.v[i] - b.v[i]) * double(a.v[i] - b.v[i]);
  return std::sqrt(sum / double(a.v.size()));
}

TEST_F(NoiseTest, ConnectStatuses) {
  // Uses a 40x40 three-channel image, so one-channel weights fall short unless only the first
  // channel is weighted.
  TNRef<TNImage> x = TNRef<TNImage>::Adopt(Density(Photo(40, 40, 4095, 1), 3, TN_SAMPLE_INT16, 2, 8));
  Prepare(x.Get());
  TNRef<TNDctWeights> one = TNRef<TNDctWeights>::Adopt(Weights(1, 40, 2));
  TNRef<TNDctWeights> three = TNRef<TNDctWeights>::Adopt(Weights(3, 40, 2));
  TNRef<TNLink> l1 = TNRef<TNLink>::Adopt(Levels(1)), first = TNRef<TNLink>::Adopt(Levels(1, 1));
  TNRef<TNLink> l0 = TNRef<TNLink>::Adopt(Levels(0)), l6 = TNRef<TNLink>::Adopt(Levels(6));
  TNRef<TNLink> empty = TNRef<TNLink>::Adopt(new TNLink);
  TNRef<TNShmMatrix> matrix = TNRef<TNShmMatrix>::Adopt(new TNShmMatrix);
  // Items go to inputs 2, 3 and so on in order, and a null leaves its index empty. In the last two
  // cases the matrix therefore sits at input 8, behind empty inputs 4 to 7.
  const struct {
    const char* what;
    std::vector<TNRefObject*> items;
    std::int32_t status;
  } cases[] = {
      {"three channels", {l1.Get(), three.Get()}, TN_OK},
      {"first channel only", {first.Get(), one.Get()}, TN_OK},
      {"more channels than the weights", {l1.Get(), one.Get()}, TN_PARAM_RANGE},
      {"levels 0", {l0.Get(), three.Get()}, TN_PARAM_RANGE},
      {"levels 6", {l6.Get(), three.Get()}, TN_PARAM_RANGE},
      {"no levels", {empty.Get(), three.Get()}, TN_ATTR_ABSENT},
      {"no weights", {l1.Get()}, TN_MISSING},
      {"weights of another class", {l1.Get(), l1.Get()}, TN_WRONG_CLASS},
      {"no link", {}, TN_MISSING},
      {"matrix of another class", {l1.Get(), three.Get(), nullptr, nullptr, nullptr, nullptr, l1.Get()}, TN_WRONG_CLASS},
      {"a sharpness matrix", {l1.Get(), three.Get(), nullptr, nullptr, nullptr, nullptr, matrix.Get()}, TN_OK},
  };
  for (const auto& c : cases) {
    std::int32_t status = -1;
    // Built directly rather than through Noise: there is no SetInnerCache and no IDCT8, and only
    // the Connect status is checked.
    auto* op = new TNNoiseOperator(0, nullptr);
    ops_.push_back(op);
    auto* inputs = Inputs({c_, p_});
    for (std::size_t i = 0; i < c.items.size(); ++i) inputs->SetAt(c.items[i], static_cast<std::uint32_t>(2 + i));
    TNObjectArray* outputs = nullptr;
    status = op->Connect(&outputs, nullptr, inputs, cache_);
    EXPECT_EQ(status, c.status) << c.what;
  }
  // Images: no P, a sample channel, transform kinds that differ, colour space.
  TNRef<TNImage> samples = TNRef<TNImage>::Adopt(WithDesc(c_, 0, [](TNChannelDesc& d) { d.transformKind = 0; }));
  // samples turns channel 0 of C into a sample channel (kind 0). mixed gives channel 1 kind 1
  // while the other channels keep the kind DCT8 gave them, which the case label calls 2.
  TNRef<TNImage> mixed = TNRef<TNImage>::Adopt(WithDesc(c_, 1, [](TNChannelDesc& d) { d.transformKind = 1; }));
  // This single-channel image is made with 10 where x uses 2; the table expects its coefficients
  // to be refused with TN_COLOUR_SPACE.
  TNRef<TNImage> grey = TNRef<TNImage>::Adopt(Density(Photo(40, 40, 4095, 1), 1, TN_SAMPLE_INT16, 10, 8));
  TNRef<TNLink> dct = TNRef<TNLink>::Adopt(DctLink(1));
  TNImage* greyCoefficients = nullptr;
  ASSERT_EQ(Connect(new TNDct8Operator(0, nullptr), {grey.Get(), dct.Get()}, &greyCoefficients), TN_OK);
  const struct {
    const char* what;
    TNImage* c;
    TNImage* p;
    std::int32_t status;
  } images[] = {
      {"no averages", c_, nullptr, TN_MISSING},
      {"sample channel", samples.Get(), p_, TN_PARAM_RANGE},
      {"kinds 2 and 1", mixed.Get(), p_, TN_PARAM_RANGE},
      {"colour space 10", greyCoefficients, p_, TN_COLOUR_SPACE},
  };
  for (const auto& c : images) {
    // The fixture's Connect gets no output pointer here, so only the status is compared.
    EXPECT_EQ(Connect(new TNNoiseOperator(0, nullptr), {c.c, c.p, l1.Get(), three.Get()}), c.status) << c.what;
  }
  // Nothing is loaded before Connect.
  auto* unconnected = new TNNoiseOperator(0, nullptr);
  ops_.push_back(unconnected);
  EXPECT_EQ(StatusOf([&] { unconnected->Process(TNRegion(0, 0, 16, 16), 0); }), TN_NOT_READY);
}

// Order 0 keeps every coefficient; the default matrix gives them the factors
// the inverse expects, so NOISE then IDCT8 reproduce the image.
TEST_F(NoiseTest, UnitGainsReproduceTheRoundTrip) {
  const Samples s = Photo(45, 38, 4095, 4);
  TNRef<TNImage> x = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_INT16, 2, 8));
  Prepare(x.Get());
  // Order 0 with a flat noise of 40 keeps every coefficient, so the output should match the input.
  TNRef<TNDctWeights> w = TNRef<TNDctWeights>::Adopt(Weights(1, 40, 0));
  TNRef<TNLink> levels = TNRef<TNLink>::Adopt(Levels(1));
  std::int32_t status = -1;
  TNImage* out = nullptr;
  TNNoiseOperator* op = Noise({levels.Get(), w.Get()}, &status, &out);
  ASSERT_EQ(status, TN_OK);
  // With one level there is no inner chain, and the operator's name keeps a trailing blank.
  EXPECT_TRUE(op->SingleLevel());
  EXPECT_STREQ(op->Name(), "NOISE ");
  const Samples back = Read(out);
  // worst is the largest absolute error and sum the signed total. The checks allow up to 4 units
  // per sample and a mean error between -0.5 and 0, so any bias may only pull the result slightly
  // downward, never upward.
  std::int64_t worst = 0;
  double sum = 0;
  for (std::size_t i = 0; i < s.v.size(); ++i) {
    worst = std::max(worst, std::abs(back.v[i] - s.v[i]));
    sum += double(back.v[i] - s.v[i]);
  }
  EXPECT_LE(worst, 4);
  EXPECT_LE(sum / double(s.v.size()), 0);
  EXPECT_GT(sum / double(s.v.size()), -0.5);
}

// Real weights take the grain off a noisy ramp, at one level and at three
// (where the DC coefficients come from the denoised averages).
TEST_F(NoiseTest, WeightsLowerTheNoiseOfANoisyRamp) {
  Samples clean;
  // Sigma 40 matches the level-1 weights' noise of 40, and seed 9 fixes the grain so the RMS
  // figures repeat from run to run.
  const Samples noisy = NoisyRamp(128, 120, 40, 9, &clean);
  std::vector<Samples> results;
  // Each pass runs Prepare on a fresh image, replacing c_ and p_.
  for (std::uint16_t levels : {1, 2, 3}) {
    TNRef<TNImage> x = TNRef<TNImage>::Adopt(Density(noisy, 1, TN_SAMPLE_INT16, 2, 16));
    Prepare(x.Get());
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(Levels(levels));
    // The noise halves per level: 40, 20, 10. All three weights are passed even at one level, and
    // Connect still answers TN_OK.
    TNRef<TNDctWeights> w1 = TNRef<TNDctWeights>::Adopt(Weights(1, 40, 3));
    TNRef<TNDctWeights> w2 = TNRef<TNDctWeights>::Adopt(Weights(1, 20, 3));
    TNRef<TNDctWeights> w3 = TNRef<TNDctWeights>::Adopt(Weights(1, 10, 3));
    std::int32_t status = -1;
    TNImage* out = nullptr;
    Noise({link.Get(), w1.Get(), w2.Get(), w3.Get()}, &status, &out);
    ASSERT_EQ(status, TN_OK) << levels;
    results.push_back(Read(out));
    const double before = Rms(noisy, clean), after = Rms(results.back(), clean);
    // For each level count, the RMS error against the clean ramp must drop below 70% of the noisy
    // image's.
    EXPECT_LT(after, before * 0.7) << "levels " << levels << ": " << before << " -> " << after;
  }
  // Levels 1, 2 and 3 must each give a different image, so every deeper level changes the output.
  EXPECT_NE(results[0].v, results[1].v);
  EXPECT_NE(results[1].v, results[2].v);
}

// Levels 3 on an image large enough at every level: eight inner operators,
// named by depth with the element names' blanks kept.
TEST_F(NoiseTest, ThreeLevelsBuildTwoNamedInnerChains) {
  TNRef<TNImage> x = TNRef<TNImage>::Adopt(Density(Photo(120, 116, 4095, 2), 1, TN_SAMPLE_INT16, 2, 16));
  Prepare(x.Get());
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(Levels(3));
  TNRef<TNDctWeights> w1 = TNRef<TNDctWeights>::Adopt(Weights(1, 40, 2));
  TNRef<TNDctWeights> w2 = TNRef<TNDctWeights>::Adopt(Weights(1, 20, 2));
  TNRef<TNDctWeights> w3 = TNRef<TNDctWeights>::Adopt(Weights(1, 10, 2));
  std::int32_t status = -1;
  TNImage* out = nullptr;
  TNNoiseOperator* op = Noise({link.Get(), w1.Get(), w2.Get(), w3.Get()}, &status, &out);
  ASSERT_EQ(status, TN_OK);
  const char* names[2][4] = {
      {"AVG8X8 (in NR D1)", "DCT8   (in NR D1)", "NOISE  (in NR D1)", "IDCT8  (in NR D1)"},
      {"AVG8X8 (in NR D2)", "DCT8   (in NR D2)", "NOISE  (in NR D2)", "IDCT8  (in NR D2)"},
  };
  // Inner(2) is the NOISE operator of the next depth, which has its own chain of four.
  auto* inner = static_cast<TNNoiseOperator*>(op->Inner(2));
  ASSERT_NE(inner, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(op->Inner(i)->Name(), names[0][i]);
    ASSERT_NE(inner->Inner(i), nullptr);
    EXPECT_STREQ(inner->Inner(i)->Name(), names[1][i]);
  }
  // The inner NOISE reports depth 1 and its own inner NOISE depth 2. That last one, the third
  // level, is single-level and has no chain.
  EXPECT_EQ(inner->Depth(), 1);
  auto* innermost = static_cast<TNNoiseOperator*>(inner->Inner(2));
  EXPECT_EQ(innermost->Depth(), 2);
  EXPECT_TRUE(innermost->SingleLevel());
  EXPECT_EQ(innermost->Inner(0), nullptr);
  // The deeper levels' weights are finalised by their own operators.
  EXPECT_TRUE(w2->Finalised());
  EXPECT_TRUE(w3->Finalised());
  // The coefficients are ready and so are all of P: the operator can work.
  EXPECT_TRUE(op->CanProcess(0, 64, 0));
  // IDCT8 gives back the full 120x116 size.
  EXPECT_EQ(Read(out).v.size(), std::size_t{120} * 116);

  // Levels 2 on coefficients narrower than 64: no inner chain.
  TNRef<TNImage> small = TNRef<TNImage>::Adopt(Density(Photo(28, 80, 4095, 2), 1, TN_SAMPLE_INT16, 2, 16));
  Prepare(small.Get());
  TNRef<TNLink> two = TNRef<TNLink>::Adopt(Levels(2));
  // w1 and w2 are passed again after the first chain has used them and finalised w2; Connect still
  // answers TN_OK.
  op = Noise({two.Get(), w1.Get(), w2.Get()}, &status);
  ASSERT_EQ(status, TN_OK);
  EXPECT_TRUE(op->SingleLevel());
  EXPECT_EQ(op->Inner(0), nullptr);
}

// First channel only on three channels: channels 1 and 2 are C's planes;
// channel 0 is weighted.
TEST_F(NoiseTest, FirstChannelOnlyPassesTheOthers) {
  TNRef<TNImage> x = TNRef<TNImage>::Adopt(Density(Photo(40, 40, 4095, 3), 3, TN_SAMPLE_INT16, 2, 8));
  Prepare(x.Get());
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(Levels(1, 1));
  TNRef<TNDctWeights> w = TNRef<TNDctWeights>::Adopt(Weights(1, 40, 0));
  auto* op = new TNNoiseOperator(0, nullptr);
  TNImage* out = nullptr;
  ASSERT_EQ(Connect(op, {c_, p_, link.Get(), w.Get()}, &out), TN_OK);
  // The operator weights one channel only. Channels 1 and 2 of its output are C's plane objects
  // themselves (compared as pointers), while channel 0 is a new plane.
  EXPECT_EQ(op->ChannelCount(), 1);
  EXPECT_EQ(out->GetChannel(1), c_->GetChannel(1));
  EXPECT_EQ(out->GetChannel(2), c_->GetChannel(2));
  EXPECT_NE(out->GetChannel(0), c_->GetChannel(0));
}

}  // namespace
