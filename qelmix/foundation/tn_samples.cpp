#include "foundation/tn_samples.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/tn_processor.h"
#include "foundation/tn_status.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The row loops are the hot path of every conversion; let GCC vectorise them
// at the project's -O2 (its default cost model there refuses loops of
// unknown length). Clang vectorises them as they are.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif

namespace {

template <class T>
constexpr bool kIsFloat = std::is_floating_point_v<T>;

// Destination range: signed types are symmetric (-127..127, not -128).
template <class D>
constexpr std::int64_t kHigh = static_cast<std::int64_t>(std::numeric_limits<D>::max());
template <class D>
constexpr std::int64_t kLow = std::is_signed_v<D> ? -kHigh<D> : 0;

// One sample from S to D. Every branch is a compile-time choice, so a row loop
// over it is straight-line code the compiler can vectorise. NaN never reaches
// an integer conversion (it becomes 0).
template <class S, class D>
inline D ConvertOne(S v) {
  if constexpr (std::is_same_v<S, D>) {
    return v;
  } else if constexpr (kIsFloat<D>) {
    if constexpr (std::is_same_v<S, double> && std::is_same_v<D, float>) {
      double c = v > 3.4e38 ? 3.4e38 : v;  // NaN passes through
      c = c < -3.4e38 ? -3.4e38 : c;
      return static_cast<float>(c);
    } else {
      return static_cast<D>(v);
    }
  } else if constexpr (!kIsFloat<S>) {
    constexpr std::int64_t sLow = static_cast<std::int64_t>(std::numeric_limits<S>::min());
    constexpr std::int64_t sHigh = static_cast<std::int64_t>(std::numeric_limits<S>::max());
    constexpr std::int64_t dMin = static_cast<std::int64_t>(std::numeric_limits<D>::min());
    // A type that holds every source value converts exactly, -128 included.
    if constexpr (sLow >= dMin && sHigh <= kHigh<D>) {
      return static_cast<D>(v);
    } else {
      S r = v;
      if constexpr (sLow < kLow<D>) r = r < static_cast<S>(kLow<D>) ? static_cast<S>(kLow<D>) : r;
      if constexpr (sHigh > kHigh<D>) r = r > static_cast<S>(kHigh<D>) ? static_cast<S>(kHigh<D>) : r;
      return static_cast<D>(r);
    }
  } else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, std::int16_t>) {
    // The one rounding conversion: nearest, ties to even (the library keeps
    // that rounding mode set).
    float c = v == v ? v : 0.0f;
    c = c < -32767.0f ? -32767.0f : c;
    c = c > 32767.0f ? 32767.0f : c;
    return static_cast<std::int16_t>(std::lrint(c));
  } else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, std::int32_t>) {
    // Truncated without the symmetric clamp; beyond the type it saturates.
    // Written as selects over an in-range value so the loop vectorises.
    float c = v == v ? v : 0.0f;
    c = c < -2147483648.0f ? -2147483648.0f : c;
    c = c > 2147483520.0f ? 2147483520.0f : c;  // the largest float below 2^31
    const std::int32_t r = static_cast<std::int32_t>(c);
    return v >= 2147483648.0f ? std::numeric_limits<std::int32_t>::max() : r;
  } else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, std::uint32_t>) {
    float c = v > 0.0f ? v : 0.0f;              // NaN too
    c = c > 4294967040.0f ? 4294967040.0f : c;  // the largest float below 2^32
    const std::uint32_t r = static_cast<std::uint32_t>(c);
    return v >= 4294967296.0f ? 0xFFFFFFFFu : r;
  } else {
    // Float to integer: clamp to the range, then truncate toward zero (the
    // bounds are whole numbers, so the order does not matter).
    constexpr S lo = static_cast<S>(kLow<D>);
    constexpr S hi = static_cast<S>(kHigh<D>);
    S c = v == v ? v : S(0);
    c = c < lo ? lo : c;
    c = c > hi ? hi : c;
    if constexpr (sizeof(D) < 4) {
      return static_cast<D>(static_cast<std::int32_t>(c));
    } else {
      return static_cast<D>(c);
    }
  }
}

using RowFn = void (*)(const void* src, void* dst, std::size_t n);

template <class S, class D>
void ConvertSamples(const S* __restrict s, D* __restrict d, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) d[i] = ConvertOne<S, D>(s[i]);
}

template <class S, class D>
void ConvertRow(const void* src, void* dst, std::size_t n) {
  if constexpr (std::is_same_v<S, D>) {
    std::memcpy(dst, src, n * sizeof(S));
  } else {
    ConvertSamples(static_cast<const S*>(src), static_cast<D*>(dst), n);
  }
}

