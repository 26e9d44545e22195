#include "foundation/tn_rowcopy.h"

#include <cstring>

#include "foundation/tn_processor.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the 4-pixel kernels read words little-endian");

namespace {

std::ptrdiff_t RowStepBytes(const TNChannelLayout& layout) { return layout.rowStride / 8; }

// Samples of the caller's memory `step` bytes apart against a packed row.
template <class T, bool in>
void Step(std::uint8_t* row, std::uint8_t* caller, std::ptrdiff_t step, std::size_t count) {
  T* packed = reinterpret_cast<T*>(row);
  for (std::size_t x = 0; x < count; ++x, caller += step) {
    if (in) {
      std::memcpy(packed + x, caller, sizeof(T));
    } else {
      std::memcpy(caller, packed + x, sizeof(T));
    }
  }
}

}  // namespace

bool TNRowCopySupported(std::uint32_t bytesPerSample, const TNChannelLayout& layout) noexcept {
  if (layout.pixelStride == static_cast<std::int32_t>(8 * bytesPerSample)) return true;
  return bytesPerSample == 1 || bytesPerSample == 2 || bytesPerSample == 4;
}

namespace {

// One loop for both directions: `in` copies caller -> rows.
template <bool in>
void CopyRows(std::uint8_t* const* rows, std::size_t rowCount, std::size_t count, std::uint32_t bytesPerSample,
              const TNChannelLayout& layout) {
  auto* caller = static_cast<std::uint8_t*>(layout.data);
  const std::ptrdiff_t rowStep = RowStepBytes(layout);
  const std::ptrdiff_t step = layout.pixelStride / 8;
  for (std::size_t r = 0; r < rowCount; ++r, caller += rowStep) {
    if (step == static_cast<std::ptrdiff_t>(bytesPerSample)) {
      if (in) {
        std::memcpy(rows[r], caller, count * bytesPerSample);
      } else {
        std::memcpy(caller, rows[r], count * bytesPerSample);
      }
    } else if (bytesPerSample == 1) {
      Step<std::uint8_t, in>(rows[r], caller, step, count);
    } else if (bytesPerSample == 2) {
      Step<std::uint16_t, in>(rows[r], caller, step, count);
    } else {
      Step<std::uint32_t, in>(rows[r], caller, step, count);
    }
  }
}

}  // namespace

void TNCopyRowsIn(std::uint8_t* const* rows, std::size_t rowCount, std::size_t count, std::uint32_t bytesPerSample,
                  const TNChannelLayout& layout) noexcept {
  CopyRows<true>(rows, rowCount, count, bytesPerSample, layout);
}

void TNCopyRowsOut(std::uint8_t* const* rows, std::size_t rowCount, std::size_t count, std::uint32_t bytesPerSample,
                   const TNChannelLayout& layout) noexcept {
  CopyRows<false>(rows, rowCount, count, bytesPerSample, layout);
}

#if defined(__x86_64__)
namespace {

// Byte shuffles between 16 interleaved pixels (three 16-byte vectors) and 16
// samples of each channel. 0x80 clears a byte.
struct ShuffleTables {
  std::int8_t split[3][3][16];  // [channel][source vector][sample]
  std::int8_t join[3][3][16];   // [output vector][channel][byte]
};

constexpr ShuffleTables MakeShuffleTables() {
  ShuffleTables t{};
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 3; ++v) {
      for (int i = 0; i < 16; ++i) {
        const int p = 3 * i + c;
        t.split[c][v][i] = static_cast<std::int8_t>(p / 16 == v ? p % 16 : 0x80);
        const int q = 16 * v + i;
        t.join[v][c][i] = static_cast<std::int8_t>(q % 3 == c ? q / 3 : 0x80);
      }
    }
  }
  return t;
}

constexpr ShuffleTables kShuffles = MakeShuffleTables();

inline __m128i Mask(const std::int8_t* m) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m)); }

// Indices of the 64-byte two-table permutes that split 64 interleaved pixels
// (three 64-byte vectors): the first takes each sample from vectors 0 and 1,
// the second keeps those and takes the rest from vector 2.
struct PermuteTables {
  std::uint8_t first[3][64];
  std::uint8_t second[3][64];
};

constexpr PermuteTables MakePermuteTables() {
  PermuteTables t{};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 64; ++i) {
      const int p = 3 * i + c;
      t.first[c][i] = static_cast<std::uint8_t>(p < 128 ? p : 0);
      t.second[c][i] = static_cast<std::uint8_t>(p < 128 ? i : 64 + p - 128);
    }
  }
  return t;
}

constexpr PermuteTables kPermutes = MakePermuteTables();

