/*
 * Filters specks out of the luminance of an 8-bit three-channel image. Prepare either hands the
 * input on unchanged or starts row output with k = 2r + 1. OpenWork then allocates the correction
 * table and a zeroed histogram, and Cleanup frees both. For each batch of rows, FilterRows builds
 * padded luminance, finds the median of every k x k window through MedianRow, and adds one
 * table-derived correction to R, G and B.
 */
#include "nodes/median_lum_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_image.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_stripbuffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The input is slot 1, the output slot 0; the input and the parameters can
// be bound to other nodes'.
constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_MEDIAN_PARAMS, TNMedianParams::kLength, -1, 1},
};

constexpr std::int32_t kDensitySpace = 2;

}  // namespace

// Fields sit at byte offsets 0, 4, 6 and 8, little-endian, and Encode writes the same layout back.
TNMedianParams TNMedianParams::Decode(const std::uint8_t* b) noexcept {
  TNMedianParams p;
  p.mode = static_cast<std::int32_t>(TNGetLE32(b));
  p.radius = static_cast<std::int16_t>(TNGetLE16(b + 4));
  p.threshold = static_cast<std::int16_t>(TNGetLE16(b + 6));
  p.version = static_cast<std::int32_t>(TNGetLE32(b + 8));
  return p;
}

void TNMedianParams::Encode(std::uint8_t* b) const noexcept {
  TNPutLE32(b, static_cast<std::uint32_t>(mode));
  TNPutLE16(b + 4, static_cast<std::uint16_t>(radius));
  TNPutLE16(b + 6, static_cast<std::uint16_t>(threshold));
  TNPutLE32(b + 8, static_cast<std::uint32_t>(version));
}

TNMedianLumNode::TNMedianLumNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNRowFilterNode(kTags, 0, 3, owner, treeCache, ownCache) {}

TNMedianLumNode::~TNMedianLumNode() { TNMedianLumNode::Cleanup(); }

TNObject* TNMedianLumNode::Clone() const { TNThrow(TN_NOT_SUPPORTED); }

void TNMedianLumNode::Cleanup() {
  TNRowFilterNode::Cleanup();
  TNPoolFree(table_);
  TNPoolFree(histogram_);
  table_ = nullptr;
  histogram_ = nullptr;
}

// h is a logistic weight: it is 0.5 where |f| equals threshold and approaches 1 above it. Each
// entry is (255 - threshold) * f * h / 255, scaled by 64 and truncated. With threshold 0 and f =
// 10, h = 1 / (e^-1 + 1) ≈ 0.731, so m ≈ 7.31 and the entry is 467. At f = 255 the entry is 16320,
// within int16.
void TNMedianLumNode::FillTable(std::int32_t threshold, std::int16_t* table) noexcept {
  for (std::int32_t f = -255; f <= 255; ++f) {
    const float h = static_cast<float>(1.0 / (std::exp(0.1 * (threshold - std::abs(f))) + 1.0));
    const long double product = static_cast<long double>(static_cast<float>(255 - threshold)) *
                                static_cast<long double>(static_cast<float>(f)) * static_cast<long double>(h);
    const float m = static_cast<float>(product / 255.0L);
    table[f + 255] = static_cast<std::int16_t>(m * 64.0f);
  }
}

// The table is built only when absent, from the current threshold, and is kept until Cleanup. The
// histogram is zeroed at allocation, and MedianRow leaves it empty again after each row.
void TNMedianLumNode::OpenWork() {
  TNRowFilterNode::OpenWork();
  if (table_ == nullptr) {
    table_ = static_cast<std::int16_t*>(TNPoolAlloc(TNMainPool, 2048));
    FillTable(params_.threshold, table_);
  }
  if (histogram_ == nullptr)
    histogram_ = static_cast<std::uint16_t*>(TNPoolAlloc(TNMainPool, sizeof(std::uint16_t) * kTNMedianBins, TN_ZERO));
}

