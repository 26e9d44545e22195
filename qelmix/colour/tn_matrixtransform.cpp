/*
 * Applies an outChannels x inChannels matrix of floats, stored row-major with one row per output,
 * to planar rows of 8- or 16-bit samples, giving 8-bit, 16-bit or saturated 32-bit results.
 * SelectRoutine picks a routine from the sample types once coefficients are held, and RunRows runs
 * it. For 3 x 3 matrices SSE2 kernels take the leading multiple of 8 or 16 samples of each row,
 * and the scalar loops finish from the position they return. Invert replaces the coefficients with
 * their Gauss-Jordan inverse, and Write and Read store them as raw little-endian float bits after
 * the "XFMT" tag.
 */
#include "colour/tn_matrixtransform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Coefficients of the fixed-point 3 x 3 routine stay within this.
constexpr float kFastCoefficientLimit = 8191.0f;

// Rounds a double in 0..65535 to the nearest integer, ties to even, as the
// SIMD conversion does in the default rounding mode.
inline std::uint16_t RoundEven16(double s) {
  // Adding 1.5 x 2^52 leaves no fraction bits, so the addition itself rounds to an integer in the
  // current rounding mode, and subtracting gives that integer back; in the default mode 2.5 gives
  // 2 and 3.5 gives 4.
  constexpr double kMagic = 6755399441055744.0;  // 1.5 x 2^52
  return static_cast<std::uint16_t>((s + kMagic) - kMagic);
}

inline double Limit16(double s) { return s < 0.0 ? 0.0 : (s > 65535.0 ? 65535.0 : s); }
inline float LimitTo(float s, float top) { return s < 0.0f ? 0.0f : (s > top ? top : s); }

// Truncation toward zero, held to the 32-bit range.
inline std::int32_t TruncSaturated(float s) {
  // 2147483648.0f is 2^31; values at or beyond either end map to INT_MAX or INT_MIN instead of an
  // out-of-range conversion.
  if (s >= 2147483648.0f) return INT_MAX;
  if (s <= -2147483648.0f) return INT_MIN;
  return static_cast<std::int32_t>(s);
}

// Scalar loop for any channel counts: output o uses the coefficients from o x nIn onward, and the
// sum starts at `start` and adds the inputs in index order in float before `finish` limits and
// converts it. Only samples from x0 on are written, so it completes what a SIMD kernel left.
template <class In, class Out, class Finish>
void RunGeneral(const float* coef, std::int32_t nIn, std::int32_t nOut, float start, const TNChannelRows* in,
                const TNChannelRows* out, std::int32_t rowCount, std::int32_t x0, std::int32_t rowLength,
                Finish finish) {
  for (std::int32_t r = 0; r < rowCount; ++r) {
    for (std::int32_t o = 0; o < nOut; ++o) {
      const float* row = coef + o * nIn;
      Out* dst = static_cast<Out*>(out[o][r]);
      for (std::int32_t x = x0; x < rowLength; ++x) {
        float s = start;
        for (std::int32_t i = 0; i < nIn; ++i) s += float(static_cast<const In*>(in[i][r])[x]) * row[i];
        dst[x] = finish(s);
      }
    }
  }
}

void RunFastPlain(const float* coef, const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                  std::int32_t x0, std::int32_t rowLength) {
  const double c[9] = {coef[0], coef[1], coef[2], coef[3], coef[4], coef[5], coef[6], coef[7], coef[8]};
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const auto* a = static_cast<const std::uint16_t*>(in[0][r]);
    const auto* b = static_cast<const std::uint16_t*>(in[1][r]);
    const auto* d = static_cast<const std::uint16_t*>(in[2][r]);
    for (std::int32_t o = 0; o < 3; ++o) {
      auto* dst = static_cast<std::uint16_t*>(out[o][r]);
      const double* w = c + 3 * o;
      for (std::int32_t x = x0; x < rowLength; ++x)
        dst[x] = RoundEven16(Limit16(double(a[x]) * w[0] + double(b[x]) * w[1] + double(d[x]) * w[2]));
    }
  }
}

#if defined(__SSE2__)