// Whole groups of 64 pixels of one row, two groups a step with the source
// asked for ahead (a row straight from a mapped file would otherwise wait
// on every load); answers how many pixels were done.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t SplitRowVbmi(const std::uint8_t* p,
                                                                                 std::uint8_t* const* dst,
                                                                                 std::size_t count) {
  constexpr std::size_t kAhead = 1536;
  __m512i first[3], second[3];
  for (int c = 0; c < 3; ++c) {
    first[c] = _mm512_loadu_si512(kPermutes.first[c]);
    second[c] = _mm512_loadu_si512(kPermutes.second[c]);
  }
  std::size_t x = 0;
  // Two groups a step while two are left, then one.
  while (x + 64 <= count) {
    const std::size_t groups = x + 128 <= count ? 2 : 1;
    for (std::size_t line = 0; line < 192 * groups; line += 64)
      _mm_prefetch(reinterpret_cast<const char*>(p + kAhead + line), _MM_HINT_T0);
    for (std::size_t g = 0; g < groups; ++g, x += 64, p += 192) {
      const __m512i v0 = _mm512_loadu_si512(p);
      const __m512i v1 = _mm512_loadu_si512(p + 64);
      const __m512i v2 = _mm512_loadu_si512(p + 128);
      for (int c = 0; c < 3; ++c) {
        const __m512i t = _mm512_permutex2var_epi8(v0, first[c], v1);
        _mm512_storeu_si512(dst[c] + x, _mm512_permutex2var_epi8(t, second[c], v2));
      }
    }
  }
  return x;
}

// Groups of 32 pixels: two groups of 16 side by side, one per lane.
__attribute__((target("avx2"))) std::size_t SplitRowAvx2(const std::uint8_t* p, std::uint8_t* const* dst,
                                                        std::size_t count) {
  __m256i masks[3][3];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 3; ++v) masks[c][v] = _mm256_broadcastsi128_si256(Mask(kShuffles.split[c][v]));
  std::size_t x = 0;
  for (; x + 32 <= count; x += 32, p += 96) {
    __m256i v[3];
    for (int k = 0; k < 3; ++k)
      v[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 48 + 16 * k),
                                 reinterpret_cast<const __m128i*>(p + 16 * k));
    for (int c = 0; c < 3; ++c) {
      const __m256i r = _mm256_or_si256(
          _mm256_or_si256(_mm256_shuffle_epi8(v[0], masks[c][0]), _mm256_shuffle_epi8(v[1], masks[c][1])),
          _mm256_shuffle_epi8(v[2], masks[c][2]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[c] + x), r);
    }
  }
  return x;
}

// Whole groups of 16 pixels of one row; answers how many pixels were done.
__attribute__((target("ssse3"))) std::size_t SplitRowSsse3(const std::uint8_t* p, std::uint8_t* const* dst,
                                                          std::size_t count) {
  std::size_t x = 0;
  for (; x + 16 <= count; x += 16, p += 48) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    for (int c = 0; c < 3; ++c) {
      const __m128i r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, Mask(kShuffles.split[c][0])),
                                                  _mm_shuffle_epi8(v1, Mask(kShuffles.split[c][1]))),
                                     _mm_shuffle_epi8(v2, Mask(kShuffles.split[c][2])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[c] + x), r);
    }
  }
  return x;
}

// The widest kernel first; each narrower one takes what is left of a row, so
// rows of any width pass through every kernel the processor has.
std::size_t SplitRowVector(const std::uint8_t* p, std::uint8_t* const* dst, std::size_t count) {
  static const bool vbmi = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
  static const bool avx2 = TNHasAvx2();
  std::size_t x = 0;
  std::uint8_t* at[3];
  const auto rest = [&](std::size_t (*kernel)(const std::uint8_t*, std::uint8_t* const*, std::size_t)) {
    for (int c = 0; c < 3; ++c) at[c] = dst[c] + x;
    x += kernel(p + 3 * x, at, count - x);
  };
  if (vbmi) rest(SplitRowVbmi);
  if (avx2) rest(SplitRowAvx2);
  rest(SplitRowSsse3);
  return x;
}

__attribute__((target("ssse3"))) std::size_t JoinRowSsse3(std::uint8_t* p, const std::uint8_t* const* src,
                                                         std::size_t count) {
  std::size_t x = 0;
  for (; x + 16 <= count; x += 16, p += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[0] + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[1] + x));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[2] + x));
    for (int v = 0; v < 3; ++v) {
      const __m128i r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Mask(kShuffles.join[v][0])),
                                                  _mm_shuffle_epi8(b, Mask(kShuffles.join[v][1]))),
                                     _mm_shuffle_epi8(c, Mask(kShuffles.join[v][2])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * v), r);
    }
  }
  return x;
}