std::int32_t TNMedianLumNode::Prepare() {
  // Returns at once when already prepared. Radius 0 passes the input through before any other
  // check. Images that are not three 8-bit channels, or that are in density space, also pass
  // through, so their parameters are never range-checked.
  if (prepared) return 0;
  try {
    std::uint8_t bytes[TNMedianParams::kLength];
    ReadParameter(TN_TAG_MEDIAN_PARAMS, sizeof bytes, bytes);
    params_ = TNMedianParams::Decode(bytes);
    TNObject* object = nullptr;
    ReadLink(TN_TAG_NODE_INPUT, &object);
    TNImage* input = TNObjectCast<TNImage>(object);
    if (params_.radius == 0) {
      TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, input));
      prepared = 1;
      return 0;
    }

    if (!input->SameChannelSize()) TNThrow(TN_IMAGE_MISMATCH);
    std::uint8_t space[4];
    TNThrowIfError(input->GetAttribute(TN_TAG_COLOUR_SPACE, 4, space));
    const auto colourSpace = static_cast<std::int32_t>(TNGetLE32(space));
    const std::uint32_t channels = input->ChannelCount();
    std::uint8_t raw[kTNMaxChannels][kTNChannelDescLength];
    bool eightBit = true;
    for (std::uint32_t c = 0; c < channels; ++c) {
      TNThrowIfError(input->GetAttribute(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, raw[c]));
      const TNChannelDesc d = TNChannelDesc::Decode(raw[c]);
      if (d.reserved != 0) TNThrow(TN_PARAM_RANGE);
      if (d.sampleType != TN_SAMPLE_UINT8) eightBit = false;
    }
    // What the filter cannot read is handed on as it is.
    if (channels != 3 || !eightBit || colourSpace == kDensitySpace) {
      TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, input));
      prepared = 1;
      return 0;
    }
    if (params_.radius < 1 || params_.radius > 4 || params_.threshold < 0 || params_.threshold > 255 ||
        params_.mode < 0 || params_.mode > 2 || params_.version != 1)
      TNThrow(TN_PARAM_RANGE);
    // Columns mirror by whole-sample symmetry (r columns beyond an edge need
    // r + 1 columns), rows by half-sample symmetry (r rows need r rows).
    const TNPlane* plane0 = input->GetChannel(0);
    const auto r = static_cast<std::uint32_t>(params_.radius);
    // Example: radius 2 needs at least 3 columns and 2 rows.
    if (plane0->Width() < r + 1 || plane0->Height() < r) TNThrow(TN_SIZE_ZERO);

    // Radius 1 to 4 gives a window side of 3, 5, 7 or 9.
    k_ = static_cast<std::uint8_t>(2 * r + 1);
    StartOutput(input, raw);
    return 0;
  } catch (const TNException& e) {
    return Abandon(e);
  }
}

std::uint16_t TNMedianLumNode::Luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
  // The weights sum to 16834, so the result is about 8.2 times an 8-bit luminance. White (255,
  // 255, 255) gives 4292670 >> 11 = 2096, the top of the histogram's range.
  return static_cast<std::uint16_t>((5033u * r + 9882u * g + 1919u * b) >> 11);
}

namespace {

// Median of 3 x 3 windows by a 19-exchange network, eight windows at a time
// where SSE2 is there (luminances fit signed 16 bits).
template <class V, class Min, class Max>
V Median9(V p[9], Min mn, Max mx) {
  // Each exchange leaves the smaller value in p[a] and the larger in p[b]. After the 19 exchanges
  // p[4] is returned and p is left reordered.
  const auto s = [&](int a, int b) {
    const V lo = mn(p[a], p[b]);
    p[b] = mx(p[a], p[b]);
    p[a] = lo;
  };
  s(1, 2), s(4, 5), s(7, 8), s(0, 1), s(3, 4), s(6, 7), s(1, 2), s(4, 5), s(7, 8), s(0, 3), s(5, 8), s(4, 7);
  s(3, 6), s(1, 4), s(2, 5), s(4, 7), s(4, 2), s(6, 4), s(4, 2);
  return p[4];
}

void MedianRow3(const std::uint16_t* window, std::uint32_t stride, std::uint32_t width, std::uint16_t* medians) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  // Each vector holds eight neighbouring windows. The loads reach column x + 9 at most, which
  // stays inside the stride of width + 2.
  for (; x + 8 <= width; x += 8) {
    __m128i p[9];
    for (int y = 0; y < 3; ++y)
      for (int j = 0; j < 3; ++j)
        p[3 * y + j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + y * stride + x + j));
    const __m128i m = Median9(p, [](__m128i a, __m128i b) { return _mm_min_epi16(a, b); },
                              [](__m128i a, __m128i b) { return _mm_max_epi16(a, b); });
    _mm_storeu_si128(reinterpret_cast<__m128i*>(medians + x), m);
  }
