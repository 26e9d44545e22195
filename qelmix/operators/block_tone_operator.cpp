#include "operators/block_tone_operator.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/tn_processor.h"
#include "operators/shift_descriptor.h"

namespace {

// truncated(v + 0.5), saturated; v + 0.5 is exact in float for every
// value that does not saturate anyway.
inline std::int16_t Round16(float v) {
  const float x = v + 0.5f;
  if (!(x > -32768.0f)) return -32768;
  if (x >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(x));
}

// Round16 four lanes at a time. Only the upper bound needs clamping: min
// keeps a NaN (its second operand), and NaN and everything below -32768
// convert to -2^31 or above it, which the pack saturates to -32768.
inline __m128i Round16x4(__m128 v) {
  const __m128 x = _mm_min_ps(_mm_set1_ps(32767.0f), _mm_add_ps(v, _mm_set1_ps(0.5f)));
  const __m128i i = _mm_cvttps_epi32(x);
  return _mm_packs_epi32(i, i);
}

inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// One block's correction: the case its grade, value and neighbours select
// and the constants of that case; the four-sample form takes the same float
// steps in the same order.
struct TNToneBlock {
  enum Kind { kShiftOnly, kNeighbours, kDark, kBright } kind = kShiftOnly;
  std::int32_t shift = 0;
  float L = 0, U = 0, slope = 0, V = 0, A = 0, Bn = 0;
  float c = 0, c2 = 0, a = 0, b = 0, s = 0, flat = 0;

  static TNToneBlock Make(std::int32_t g, float V, float A, float Bn, float L, float U, float slope,
                          std::int32_t shift) {
    TNToneBlock k;
    k.shift = shift;
    k.L = L, k.U = U, k.slope = slope, k.V = V, k.A = A, k.Bn = Bn;
    if (g == 0) {
      if (A == 0 && Bn == 0) return k;
      k.kind = kNeighbours;
      k.c = L - A / slope;
      k.c2 = U - Bn / slope;
    } else if (V != 0) {
      // c is c1 below the lower level (dark) or c2 above the upper (bright).
      const float level = g > 0 ? L : U;
      k.kind = g > 0 ? kDark : kBright;
      k.c = level - V / slope;
      k.a = static_cast<float>(g > 0 ? g - 5 : -5 - g) * 0.25f;
      k.b = static_cast<float>(g > 0 ? g - 1 : -1 - g) * 0.25f * k.c;
      k.s = 1.0f / (V / slope);
      k.flat = ((k.a + 1) * level - k.b) * V * k.s;
    }
    return k;
  }

  std::int16_t Correct(std::int16_t sample) const {
    const std::int32_t shifted = std::int32_t{sample} + shift;
    float v = static_cast<float>(shifted);
    switch (kind) {
      case kShiftOnly:
        return TNSaturate16(shifted);
      case kNeighbours:
        if (v < L) v = v <= c ? v + A : v + (L - v) * slope;
        if (v > U) {
          if (v > c2) {
            v = v + Bn;
          } else if (v < c2) {
            v = v + (U - v) * slope;
          }
        }
        return Round16(v);
      case kDark:
        if (v < L && v <= c) return Round16(v + V);
        if (v < L) return Round16(v + (a * v - b + L) * V * s);
        return Round16(v + flat);
      case kBright:
        if (v > U && v >= c) return Round16(v + V);
        if (v > U) return Round16(v + (a * v - b + U) * V * s);
        return Round16(v + flat);
    }
    return 0;
  }
};

// The constants of the blocks of one block row, one array per constant,
// made four blocks at a time by MakeRow with the same float steps as
// TNToneBlock::Make; the SIMD kernels broadcast a block's from them.
struct TNToneRow {
  float L = 0, U = 0, slope = 0;
  std::int32_t shift = 0;
  float *c = nullptr, *c2 = nullptr, *a = nullptr, *b = nullptr, *s = nullptr, *flat = nullptr;
  float *V = nullptr, *A = nullptr, *Bn = nullptr;
};

inline __m128i Widen16(const std::int16_t* p) {
  const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_srai_epi32(_mm_unpacklo_epi16(r, r), 16);
}

// The rows of a block row the kernels will read and write. MakeRow fetches
// them line by line as it goes, so that the samples arrive while the
// constants are made rather than when the kernels wait for them.
struct TNToneRows {
  const std::int16_t* const* src;
  std::int16_t* const* dst;
  std::int32_t rows;