// The vector path follows the library's MMX switch; results are the same.
bool UseSsse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported && TNIsMMXActive();
}

}  // namespace
#endif

// 64, 32 and 16 pixels at a time (AVX-512 VBMI, AVX2, SSSE3, as the processor
// has them), then four (12 bytes) as three little-endian words.
void TNSplitInterleaved8(const std::uint8_t* src, std::ptrdiff_t rowStep, std::uint8_t* const* dst0,
                         std::uint8_t* const* dst1, std::uint8_t* const* dst2, std::size_t rowCount,
                         std::size_t count) noexcept {
#if defined(__x86_64__)
  const bool vector = UseSsse3();
#endif
  for (std::size_t r = 0; r < rowCount; ++r, src += rowStep) {
    std::uint8_t* a = dst0[r];
    std::uint8_t* b = dst1[r];
    std::uint8_t* c = dst2[r];
    std::size_t x = 0;
#if defined(__x86_64__)
    if (vector) {
      std::uint8_t* const planes[3] = {a, b, c};
      x = SplitRowVector(src, planes, count);
    }
#endif
    const std::uint8_t* p = src + 3 * x;
    for (; x + 4 <= count; x += 4, p += 12) {
      std::uint32_t w0, w1, w2;
      std::memcpy(&w0, p, 4);
      std::memcpy(&w1, p + 4, 4);
      std::memcpy(&w2, p + 8, 4);
      // w0 = a0 b0 c0 a1, w1 = b1 c1 a2 b2, w2 = c2 a3 b3 c3 (low byte first)
      std::uint32_t va = (w0 & 0xFF) | ((w0 >> 16) & 0xFF00) | ((w1 << 0) & 0xFF0000) | ((w2 << 16) & 0xFF000000);
      std::uint32_t vb = ((w0 >> 8) & 0xFF) | ((w1 << 8) & 0xFF00) | ((w1 >> 8) & 0xFF0000) | ((w2 << 8) & 0xFF000000);
      std::uint32_t vc = ((w0 >> 16) & 0xFF) | ((w1 >> 0) & 0xFF00) | ((w2 << 16) & 0xFF0000) | (w2 & 0xFF000000);
      std::memcpy(a + x, &va, 4);
      std::memcpy(b + x, &vb, 4);
      std::memcpy(c + x, &vc, 4);
    }
    for (; x < count; ++x, p += 3) {
      a[x] = p[0];
      b[x] = p[1];
      c[x] = p[2];
    }
  }
}

void TNJoinInterleaved8(std::uint8_t* dst, std::ptrdiff_t rowStep, std::uint8_t* const* src0,
                        std::uint8_t* const* src1, std::uint8_t* const* src2, std::size_t rowCount,
                        std::size_t count) noexcept {
#if defined(__x86_64__)
  const bool vector = UseSsse3();
#endif
  for (std::size_t r = 0; r < rowCount; ++r, dst += rowStep) {
    const std::uint8_t* a = src0[r];
    const std::uint8_t* b = src1[r];
    const std::uint8_t* c = src2[r];
    std::size_t x = 0;
#if defined(__x86_64__)
    if (vector) {
      const std::uint8_t* const planes[3] = {a, b, c};
      x = JoinRowSsse3(dst, planes, count);
    }
#endif
    std::uint8_t* p = dst + 3 * x;
    for (; x + 4 <= count; x += 4, p += 12) {
      std::uint32_t va, vb, vc;
      std::memcpy(&va, a + x, 4);
      std::memcpy(&vb, b + x, 4);
      std::memcpy(&vc, c + x, 4);
      std::uint32_t w0 = (va & 0xFF) | ((vb & 0xFF) << 8) | ((vc & 0xFF) << 16) | ((va & 0xFF00) << 16);
      std::uint32_t w1 = ((vb >> 8) & 0xFF) | (vc & 0xFF00) | (va & 0xFF0000) | ((vb & 0xFF0000) << 8);
      std::uint32_t w2 = ((vc >> 16) & 0xFF) | ((va >> 16) & 0xFF00) | ((vb >> 8) & 0xFF0000) | (vc & 0xFF000000);
      std::memcpy(p, &w0, 4);
      std::memcpy(p + 4, &w1, 4);
      std::memcpy(p + 8, &w2, 4);
    }
    for (; x < count; ++x, p += 3) {
      p[0] = a[x];
      p[1] = b[x];
      p[2] = c[x];
    }
  }
}