#endif
  // Handles the columns the vector loop did not reach, or every column without SSE2.
  for (; x < width; ++x) {
    std::int32_t p[9];
    for (int y = 0; y < 3; ++y)
      for (int j = 0; j < 3; ++j) p[3 * y + j] = window[y * stride + x + j];
    medians[x] = static_cast<std::uint16_t>(Median9(p, [](std::int32_t a, std::int32_t b) { return std::min(a, b); },
                                                    [](std::int32_t a, std::int32_t b) { return std::max(a, b); }));
  }
}

}  // namespace

void TNMedianLumNode::MedianRow(const std::uint16_t* window, std::uint32_t stride, std::uint32_t width,
                                std::uint32_t k, std::uint16_t* hist, std::uint16_t* medians) noexcept {
  // k = 3 uses the exchange network and leaves hist untouched.
  if (k == 3) {
    MedianRow3(window, stride, width, medians);
    return;
  }
  // A coarse histogram of 16-level bins beside the fine one lets the walk
  // cross empty stretches 16 levels at a time.
  constexpr int kShift = 4, kSpan = 1 << kShift;
  std::uint16_t coarse[kTNMedianBins >> kShift] = {};
  // Both histograms first take in the whole window at column 0.
  for (std::uint32_t y = 0; y < k; ++y) {
    for (std::uint32_t x = 0; x < k; ++x) {
      const std::uint16_t v = window[y * stride + x];
      ++hist[v];
      ++coarse[v >> kShift];
    }
  }
  // m is the median, the (half + 1)-th smallest sample of the window: c
  // samples lie below m, and c <= half < c + hist[m]. Both walks stay
  // inside the samples present, so inside the histogram.
  const std::int32_t half = static_cast<std::int32_t>((k * k) >> 1);
  std::int32_t m = 0, c = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    // Moving right, the leftmost column leaves and a new right column enters. c keeps counting
    // samples below the unchanged m, so the walks below start from the previous median.
    if (x > 0) {
      for (std::uint32_t y = 0; y < k; ++y) {
        const std::uint16_t leaving = window[y * stride + x - 1];
        const std::uint16_t entering = window[y * stride + x + k - 1];
        --hist[leaving];
        --coarse[leaving >> kShift];
        ++hist[entering];
        ++coarse[entering >> kShift];
        c += (entering < m) - (leaving < m);
      }
    }
    while (c + hist[m] <= half) {
      // A coarse step is taken only at a multiple of 16, where the whole bin lies at or above m,
      // and only if passing it keeps c at or below half.
      if ((m & (kSpan - 1)) == 0 && c + coarse[m >> kShift] <= half) {
        c += coarse[m >> kShift];
        m += kSpan;
      } else {
        c += hist[m++];
      }
    }
    while (c > half) {
      // Stepping down mirrors this: a whole bin below m is dropped only while c stays above half.
      if ((m & (kSpan - 1)) == 0 && c - coarse[(m >> kShift) - 1] > half) {
        c -= coarse[(m >> kShift) - 1];
        m -= kSpan;
      } else {
        c -= hist[--m];
      }
    }
    medians[x] = static_cast<std::uint16_t>(m);
  }
  // Each row starts from an empty histogram.
  for (std::uint32_t y = 0; y < k; ++y)
    for (std::uint32_t x = width - 1; x < width - 1 + k; ++x) --hist[window[y * stride + x]];
}

