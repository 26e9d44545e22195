#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "nodes/unsharp_node.h"
#include "rgb_node_fixture.h"

namespace {

// Smooth shading, hard edges, a saturated patch and grain: details of every
// size and sign, channels at 0 and 255.
Picture PhotoLike(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<int> grain(std::size_t{w} * h);
  for (int& g : grain) g = static_cast<int>(gen() % 21) - 10;
  return Make(w, h, [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    int v = static_cast<int>(40 + (x * 150) / w + (y * 50) / h) + static_cast<int>(c) * 20;
    if ((x / 7 + y / 5) % 3 == 0) v += 70;
    if (x > w / 2 && y < h / 3) v = c == 0 ? 255 : c == 1 ? 30 : 0;
    v += grain[std::size_t{y} * w + x];
    return std::int64_t{std::min(std::max(v, 0), 255)};
  });
}

TNUnsharpParams Tuning(float amount, float radius, float threshold) {
  TNUnsharpParams p;
  p.amount = amount, p.radius = radius, p.threshold = threshold;
  return p;
}

// The kernel design in double precision, for comparison.
struct DoubleKernel {
  double k1 = 0, k2 = 0;
  int size = 0;
  std::vector<double> cells;
};

DoubleKernel DesignInDouble(double amount, double radius) {
  DoubleKernel k;
  k.k1 = std::max(0.0, 2.044 * std::exp(radius) - 1.453 * std::pow(radius, 2.5) - 2.08);
  k.k2 = std::max(0.0, 0.052 * std::sqrt(amount) - 0.0000336 * std::pow(amount, 1.5) - 0.02);
  const double r = k.k1 + 1.0;
  double c[81], g[81], a[81], sc = 0, sg = 0, sa = 0;
  for (int i = 0; i < 81; ++i) {
    const double d = std::hypot(i % 9 - 4, i / 9 - 4);
    c[i] = d <= r ? std::cos(d * 3.14285714 / (2 * r)) : 0.0;
    g[i] = std::exp(-0.5 * (d / 0.25) * (d / 0.25));
    sc += c[i], sg += g[i];
  }
  for (int i = 0; i < 81; ++i) sa += a[i] = g[i] / sg - k.k2 * c[i] / sc;
  for (double& v : a) v /= sa;
  k.size = 9;
  if (k.k1 <= 4.0) {
    for (int ring = 4; ring >= 0; --ring)
      for (int i = 0; i < 81; ++i)
        if (std::max(std::abs(i % 9 - 4), std::abs(i / 9 - 4)) == 4 - ring && std::fabs(a[i]) > 1e-6) k.size = 9 - 2 * ring;
  }
  const int skip = (9 - k.size) / 2;
  double sum = 0;
  for (int y = 0; y < k.size; ++y)
    for (int x = 0; x < k.size; ++x) {
      k.cells.push_back(a[(y + skip) * 9 + x + skip]);
      sum += k.cells.back();
    }
  for (double& v : k.cells) v /= sum;
  return k;
}

// The weight of the window cell at offsets (a, b) from the centre, found
// from the distinct coefficients by walking them.
int Weight(const TNUnsharpKernel& k, int a, int b) {
  const int h = static_cast<int>(k.Half());
  const int y = h - std::max(std::abs(a), std::abs(b)), x = h - std::min(std::abs(a), std::abs(b));
  int i = 0;
  for (int yy = 0; yy <= h; ++yy)
    for (int xx = yy; xx <= h; ++xx, ++i)
      if (yy == y && xx == x) {
        const int w = k.coefficients[i];
        return a == 0 && b == 0 ? static_cast<std::int16_t>(w - k.unit) : w;
      }
  ADD_FAILURE() << "no coefficient for " << a << ", " << b;
  return 0;
}

// The node's filter written per pixel: rows mirrored by half-sample and
// columns by whole-sample symmetry, one step held for all three channels.
Picture Reference(const Picture& in, const TNUnsharpParams& prm) {
  TNUnsharpKernel k;
  EXPECT_EQ(TNDesignUnsharpKernel(prm.amount, prm.radius, &k), 0);
  std::int16_t table[kTNUnsharpTableSize];
  TNFillUnsharpTable(prm.threshold, table);
  const int h = static_cast<int>(k.Half());
  const int w = static_cast<int>(in.w), ht = static_cast<int>(in.h);
  const auto lum = [&](int x, int y) {
    if (y < 0) y = -y - 1;
    if (y >= ht) y = 2 * ht - 1 - y;
    if (x < 0) x = -x;
    if (x >= w) x = 2 * (w - 1) - x;
    return std::int64_t{TNUnsharpLuminance(in.At(x, y, 0), in.At(x, y, 1), in.At(x, y, 2))};
  };
  Picture out = in;
  for (int y = 0; y < ht; ++y) {
    for (int x = 0; x < w; ++x) {
      std::int64_t sum = 0;
      for (int a = -h; a <= h; ++a)
        for (int b = -h; b <= h; ++b) sum += Weight(k, a, b) * lum(x + b, y + a);
      int d = static_cast<std::int16_t>(static_cast<std::int32_t>(sum) >> (k.shift + 3));
      d = std::min(std::max(d, -255), 255);
      int step = table[d + 255] / 64;
      for (std::uint32_t c = 0; c < 3; ++c) {
        const int v = in.At(x, y, c);
        if (v + step > 255) step = 255 - v;
        if (v + step < 0) step = -v;
      }
      for (std::uint32_t c = 0; c < 3; ++c)
        out.px[c][std::size_t(y) * in.w + x] = static_cast<std::uint8_t>(in.At(x, y, c) + step);
    }
  }
  return out;
}

class UnsharpTest : public RgbNodeTest {
 protected:
  // A prepared node (tuning unset when prm is null): its status, and the
  // output image in *out.
  std::int32_t Prepare(TNImage* input, const TNUnsharpParams* prm, TNImage** out = nullptr,
                       TNUnsharpNode** nodeOut = nullptr) {
    auto* node = new TNUnsharpNode(nullptr, nullptr, cache_);
    std::uint8_t bytes[TNUnsharpParams::kLength];
    if (prm) prm->Encode(bytes);
    if (nodeOut) *nodeOut = node;
    return PrepareNode(node, input, TN_TAG_UNSHARP_PARAMS, prm ? bytes : nullptr, sizeof bytes, out);
  }
};

TEST_F(UnsharpTest, KernelDesignFollowsTheDoubleReference) {
  struct Case {
    float amount, radius;
    int size;
    std::uint16_t unit;
  };
  // The print default, a weak amount (the 3-tap Gaussian), radius 2 (no
  // trimming), the strongest blur weight and a wide radius.
  const Case cases[] = {{0.9f, 1.0f, 7, 16384}, {0.1f, 1.0f, 3, 32768}, {0.9f, 2.0f, 9, 0},
                        {516.0f, 1.0f, 0, 0},   {5.0f, 0.5f, 0, 0},     {40.0f, 1.5f, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "amount " << c.amount << " radius " << c.radius);
    TNUnsharpKernel k;
    ASSERT_EQ(TNDesignUnsharpKernel(c.amount, c.radius, &k), 0);
    const DoubleKernel want = DesignInDouble(c.amount, c.radius);
    EXPECT_NEAR(k.k1, want.k1, 1e-5);
    EXPECT_NEAR(k.k2, want.k2, 1e-6);
    ASSERT_EQ(k.size, want.size);
    if (c.size) {
      EXPECT_EQ(k.size, c.size);
    }
    if (c.unit) {
      EXPECT_EQ(k.unit, c.unit);
    }
    EXPECT_EQ(1u << k.shift, k.unit);
    const int n = k.size, h = static_cast<int>(k.Half());
    EXPECT_EQ(k.count, (h + 1) * (h + 2) / 2);
    for (int i = 0; i < n * n; ++i) EXPECT_NEAR(k.cells[i], want.cells[i], 2e-6) << "cell " << i;
    // Every coefficient but the centre is unit x cell, rounded.
    int i = 0;
    for (int y = 0; y <= h; ++y)
      for (int x = y; x <= h; ++x, ++i)
        if (i + 1 < k.count) {
          EXPECT_NEAR(k.coefficients[i], k.unit * want.cells[y * n + x], 1.0) << y << ", " << x;
        }
    // The integer kernel sums to exactly the unit (the window's weights,
    // centre less unit, to zero).
    std::int64_t sum = 0;
    for (int a = -h; a <= h; ++a)
      for (int b = -h; b <= h; ++b) sum += Weight(k, a, b);
    EXPECT_EQ(sum, 0);
  }

  // The worked cases: the default's outer ring quantises to nothing, the
  // weak amount is a Gaussian of centre 0.99866 and edges 0.000335.
  TNUnsharpKernel k;
  ASSERT_EQ(TNDesignUnsharpKernel(0.9f, 1.0f, &k), 0);
  EXPECT_NEAR(k.k1, 2.023, 0.001);
  EXPECT_NEAR(k.k2, 0.0293, 0.0001);
  EXPECT_EQ(k.shift, 14);
  for (int b = -3; b <= 3; ++b) EXPECT_EQ(Weight(k, 3, b), 0);
  ASSERT_EQ(TNDesignUnsharpKernel(0.1f, 1.0f, &k), 0);
  EXPECT_EQ(k.k2, 0.0f);
  EXPECT_NEAR(k.cells[4], 0.99866, 1e-5);
  EXPECT_NEAR(k.cells[1], 0.000335, 1e-6);
  EXPECT_EQ(k.cells[0], 0.0f);
  EXPECT_EQ(k.coefficients[0], 0);
  EXPECT_EQ(k.coefficients[2], 32768 - 4 * k.coefficients[1]) << "the centre sums the kernel to 32768";
  ASSERT_EQ(TNDesignUnsharpKernel(0.9f, 2.0f, &k), 0);
  EXPECT_NEAR(k.k1, 4.80, 0.01);
}

TEST_F(UnsharpTest, DetailTable) {
  for (const float t : {0.0f, 10.0f, 128.0f, 254.0f, 254.9f}) {
    SCOPED_TRACE(t);
    std::int16_t table[kTNUnsharpTableSize];
    TNFillUnsharpTable(t, table);
    for (int d = -1; d <= 1; ++d) EXPECT_EQ(table[d + 255] / 64, 0) << "details of one code never move a pixel";
    for (int d = 0; d <= 255; ++d) EXPECT_EQ(table[255 + d], -table[255 - d]);
    for (int d = 1; d <= 255; ++d) EXPECT_GE(table[255 + d], table[254 + d]) << d;
  }
  std::int16_t table[kTNUnsharpTableSize];
  TNFillUnsharpTable(0.0f, table);
  EXPECT_EQ(table[510], 16320) << "255 x 64: the whole detail";
}

TEST_F(UnsharpTest, MatchesThePlainFilter) {
  struct Case {
    const char* what;
    Picture picture;
    std::uint32_t rowsPerTile;
  };
  const Case cases[] = {{"photo", PhotoLike(83, 47, 1), 0},
                        {"banded", PhotoLike(64, 50, 2), 6},
                        {"narrow", PhotoLike(5, 24, 3), 4},
                        {"short", PhotoLike(30, 4, 4), 1}};
  const TNUnsharpParams tunings[] = {Tuning(0.9f, 1.0f, 0.0f), Tuning(0.9f, 2.0f, 0.0f), Tuning(0.1f, 1.0f, 0.0f),
                                     Tuning(200.0f, 1.0f, 10.0f), Tuning(500.0f, 2.0f, 3.0f),
                                     Tuning(40.0f, 1.5f, -20.0f)};
  for (const Case& c : cases) {
    for (const TNUnsharpParams& prm : tunings) {
      TNUnsharpKernel k;
      ASSERT_EQ(TNDesignUnsharpKernel(prm.amount, prm.radius, &k), 0);
      if (c.picture.w < k.Half() + 1 || c.picture.h < k.Half()) continue;
      SCOPED_TRACE(::testing::Message() << c.what << " " << prm.amount << " " << prm.radius << " " << prm.threshold);
      TNImage* out = nullptr;
      ASSERT_EQ(Prepare(Input(c.picture, c.rowsPerTile), &prm, &out), 0);
      TNUnsharpParams clamped = prm;
      clamped.threshold = std::max(prm.threshold, 0.0f);
      const Picture want = Reference(c.picture, clamped);
      ExpectPicture(out, want);
      if (std::string(c.what) == "photo" && prm.amount == 500.0f) {
        std::size_t changed = 0;
        for (std::size_t i = 0; i < want.px[0].size(); ++i) changed += want.px[0][i] != c.picture.px[0][i];
        EXPECT_GT(changed, want.px[0].size() / 10) << "the filter does sharpen";
      }
    }
  }
}

TEST_F(UnsharpTest, OneStepForAllChannelsAndFlatStaysFlat) {
  const Picture p = PhotoLike(40, 30, 5);
  TNImage* out = nullptr;
  const TNUnsharpParams prm = Tuning(300.0f, 2.0f, 0.0f);
  ASSERT_EQ(Prepare(Input(p), &prm, &out), 0);
  std::vector<std::int64_t> got[3];
  for (std::uint32_t c = 0; c < 3; ++c) got[c] = tnkit::ReadChannel(out, c);
  for (std::size_t i = 0; i < got[0].size(); ++i) {
    const std::int64_t step = got[0][i] - p.px[0][i];
    ASSERT_EQ(got[1][i] - p.px[1][i], step) << i;
    ASSERT_EQ(got[2][i] - p.px[2][i], step) << i;
  }
  const Picture flat = Make(20, 12, [](std::uint32_t, std::uint32_t, std::uint32_t c) { return std::int64_t{90 + 40 * c}; });
  ASSERT_EQ(Prepare(Input(flat, 5), &prm, &out), 0);
  ExpectPicture(out, flat);
}

TEST_F(UnsharpTest, PassesThroughWhenOffOrNotRgb) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const TNUnsharpParams off[] = {Tuning(0.0f, 1.0f, 0.0f),  Tuning(0.9f, 0.0f, 0.0f),  Tuning(0.9f, 1.0f, 255.0f),
                                 Tuning(0.9f, 1.0f, 300.0f), Tuning(-0.9f, 1.0f, 0.0f), Tuning(0.9f, -1.0f, 0.0f),
                                 Tuning(nan, 1.0f, 0.0f),    Tuning(0.9f, inf, 0.0f),   Tuning(0.9f, 1.0f, nan)};
  for (const TNUnsharpParams& prm : off) {
    SCOPED_TRACE(::testing::Message() << prm.amount << " " << prm.radius << " " << prm.threshold);
    TNImage* in = Input(PhotoLike(12, 12, 6));
    TNImage* out = nullptr;
    ASSERT_EQ(Prepare(in, &prm, &out), 0);
    EXPECT_EQ(out, in);
  }
  TNImage* in = Input(PhotoLike(12, 12, 6));
  TNImage* out = nullptr;
  TNUnsharpNode* node = nullptr;
  ASSERT_EQ(Prepare(in, nullptr, &out, &node), 0) << "no tuning: all zero";
  EXPECT_EQ(out, in);
  EXPECT_EQ(node->Params().amount, 0.0f);