  // The lines holding samples [x, x + 32) of every row.
  void Prefetch(std::int32_t x) const {
    for (std::int32_t y = 0; y < rows; ++y) Line(src[y] + x), Line(dst[y] + x);
  }
  // The compiler's own prefetch builtin is dropped as dead code here.
  static void Line(const std::int16_t* p) { asm volatile("prefetcht0 %0" : : "m"(*p)); }
};

// The lanes whose bit is set in each 4-bit mask, in order, and how many.
struct TNLaneTable {
  std::uint8_t lanes[16][4];
  std::uint8_t count[16];
  constexpr TNLaneTable() : lanes(), count() {
    for (int m = 0; m < 16; ++m) {
      int n = 0;
      for (int b = 0; b < 4; ++b)
        if ((m >> b) & 1) lanes[m][n++] = static_cast<std::uint8_t>(b);
      count[m] = static_cast<std::uint8_t>(n);
    }
  }
};
constexpr TNLaneTable kLanes;

// The blocks of a block row that need a kind's kernel, one list per kind
// (the shifted copy needs none: every block starts as one).
struct TNToneLists {
  std::int32_t* list[4];
  std::int32_t count[4];
};

// Blocks [0, n) (n a multiple of four; the arrays hold that many) from
// their grades g, values, and neighbour extremes nA (grade 1) and nB (grade
// -1); each block not a shifted copy is appended to its kind's list.
void MakeRow(const std::int8_t* g, const std::int16_t* values, const std::int16_t* nA, const std::int16_t* nB,
             std::int32_t n, const TNToneRow& p, TNToneLists& lists, const TNToneRows& rows) {
  const __m128 L = _mm_set1_ps(p.L), U = _mm_set1_ps(p.U), slope = _mm_set1_ps(p.slope);
  const __m128 quarter = _mm_set1_ps(0.25f), one = _mm_set1_ps(1.0f);
  const __m128i zero = _mm_setzero_si128();
  for (std::int32_t i = 0; i < n; i += 4) {
    if ((i & 7) == 0) rows.Prefetch(4 * i);
    std::int32_t g4;
    std::memcpy(&g4, g + i, 4);
    __m128i gi = _mm_cvtsi32_si128(g4);
    gi = _mm_unpacklo_epi8(gi, gi);
    gi = _mm_srai_epi32(_mm_unpacklo_epi16(gi, gi), 24);
    const __m128i vi = Widen16(values + i), ai = Widen16(nA + i), bi = Widen16(nB + i);
    const __m128 V = _mm_cvtepi32_ps(vi);
    const __m128i gz = _mm_cmpeq_epi32(gi, zero);
    const __m128i gp = _mm_cmpgt_epi32(gi, zero);
    const __m128i noValue = _mm_cmpeq_epi32(vi, zero);
    // |g|: the dark and bright gains take the same steps on it.
    const __m128i sign = _mm_srai_epi32(gi, 31);
    const __m128i m = _mm_sub_epi32(_mm_xor_si128(gi, sign), sign);
    const __m128 level = Select(_mm_castsi128_ps(gp), L, U);
    // A block without a value never uses s; 1 keeps the division defined.
    const __m128 q = Select(_mm_castsi128_ps(noValue), one, _mm_div_ps(V, slope));
    const __m128 cRegion = _mm_sub_ps(level, q);
    const __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(m, _mm_set1_epi32(5))), quarter);
    const __m128 b = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(m, _mm_set1_epi32(1))), quarter), cRegion);
    const __m128 s = _mm_div_ps(one, q);
    const __m128 flat = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_add_ps(a, one), level), b), V), s);
    const __m128 A = _mm_cvtepi32_ps(ai), Bn = _mm_cvtepi32_ps(bi);
    const __m128 cNeighbours = _mm_sub_ps(L, _mm_div_ps(A, slope));
    _mm_storeu_ps(p.c + i, Select(_mm_castsi128_ps(gz), cNeighbours, cRegion));
    _mm_storeu_ps(p.c2 + i, _mm_sub_ps(U, _mm_div_ps(Bn, slope)));
    _mm_storeu_ps(p.a + i, a);
    _mm_storeu_ps(p.b + i, b);
    _mm_storeu_ps(p.s + i, s);
    _mm_storeu_ps(p.flat + i, flat);
    _mm_storeu_ps(p.V + i, V);
    _mm_storeu_ps(p.A + i, A);
    _mm_storeu_ps(p.Bn + i, Bn);
    // Grade 0: neighbours unless both extremes are 0; otherwise dark (2) or
    // bright (3) unless the value is 0; the rest a shifted copy (0).
    const __m128i noNeighbours = _mm_cmpeq_epi32(_mm_or_si128(ai, bi), zero);
    const __m128i neighbours = _mm_and_si128(_mm_andnot_si128(noNeighbours, gz), _mm_set1_epi32(1));
    const __m128i region = _mm_andnot_si128(gz, _mm_andnot_si128(noValue, _mm_add_epi32(_mm_set1_epi32(3), gp)));
    const __m128i k = _mm_or_si128(neighbours, region);
    for (int kind = 1; kind < 4; ++kind) {
      const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(k, _mm_set1_epi32(kind))));
      std::int32_t lanes;
      std::memcpy(&lanes, kLanes.lanes[mask], 4);
      const __m128i l16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(lanes), zero);
      const __m128i indices = _mm_add_epi32(_mm_unpacklo_epi16(l16, zero), _mm_set1_epi32(i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lists.list[kind] + lists.count[kind]), indices);
      lists.count[kind] += kLanes.count[mask];
    }
  }
}

// Over map columns [0, n) of the given map rows: the largest value of a
// grade-1 entry in each column and the smallest of a grade -1 one, 0 where
// there is none (the neighbour scan starts from 0 both ways).
void ColumnExtremes(const std::int8_t* const* g, const std::int16_t* const* v, std::int32_t rows, std::int32_t n,
                    std::int16_t* hi, std::int16_t* lo) {
  const __m128i one = _mm_set1_epi16(1), minusOne = _mm_set1_epi16(-1);
  std::int32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m128i h = _mm_setzero_si128(), l = _mm_setzero_si128();
    for (std::int32_t r = 0; r < rows; ++r) {
      __m128i gr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g[r] + j));
      gr = _mm_srai_epi16(_mm_unpacklo_epi8(gr, gr), 8);
      const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[r] + j));
      h = _mm_max_epi16(h, _mm_and_si128(_mm_cmpeq_epi16(gr, one), vr));
      l = _mm_min_epi16(l, _mm_and_si128(_mm_cmpeq_epi16(gr, minusOne), vr));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + j), h);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + j), l);
  }
  for (; j < n; ++j) {
    std::int16_t h = 0, l = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
      if (g[r][j] == 1) h = std::max(h, v[r][j]);
      if (g[r][j] == -1) l = std::min(l, v[r][j]);
    }
    hi[j] = h;
    lo[j] = l;
  }
}

