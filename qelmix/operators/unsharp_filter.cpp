/*
 * Designs and applies an unsharp mask on 8-bit RGB. TNDesignUnsharpKernel builds a 9 x 9 float
 * kernel from amount and radius, trims it, and quantises one symmetric triangle of it to 16-bit
 * fixed point. TNUnsharpWeights expands that triangle into weights by distance, with the centre
 * reduced by unit. For each output row, TNUnsharpLuminanceRow pads luminance rows and
 * TNUnsharpDetailRow folds them into one detail per pixel. TNUnsharpApplyRow then looks each
 * detail up in the table from TNFillUnsharpTable and adds the step to R, G and B.
 */
#include "operators/unsharp_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kGrid = kTNUnsharpMaxTaps;
constexpr int kCentre = kGrid / 2;

// Scales the cells to sum to 1; the sum must be non-zero, or the cells become infinite or NaN.
void Normalise(float* cells, int count) noexcept {
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) sum += cells[i];
  for (int i = 0; i < count; ++i) cells[i] /= sum;
}

}  // namespace

std::int32_t TNDesignUnsharpKernel(float amount, float radius, TNUnsharpKernel* k) noexcept {
  // k1 grows with the radius and sets the cosine's reach. Radius 1 gives about 2.044 x 2.718 -
  // 1.453 - 2.08 = 2.02, so blurRadius 3.02; radius 0 gives a negative value, clamped to 0, so
  // blurRadius 1.
  float k1 = static_cast<float>(2.044 * std::exp(double{radius}) - 1.453 * std::pow(double{radius}, 2.5) - 2.08);
  if (k1 < 0.0f) k1 = 0.0f;
  const float blurRadius = k1 + 1.0f;
  // k2 weights the cosine subtracted from the Gaussian: amount 100 gives 0.52 - 0.0336 - 0.02 =
  // 0.466, and amount 0 gives -0.02, clamped to 0.
  float k2 = static_cast<float>(0.052 * std::pow(double{amount}, 0.5) - 0.0000336 * std::pow(double{amount}, 1.5) -
                                0.02);
  if (k2 < 0.0f) k2 = 0.0f;
  k->k1 = k1;
  k->k2 = k2;

  float cosine[kGrid * kGrid], gauss[kGrid * kGrid], a[kGrid * kGrid];
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      const auto d = static_cast<float>(std::sqrt(double((x - kCentre) * (x - kCentre) + (y - kCentre) * (y - kCentre))));
      // 3.14285714 (22 / 7), not pi, is what the kernel was tuned with.
      cosine[y * kGrid + x] =
          d <= blurRadius ? static_cast<float>(std::cos(double{d} * 3.14285714 / (2.0 * double{blurRadius}))) : 0.0f;
      // With a deviation of a quarter pixel the Gaussian is almost a single spike: at distance 1
      // it is exp(-8), about 0.00034, and at a diagonal neighbour exp(-16), below the trim level.
      const float q = d / 0.25f;
      gauss[y * kGrid + x] = static_cast<float>(std::exp(-0.5 * double{q} * double{q}));
    }
  }
  Normalise(cosine, kGrid * kGrid);
  Normalise(gauss, kGrid * kGrid);
  // Gauss and cosine each sum to 1 here, so a sums to 1 - k2 and the normalise after divides by
  // that.
  for (int i = 0; i < kGrid * kGrid; ++i) a[i] = gauss[i] - k2 * cosine[i];
  Normalise(a, kGrid * kGrid);

  int size = kGrid;
  // Only kernels with k1 up to 4 are trimmed; wider ones keep all 9 x 9 taps. Cells below 1e-6 are
  // zeroed, then the outermost square ring holding a non-zero cell sets the size, 9 - 2 x ring.
  // With amount 0, a is the Gaussian alone and ring 3 holds the distance-1 cells, so the size is
  // 3.
  if (!(k1 > 4.0f)) {
    for (float& v : a)
      if (std::fabs(v) < 0.000001f) v = 0.0f;
    size = 0;
    for (int ring = 0; ring <= kCentre && size == 0; ++ring) {
      for (int y = ring; y < kGrid - ring && size == 0; ++y) {
        for (int x = ring; x < kGrid - ring; ++x) {
          const bool onRing = y == ring || y == kGrid - 1 - ring || x == ring || x == kGrid - 1 - ring;
          if (onRing && std::fabs(a[y * kGrid + x]) > 0.000001f) {
            size = kGrid - 2 * ring;
            break;
          }
        }
      }
    }
  }
  k->size = static_cast<std::uint8_t>(size);
  // A centre-only kernel (size 1) or an all-zero one (size 0) ends here with 230, after size is
  // stored.
  if (size != 3 && size != 5 && size != 7 && size != 9) return TN_UNSHARP_KERNEL_SIZE;

  const int skip = (kGrid - size) / 2;
  std::memset(k->cells, 0, sizeof k->cells);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) k->cells[y * size + x] = a[(y + skip) * kGrid + x + skip];
  Normalise(k->cells, size * size);

  float largest = 0.0f;
  for (int i = 0; i < size * size; ++i) largest = std::max(largest, std::fabs(k->cells[i]));
  // The unit is the largest power of two, from 32768 down to 32, that keeps every quantised cell
  // within 16 bits. A largest cell of 0.9 gives scale 36408 and unit 32768; exactly 1.0 gives
  // scale 32767 and unit 16384.
  const double scale = 32767.0 / double{largest};
  for (std::uint32_t s = 15; s >= 5; --s) {
    const double unit = double(1u << s);
    if (s == 15 ? scale >= unit : scale > unit) {
      k->unit = static_cast<std::uint16_t>(1u << s);
      k->shift = static_cast<std::uint8_t>(s);
      break;
    }
  }

  // Only the triangle y <= x <= h of the top-left quadrant is stored, the kernel being symmetric
  // across both axes and the diagonal. Size 3 stores corner, edge and centre in that order, count
  // 3.
  const int h = (size - 1) / 2;
  int i = 0;
  std::uint16_t others = 0;  // 16-bit arithmetic: unit 32768 wraps and comes back
  for (int y = 0; y <= h; ++y) {
    for (int x = y; x <= h; ++x, ++i) {
      const float product = static_cast<float>(k->unit) * k->cells[y * size + x];
      k->coefficients[i] = static_cast<std::int16_t>(std::round(product));
      if (y == h) continue;  // the centre, replaced below
      const auto c = static_cast<std::uint16_t>(k->coefficients[i]);
      // Each stored cell stands for a quarter of its copies in the full kernel. Diagonal and axis
      // cells count once; cells off the diagonal inside the quadrant count twice, for their
      // mirror.
      others = static_cast<std::uint16_t>(others + (y < x && x < h ? 2 * c : c));
    }
  }
  k->count = static_cast<std::uint8_t>(i);
  // The centre becomes unit minus 4 x others, so the quantised kernel sums to unit exactly despite
  // rounding; for size 3 that is unit - 4 x (corner + edge).
  k->coefficients[i - 1] = static_cast<std::int16_t>(static_cast<std::uint16_t>(k->unit - 4 * others));
  return 0;
}

