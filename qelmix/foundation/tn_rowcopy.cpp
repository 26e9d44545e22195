#include "foundation/tn_rowcopy.h"

#include <cstring>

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

// Four pixels (12 bytes) at a time as three little-endian words.
void TNSplitInterleaved8(const std::uint8_t* src, std::ptrdiff_t rowStep, std::uint8_t* const* dst0,
                         std::uint8_t* const* dst1, std::uint8_t* const* dst2, std::size_t rowCount,
                         std::size_t count) noexcept {
  for (std::size_t r = 0; r < rowCount; ++r, src += rowStep) {
    const std::uint8_t* p = src;
    std::uint8_t* a = dst0[r];
    std::uint8_t* b = dst1[r];
    std::uint8_t* c = dst2[r];
    std::size_t x = 0;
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
  for (std::size_t r = 0; r < rowCount; ++r, dst += rowStep) {
    std::uint8_t* p = dst;
    const std::uint8_t* a = src0[r];
    const std::uint8_t* b = src1[r];
    const std::uint8_t* c = src2[r];
    std::size_t x = 0;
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