// The four samples of one row of block bx at in / out; K is the block's
// kind, fixed at compile time so that no case is chosen per block.
template <TNToneBlock::Kind K>
inline __attribute__((always_inline)) void CorrectFour(const TNToneRow& p, std::int32_t bx, const std::int16_t* in, std::int16_t* out) {
  using Kind = TNToneBlock::Kind;
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
  const __m128i shifted = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16), _mm_set1_epi32(p.shift));
  const __m128 v = _mm_cvtepi32_ps(shifted);
  const __m128 vL = _mm_set1_ps(p.L), vU = _mm_set1_ps(p.U), vc = _mm_set1_ps(p.c[bx]);
  // Each case adds one term to the sample: the term is chosen first and
  // added once (v + 0 is v), which gives the same sums.
  __m128 r;
  if (K == Kind::kNeighbours) {
    const __m128 vSlope = _mm_set1_ps(p.slope), vc2 = _mm_set1_ps(p.c2[bx]);
    const __m128 low = Select(_mm_cmple_ps(v, vc), _mm_set1_ps(p.A[bx]), _mm_mul_ps(_mm_sub_ps(vL, v), vSlope));
    const __m128 t = _mm_add_ps(v, _mm_and_ps(_mm_cmplt_ps(v, vL), low));
    const __m128 high = Select(_mm_cmpgt_ps(t, vc2), _mm_set1_ps(p.Bn[bx]),
                               _mm_and_ps(_mm_cmplt_ps(t, vc2), _mm_mul_ps(_mm_sub_ps(vU, t), vSlope)));
    r = _mm_add_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, vU), high));
  } else {
    constexpr bool dark = K == Kind::kDark;
    const __m128 level = dark ? vL : vU;
    const __m128 vV = _mm_set1_ps(p.V[bx]);
    __m128 ramp = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(p.a[bx]), v), _mm_set1_ps(p.b[bx]));
    ramp = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(ramp, level), vV), _mm_set1_ps(p.s[bx]));
    const __m128 beyond = dark ? _mm_cmplt_ps(v, vL) : _mm_cmpgt_ps(v, vU);
    const __m128 full = dark ? _mm_cmple_ps(v, vc) : _mm_cmpge_ps(v, vc);
    r = _mm_add_ps(v, Select(beyond, Select(full, vV, ramp), _mm_set1_ps(p.flat[bx])));
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), Round16x4(r));
}

// Two rows of block bx at once, eight lanes; the same steps as CorrectFour
// lane for lane, so the same results.
template <TNToneBlock::Kind K>
inline __attribute__((always_inline, target("avx2"))) void CorrectEight(const TNToneRow& p, std::int32_t bx, const std::int16_t* in0,
                                                  const std::int16_t* in1, std::int16_t* out0, std::int16_t* out1) {
  using Kind = TNToneBlock::Kind;
  const __m128i raw = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in0)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in1)));
  const __m256i shifted = _mm256_add_epi32(_mm256_cvtepi16_epi32(raw), _mm256_set1_epi32(p.shift));
  const __m256 v = _mm256_cvtepi32_ps(shifted);
  const __m256 vL = _mm256_set1_ps(p.L), vU = _mm256_set1_ps(p.U), vc = _mm256_set1_ps(p.c[bx]);
  __m256 r;
  if (K == Kind::kNeighbours) {
    const __m256 vSlope = _mm256_set1_ps(p.slope), vc2 = _mm256_set1_ps(p.c2[bx]);
    const __m256 low = _mm256_blendv_ps(_mm256_mul_ps(_mm256_sub_ps(vL, v), vSlope), _mm256_set1_ps(p.A[bx]),
                                        _mm256_cmp_ps(v, vc, _CMP_LE_OQ));
    const __m256 t = _mm256_add_ps(v, _mm256_and_ps(_mm256_cmp_ps(v, vL, _CMP_LT_OQ), low));
    const __m256 towards =
        _mm256_and_ps(_mm256_cmp_ps(t, vc2, _CMP_LT_OQ), _mm256_mul_ps(_mm256_sub_ps(vU, t), vSlope));
    const __m256 high = _mm256_blendv_ps(towards, _mm256_set1_ps(p.Bn[bx]), _mm256_cmp_ps(t, vc2, _CMP_GT_OQ));
    r = _mm256_add_ps(t, _mm256_and_ps(_mm256_cmp_ps(t, vU, _CMP_GT_OQ), high));
  } else {
    constexpr bool dark = K == Kind::kDark;
    const __m256 level = dark ? vL : vU;
    const __m256 vV = _mm256_set1_ps(p.V[bx]);
    __m256 ramp = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(p.a[bx]), v), _mm256_set1_ps(p.b[bx]));
    ramp = _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(ramp, level), vV), _mm256_set1_ps(p.s[bx]));
    const __m256 beyond = dark ? _mm256_cmp_ps(v, vL, _CMP_LT_OQ) : _mm256_cmp_ps(v, vU, _CMP_GT_OQ);
    const __m256 full = dark ? _mm256_cmp_ps(v, vc, _CMP_LE_OQ) : _mm256_cmp_ps(v, vc, _CMP_GE_OQ);
    r = _mm256_add_ps(
        v, _mm256_blendv_ps(_mm256_set1_ps(p.flat[bx]), _mm256_blendv_ps(ramp, vV, full), beyond));
  }
  const __m256 x = _mm256_min_ps(_mm256_set1_ps(32767.0f), _mm256_add_ps(r, _mm256_set1_ps(0.5f)));
  const __m256i result = _mm256_cvttps_epi32(x);
  const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(result), _mm256_extracti128_si256(result, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out0), packed);
  _mm_storeh_pd(reinterpret_cast<double*>(out1), _mm_castsi128_pd(packed));
}

