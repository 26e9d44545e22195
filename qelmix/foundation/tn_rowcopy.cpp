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

// Sixteen pixels at a time with SSSE3, then four (12 bytes) as three little-endian words.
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
      x = SplitRowSsse3(src, planes, count);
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