// Eight 16-bit samples of one row as two groups of four 32-bit integers.
inline void Load8x16(const std::uint16_t* p, __m128i& lo, __m128i& hi) {
  // Unaligned load; unpacking with zero widens each sample without sign, so 65535 stays 65535.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
  hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
}

// Packs eight 32-bit values in 0..65535 into unsigned 16-bit samples.
inline __m128i PackU16(__m128i lo, __m128i hi) {
  // The pack saturates as signed, so shifting down by 32768 keeps 0..65535 inside its range and
  // the xor of the top bit shifts back: 65535 becomes 32767, packs as 0x7FFF and ends as 0xFFFF; 0
  // becomes -32768, then 0x8000, then 0.
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias));
  return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}

// Sum of three products for two pixels, in double precision, rounded to
// 32-bit integers after limiting to 0..65535.
inline __m128i Fast2(__m128d a, __m128d b, __m128d d, const __m128d* w) {
  __m128d s = _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, w[0]), _mm_mul_pd(b, w[1])), _mm_mul_pd(d, w[2]));
  s = _mm_min_pd(_mm_max_pd(s, _mm_setzero_pd()), _mm_set1_pd(65535.0));
  // The conversion rounds in the current mode, nearest even by default, which matches RoundEven16.
  return _mm_cvtpd_epi32(s);
}

inline __m128i Fast4(__m128i a, __m128i b, __m128i d, const __m128d* w) {
  const __m128i lo = Fast2(_mm_cvtepi32_pd(a), _mm_cvtepi32_pd(b), _mm_cvtepi32_pd(d), w);
  // Conversion to doubles takes only the low two lanes, so 0x4E swaps the 64-bit halves to reach
  // lanes 2 and 3; the two pairs of results are then joined in lane order.
  const __m128i hi = Fast2(_mm_cvtepi32_pd(_mm_shuffle_epi32(a, 0x4E)), _mm_cvtepi32_pd(_mm_shuffle_epi32(b, 0x4E)),
                           _mm_cvtepi32_pd(_mm_shuffle_epi32(d, 0x4E)), w);
  return _mm_unpacklo_epi64(lo, hi);
}

// Handles the first multiple-of-8 samples of each row; answers where the
// plain tail starts.
std::int32_t RunFastSimd(const float* coef, const TNChannelRows* in, const TNChannelRows* out,
                         std::int32_t rowCount, std::int32_t rowLength) {
  __m128d w[9];
  for (int k = 0; k < 9; ++k) w[k] = _mm_set1_pd(coef[k]);
  // Clears the low three bits: a row of 21 samples gives 16 here, and RunFastPlain writes samples
  // 16 to 20.
  const std::int32_t end = rowLength & ~7;
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const auto* a = static_cast<const std::uint16_t*>(in[0][r]);
    const auto* b = static_cast<const std::uint16_t*>(in[1][r]);
    const auto* d = static_cast<const std::uint16_t*>(in[2][r]);
    auto* o0 = static_cast<std::uint16_t*>(out[0][r]);
    auto* o1 = static_cast<std::uint16_t*>(out[1][r]);
    auto* o2 = static_cast<std::uint16_t*>(out[2][r]);
    for (std::int32_t x = 0; x < end; x += 8) {
      __m128i alo, ahi, blo, bhi, dlo, dhi;
      Load8x16(a + x, alo, ahi);
      Load8x16(b + x, blo, bhi);
      Load8x16(d + x, dlo, dhi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o0 + x),
                       PackU16(Fast4(alo, blo, dlo, w), Fast4(ahi, bhi, dhi, w)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o1 + x),
                       PackU16(Fast4(alo, blo, dlo, w + 3), Fast4(ahi, bhi, dhi, w + 3)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o2 + x),
                       PackU16(Fast4(alo, blo, dlo, w + 6), Fast4(ahi, bhi, dhi, w + 6)));
    }
  }
  return end;
}