#if defined(__SSE2__)
// Hand-written SSE2 loops for the pairs the compiler's own vectorisation
// leaves slow (rounding, and narrowing with a clamp). Each gives the plain
// loop's results bit for bit: NaN becomes 0 before the clamp, the clamp is
// the destination range, and conversions round (cvtps2dq, the current mode,
// like lrint) or truncate (cvttps2dq) exactly as the plain code does.

// Signed 32-bit to signed 16-bit: saturating pack, then the symmetric minimum.
void Int32ToInt16Simd(const void* src, void* dst, std::size_t n) {
  const std::int32_t* s = static_cast<const std::int32_t*>(src);
  std::int16_t* d = static_cast<std::int16_t*>(dst);
  const __m128i lo = _mm_set1_epi16(-32767);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_max_epi16(_mm_packs_epi32(a, b), lo));
  }
  for (; i < n; ++i) d[i] = ConvertOne<std::int32_t, std::int16_t>(s[i]);
}

// Float to unsigned 8-bit: clamp to 0..255, truncate, pack.
void FloatToUint8Simd(const void* src, void* dst, std::size_t n) {
  const float* s = static_cast<const float*>(src);
  std::uint8_t* d = static_cast<std::uint8_t*>(dst);
  const __m128 zero = _mm_setzero_ps();
  const __m128 hi = _mm_set1_ps(255.0f);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i q[4];
    for (int k = 0; k < 4; ++k) {
      __m128 v = _mm_loadu_ps(s + i + 4 * k);
      v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
      q[k] = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), hi));
    }
    const __m128i w = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), w);
  }
  for (; i < n; ++i) d[i] = ConvertOne<float, std::uint8_t>(s[i]);
}

// Float to signed 16-bit, rounded: clamp to -32767..32767, round, pack.
void FloatToInt16Simd(const void* src, void* dst, std::size_t n) {
  const float* s = static_cast<const float*>(src);
  std::int16_t* d = static_cast<std::int16_t*>(dst);
  const __m128 lo = _mm_set1_ps(-32767.0f);
  const __m128 hi = _mm_set1_ps(32767.0f);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128 a = _mm_loadu_ps(s + i);
    __m128 b = _mm_loadu_ps(s + i + 4);
    a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
    b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
    a = _mm_min_ps(_mm_max_ps(a, lo), hi);
    b = _mm_min_ps(_mm_max_ps(b, lo), hi);
    __m128i r = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
  }
  for (; i < n; ++i) d[i] = ConvertOne<float, std::int16_t>(s[i]);
}
#endif

template <class S>
constexpr RowFn kFromRow[8] = {
    ConvertRow<S, std::int8_t>,   ConvertRow<S, std::uint8_t>, ConvertRow<S, std::int16_t>,
    ConvertRow<S, std::uint16_t>, ConvertRow<S, std::int32_t>, ConvertRow<S, std::uint32_t>,
    ConvertRow<S, float>,         ConvertRow<S, double>,
};

// Plain converters, indexed [source - 2][destination - 2].
constexpr const RowFn* kPlain[8] = {
    kFromRow<std::int8_t>,   kFromRow<std::uint8_t>, kFromRow<std::int16_t>,
    kFromRow<std::uint16_t>, kFromRow<std::int32_t>, kFromRow<std::uint32_t>,
    kFromRow<float>,         kFromRow<double>,
};

RowFn PickConverter(std::int32_t srcType, std::int32_t dstType) {
  if (srcType < 2 || srcType > 9 || dstType < 2 || dstType > 9) return nullptr;
#if defined(__SSE2__)
  if (TNIsMMXActive()) {
    // Signed 16 to 32 bits is left to the compiler's vectorised loop, which
    // beats a hand-written one.
    if (srcType == TN_SAMPLE_FLOAT && dstType == TN_SAMPLE_INT16) return FloatToInt16Simd;
    if (srcType == TN_SAMPLE_FLOAT && dstType == TN_SAMPLE_UINT8) return FloatToUint8Simd;
    if (srcType == TN_SAMPLE_INT32 && dstType == TN_SAMPLE_INT16) return Int32ToInt16Simd;
  }
#endif
  return kPlain[srcType - 2][dstType - 2];
}

// The 12-bit ranges by channel; `write` is false for channels that get none.
struct Range12 {
  std::int32_t lo;
  std::int32_t hi;
  bool write;
};

Range12 ClampRange12(int channel) {
  if (channel == 0) return {0, 4095, true};
  if (channel == 1 || channel == 2) return {-2047, 2047, true};
  return {0, 0, false};
}

Range12 OffsetClampRange12(int channel) {
  return channel == 0 ? Range12{0, 4095, true} : Range12{-2047, 2047, true};
}