// Samples [0, n) of each of the rows shifted and saturated: the shifted
// copy blocks' whole result and the others' starting point, in one
// sequential pass that brings the rows into the cache for the kind passes.
void ShiftRows(const std::int16_t* const* src, std::int16_t* const* dst, std::int32_t rows, std::int32_t n,
               std::int32_t shift) {
  const __m128i s = _mm_set1_epi32(shift);
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::int16_t* in = src[y];
    std::int16_t* out = dst[y];
    std::int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
      const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
      const __m128i lo = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16), s);
      const __m128i hi = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16), s);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(lo, hi));
    }
    for (; x < n; ++x) out[x] = TNSaturate16(std::int32_t{in[x]} + shift);
  }
}

__attribute__((target("avx2"))) void ShiftRowsAvx2(const std::int16_t* const* src, std::int16_t* const* dst,
                                                   std::int32_t rows, std::int32_t n, std::int32_t shift) {
  const __m256i s = _mm256_set1_epi32(shift);
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::int16_t* in = src[y];
    std::int16_t* out = dst[y];
    std::int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
      const __m256i lo = _mm256_add_epi32(
          _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x))), s);
      const __m256i hi = _mm256_add_epi32(
          _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 8))), s);
      // packs works within lanes: put the four quarters back in order.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                          _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8));
    }
    for (; x < n; ++x) out[x] = TNSaturate16(std::int32_t{in[x]} + shift);
  }
}

// Every listed block of kind K over rows [0, rows) of the block row. The
// stores may alias anything, so the constants' pointers and the row
// pointers are copied into locals the compiler can keep in registers.
template <TNToneBlock::Kind K>
void CorrectBlocks(const TNToneRow& row, const std::int32_t* list, std::int32_t count,
                   const std::int16_t* const* src, std::int16_t* const* dst, std::int32_t rows) {
  const TNToneRow p = row;
  if (rows == 4) {
    const std::int16_t *s0 = src[0], *s1 = src[1], *s2 = src[2], *s3 = src[3];
    std::int16_t *d0 = dst[0], *d1 = dst[1], *d2 = dst[2], *d3 = dst[3];
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t bx = list[i], x = 4 * bx;
      CorrectFour<K>(p, bx, s0 + x, d0 + x);
      CorrectFour<K>(p, bx, s1 + x, d1 + x);
      CorrectFour<K>(p, bx, s2 + x, d2 + x);
      CorrectFour<K>(p, bx, s3 + x, d3 + x);
    }
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t bx = list[i];
    for (std::int32_t y = 0; y < rows; ++y) CorrectFour<K>(p, bx, src[y] + 4 * bx, dst[y] + 4 * bx);
  }
}

template <TNToneBlock::Kind K>
__attribute__((target("avx2"))) void CorrectBlocksAvx2(const TNToneRow& row, const std::int32_t* list,
                                                       std::int32_t count, const std::int16_t* const* src,
                                                       std::int16_t* const* dst, std::int32_t rows) {
  const TNToneRow p = row;
  if (rows == 4) {
    const std::int16_t *s0 = src[0], *s1 = src[1], *s2 = src[2], *s3 = src[3];
    std::int16_t *d0 = dst[0], *d1 = dst[1], *d2 = dst[2], *d3 = dst[3];
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t bx = list[i], x = 4 * bx;
      CorrectEight<K>(p, bx, s0 + x, s1 + x, d0 + x, d1 + x);
      CorrectEight<K>(p, bx, s2 + x, s3 + x, d2 + x, d3 + x);
    }
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t bx = list[i];
    std::int32_t y = 0;
    for (; y + 1 < rows; y += 2)
      CorrectEight<K>(p, bx, src[y] + 4 * bx, src[y + 1] + 4 * bx, dst[y] + 4 * bx, dst[y + 1] + 4 * bx);
    if (y < rows) CorrectFour<K>(p, bx, src[y] + 4 * bx, dst[y] + 4 * bx);
  }
}