// Single-precision sums of the general routines for four pixels: start,
// then the three products added in input order; limited to 0..top and
// truncated after adding `round`.
inline __m128i General4(__m128 a, __m128 b, __m128 d, const __m128* w, __m128 start, __m128 top, __m128 round) {
  // The additions run in the same order as RunGeneral's loop so float rounding agrees; cvtt
  // truncates toward zero like the scalar cast.
  __m128 s = _mm_add_ps(start, _mm_mul_ps(a, w[0]));
  s = _mm_add_ps(s, _mm_mul_ps(b, w[1]));
  s = _mm_add_ps(s, _mm_mul_ps(d, w[2]));
  s = _mm_min_ps(_mm_max_ps(s, _mm_setzero_ps()), top);
  return _mm_cvttps_epi32(_mm_add_ps(s, round));
}

// 3 x 3 general routines on 8- or 16-bit samples (Out = In). For 8-bit
// samples the sum starts at 0 and 0.5 is added after limiting; for 16-bit
// ones it starts at 0.5.
template <class T>
std::int32_t RunGeneralSimd(const float* coef, float top, const TNChannelRows* in, const TNChannelRows* out,
                            std::int32_t rowCount, std::int32_t rowLength) {
  constexpr bool kBytes = sizeof(T) == 1;
  __m128 w[9];
  for (int k = 0; k < 9; ++k) w[k] = _mm_set1_ps(coef[k]);
  // These mirror the scalar finishes: 8-bit sums start at 0 and add 0.5 after LimitTo, while
  // 16-bit sums start at 0.5 and are only limited.
  const __m128 start = _mm_set1_ps(kBytes ? 0.0f : 0.5f);
  const __m128 round = _mm_set1_ps(kBytes ? 0.5f : 0.0f);
  const __m128 topv = _mm_set1_ps(top);
  const std::int32_t step = kBytes ? 16 : 8;
  // A register holds 16 bytes or 8 16-bit samples; for 8-bit rows of 40 samples end is 32, which
  // leaves 8 to the scalar loop.
  const std::int32_t end = rowLength - rowLength % step;
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const T* src[3] = {static_cast<const T*>(in[0][r]), static_cast<const T*>(in[1][r]),
                       static_cast<const T*>(in[2][r])};
    T* dst[3] = {static_cast<T*>(out[0][r]), static_cast<T*>(out[1][r]), static_cast<T*>(out[2][r])};
    for (std::int32_t x = 0; x < end; x += step) {
      // Four groups of four pixels (bytes) or two (16-bit samples).
      __m128 v[3][4];
      for (int c = 0; c < 3; ++c) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[c] + x));
        __m128i lo, hi;
        if (kBytes) {
          // Bytes widen twice, to 16 and then 32 bits, giving four groups of four pixels to
          // convert to float.
          const __m128i w16lo = _mm_unpacklo_epi8(raw, _mm_setzero_si128());
          const __m128i w16hi = _mm_unpackhi_epi8(raw, _mm_setzero_si128());
          v[c][0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w16lo, _mm_setzero_si128()));
          v[c][1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w16lo, _mm_setzero_si128()));
          v[c][2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w16hi, _mm_setzero_si128()));
          v[c][3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w16hi, _mm_setzero_si128()));
        } else {
          lo = _mm_unpacklo_epi16(raw, _mm_setzero_si128());
          hi = _mm_unpackhi_epi16(raw, _mm_setzero_si128());
          v[c][0] = _mm_cvtepi32_ps(lo);
          v[c][1] = _mm_cvtepi32_ps(hi);
        }
      }
      for (int o = 0; o < 3; ++o) {
        const __m128* wo = w + 3 * o;
        if (kBytes) {
          __m128i q[4];
          for (int g = 0; g < 4; ++g) q[g] = General4(v[0][g], v[1][g], v[2][g], wo, start, topv, round);
          // Values are within 0..255: signed packs keep them.
          const __m128i p16lo = _mm_packs_epi32(q[0], q[1]);
          const __m128i p16hi = _mm_packs_epi32(q[2], q[3]);
          // Unsigned saturation narrows the sixteen 16-bit values to bytes in pixel order.
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[o] + x), _mm_packus_epi16(p16lo, p16hi));
        } else {
          const __m128i q0 = General4(v[0][0], v[1][0], v[2][0], wo, start, topv, round);
          const __m128i q1 = General4(v[0][1], v[1][1], v[2][1], wo, start, topv, round);
          // PackU16 narrows the eight results without signed saturation clipping values above
          // 32767.
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[o] + x), PackU16(q0, q1));
        }
      }
    }
  }
  return end;
}

