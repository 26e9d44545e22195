// Fixture of the lapped-DCT operator tests (DCT8, IDCT8, AVG8X8, NOISE):
// photo-like images, the operators' parameter links, a double reference of
// the lapped transform and the coefficient weighting the reduced inverse
// expects.
#pragma once

#include <cmath>
#include <cstring>

#include "channel0_fixture.h"
#include "foundation/tn_bytes.h"
#include "operators/avg8x8_operator.h"
#include "operators/dct8_operator.h"
#include "operators/dct_kernels.h"
#include "operators/idct8_operator.h"

// Half-sample symmetry: -1 is 0, n is n - 1.
inline std::int64_t MirrorIndex(std::int64_t i, std::int64_t n) { return i < 0 ? -1 - i : i >= n ? 2 * n - 1 - i : i; }

// Smooth shading, an edge and some grain, within 0..max.
inline Samples Photo(std::uint32_t w, std::uint32_t h, std::int64_t max, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> grain(-0.04, 0.04);
  Samples s = Filled(w, h, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      double v = 0.5 + 0.3 * std::sin(x / 5.0 + seed) * std::cos(y / 7.0) + (x + y > (w + h) / 2 ? 0.1 : -0.1);
      v += grain(rng);
      s.At(x, y) = std::max<std::int64_t>(0, std::min<std::int64_t>(max, std::llround(v * max)));
    }
  return s;
}

// Xk = ck sum xn cos((2n + 1) k pi / 16), c0 = 1, ck = 2 cos(k pi / 16).
inline double DctBasis(int k, int n) {
  const double pi = 3.14159265358979323846;
  return (k == 0 ? 1.0 : 2.0 * std::cos(k * pi / 16)) * std::cos((2 * n + 1) * k * pi / 16);
}

// The coefficient plane of the lapped transform in doubles: block (r, c)
// over rows 4r - 2 .. 4r + 5 and columns 4c - 2 .. 4c + 5, mirrored.
inline std::vector<double> ReferenceCoefficients(const Samples& s) {
  const std::uint32_t cw = TNDctCoefficientSide(s.width), ch = TNDctCoefficientSide(s.height);
  std::vector<double> out(std::size_t{cw} * ch);
  for (std::uint32_t br = 0; br < ch / 8; ++br)
    for (std::uint32_t bc = 0; bc < cw / 8; ++bc)
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          double sum = 0;
          for (int m = 0; m < 8; ++m)
            for (int n = 0; n < 8; ++n)
              sum += DctBasis(v, m) * DctBasis(u, n) *
                     s.At(MirrorIndex(4 * std::int64_t{bc} - 2 + n, s.width),
                          MirrorIndex(4 * std::int64_t{br} - 2 + m, s.height));
          out[(std::size_t{8} * br + v) * cw + 8 * bc + u] = sum;
        }
  return out;
}

class DctTest : public Channel0Test {
 protected:
  static TNChannelDesc DescOf(TNImage* image, std::uint32_t channel) {
    std::uint8_t b[kTNChannelDescLength] = {};
    EXPECT_EQ(image->GetAttribute(TN_TAG_CHANNEL_DESC + channel, kTNChannelDescLength, b), 0);
    return TNChannelDesc::Decode(b);
  }
  static TNLink* DctLink(std::uint16_t mask) {
    std::uint8_t b[kTNDctParamsLength];
    TNEncodeDctParams(mask, b);
    return LinkBytes(TN_TAG_DCT_PARAMS, b, kTNDctParamsLength);
  }
  static TNLink* IdctLink(std::int32_t type, std::uint8_t deblock) {
    auto* link = new TNLink;
    std::uint8_t t[4];
    TNPutLE32(t, static_cast<std::uint32_t>(type));
    link->SetAttribute(TN_TAG_OUTPUT_TYPE, 4, t);
    link->SetAttribute(TN_TAG_DEBLOCK, 1, &deblock);
    return link;
  }
  static TNLink* BlockLink(std::uint8_t channels, std::uint8_t overlap = 50, std::uint16_t size = 8,
                           std::uint32_t mode = 1) {
    std::uint8_t b[kTNBlockParamsLength];
    TNBlockParams{channels, overlap, size, mode}.Encode(b);
    return LinkBytes(TN_TAG_BLOCK_PARAMS, b, kTNBlockParamsLength);
  }

  // A new (unfilled) image of `like`'s description with fields of one
  // channel descriptor changed.
  template <class Fn>
  TNImage* WithDesc(TNImage* like, std::uint32_t channel, Fn&& fn) {
    TNAttributeList* list = like->CopyAttributes();
    std::uint8_t b[kTNChannelDescLength];
    list->Get(TN_TAG_CHANNEL_DESC + channel, kTNChannelDescLength, b);
    TNChannelDesc d = TNChannelDesc::Decode(b);
    fn(d);
    d.Encode(b);
    list->Set(TN_TAG_CHANNEL_DESC + channel, kTNChannelDescLength, b, true);
    return CreateImage(list, cache_);
  }

  // A new image of the coefficient image's description whose every
  // coefficient channel holds its coefficients times t(v) t(u), rounded.
  TNImage* Weighted(TNImage* coefficients) {
    TNImage* image = CreateImage(coefficients->CopyAttributes(), cache_);
    TNStripBuffer strip(TN_WINDOW_WRITE, image, 0);
    const std::uint32_t h = image->GetChannel(0)->Height();
    std::vector<std::vector<std::int64_t>> values;
    for (std::uint32_t c = 0; c < image->ChannelCount(); ++c) values.push_back(tnkit::ReadChannel(coefficients, c));
    TNRow* const* rows = strip.LockRows(0, h - 1, nullptr);
    for (std::uint32_t c = 0; c < image->ChannelCount(); ++c) {
      TNPlane* plane = image->GetChannel(c);
      const bool coef = plane->SampleType() == TN_SAMPLE_INT32 && coefficients->GetChannel(c) != nullptr;
      const std::uint32_t w = plane->Width();
      tnkit::FillRows(plane, rows[c], 0, plane->Height() - 1, c, [&](std::uint32_t x, std::uint32_t y, std::uint32_t) {
        const std::int64_t v = values[c][std::size_t{y} * w + x];
        return coef ? std::llround(v * kTNIdctFactors[y % 8] * kTNIdctFactors[x % 8]) : v;
      });
    }
    strip.Release();
    return image;
  }
};