// A whole block, four rows of four, in sixteen lanes; the same steps as
// CorrectFour lane for lane (a masked add leaves a lane as it is where the
// narrower forms add 0), so the same results. Rows of four only. The file
// is compiled without contracting multiplies and adds into fused ones,
// which this instruction set would otherwise allow.
template <TNToneBlock::Kind K>
__attribute__((target("avx512f"))) void CorrectBlocksAvx512(const TNToneRow& row, const std::int32_t* list,
                                                           std::int32_t count, const std::int16_t* const* src,
                                                           std::int16_t* const* dst) {
  using Kind = TNToneBlock::Kind;
  const TNToneRow p = row;
  const std::int16_t *s0 = src[0], *s1 = src[1], *s2 = src[2], *s3 = src[3];
  std::int16_t *d0 = dst[0], *d1 = dst[1], *d2 = dst[2], *d3 = dst[3];
  const __m512i shift = _mm512_set1_epi32(p.shift);
  const __m512 vL = _mm512_set1_ps(p.L), vU = _mm512_set1_ps(p.U), vSlope = _mm512_set1_ps(p.slope);
  const __m512 half = _mm512_set1_ps(0.5f), top = _mm512_set1_ps(32767.0f);
  const __mmask16 all = 0xFFFF;
  auto row64 = [](const std::int16_t* q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)); };
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t bx = list[i], x = 4 * bx;
    const __m256i raw = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(row64(s0 + x), row64(s1 + x))),
                                                _mm_unpacklo_epi64(row64(s2 + x), row64(s3 + x)), 1);
    // The zero-masking forms with every lane set: the plain ones trip the
    // compiler's uninitialised-value warning on their undefined source.
    const __m512 v = _mm512_maskz_cvtepi32_ps(all, _mm512_add_epi32(_mm512_maskz_cvtepi16_epi32(all, raw), shift));
    const __m512 vc = _mm512_set1_ps(p.c[bx]);
    __m512 r;
    if (K == Kind::kNeighbours) {
      const __m512 vc2 = _mm512_set1_ps(p.c2[bx]);
      const __m512 low = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, vc, _CMP_LE_OQ),
                                              _mm512_mul_ps(_mm512_sub_ps(vL, v), vSlope), _mm512_set1_ps(p.A[bx]));
      const __m512 t = _mm512_mask_add_ps(v, _mm512_cmp_ps_mask(v, vL, _CMP_LT_OQ), v, low);
      const __m512 towards = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(t, vc2, _CMP_LT_OQ),
                                                 _mm512_mul_ps(_mm512_sub_ps(vU, t), vSlope));
      const __m512 high =
          _mm512_mask_blend_ps(_mm512_cmp_ps_mask(t, vc2, _CMP_GT_OQ), towards, _mm512_set1_ps(p.Bn[bx]));
      r = _mm512_mask_add_ps(t, _mm512_cmp_ps_mask(t, vU, _CMP_GT_OQ), t, high);
    } else {
      constexpr bool dark = K == Kind::kDark;
      const __m512 level = dark ? vL : vU;
      const __m512 vV = _mm512_set1_ps(p.V[bx]);
      __m512 ramp = _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(p.a[bx]), v), _mm512_set1_ps(p.b[bx]));
      ramp = _mm512_mul_ps(_mm512_mul_ps(_mm512_add_ps(ramp, level), vV), _mm512_set1_ps(p.s[bx]));
      const __mmask16 beyond = dark ? _mm512_cmp_ps_mask(v, vL, _CMP_LT_OQ) : _mm512_cmp_ps_mask(v, vU, _CMP_GT_OQ);
      const __mmask16 full = dark ? _mm512_cmp_ps_mask(v, vc, _CMP_LE_OQ) : _mm512_cmp_ps_mask(v, vc, _CMP_GE_OQ);
      r = _mm512_add_ps(
          v, _mm512_mask_blend_ps(beyond, _mm512_set1_ps(p.flat[bx]), _mm512_mask_blend_ps(full, ramp, vV)));
    }
    const __m512 rounded = _mm512_maskz_min_ps(all, top, _mm512_add_ps(r, half));
    const __m256i packed = _mm512_maskz_cvtsepi32_epi16(all, _mm512_maskz_cvttps_epi32(all, rounded));
    const __m128i lo = _mm256_castsi256_si128(packed), hi = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d0 + x), lo);
    _mm_storeh_pd(reinterpret_cast<double*>(d1 + x), _mm_castsi128_pd(lo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d2 + x), hi);
    _mm_storeh_pd(reinterpret_cast<double*>(d3 + x), _mm_castsi128_pd(hi));
  }
}

bool avx2Allowed = true;
bool avx512Allowed = true;

bool UseAvx512() {
  static const bool supported = __builtin_cpu_supports("avx512f");
  return supported && avx512Allowed;
}

bool UseAvx2() { return TNHasAvx2() && avx2Allowed; }

}  // namespace

// The SIMD path's arrays for the whole blocks of one block row.
struct TNBlockToneScratch {
  std::int32_t stride = 0;  // entries per block array, with room to spare
  std::vector<std::int8_t> grades;                // own entry of each block
  std::vector<std::int16_t> values, nA, nB;       // own value, neighbour extremes
  std::vector<std::int16_t> hi, lo;               // column extremes, a 0 each side
  std::vector<float> floats;                      // the nine constant arrays
  std::vector<std::int32_t> lists;                // block indices, one list per kind

  TNToneLists Lists() {
    TNToneLists l{};
    for (std::size_t k = 0; k < 4; ++k) l.list[k] = lists.data() + k * static_cast<std::size_t>(stride);
    return l;
  }

  void Fit(std::int32_t blocks, std::int32_t mapCols) {
    const std::int32_t need = ((blocks + 7) & ~7) + 8;
    if (need > stride) {
      stride = need;
      const auto n = static_cast<std::size_t>(stride);
      grades.assign(n, 0);
      values.assign(n, 0);
      nA.assign(n, 0);
      nB.assign(n, 0);
      floats.assign(9 * n, 0.0f);
      lists.assign(4 * n, 0);
    }
    const auto columns = static_cast<std::size_t>(mapCols) + 2;
    if (hi.size() < columns) {
      hi.assign(columns, 0);
      lo.assign(columns, 0);
    }
  }