#endif  // __SSE2__

// Gauss-Jordan elimination with full pivoting on an n x n row-major matrix;
// false when it is singular.
bool GaussJordan(float* a, std::int32_t n) {
  // ipiv counts how often each column has served as pivot; indxr and indxc record each step's
  // pivot row and column so the swaps can be undone at the end.
  std::vector<std::int32_t> indxc(n), indxr(n), ipiv(n, 0);
  for (std::int32_t i = 0; i < n; ++i) {
    // The search covers every element whose row and column are not yet pivoted; because big starts
    // at 0 and the test is >=, a zero element is still chosen and then caught by the pivot check.
    float big = 0.0f;
    std::int32_t irow = 0, icol = 0;
    for (std::int32_t j = 0; j < n; ++j) {
      if (ipiv[j] == 1) continue;
      for (std::int32_t k = 0; k < n; ++k) {
        if (ipiv[k] != 0) continue;
        // On equal values the later element wins.
        if (std::fabs(a[j * n + k]) >= big) {
          big = std::fabs(a[j * n + k]);
          irow = j;
          icol = k;
        }
      }
    }
    // An already pivoted column can only come from the initial icol of 0 when no element passed
    // the test, and this counts as singular.
    if (++ipiv[icol] > 1) return false;
    // The pivot row moves onto diagonal row icol; the final column swaps reverse this row swap.
    if (irow != icol)
      for (std::int32_t l = 0; l < n; ++l) std::swap(a[irow * n + l], a[icol * n + l]);
    indxr[i] = irow;
    indxc[i] = icol;
    float* prow = a + icol * n;
    if (prow[icol] == 0.0f) return false;
    const float pivinv = 1.0f / prow[icol];
    // Setting the pivot to 1 before scaling leaves 1/pivot in its place, so the inverse builds in
    // the matrix's own storage.
    prow[icol] = 1.0f;
    for (std::int32_t l = 0; l < n; ++l) prow[l] *= pivinv;
    for (std::int32_t ll = 0; ll < n; ++ll) {
      if (ll == icol) continue;
      float* row = a + ll * n;
      const float dum = row[icol];
      // The eliminated entry is likewise zeroed first and ends as -pivinv x dum, its entry of the
      // inverse.
      row[icol] = 0.0f;
      for (std::int32_t l = 0; l < n; ++l) row[l] -= prow[l] * dum;
    }
  }
  // Row interchanges become column interchanges of the inverse and are undone in reverse order of
  // the steps; with n of 0 no loop runs and the result is true.
  for (std::int32_t l = n - 1; l >= 0; --l) {
    if (indxr[l] == indxc[l]) continue;
    for (std::int32_t k = 0; k < n; ++k) std::swap(a[k * n + indxr[l]], a[k * n + indxc[l]]);
  }
  return true;
}

}  // namespace

// The negated test also rejects NaN, which fails every comparison; a count of 0 passes.
bool TNMatrixCoefficientsUsable(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!(std::fabs(values[i]) <= kTNMatrixCoefficientLimit)) return false;
  return true;
}

// Takes ownership of `coefficients`: any throw, from the base constructor or SelectRoutine
// included, frees them in the handler, and the handler of a constructor's function-try-block
// rethrows when it ends. The destructor does not run for a constructor that threw, so this is
// their only release.
TNMatrixTransform::TNMatrixTransform(const TNTransformDesc* desc, float* coefficients) try : TNTransform(desc) {
  if (coefficients == nullptr || desc_.inChannels == 0 || desc_.outChannels == 0) TNThrow(TN_NOT_SUPPORTED);
  if (!TNMatrixCoefficientsUsable(coefficients, std::size_t{desc_.inChannels} * desc_.outChannels))
    TNThrow(TN_NOT_SUPPORTED);
  coefficients_ = coefficients;
  SelectRoutine();
} catch (...) {
  TNPoolFree(coefficients);
}

