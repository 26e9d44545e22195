/*
 * Applies a symmetric 5 x 5 convolution with six distinct weights and a right shift to channel 0
 * of a density image, passing the other channels through. Connect reads the kernel record from the
 * link, checks it and the image, builds the output and fills the SIMD weight table when 32-bit
 * sums cannot overflow. ProcessRows fetches two extra rows above and below the batch. ConvolveRow
 * then handles the two columns at each edge with mirrored scalar code, the middle with SSE2 groups
 * of eight or four where the table is ready, and the rest with scalar code. Both paths give equal
 * results.
 */
#include "operators/convolve_operator.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "foundation/tn_bytes.h"
#include "foundation/tn_processor.h"

// Record layout: a 16-bit little-endian shift, then the weights k0..k5 as 16-bit signed values,
// bytes 0..13.
TNConvolveKernel TNConvolveKernel::Decode(const std::uint8_t* bytes) noexcept {
  TNConvolveKernel k;
  k.shift = TNGetLE16(bytes);
  for (int i = 0; i < 6; ++i) k.k[i] = static_cast<std::int16_t>(TNGetLE16(bytes + 2 + 2 * i));
  return k;
}

void TNConvolveKernel::Encode(std::uint8_t* bytes) const noexcept {
  TNPutLE16(bytes, shift);
  for (int i = 0; i < 6; ++i) TNPutLE16(bytes + 2 + 2 * i, static_cast<std::uint16_t>(k[i]));
}

TNConvolveOperator::TNConvolveOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNChannel0Operator(unused, ownerTree) {
  SetName("CONVOLVE");
  rowMode = TN_ROW_MODE_ROWS;
}

TNObject* TNConvolveOperator::Clone() const {
  auto* copy = new TNConvolveOperator(0, ownerTree);
  // The copy keeps the kernel and the prepared SIMD table as they stand.
  std::memcpy(copy->fastTable_, fastTable_, sizeof fastTable_);
  copy->fastReady_ = fastReady_;
  copy->kernel_ = kernel_;
  return copy;
}

std::int32_t TNConvolveOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                         TNTileCache* cache) {
  // Cleared before binding, so a failed Connect leaves the scalar path selected.
  fastReady_ = 0;
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    std::uint8_t record[kTNConvolveKernelLength];
    std::int32_t status = BindImageAndRecord(inputsArray, TN_TAG_CONVOLVE_KERNEL, kTNConvolveKernelLength, record);
    if (status != 0) return status;
    kernel_ = TNConvolveKernel::Decode(record);
    // A shift of 32 or more is undefined on 32-bit sums and outside the record's range.
    if (kernel_.shift > 31) return TN_PARAM_RANGE;
    std::int32_t space = 0;
    status = InputColourSpace(0, &space);
    if (status != 0) return status;
    if (space != 2) return TN_COLOUR_SPACE;
    TNChannelDesc desc;
    status = ReadSigned16Channel0(&desc);
    if (status != 0) return status;
    // Each dimension must be at least 5.
    if (desc.width <= 4 || desc.height <= 4) return TN_SIZE_ZERO;
    rowsTotal = desc.height;
    MakeChannel0Output(cache);
    BuildFastTable();
    return TN_OK;
  });
}

void TNConvolveOperator::BuildFastTable() {
  fastReady_ = 0;
  // Unless TNIsMMXActive reports true, fastReady_ stays 0 and every column takes the scalar path.
  if (!TNIsMMXActive()) return;
  const std::int16_t* k = kernel_.k;
  // The SIMD path sums in 32 bits: it is exact only while the absolute
  // weights over the 25 taps times the largest sample stay below 2^31.
  const std::int64_t gain = std::abs(k[0]) + 4 * (std::abs(k[1]) + std::abs(k[2]) + std::abs(k[3]) + std::abs(k[5])) +
                            8 * std::abs(k[4]);
  if (gain * 32768 > 0x7FFFFFFF) return;
  // Pairs in the order the row loop takes them: per row offset -2..2 the
  // (-2, +2) and (-1, +1) columns, then the centre column's row pairs.
  const std::int16_t weights[13] = {k[5], k[4], k[4], k[3], k[2], k[1], k[4], k[3], k[5], k[4], k[2], k[1], k[0]};
  for (int p = 0; p < 13; ++p)
    for (int i = 0; i < 8; ++i) fastTable_[p][i] = weights[p];
  fastReady_ = 1;
}

namespace {

inline std::int16_t Saturate(std::int64_t v) {
  return static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// The tag picks a 16-byte load of eight samples or an 8-byte load of four, so a group of four
// reads only its own columns.
inline __m128i Load(const std::int16_t* p, std::integral_constant<int, 8>) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load(const std::int16_t* p, std::integral_constant<int, 4>) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// N (8 or 4) outputs from column x on: each of the 13 coefficient pairs
// multiplies two samples that share a weight, summed in 32-bit lanes.
template <int N>
void ConvolveGroup(const std::int16_t* const* r, std::int16_t* out, std::int64_t x, const __m128i* table,
                   __m128i shiftCount) {
  const std::integral_constant<int, N> n;
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  auto pair = [&](__m128i va, __m128i vb, int p) {
    // unpacklo interleaves the first four samples of va and vb; unpackhi the last four, used only
    // when N is 8.
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), table[p]));
    if (N == 8) hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), table[p]));
  };
  const std::int16_t* rows[5] = {r[0] + x, r[1] + x, r[2] + x, r[3] + x, r[4] + x};
  for (int dy = 0; dy < 5; ++dy) {
    pair(Load(rows[dy] - 2, n), Load(rows[dy] + 2, n), 2 * dy);
    pair(Load(rows[dy] - 1, n), Load(rows[dy] + 1, n), 2 * dy + 1);
  }
  pair(Load(rows[0], n), Load(rows[4], n), 10);
  pair(Load(rows[1], n), Load(rows[3], n), 11);
  pair(Load(rows[2], n), _mm_setzero_si128(), 12);
  // The arithmetic shift matches the scalar s >> shift, and _mm_packs_epi32 clamps like Saturate,
  // so results agree while the gain bound holds.
  lo = _mm_sra_epi32(lo, shiftCount);
  if (N == 8) {
    hi = _mm_sra_epi32(hi, shiftCount);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(lo, hi));
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(lo, lo));
  }
}

}  // namespace