  TNToneRow Row(float L, float U, float slope, std::int32_t shift) {
    TNToneRow p;
    p.L = L, p.U = U, p.slope = slope, p.shift = shift;
    float* f = floats.data();
    const auto n = static_cast<std::size_t>(stride);
    float** arrays[] = {&p.c, &p.c2, &p.a, &p.b, &p.s, &p.flat, &p.V, &p.A, &p.Bn};
    for (float** a : arrays) *a = f, f += n;
    return p;
  }

  // Blocks [0, full) take map column bx + offset (nearest one inside [0,
  // mapCols)) of ownGrades / ownValues, and the grade-1 largest and grade
  // -1 smallest values of the nearRows map rows over columns bx + offset -
  // 1 to bx + offset + 1 that lie inside. The entries up to the next
  // multiple of 4 are blocks without anything.
  void Gather(const std::int8_t* ownGrades, const std::int16_t* ownValues, const std::int8_t* const* nearGrades,
              const std::int16_t* const* nearValues, std::int32_t nearRows, std::int32_t mapCols, std::int32_t offset,
              std::int32_t full) {
    std::int16_t* h = hi.data() + 1;
    std::int16_t* l = lo.data() + 1;
    ColumnExtremes(nearGrades, nearValues, nearRows, mapCols, h, l);
    h[-1] = h[mapCols] = l[-1] = l[mapCols] = 0;
    // Blocks whose own column is inside the map: the column and both
    // neighbours are in the padded arrays.
    const std::int32_t first = std::min(std::max(-offset, 0), full);
    const std::int32_t end = std::max(std::min(mapCols - offset, full), first);
    std::int32_t bx = first;
    for (; bx + 8 <= end; bx += 8) {
      const std::int16_t* hj = h + bx + offset;
      const std::int16_t* lj = l + bx + offset;
      auto at = [](const std::int16_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
      _mm_storeu_si128(reinterpret_cast<__m128i*>(nA.data() + bx),
                       _mm_max_epi16(_mm_max_epi16(at(hj - 1), at(hj)), at(hj + 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(nB.data() + bx),
                       _mm_min_epi16(_mm_min_epi16(at(lj - 1), at(lj)), at(lj + 1)));
    }
    for (; bx < end; ++bx) {
      const std::int32_t j = bx + offset;
      nA[static_cast<std::size_t>(bx)] = std::max({h[j - 1], h[j], h[j + 1]});
      nB[static_cast<std::size_t>(bx)] = std::min({l[j - 1], l[j], l[j + 1]});
    }
    if (end > first) {
      std::memcpy(grades.data() + first, ownGrades + first + offset, static_cast<std::size_t>(end - first));
      std::memcpy(values.data() + first, ownValues + first + offset, 2 * static_cast<std::size_t>(end - first));
    }
    // Blocks beyond the map's columns on either side.
    auto outside = [&](std::int32_t b) {
      const std::int32_t j = b + offset;
      const std::int32_t own = std::min(std::max(j, 0), mapCols - 1);
      std::int16_t a = 0, bn = 0;
      for (std::int32_t k = std::max(j - 1, 0); k <= std::min(j + 1, mapCols - 1); ++k) {
        a = std::max(a, h[k]);
        bn = std::min(bn, l[k]);
      }
      const auto i = static_cast<std::size_t>(b);
      grades[i] = ownGrades[own];
      values[i] = ownValues[own];
      nA[i] = a;
      nB[i] = bn;
    };
    for (std::int32_t b = 0; b < first; ++b) outside(b);
    for (std::int32_t b = end; b < full; ++b) outside(b);
    for (std::int32_t b = full; b < ((full + 3) & ~3); ++b) {
      const auto i = static_cast<std::size_t>(b);
      grades[i] = 0;
      values[i] = nA[i] = nB[i] = 0;
    }
  }
};

void TNBlockToneAllowAvx2(bool allow) noexcept { avx2Allowed = allow; }
void TNBlockToneAllowAvx512(bool allow) noexcept { avx512Allowed = allow; }

TNBlockToneOperator::TNBlockToneOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNChannel0Operator(unused, ownerTree) {}

TNBlockToneOperator::~TNBlockToneOperator() = default;

TNObject* TNBlockToneOperator::Clone() const {
  auto* copy = new TNBlockToneOperator(0, ownerTree);
  copy->mapWidth_ = mapWidth_;
  copy->mapHeight_ = mapHeight_;
  copy->slope_ = slope_;
  copy->fraction_ = fraction_;
  copy->upper_ = upper_;
  copy->lower_ = lower_;
  copy->descriptorRead_ = descriptorRead_;
  copy->shift_ = shift_;
  return copy;
}

void TNBlockToneOperator::Reset() {
  mapLoaded_ = 0;
  mapReady_ = 0;
}

std::int32_t TNBlockToneOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                          TNTileCache* cache) {
  Reset();
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    std::int32_t status = BindInputs(inputsArray, 2, 0, 0x3);
    if (status != 0) return status;
    std::int32_t space = 0;
    status = InputColourSpace(0, &space);
    if (status != 0) return status;
    if (space != 2 && space != 0) return TN_COLOUR_SPACE;
    // Channel 0 is read and written as 16-bit signed samples.
    TNChannelDesc desc;
    status = ReadSigned16Channel0(&desc);
    if (status != 0) return status;
    if (desc.width < 8 || desc.height < 8) return TN_SIZE_ZERO;
    rowsTotal = desc.height;

    std::uint8_t bytes[kTNChannelDescLength];
    ReadInputChannelDescriptor(bytes, 0, 1);
    const TNChannelDesc values = TNChannelDesc::Decode(bytes);
    ReadInputChannelDescriptor(bytes, 1, 1);
    const TNChannelDesc grades = TNChannelDesc::Decode(bytes);
    if (values.sampleType != TN_SAMPLE_INT16 || grades.sampleType != TN_SAMPLE_INT8) TNThrow(TN_PARAM_RANGE);
    // Both map channels are read over one block region.
    mapWidth_ = std::min(values.width, grades.width);
    mapHeight_ = std::min(values.height, grades.height);

    TNObject* object = nullptr;
    TNThrowIfError(GetInputObject(&object, 2, TN_CLASS_LINK));
    TNToneThresholds levels;
    GetLinkAttribute(static_cast<TNLink*>(object), TN_TAG_TONE_THRESHOLDS, kTNToneThresholdsLength, &levels);
    // The gains divide by 1 - f.
    if (!(levels.residualFraction < 1.0f)) return kTNToneUnusable;
    upper_ = levels.upperLevel;
    lower_ = levels.lowerLevel;
    fraction_ = levels.residualFraction;
    slope_ = 1.0f - fraction_;

    MakeChannel0Output(cache, 4);
    OpenInputChannelWindow(1, 1, 0, 1, TN_WINDOW_READ);
    OpenInputChannelWindow(2, 1, 1, 1, TN_WINDOW_READ);
    return TN_OK;
  });
}