// Holds no coefficients until Read stores them and selects the routine.
TNMatrixTransform::TNMatrixTransform(const TNTransformDesc* desc) : TNTransform(desc) {
  if (desc_.inChannels == 0 || desc_.outChannels == 0) TNThrow(TN_NOT_SUPPORTED);
}

TNMatrixTransform::~TNMatrixTransform() { TNFreeAndNull(coefficients_); }

void TNMatrixTransform::Dispose() { TNFreeAndNull(coefficients_); }

void TNMatrixTransform::SelectRoutine() {
  // The shift is done in 64 bits so an outBits of 32 does not overflow; 8 bits give 255 and 16
  // give 65535. The 32-bit output routines do not use it.
  limit_ = float((std::uint64_t{1} << desc_.outBits) - 1);
  const std::int32_t in = desc_.inType;
  const std::int32_t out = desc_.outType;
  Routine routine = Routine::None;
  if (in == TN_SAMPLE_UINT8 && out == TN_SAMPLE_UINT8) {
    routine = Routine::U8ToU8;
  } else if (in == TN_SAMPLE_UINT8 && out == TN_SAMPLE_INT32) {
    routine = Routine::U8ToS32;
  } else if (in == TN_SAMPLE_UINT16 && out == TN_SAMPLE_UINT16) {
    routine = Routine::U16ToU16;
    // The double-precision 3 x 3 routine is chosen only when each of the nine coefficients has
    // magnitude at most 8191; otherwise 16-bit 3 x 3 matrices take the general float routine. This
    // reads coefficients_, so they must be set first.
    if (desc_.inChannels == 3 && desc_.outChannels == 3) {
      bool small = true;
      for (int k = 0; k < 9; ++k) small = small && std::fabs(coefficients_[k]) <= kFastCoefficientLimit;
      if (small) routine = Routine::Fast3x3U16;
    }
  } else if (in == TN_SAMPLE_UINT16 && out == TN_SAMPLE_INT32) {
    routine = Routine::U16ToS32;
  } else {
    TNThrow(TN_NOT_SUPPORTED);
  }
  routine_ = routine;
}

void TNMatrixTransform::RunRows(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                std::int32_t rowLength, bool simd) const {
  const float* c = coefficients_;
  const std::int32_t nIn = desc_.inChannels;
  const std::int32_t nOut = desc_.outChannels;
  const bool square3 = nIn == 3 && nOut == 3;
  const float top = limit_;
  std::int32_t x0 = 0;
  // For the 8- and 16-bit routines a 3 x 3 SSE2 kernel handles each row's leading block and sets
  // x0, and the scalar loop writes the rest, or the whole row when SIMD is off or the shape
  // differs. The 32-bit outputs always run scalar.
  switch (routine_) {
    case Routine::U8ToU8:
#if defined(__SSE2__)
      if (simd && square3) x0 = RunGeneralSimd<std::uint8_t>(c, top, in, out, rowCount, rowLength);
#endif
      RunGeneral<std::uint8_t, std::uint8_t>(c, nIn, nOut, 0.0f, in, out, rowCount, x0, rowLength, [top](float s) {
        return static_cast<std::uint8_t>(LimitTo(s, top) + 0.5f);
      });
      break;
    case Routine::U16ToU16:
#if defined(__SSE2__)
      if (simd && square3) x0 = RunGeneralSimd<std::uint16_t>(c, top, in, out, rowCount, rowLength);
#endif
      RunGeneral<std::uint16_t, std::uint16_t>(c, nIn, nOut, 0.5f, in, out, rowCount, x0, rowLength,
                                               [top](float s) { return static_cast<std::uint16_t>(LimitTo(s, top)); });
      break;
    case Routine::Fast3x3U16:
#if defined(__SSE2__)
      if (simd) x0 = RunFastSimd(c, in, out, rowCount, rowLength);
#endif
      RunFastPlain(c, in, out, rowCount, x0, rowLength);
      break;
    case Routine::U8ToS32:
      RunGeneral<std::uint8_t, std::int32_t>(c, nIn, nOut, 0.0f, in, out, rowCount, 0, rowLength, TruncSaturated);
      break;
    case Routine::U16ToS32:
      RunGeneral<std::uint16_t, std::int32_t>(c, nIn, nOut, 0.0f, in, out, rowCount, 0, rowLength, TruncSaturated);
      break;
    case Routine::None:
      TNThrow(TN_NOT_BUILT);
  }
}