void TNFillUnsharpTable(float threshold, std::int16_t* table) noexcept {
  // The threshold is truncated to a whole level. width = 255 - t scales the largest detail to 255
  // - t: with t 0 the entry for 255 is about 255 x 64 = 16320.
  const auto t = static_cast<std::uint16_t>(static_cast<std::int32_t>(threshold));
  const float width = static_cast<float>(255 - t);
  for (int i = -255; i <= 255; ++i) {
    // A logistic gate centred on t: a detail of magnitude t gets weight 0.5, ten levels less about
    // 0.27, ten more about 0.73. With t 10, detail 10 gives 10 x 245 x 0.5 / 255 = 4.8, stored as
    // 307.
    const auto w = static_cast<float>(1.0 / (std::exp(0.1 * (double{float(t)} - std::abs(i))) + 1.0));
    const float v = static_cast<float>(i) * width * w / 255.0f;
    table[i + 255] = static_cast<std::int16_t>(v * 64.0f);
  }
}

void TNUnsharpWeights(const TNUnsharpKernel& k, std::int16_t* weights) noexcept {
  const int h = static_cast<int>(k.Half());
  // Triangle cell (y, x) with y <= x comes after rows 0 to y - 1 of h + 1, h, ... cells, y(h + 1)
  // - y(y - 1)/2 in all; for h 1 the centre (1, 1) is at 2.
  const auto index = [h](int y, int x) { return y * (h + 1) - y * (y - 1) / 2 + (x - y); };
  for (int a = 0; a <= h; ++a) {
    for (int b = 0; b <= h; ++b) {
      // Offsets a and b map to quadrant row h - max and column h - min, which keeps y <= x; a = b
      // = 0 is the centre.
      const int y = h - std::max(a, b), x = h - std::min(a, b);
      std::int16_t w = k.coefficients[index(y, x)];
      if (a == 0 && b == 0) w = static_cast<std::int16_t>(static_cast<std::uint16_t>(w - k.unit));
      weights[a * (h + 1) + b] = w;
    }
  }
}

void TNUnsharpLuminanceRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint32_t width,
                           std::uint32_t h, std::int16_t* lum) noexcept {
  // The luminance weights sum to 16834, so white gives 255 x 16834 >> 11 = 2096, about 2^3 times
  // the 8-bit scale.
  std::int16_t* row = lum + h;
  for (std::uint32_t x = 0; x < width; ++x) row[x] = TNUnsharpLuminance(r[x], g[x], b[x]);
  // The reflection reads row[h] and row[width - 1 - h], so width must exceed h.
  for (std::uint32_t k = 1; k <= h; ++k) {
    row[-static_cast<std::ptrdiff_t>(k)] = row[k];
    row[width - 1 + k] = row[width - 1 - k];
  }
}

void TNUnsharpDetailRow(const std::int16_t* const* rows, std::uint32_t width, std::uint32_t size,
                        const std::int16_t* weights, std::uint32_t shift, std::int16_t* scratch,
                        std::int16_t* detail) noexcept {
  const std::uint32_t h = (size - 1) / 2;
  // stride is the padded row length, width plus h on each side. Scratch row 0 is unused because
  // folded[0] is the centre row itself.
  const std::uint32_t stride = width + size - 1;
  // The kernel is symmetric about its centre row: rows at equal distances
  // are added first (sums of two luminances fit 16 bits; so do sums of four
  // below), and the same for columns inside the loop.
  const std::int16_t* folded[kTNUnsharpMaxTaps / 2 + 1];
  folded[0] = rows[h];
  for (std::uint32_t a = 1; a <= h; ++a) {
    std::int16_t* s = scratch + std::size_t{a} * stride;
    const std::int16_t* up = rows[h - a];
    const std::int16_t* down = rows[h + a];
    for (std::uint32_t x = 0; x < stride; ++x) s[x] = static_cast<std::int16_t>(up[x] + down[x]);
    folded[a] = s;
  }
  const std::uint32_t side = h + 1;
  // The shift divides out the unit, and the extra 3 the luminance scale, bringing details to about
  // 8-bit levels. The weights sum to zero, so a flat area gives detail 0.
  const int totalShift = static_cast<int>(shift) + 3;
  std::uint32_t x = 0;
#if defined(__SSE2__)
  // Pairs of column terms against pairs of weights: one multiply-add gives
  // four exact 32-bit sums, and 32-bit adds wrap like the plain sum does.
  __m128i pairs[(kTNUnsharpMaxTaps / 2 + 1) * 3];
  for (std::uint32_t a = 0; a < side; ++a) {
    // Weights are paired, w0 in the low half and w1 in the high, with a zero partner for an odd
    // last column. side is at most 5, so each row has three pairs.
    for (std::uint32_t b = 0; b < side; b += 2) {
      const auto w0 = static_cast<std::uint16_t>(weights[a * side + b]);
      const auto w1 = b + 1 < side ? static_cast<std::uint16_t>(weights[a * side + b + 1]) : std::uint16_t{0};
      pairs[a * 3 + b / 2] = _mm_set1_epi32(static_cast<int>(w0 | (std::uint32_t{w1} << 16)));
    }
  }
  const __m128i zero = _mm_setzero_si128();
  // Eight outputs per pass; widths under 8 and the remaining tail go through the scalar loop
  // below.
  for (; x + 8 <= width; x += 8) {
    __m128i lo = zero, hi = zero;
    for (std::uint32_t a = 0; a < side; ++a) {
      const std::int16_t* s = folded[a] + x + h;
      const auto term = [s](std::uint32_t b) {
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + b));
        if (b == 0) return right;
        return _mm_add_epi16(right, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s - b)));
      };
      for (std::uint32_t b = 0; b < side; b += 2) {
        const __m128i t0 = term(b);
        const __m128i t1 = b + 1 < side ? term(b + 1) : zero;
        const __m128i w = pairs[a * 3 + b / 2];
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(t0, t1), w));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(t0, t1), w));
      }
    }
    const __m128i count = _mm_cvtsi32_si128(totalShift);
    // Shifted, then wrapped to 16 bits as a plain store would.
    lo = _mm_srai_epi32(_mm_slli_epi32(_mm_sra_epi32(lo, count), 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(_mm_sra_epi32(hi, count), 16), 16);
    // The pack saturates, but values already wrapped to 16 bits pass unchanged.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(detail + x), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; x < width; ++x) {
    // Unsigned, so overflow wraps as the 32-bit vector adds do; the cast back to signed gives the
    // same arithmetic shift as _mm_sra_epi32.
    std::uint32_t sum = 0;
    for (std::uint32_t a = 0; a < side; ++a) {
      const std::int16_t* s = folded[a] + x + h;
      for (std::uint32_t b = 0; b < side; ++b) {
        const std::int32_t t = b == 0 ? s[0] : s[b] + s[-static_cast<std::ptrdiff_t>(b)];
        sum += static_cast<std::uint32_t>(t * std::int32_t{weights[a * side + b]});
      }
    }
    detail[x] = static_cast<std::int16_t>(static_cast<std::int32_t>(sum) >> totalShift);
  }
}