void TNBlockToneOperator::ReadShift() {
  TNLink* link = inputs ? static_cast<TNLink*>(inputs->GetAtOfClass(3, TN_CLASS_LINK)) : nullptr;
  if (link != nullptr) {
    link->Update();
    TNShiftDescriptor d;
    TNThrowIfError(TNReadShift(link, &d));
    if (TNShiftMagnitudeOk(d.exposureShift) && d.exposureApplied == 0) shift_ = TNSaturate16(d.exposureShift);
    if (shift_ != 0) {
      d.exposureApplied = 1;
      // Later consumers must not apply it again; a failed store changes
      // nothing here.
      TNStoreShift(link, d);
    }
  }
  descriptorRead_ = 1;
}

void TNBlockToneOperator::Process(const TNRegion& region, std::int32_t channel) {
  CheckConnected();
  TraceRegion(region, channel);
  if (!mapLoaded_) {
    inputImages[1]->LoadAll();
    mapLoaded_ = 1;
  }
  const std::int32_t x = static_cast<std::int32_t>(region.origin.x);
  const std::int32_t y = static_cast<std::int32_t>(region.origin.y);
  const std::int32_t w = region.intWidth;
  const std::int32_t h = region.intHeight;
  const std::int32_t bx0 = x >> 2;
  const std::int32_t by0 = y >> 2;
  // The block rows of the region with one above and one below, the blocks
  // across it (a partial last one too: its own entry serves it), all cut to
  // the map (at least one entry each way).
  const auto mapW = static_cast<std::int32_t>(mapWidth_);
  const auto mapH = static_cast<std::int32_t>(mapHeight_);
  const std::int32_t row0 = std::min(std::max(by0 - 1, 0), mapH - 1);
  const std::int32_t rows = std::max(1, std::min(by0 + h / 4 + 1, mapH) - row0);
  const std::int32_t col0 = std::min(bx0, mapW - 1);
  const std::int32_t cols = std::max(1, std::min(bx0 + (w + 3) / 4, mapW) - col0);
  const TNRegion blocks(static_cast<float>(col0), static_cast<float>(row0), static_cast<float>(cols),
                        static_cast<float>(rows));
  TNRowWindow* valueWindow = inputChannelWindows[1];
  TNRowWindow* gradeWindow = inputChannelWindows[2];
  const auto values = reinterpret_cast<const std::int16_t* const*>(valueWindow->LockRegion(blocks, nullptr));
  const auto grades = reinterpret_cast<const std::int8_t* const*>(gradeWindow->LockRegion(blocks, nullptr));
  Correct(region, values, grades, row0, rows, col0, cols, by0, bx0);
  valueWindow->Release();
  gradeWindow->Release();
}