void TNMatrixTransform::RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                    std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) {
  // Extra channels in the caller's rows are allowed and ignored; too few throw TN_CHANNELS before
  // anything runs.
  if (inChannels < desc_.inChannels || outChannels < desc_.outChannels) TNThrow(TN_CHANNELS);
  if (rowCount <= 0 || rowLength <= 0) return;
  // TNIsMMXActive decides whether the SSE2 kernels may run.
  RunRows(in, out, rowCount, rowLength, TNIsMMXActive());
}

void TNMatrixTransform::RunPlain(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                 std::int32_t rowLength) const {
  if (rowCount <= 0 || rowLength <= 0) return;
  // Same as RunChannels but always scalar and without the channel count check, for comparison with
  // the SIMD results.
  RunRows(in, out, rowCount, rowLength, false);
}

bool TNMatrixTransform::IsIdentity() const {
  // Only exact 1 and 0 entries count, and bit depths are not compared.
  if (desc_.inType != desc_.outType || desc_.inChannels != desc_.outChannels || coefficients_ == nullptr)
    return false;
  const std::uint32_t n = desc_.inChannels;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j)
      if (coefficients_[i * n + j] != (i == j ? 1.0f : 0.0f)) return false;
  return true;
}

void TNMatrixTransform::Invert() {
  if (desc_.inChannels != desc_.outChannels || desc_.inType != desc_.outType || desc_.inBits != desc_.outBits ||
      coefficients_ == nullptr)
    TNThrow(TN_NOT_SUPPORTED);
  const std::int32_t n = desc_.inChannels;
  // Elimination runs on a copy, so a singular or unusable result throws with the stored
  // coefficients untouched.
  std::vector<float> work(coefficients_, coefficients_ + std::size_t(n) * n);
  // A matrix too close to singular inverts to coefficients the routines
  // cannot use; it counts as singular.
  if (!GaussJordan(work.data(), n) || !TNMatrixCoefficientsUsable(work.data(), work.size()))
    TNThrow(TN_SINGULAR_MATRIX);
  std::copy(work.begin(), work.end(), coefficients_);
  SwapSides();
}

std::int32_t TNMatrixTransform::Write(std::FILE* file) const {
  if (coefficients_ == nullptr) TNThrow(TN_NOT_BUILT);
  // Layout: the shared header, the 4-byte tag, then inChannels x outChannels coefficients in
  // row-major order as the little-endian bits of each float, so the values read back exactly.
  WriteHeader(file, TN_FORM_MATRIX);
  TNWriteChecked("XFMT", 1, 4, file);
  const std::size_t count = std::size_t{desc_.inChannels} * desc_.outChannels;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t bits;
    std::memcpy(&bits, &coefficients_[k], 4);
    TNWriteLE32(file, bits);
  }
  return 0;
}

std::int32_t TNMatrixTransform::Read(std::FILE* file) {
  TNReadTag(file, "XFMT", 4);
  // The count comes from desc_, so the channel counts must already be set when reading.
  const std::size_t count = std::size_t{desc_.inChannels} * desc_.outChannels;
  // Values go to a new block, so a short read or an out-of-range value frees only that block and
  // leaves the current coefficients and routine in place.
  auto* values = static_cast<float*>(TNPoolAlloc(TNMainPool, count * sizeof(float)));
  try {
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t bits = TNReadLE32(file);
      std::memcpy(&values[k], &bits, 4);
    }
    if (!TNMatrixCoefficientsUsable(values, count))
      TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, "matrix coefficient");
  } catch (...) {
    TNPoolFree(values);
    throw;
  }
  // The old block is released only after the new one is complete, and the routine is selected
  // again for the new values.
  TNFreeAndNull(coefficients_);
  coefficients_ = values;
  SelectRoutine();
  return 0;
}