void TNUnsharpApplyRow(const std::uint8_t* const in[3], const std::int16_t* detail, const std::int16_t* steps,
                       std::uint32_t width, std::uint8_t* const out[3]) noexcept {
  const std::uint8_t *r = in[0], *g = in[1], *b = in[2];
  std::uint8_t *outR = out[0], *outG = out[1], *outB = out[2];
  for (std::uint32_t x = 0; x < width; ++x) {
    // Details beyond plus or minus 255 use the table's end entries.
    const std::int32_t d = std::min(std::max(std::int32_t{detail[x]}, -255), 255);
    const std::int32_t vr = r[x], vg = g[x], vb = b[x];
    // One step for all three samples, held so that none clips: the hue stays.
    const std::int32_t low = -std::min(vr, std::min(vg, vb));
    const std::int32_t high = 255 - std::max(vr, std::max(vg, vb));
    // For example, (250, 100, 20) with step 10 has high 5, so the pixel becomes (255, 105, 25).
    const std::int32_t step = std::min(std::max(std::int32_t{steps[d + 255]}, low), high);
    outR[x] = static_cast<std::uint8_t>(vr + step);
    outG[x] = static_cast<std::uint8_t>(vg + step);
    outB[x] = static_cast<std::uint8_t>(vb + step);
  }
}