void TNMedianLumNode::FilterRows(TNRow* const* in, TNRow* const* out, std::uint32_t n) {
  // A batch of n output rows needs n + k - 1 input rows, r above and r below each output row. One
  // pooled block holds them as padded luminance with stride width + k - 1, followed by width
  // medians.
  const std::uint32_t width = output_->GetChannel(0)->Width();
  const std::uint32_t k = k_;
  const std::uint32_t r = k / 2;
  const std::uint32_t stride = width + k - 1;
  const std::uint32_t lumRows = n + k - 1;
  TNPoolBlock block(TNMainPool, sizeof(std::uint16_t) * (std::size_t{stride} * lumRows + width));
  auto* lum = static_cast<std::uint16_t*>(block.Get());
  std::uint16_t* medians = lum + std::size_t{stride} * lumRows;

  // Luminance rows, columns mirrored by whole-sample symmetry.
  for (std::uint32_t i = 0; i < lumRows; ++i) {
    const std::uint8_t* red = in[0][i];
    const std::uint8_t* green = in[1][i];
    const std::uint8_t* blue = in[2][i];
    std::uint16_t* row = lum + std::size_t{i} * stride;
    for (std::uint32_t x = 0; x < width; ++x) row[x + r] = Luminance(red[x], green[x], blue[x]);
    // Whole-sample mirroring skips the edge column: with r = 2, padded columns -1 and -2 copy
    // columns 1 and 2. This is why Prepare needs r + 1 columns.
    for (std::uint32_t j = 1; j <= r; ++j) {
      row[r - j] = row[r + j];
      row[r + width - 1 + j] = row[r + width - 1 - j];
    }
  }

  const std::int32_t mode = params_.mode;
  const std::int16_t* table = table_;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint16_t* window = lum + std::size_t{i} * stride;
    MedianRow(window, stride, width, k, histogram_, medians);
    const std::uint16_t* centre = window + std::size_t{r} * stride + r;
    const std::uint8_t* p0 = in[0][i + r];
    const std::uint8_t* p1 = in[1][i + r];
    const std::uint8_t* p2 = in[2][i + r];
    std::uint8_t* o0 = out[0][i];
    std::uint8_t* o1 = out[1][i];
    std::uint8_t* o2 = out[2][i];
    for (std::uint32_t x = 0; x < width; ++x) {
      // d is the median minus the centre in luminance units, and >> 3 brings it near 8-bit units,
      // so differences of 1..7 give no correction. Mode 0 keeps only positive differences, mode 1
      // only negative ones, and mode 2 both. A difference of 2096 gives 262, which the clamp cuts
      // to 255.
      const std::int32_t d = medians[x] - centre[x];
      std::int32_t diff;
      if (mode == 0)
        diff = d > 0 ? d >> 3 : 0;
      else if (mode == 1)
        diff = d < 0 ? d >> 3 : 0;
      else
        diff = d >> 3;
      diff = std::min(std::max(diff, -255), 255);
      o0[x] = p0[x], o1[x] = p1[x], o2[x] = p2[x];
      if (diff == 0) continue;  // table entry 0: no correction
      // Dividing by 64 undoes the table scale, so 467 gives 7. Example: a pixel (250, 100, 100)
      // with v = 10 is held to v = 5, and red reaches exactly 255.
      std::int32_t v = table[diff + 255] / 64;
      // One correction for all three channels, held so none leaves 0..255.
      for (const std::int32_t p : {std::int32_t{p0[x]}, std::int32_t{p1[x]}, std::int32_t{p2[x]}}) {
        if (v + p > 255) v = 255 - p;
        if (v + p < 0) v = -p;
      }
      o0[x] = static_cast<std::uint8_t>(p0[x] + v);
      o1[x] = static_cast<std::uint8_t>(p1[x] + v);
      o2[x] = static_cast<std::uint8_t>(p2[x] + v);
    }
  }
}