  const TNUnsharpParams on = Tuning(0.9f, 1.0f, 0.0f);
  const tnkit::PixelFn grey = [](std::uint32_t x, std::uint32_t, std::uint32_t) { return std::int64_t(x * 20); };
  TNImageDesc one = tnkit::Desc(1, 12, 12), four = tnkit::Desc(4, 12, 12), other = tnkit::Desc(3, 12, 12);
  other.colourSpace = 1;
  TNImageDesc density = tnkit::Desc(3, 12, 12, TN_SAMPLE_INT16);
  density.colourSpace = 2;
  for (const TNImageDesc& d : {one, four, other, density}) {
    TNImage* image = Input(d, grey);
    ASSERT_EQ(Prepare(image, &on, &out), 0);
    EXPECT_EQ(out, image);
  }
  TNImage* deep = Input(tnkit::Desc(3, 12, 12, TN_SAMPLE_UINT16), grey);
  EXPECT_EQ(Prepare(deep, &on), TN_PARAM_RANGE) << "RGB that is not 8-bit";
}

TEST_F(UnsharpTest, TooSmallToMirror) {
  struct Case {
    float radius;  // 1.0: 7 taps (h 3); 2.0: 9 taps (h 4)
    std::uint32_t w, h;
    std::int32_t status;
  };
  const Case cases[] = {{1.0f, 3, 20, TN_SIZE_ZERO}, {1.0f, 4, 20, 0}, {1.0f, 20, 2, TN_SIZE_ZERO},
                        {1.0f, 20, 3, 0},           {2.0f, 4, 4, TN_SIZE_ZERO}, {2.0f, 5, 4, 0},
                        {1.0f, 1, 1, TN_SIZE_ZERO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.radius << ": " << c.w << " x " << c.h);
    const TNUnsharpParams prm = Tuning(0.9f, c.radius, 0.0f);
    const Picture p = PhotoLike(c.w, c.h, 7);
    TNImage* out = nullptr;
    ASSERT_EQ(Prepare(Input(p), &prm, &out), c.status);
    if (c.status == 0) ExpectPicture(out, Reference(p, prm));
  }
}