inline std::int32_t Clamp32(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Truncates a float toward zero into 32 bits without overflowing.
inline std::int32_t Truncate32(float v) {
  return ConvertOne<float, std::int32_t>(v);
}

// The offset converters. Without the clamp, 16-bit sources keep the 16-bit
// sum; with it, the sum is taken wide so a large value cannot wrap into the
// opposite end of the range before it is clamped.
template <bool kClamp>
void OffsetRows(const void* const* srcRows, std::int32_t srcType, std::int16_t* const* dstRows,
                int channel, std::size_t n, std::size_t rowCount, float offset) {
  if (srcType != TN_SAMPLE_INT16 && srcType != TN_SAMPLE_FLOAT) return;
  const Range12 range = OffsetClampRange12(channel);
  const bool floorAtZero = channel == 0 && offset < 0.0f;
  const std::int32_t whole = Truncate32(offset);
  for (std::size_t row = 0; row < rowCount; ++row) {
    std::int16_t* d = dstRows[row];
    if (srcType == TN_SAMPLE_INT16) {
      const std::int16_t* s = static_cast<const std::int16_t*>(srcRows[row]);
      for (std::size_t i = 0; i < n; ++i) {
        std::int32_t v;
        if constexpr (kClamp) {
          const std::int64_t sum = static_cast<std::int64_t>(s[i]) + whole;
          v = static_cast<std::int32_t>(sum < range.lo ? range.lo : (sum > range.hi ? range.hi : sum));
        } else {
          v = static_cast<std::int16_t>(static_cast<std::uint16_t>(
              static_cast<std::uint32_t>(s[i]) + static_cast<std::uint32_t>(whole)));
          if (floorAtZero && v < 0) v = 0;
        }
        d[i] = static_cast<std::int16_t>(v);
      }
    } else {
      const float* s = static_cast<const float*>(srcRows[row]);
      for (std::size_t i = 0; i < n; ++i) {
        std::int32_t v = Truncate32(s[i] + offset);
        if constexpr (kClamp) {
          v = Clamp32(v, range.lo, range.hi);
        } else {
          if (floorAtZero && v < 0) v = 0;
        }
        d[i] = static_cast<std::int16_t>(v);
      }
    }
  }
}

}  // namespace

std::uint16_t BitsPerSample(std::int32_t type) {
  static constexpr std::uint16_t kBits[] = {1, 8, 8, 16, 16, 32, 32, 32, 64};
  if (type < 1 || type > 9) TNThrow(TN_SAMPLE_TYPE);
  return kBits[type - 1];
}

std::uint16_t BytesPerSample(std::int32_t type) {
  static constexpr std::uint16_t kBytes[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
  if (type < 1 || type > 9) TNThrow(TN_SAMPLE_TYPE);
  return kBytes[type - 1];
}

void ConvertRows(const void* const* srcRows, std::int32_t srcType, void* const* dstRows,
                 std::int32_t dstType, std::size_t samplesPerRow, std::size_t rowCount,
                 std::size_t firstDstSample, std::size_t firstDstRow) {
  const RowFn convert = PickConverter(srcType, dstType);
  if (!convert) return;
  const std::size_t offset = firstDstSample * BytesPerSample(dstType);
  for (std::size_t i = 0; i < rowCount; ++i)
    convert(srcRows[i], static_cast<char*>(dstRows[firstDstRow + i]) + offset, samplesPerRow);
}

void ClampRows12(const void* const* srcRows, std::int32_t srcType, std::int16_t* const* dstRows,
                 int channel, std::size_t samplesPerRow, std::size_t rowCount) {
  const Range12 range = ClampRange12(channel);
  if (!range.write) return;
  for (std::size_t row = 0; row < rowCount; ++row) {
    std::int16_t* d = dstRows[row];
    if (srcType == TN_SAMPLE_INT16) {
      const std::int16_t* s = static_cast<const std::int16_t*>(srcRows[row]);
      for (std::size_t i = 0; i < samplesPerRow; ++i)
        d[i] = static_cast<std::int16_t>(Clamp32(s[i], range.lo, range.hi));
    } else if (srcType == TN_SAMPLE_FLOAT) {
      const float* s = static_cast<const float*>(srcRows[row]);
      for (std::size_t i = 0; i < samplesPerRow; ++i)
        d[i] = static_cast<std::int16_t>(Clamp32(Truncate32(s[i]), range.lo, range.hi));
    } else {
      return;
    }
  }
}

void AddOffsetRows(const void* const* srcRows, std::int32_t srcType, std::int16_t* const* dstRows,
                   int channel, std::size_t samplesPerRow, std::size_t rowCount, float offset) {
  OffsetRows<false>(srcRows, srcType, dstRows, channel, samplesPerRow, rowCount, offset);
}

void AddOffsetClampRows12(const void* const* srcRows, std::int32_t srcType,
                          std::int16_t* const* dstRows, int channel, std::size_t samplesPerRow,
                          std::size_t rowCount, float offset) {
  OffsetRows<true>(srcRows, srcType, dstRows, channel, samplesPerRow, rowCount, offset);
}