void TNBlockToneOperator::Correct(const TNRegion& region, const std::int16_t* const* values,
                                  const std::int8_t* const* grades, std::int32_t mapRow0, std::int32_t mapRows,
                                  std::int32_t mapCol0, std::int32_t mapCols, std::int32_t blockRow0,
                                  std::int32_t blockCol0) {
  TNRowWindow* in = inputChannelWindows[0];
  TNRowWindow* out = outputChannelWindows[0];
  const auto src = reinterpret_cast<const std::int16_t* const*>(in->LockRegion(region, nullptr));
  const auto dst = reinterpret_cast<std::int16_t* const*>(out->LockRegion(region, nullptr));
  if (!descriptorRead_) ReadShift();
  const std::int32_t w = region.intWidth;
  const std::int32_t h = region.intHeight;
  const bool simd = TNIsMMXActive();
  const bool avx2 = simd && UseAvx2();
  const bool avx512 = avx2 && UseAvx512();
  // Entries outside the locked blocks (a map smaller than the image) read
  // the nearest edge entry.
  auto rowOf = [&](std::int32_t R) { return std::min(std::max(R - mapRow0, 0), mapRows - 1); };
  auto colOf = [&](std::int32_t K) { return std::min(std::max(K - mapCol0, 0), mapCols - 1); };
  auto inside = [&](std::int32_t R, std::int32_t K) {
    return R >= mapRow0 && R < mapRow0 + mapRows && K >= mapCol0 && K < mapCol0 + mapCols;
  };
  auto blockAt = [&](std::int32_t R, std::int32_t K) {
    float A = 0, Bn = 0;
    const std::int32_t g = grades[rowOf(R)][colOf(K)];
    if (g == 0) {
      for (std::int32_t dr = -1; dr <= 1; ++dr) {
        for (std::int32_t dk = -1; dk <= 1; ++dk) {
          if (!inside(R + dr, K + dk)) continue;
          const std::int32_t ng = grades[R + dr - mapRow0][K + dk - mapCol0];
          const float nv = values[R + dr - mapRow0][K + dk - mapCol0];
          if (ng == 1) A = std::max(A, nv);
          if (ng == -1) Bn = std::min(Bn, nv);
        }
      }
    }
    return TNToneBlock::Make(g, values[rowOf(R)][colOf(K)], A, Bn, lower_, upper_, slope_, shift_);
  };
  // The SIMD kernels take the whole blocks of each block row, the plain
  // code the rest (all of them without SIMD).
  const std::int32_t blocksAcross = (w + 3) / 4;
  const std::int32_t full = simd ? w / 4 : 0;
  TNToneRow constants;
  if (full > 0) {
    if (!scratch_) scratch_ = std::make_unique<TNBlockToneScratch>();
    scratch_->Fit(full, mapCols);
    constants = scratch_->Row(lower_, upper_, slope_, shift_);
  }
  for (std::int32_t by = 0; by < (h + 3) / 4; ++by) {
    const std::int32_t R = blockRow0 + by;
    const std::int32_t y0 = 4 * by;
    const std::int32_t rows = std::min(4, h - y0);
    if (full > 0) {
      TNBlockToneScratch& t = *scratch_;
      // The map rows the blocks' neighbours come from, then each whole
      // block's own entry and neighbour extremes.
      const std::int8_t* nearGrades[3];
      const std::int16_t* nearValues[3];
      std::int32_t nearRows = 0;
      for (std::int32_t dr = -1; dr <= 1; ++dr) {
        if (R + dr < mapRow0 || R + dr >= mapRow0 + mapRows) continue;
        nearGrades[nearRows] = grades[R + dr - mapRow0];
        nearValues[nearRows++] = values[R + dr - mapRow0];
      }
      t.Gather(grades[rowOf(R)], values[rowOf(R)], nearGrades, nearValues, nearRows, mapCols, blockCol0 - mapCol0,
               full);
      const TNToneRows blockRows{src + y0, dst + y0, rows};
      TNToneLists lists = t.Lists();
      MakeRow(t.grades.data(), t.values.data(), t.nA.data(), t.nB.data(), (full + 3) & ~3, constants, lists,
              blockRows);
      const std::int16_t* const* s = src + y0;
      std::int16_t* const* d = dst + y0;
      using Kind = TNToneBlock::Kind;
      const std::int32_t* const* list = lists.list;
      const std::int32_t* counts = lists.count;
      if (avx512 && rows == 4) {
        ShiftRowsAvx2(s, d, rows, 4 * full, shift_);
        CorrectBlocksAvx512<Kind::kNeighbours>(constants, list[Kind::kNeighbours], counts[Kind::kNeighbours], s, d);
        CorrectBlocksAvx512<Kind::kDark>(constants, list[Kind::kDark], counts[Kind::kDark], s, d);
        CorrectBlocksAvx512<Kind::kBright>(constants, list[Kind::kBright], counts[Kind::kBright], s, d);
      } else if (avx2) {
        ShiftRowsAvx2(s, d, rows, 4 * full, shift_);
        CorrectBlocksAvx2<Kind::kNeighbours>(constants, list[Kind::kNeighbours], counts[Kind::kNeighbours], s, d,
                                             rows);
        CorrectBlocksAvx2<Kind::kDark>(constants, list[Kind::kDark], counts[Kind::kDark], s, d, rows);
        CorrectBlocksAvx2<Kind::kBright>(constants, list[Kind::kBright], counts[Kind::kBright], s, d, rows);
      } else {
        ShiftRows(s, d, rows, 4 * full, shift_);
        CorrectBlocks<Kind::kNeighbours>(constants, list[Kind::kNeighbours], counts[Kind::kNeighbours], s, d, rows);
        CorrectBlocks<Kind::kDark>(constants, list[Kind::kDark], counts[Kind::kDark], s, d, rows);
        CorrectBlocks<Kind::kBright>(constants, list[Kind::kBright], counts[Kind::kBright], s, d, rows);
      }
    }
    for (std::int32_t bx = full; bx < blocksAcross; ++bx) {
      const TNToneBlock block = blockAt(R, blockCol0 + bx);
      const std::int32_t x1 = std::min(4 * bx + 4, w);
      for (std::int32_t yy = y0; yy < y0 + rows; ++yy)
        for (std::int32_t xx = 4 * bx; xx < x1; ++xx) dst[yy][xx] = block.Correct(src[yy][xx]);
    }
  }
  in->Release();
  out->Release();
  ReportRows(static_cast<std::uint32_t>(h));
}

bool TNBlockToneOperator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t) {
  if (!connected) return false;
  if (!inputChannelWindows[0]->RowsReady(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)))
    return false;
  if (mapReady_) return true;
  mapReady_ = inputChannelWindows[1]->RowsReady(0, 1);
  return mapReady_ != 0;
}