TEST_F(UnsharpTest, BandsInAnyOrderAndTwice) {
  const Picture p = PhotoLike(40, 64, 8);
  const TNUnsharpParams prm = Tuning(0.9f, 2.0f, 0.0f);
  TNImage* out = nullptr;
  ASSERT_EQ(Prepare(Input(p, 8), &prm, &out), 0);
  PullBandsUpwards(out, 2);
  ExpectPicture(out, Reference(p, prm));
}

TEST_F(UnsharpTest, FactoryTagsAndReadiness) {
  TNNode* node = CreateNode(nullptr, TN_NODE_UNSHARP, nullptr, cache_);
  EXPECT_EQ(PrepareNode(node, nullptr, 0, nullptr, 0, nullptr), TN_MISSING) << "no input";
  EXPECT_EQ(node->ClassId(), 0x4030);
  EXPECT_EQ(node->kind, TN_NODE_UNSHARP);
  EXPECT_EQ(node->LinkPort(TN_TAG_NODE_INPUT), 1u);
  EXPECT_EQ(node->LinkPort(TN_TAG_NODE_OUTPUT), 0u);
  EXPECT_EQ(node->LinkPort(TN_TAG_UNSHARP_PARAMS), 2u);
  EXPECT_EQ(StatusOf([&] { node->LinkPort(0x8081); }), TN_MISSING);
  EXPECT_EQ(node->ParameterIndex(TN_TAG_NODE_INPUT), 0);
  EXPECT_EQ(node->ParameterIndex(TN_TAG_UNSHARP_PARAMS), 1);
  EXPECT_EQ(node->ParameterIndex(TN_TAG_NODE_OUTPUT), 3);
  EXPECT_EQ(node->Validate(TN_TAG_UNSHARP_PARAMS, 8), TN_ATTR_LENGTH);
  EXPECT_EQ(node->Validate(0x8081, 12), TN_PARAM_RANGE);
  EXPECT_EQ(StatusOf([&] { node->ProcessRows(0, 0, 0); }), TN_NOT_READY);
  EXPECT_EQ(StatusOf([&] { node->Clone(); }), TN_NOT_SUPPORTED);

  TNUnsharpNode* prepared = nullptr;
  TNImage* out = nullptr;
  const TNUnsharpParams prm = Tuning(0.9f, 1.0f, 0.0f);  // 7 taps
  ASSERT_EQ(Prepare(Input(PhotoLike(16, 40, 9), 10), &prm, &out, &prepared), 0);
  EXPECT_EQ(prepared->rowsTotal, 40u);
  std::int32_t first = 0, last = 0;
  prepared->InputRows(&first, &last, 10, 19, 0, 0);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, 22);
  producers_.back()->readyRows = 20;
  EXPECT_TRUE(out->RowsReady(0, 10)) << "rows 0..12 are needed";
  EXPECT_FALSE(out->RowsReady(10, 20)) << "rows 7..22 are needed";
  EXPECT_FALSE(prepared->CanProcess(10, 20, 1)) << "the other channels get the remembered answer";
  producers_.back()->readyRows = 40;
  EXPECT_TRUE(prepared->CanProcess(10, 20, 0));
  EXPECT_TRUE(out->RowsReady(30, 40)) << "rows below the image come mirrored";
}

}  // namespace