void TNConvolveOperator::ConvolveRow(const std::int16_t* const* r, std::int16_t* out, std::uint32_t width) const {
  const std::int64_t k0 = kernel_.k[0], k1 = kernel_.k[1], k2 = kernel_.k[2], k3 = kernel_.k[3], k4 = kernel_.k[4],
                     k5 = kernel_.k[5];
  const unsigned shift = kernel_.shift;
  // r holds five consecutive rows; r[2] is the source row of this output row.
  const std::int16_t *m2 = r[0], *m1 = r[1], *c0 = r[2], *p1 = r[3], *p2 = r[4];
  const auto w = static_cast<std::int64_t>(width);
  // Columns outside the row mirror about the half sample beyond the edge.
  auto col = [w](std::int64_t x) { return x < 0 ? -1 - x : x >= w ? 2 * w - 1 - x : x; };
  // Taps are grouped by their distance from the centre, so each weight multiplies one sum;
  // products are summed in 64 bits, shifted, then clamped.
  auto one = [&](std::int64_t x, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    const std::int32_t g0 = c0[x];
    const std::int32_t g1 = c0[b] + c0[c] + m1[x] + p1[x];
    const std::int32_t g2 = c0[a] + c0[d] + m2[x] + p2[x];
    const std::int32_t g3 = m1[b] + m1[c] + p1[b] + p1[c];
    const std::int32_t g4 = m1[a] + m1[d] + p1[a] + p1[d] + m2[b] + m2[c] + p2[b] + p2[c];
    const std::int32_t g5 = m2[a] + m2[d] + p2[a] + p2[d];
    const std::int64_t s = k0 * g0 + k1 * g1 + k2 * g2 + k3 * g3 + k4 * g4 + k5 * g5;
    out[x] = Saturate(s >> shift);
  };
  auto edge = [&](std::int64_t x) { one(x, col(x - 2), col(x - 1), col(x + 1), col(x + 2)); };
  // Columns 0, 1, w-2 and w-1 each have a tap outside the row, so they always go through col.
  edge(0);
  edge(1);
  std::int64_t x = 2;
  const std::int64_t middleEnd = w - 2;
  if (fastReady_) {
    const __m128i shiftCount = _mm_cvtsi32_si128(static_cast<int>(shift));
    const auto* table = reinterpret_cast<const __m128i*>(fastTable_);
    // A group at x reads columns x-2..x+9, inside the row while x + 8 <= w - 2. With w 16,
    // middleEnd is 14: one group covers 2..9, a group of four 10..13, and the scalar loop gets
    // nothing.
    for (; x + 8 <= middleEnd; x += 8) ConvolveGroup<8>(r, out, x, table, shiftCount);
    // One group of four where eight no longer fit.
    if (x + 4 <= middleEnd) {
      ConvolveGroup<4>(r, out, x, table, shiftCount);
      x += 4;
    }
  }
  // Takes what the groups left, or every middle column when the table is not ready.
  for (; x < middleEnd; ++x) one(x, x - 2, x - 1, x + 1, x + 2);
  edge(w - 2);
  edge(w - 1);
}

void TNConvolveOperator::ConvolveRows(const std::int16_t* const* in, std::int16_t* const* out, std::uint32_t width,
                                      std::uint32_t rowCount) const {
  // in + i slides the five-row window down one row per output row, so in must hold rowCount + 4
  // rows.
  for (std::uint32_t i = 0; i < rowCount; ++i) ConvolveRow(in + i, out[i], width);
}

void TNConvolveOperator::ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) {
  CheckConnected();
  TraceRows(first, last, channel);
  TNRowWindow* in = inputChannelWindows[0];
  TNRowWindow* out = outputChannelWindows[0];
  // Two extra rows above first and below last fill the five-row window; CanProcess checks the same
  // span.
  const auto inRows = reinterpret_cast<const std::int16_t* const*>(in->GetRows(first - 2, last + 2));
  const auto outRows = reinterpret_cast<std::int16_t* const*>(
      out->LockRows(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), nullptr));
  const auto n = static_cast<std::uint32_t>(last - first + 1);
  ConvolveRows(inRows, outRows, in->Plane()->Width(), n);
  in->Release();
  out->Release();
  ReportRows(n);
}

bool TNConvolveOperator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t) {
  if (!connected) return false;
  // The channel is ignored: only input channel 0 is read.
  return inputChannelWindows[0]->RowsReadyMirrored(first - 2, end + 2);
}
