/*
 * Runs three-channel samples through one 3D lookup table per output, using fixed-point trilinear
 * interpolation. SetTable must fill every output before Build. Build converts each table to 16-bit
 * values on a common g x g x g grid (g = 2^k + 1) and chooses a routine from the sample types,
 * depths, output count and grid. It also precomputes the cell, position and weight arrays, the
 * memo and the cube forms that this routine reads. The 16-bit fast routine packs the outputs into
 * one cube and frees the tables, so packed_ tells which store holds the values. RunChannels
 * dispatches rows to the routine; Write and Read save and restore the compiled data, and Read ends
 * in Build.
 */
#include "colour/tn_luttransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "colour/tn_coloroptions.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_delta.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Marks x86 builds where the AVX2 kernels below are compiled with a per-function target;
// VectorKernelReady decides at run time whether they are used.
#define TN_LUT_AVX2 1
#endif

// One direct-mapped memo slot: the colour's key and its outputs, of which only out[0..2] are
// written and read.
struct TNLutTransform::Memo {
  std::uint32_t key;
  std::uint8_t out[4];
};

namespace {

// MemoRow indexes with the top 16 bits of a 32-bit product, which yields exactly this many slots.
constexpr std::uint32_t kMemoEntries = 65536;
// Real keys have a zero low byte, so this one never matches a colour
// (black's key is 0).
constexpr std::uint32_t kEmptyKey = 1;
// After a row with too many colours missing from the memo, the 8-bit fast
// routine interpolates this many rows without it, then tries it again (the
// first rows of a try not judged): a picture of many colours would only
// evict entries.
constexpr std::int32_t kMemoRestRows = 64;
// Rows after a rest that only count up memoWarm_ before miss counts are judged again.
constexpr std::int32_t kMemoWarmRows = 2;
// Grid required by the 16-bit fast routine. 17 = 2^4 + 1 gives 16 cells of 4096 values, so a
// 16-bit value splits into cell v >> 12 and position v & 0xFFF; 40000 is cell 9, position 3136.
constexpr std::int32_t kFastGrid = 17;
// Largest grid copied into the interleaved form (33^3 points, 287 KB).
constexpr std::int32_t kInterleavedGrid = 33;

// The interleaved form for 8-bit input and three outputs: for every grid
// point p, the pairs (v(p), v(p + 1)) of outputs 0, 1 and 2 less 32768 (signed
// 16-bit) and a zero pair, so that one multiply-add gives the step along
// input 2 of all outputs: v0 x 128 + (v1 - v0) x wb = v0 x (128 - wb) + v1 x wb.
constexpr std::int32_t kPairValues = 8;
// Restores the 32768 taken from each stored value: (v0 - 32768)(128 - w) + (v1 - 32768)w = v0(128
// - w) + v1 w - 32768 x 128.
constexpr std::int32_t kPairBias = 32768 * 128;

// Per 8-bit input value: the cell offset along inputs 0, 1 and 2, the weight,
// and the weight pair (128 - w, w) of input 2.
enum AxisTable { kOffset0, kOffset1, kOffset2, kWeight, kWeightPair, kAxisTables };

#if defined(TN_LUT_AVX2)
// Interpolate<false> of the three outputs of one sample in 32-bit lanes
// (products stay below 2^31).
__attribute__((target("avx2"))) inline __m128i InterpolatePairs(const std::int16_t* cube, const std::int32_t* axis,
                                                                 std::int32_t g2, std::int32_t g, std::uint32_t v0,
                                                                 std::uint32_t v1, std::uint32_t v2) {
  // The axis tables already hold each input's cell times its stride, so their sum indexes the
  // cell's first grid point.
  const std::int32_t base = axis[kOffset0 * 256 + v0] + axis[kOffset1 * 256 + v1] + axis[kOffset2 * 256 + v2];
  const std::int16_t* p = cube + std::size_t(base) * kPairValues;
  // Each 32-bit lane holds 128 - w in its low half and w in its high half, matching the stored
  // (v(p), v(p + 1)) pairs, so madd gives v(p)(128 - w) + v(p + 1)w per output. Lane 3 meets the
  // zero pair, carries only the bias and is not used.
  const __m256i wb = _mm256_set1_epi32(axis[kWeightPair * 256 + v2]);
  const __m256i bias = _mm256_set1_epi32(kPairBias);
  // Along input 2: [e(0,0) | e(1,0)] and [e(0,1) | e(1,1)]; the bias puts
  // back 32768 x 128.
  const __m256i c0 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + kPairValues * g2),
                                         reinterpret_cast<const __m128i*>(p));
  // The same two points, one step along input 1.
  const __m256i c1 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + kPairValues * (g2 + g)),
                                         reinterpret_cast<const __m128i*>(p + kPairValues * g));
  const __m256i e0 = _mm256_add_epi32(_mm256_madd_epi16(c0, wb), bias);
  const __m256i e1 = _mm256_add_epi32(_mm256_madd_epi16(c1, wb), bias);
  // Along input 1: [f(0) | f(1)].
  const __m256i f = _mm256_sub_epi32(
      e0, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(e0, e1), _mm256_set1_epi32(axis[kWeight * 256 + v1])), 7));
  // Along input 0.
  const __m128i f0 = _mm256_castsi256_si128(f), f1 = _mm256_extracti128_si256(f, 1);
  // Each half of f holds the three outputs at one end of input 0. Subtracting the scaled
  // difference blends f0 towards f1 as the scalar Interpolate does, and the arithmetic shifts
  // round negatives down.
  const __m128i o = _mm_sub_epi32(
      f0, _mm_srai_epi32(_mm_mullo_epi32(_mm_sub_epi32(f0, f1), _mm_set1_epi32(axis[kWeight * 256 + v0])), 7));
  // The result is scaled by 128, and adding 64 rounds it: 192000 gives (192000 + 64) >> 7 = 1500.
  return _mm_srai_epi32(_mm_add_epi32(o, _mm_set1_epi32(64)), 7);
}

// Four results [o0 o1 o2 -] as four values of each output, cut to the
// output type as a plain cast does (results lie in 0 .. 65535).
template <class Out>
__attribute__((target("avx2"))) inline void StoreFour(__m128i a, __m128i b, __m128i c, __m128i d, Out* d0, Out* d1,
                                                      Out* d2) {
  // Transposes four per-sample vectors [o0 o1 o2 -] into one vector per output that holds the four
  // samples in order.
  const __m128i ab = _mm_unpacklo_epi32(a, b), abHigh = _mm_unpackhi_epi32(a, b);
  const __m128i cd = _mm_unpacklo_epi32(c, d), cdHigh = _mm_unpackhi_epi32(c, d);
  __m128i o0 = _mm_unpacklo_epi64(ab, cd), o1 = _mm_unpackhi_epi64(ab, cd), o2 = _mm_unpacklo_epi64(abHigh, cdHigh);
  // The saturating 32-to-16 pack equals a cast here because every result already lies in 0 ..
  // 65535.
  if constexpr (sizeof(Out) == 2) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), _mm_packus_epi32(o0, o0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), _mm_packus_epi32(o1, o1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d2), _mm_packus_epi32(o2, o2));
  } else {
    // Each value is cut to its low 8 bits first, so the saturating packs below never clamp and the
    // bytes equal a cast to uint8_t.
    const __m128i low = _mm_set1_epi32(0xFF);
    o0 = _mm_and_si128(o0, low);
    o1 = _mm_and_si128(o1, low);
    o2 = _mm_and_si128(o2, low);
    const __m128i w01 = _mm_packus_epi32(o0, o1), w2 = _mm_packus_epi32(o2, o2);
    const __m128i bytes = _mm_packus_epi16(w01, w2);
    // After both packs, 32-bit chunk 0 holds the four bytes of output 0, chunk 1 those of output 1
    // and chunk 2 those of output 2.
    const std::int32_t b0 = _mm_cvtsi128_si32(bytes), b1 = _mm_extract_epi32(bytes, 1), b2 = _mm_extract_epi32(bytes, 2);
    std::memcpy(d0, &b0, 4);
    std::memcpy(d1, &b1, 4);
    std::memcpy(d2, &b2, 4);
  }
}

// The outputs of one 8-bit colour by the kernel above, for the memo's misses.
struct PairsMiss {
  const std::int16_t* cube;
  const std::int32_t* axis;
  std::int32_t g;
  __attribute__((target("avx2"))) void operator()(std::uint32_t v0, std::uint32_t v1, std::uint32_t v2,
                                                  std::uint8_t* result) const {
    // Adapts the vector kernel to MemoRow's miss callback; each lane is cut to a byte as the
    // scalar route's cast does.
    const __m128i o = InterpolatePairs(cube, axis, g * g, g, v0, v1, v2);
    result[0] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(o));
    result[1] = static_cast<std::uint8_t>(_mm_extract_epi32(o, 1));
    result[2] = static_cast<std::uint8_t>(_mm_extract_epi32(o, 2));
  }
};

template <class Out>
__attribute__((target("avx2"))) void RunPairsAvx2(const std::int16_t* cube, const std::int32_t* axis, std::int32_t g,
                                                   const TNChannelRows* in, const TNChannelRows* out,
                                                   std::int32_t rowCount, std::int32_t rowLength) {
  const std::int32_t g2 = g * g;
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const auto* s0 = static_cast<const std::uint8_t*>(in[0][r]);
    const auto* s1 = static_cast<const std::uint8_t*>(in[1][r]);
    const auto* s2 = static_cast<const std::uint8_t*>(in[2][r]);
    Out* d0 = static_cast<Out*>(out[0][r]);
    Out* d1 = static_cast<Out*>(out[1][r]);
    Out* d2 = static_cast<Out*>(out[2][r]);
    std::int32_t x = 0;
    // Groups of four samples share one transposed store; the row's last 0 to 3 samples are
    // finished one at a time below.
    for (; x + 4 <= rowLength; x += 4) {
      const __m128i a = InterpolatePairs(cube, axis, g2, g, s0[x], s1[x], s2[x]);
      const __m128i b = InterpolatePairs(cube, axis, g2, g, s0[x + 1], s1[x + 1], s2[x + 1]);
      const __m128i c = InterpolatePairs(cube, axis, g2, g, s0[x + 2], s1[x + 2], s2[x + 2]);
      const __m128i d = InterpolatePairs(cube, axis, g2, g, s0[x + 3], s1[x + 3], s2[x + 3]);
      StoreFour<Out>(a, b, c, d, d0 + x, d1 + x, d2 + x);
    }
    for (; x < rowLength; ++x) {
      const __m128i o = InterpolatePairs(cube, axis, g2, g, s0[x], s1[x], s2[x]);
      d0[x] = static_cast<Out>(_mm_cvtsi128_si32(o));
      d1[x] = static_cast<Out>(_mm_extract_epi32(o, 1));
      d2[x] = static_cast<Out>(_mm_extract_epi32(o, 2));
    }
  }
}
#endif

// Reports stream contents that Write would not produce, naming the failing part in `what`.
[[noreturn]] void ThrowDamaged(const char* what) { TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, what); }

template <class T>
T* PoolArray(std::size_t count, unsigned flags = 0) {
  // Callers wrap this in try blocks wherever earlier allocations must be released if it throws.
  return static_cast<T*>(TNPoolAlloc(TNMainPool, count * sizeof(T), flags));
}

// k with g = 2^k + 1, or -1.
std::int32_t GridExponent(std::int32_t g) {
  if (g < 2 || g > kTNMaxLutGrid) return -1;
  // Rounding log2 absorbs floating error, and the exact check then rejects other sizes. g = 17
  // gives log2(16) = 4 and 2^4 + 1 = 17, so k = 4. g = 18 gives about 4.09, rounded to 4, and 17
  // != 18, so the result is -1.
  const auto k = static_cast<std::int32_t>(std::lround(std::log2(double(g - 1))));
  return (1 << k) + 1 == g ? k : -1;
}

// A zero-filled block for a packed cube of `points` grid points and its
// address rounded up to 8 bytes.
std::uint16_t* NewCube(std::size_t points, void*& block) {
  // Eight bytes per point hold four 16-bit slots: three outputs and one that stays zero. The extra
  // 8 bytes let the address be rounded up inside the block, and the caller keeps `block` for
  // freeing.
  block = TNPoolAlloc(TNMainPool, points * 8 + 8, TN_ZERO);
  return reinterpret_cast<std::uint16_t*>((reinterpret_cast<std::uintptr_t>(block) + 7) & ~std::uintptr_t{7});
}

// Multiplied in 64 bits, so three dimensions cannot wrap.
std::uint64_t ValueCount(const TNTableRecord& t) { return std::uint64_t{t.dims[0]} * t.dims[1] * t.dims[2]; }

// Trilinear interpolation of eight corners v[da * 4 + db * 2 + dc] in the
// library's fixed point: 7 weight bits for 8-bit input (values scaled by
// 128), 12 for 16-bit input (values scaled by 8). Shifts of negative
// differences round toward minus infinity.
template <bool Wide>
inline std::int32_t Interpolate(const std::int32_t* v, std::int32_t wr, std::int32_t wg, std::int32_t wb) {
  constexpr int w = Wide ? 12 : 7;
  std::int32_t e[4];
  for (int i = 0; i < 4; ++i) {
    const std::int32_t v0 = v[2 * i], v1 = v[2 * i + 1];
    // Step along input 2. For 8-bit input, v0 = 1000, v1 = 2000 and wb = 64 give 128000 + 64000 =
    // 192000, which is 1500 x 128. For 16-bit input the 12-bit weight product is shifted by 9,
    // which leaves a scale of 8.
    e[i] = Wide ? v0 * 8 + (((v1 - v0) * wb) >> 9) : v0 * 128 + (v1 - v0) * wb;
  }
  // The steps along input 1 and then input 0 keep the scale, because the shift by w removes the
  // weight's own bits.
  const std::int32_t f0 = e[0] - (((e[0] - e[1]) * wg) >> w);
  const std::int32_t f1 = e[2] - (((e[2] - e[3]) * wg) >> w);
  const std::int32_t o = f0 - (((f0 - f1) * wr) >> w);
  // Rounds to nearest while removing the scale of 8 or 128.
  return Wide ? (o + 4) >> 3 : (o + 64) >> 7;
}

// One row of 8-bit colours through a memo of entries of a key and three
// output bytes; `miss` writes the outputs of a colour not found. Returns the
// number of misses.
template <class Entry, class Miss>
std::int32_t MemoRow(Entry* memo, const Miss& miss, const std::uint8_t* s0, const std::uint8_t* s1,
                     const std::uint8_t* s2, std::uint8_t* d0, std::uint8_t* d1, std::uint8_t* d2,
                     std::int32_t rowLength) {
  std::int32_t misses = 0;
  for (std::int32_t x = 0; x < rowLength; ++x) {
    const std::uint32_t red = s0[x], green = s1[x], blue = s2[x];
    const std::uint32_t key = (red << 24) | (green << 16) | (blue << 8);
    // Each hash value has one slot, so two colours that collide evict each other whenever they
    // alternate.
    Entry& m = memo[(key * 2654435769u) >> 16];
    if (m.key != key) {
      // The miss routine writes straight into the slot, so the copy below serves hits and misses
      // alike.
      miss(red, green, blue, m.out);
      m.key = key;
      ++misses;
    }
    d0[x] = m.out[0];
    d1[x] = m.out[1];
    d2[x] = m.out[2];
  }
  return misses;
}

// Interpolate<false> read straight from a table at a cell's first corner p
// (strides g along input 1, g2 along input 0): no corner array, whose
// element stores a vectorised reader would wait for.
inline std::int32_t InterpolateAt(const std::uint16_t* p, std::int32_t g, std::int32_t g2, std::int32_t wr,
                                  std::int32_t wg, std::int32_t wb) {
  // Corners are read in place: at + 1 is one step along input 2, g one step along input 1, and g2
  // one step along input 0.
  const auto along2 = [p, wb](std::int32_t at) {
    const std::int32_t v0 = p[at], v1 = p[at + 1];
    return v0 * 128 + (v1 - v0) * wb;
  };
  const std::int32_t e0 = along2(0), e1 = along2(g), e2 = along2(g2), e3 = along2(g2 + g);
  const std::int32_t f0 = e0 - (((e0 - e1) * wg) >> 7);
  const std::int32_t f1 = e2 - (((e2 - e3) * wg) >> 7);
  const std::int32_t o = f0 - (((f0 - f1) * wr) >> 7);
  return (o + 64) >> 7;
}

// One step of the halved cube's kernel in 16-bit lanes: the difference times
// the position scaled to 15 bits, high half, doubled.
inline std::int16_t HalvedStep(std::int32_t cur, std::int32_t next, std::int32_t p8) {
  // Values are halved 16-bit numbers, so the difference is taken as int16, and p8 is the 12-bit
  // position times 8 (0 .. 32760). (d x p8) >> 16, doubled, is d x position / 4096. For example,
  // cur 1000, next 3000 and position 2048 give p8 16384, m 500 and a result of 1000 + 1000 = 2000.
  const std::int32_t d = static_cast<std::int16_t>(next - cur);
  const std::int32_t m = static_cast<std::int16_t>((d * p8) >> 16);
  return static_cast<std::int16_t>(cur + static_cast<std::int16_t>(m + m));
}

}  // namespace

TNTableRecord* TNNewTable(std::uint32_t d0, std::uint32_t d1, std::uint32_t d2, std::uint32_t sampleType) {
  // Only 8- and 16-bit samples are accepted, and each dimension must lie in 1 .. kTNMaxLutGrid.
  if (sampleType != TN_SAMPLE_UINT8 && sampleType != TN_SAMPLE_UINT16) TNThrow(TN_NOT_SUPPORTED);
  for (const std::uint32_t d : {d0, d1, d2})
    if (d == 0 || d > std::uint32_t{kTNMaxLutGrid}) TNThrow(TN_VALUE_RANGE);
  auto* table = PoolArray<TNTableRecord>(1, TN_ZERO);
  table->dimCount = 3;
  table->dims[0] = d0;
  table->dims[1] = d1;
  table->dims[2] = d2;
  table->sampleType = sampleType;
  try {
    // Values start zeroed, at one or two bytes each: 17 x 17 x 17 16-bit values take 9826 bytes.
    // If this allocation throws, the record is freed too.
    table->data = TNPoolAlloc(TNMainPool, ValueCount(*table) * (sampleType == TN_SAMPLE_UINT8 ? 1 : 2), TN_ZERO);
  } catch (...) {
    TNPoolFree(table);
    throw;
  }
  return table;
}

void TNFreeTable(TNTableRecord* table) noexcept {
  // A null table is ignored, so FreeAll can pass empty slots.
  if (table == nullptr) return;
  TNPoolFree(table->data);
  TNPoolFree(table);
}

TNLutTransform::TNLutTransform(const TNTransformDesc* desc) : TNTransform(desc) {
  // Only three inputs are handled; every table slot starts null until SetTable fills it.
  if (desc_.inChannels != 3 || desc_.outChannels == 0) TNThrow(TN_NOT_SUPPORTED);
  tables_ = PoolArray<TNTableRecord*>(desc_.outChannels, TN_ZERO);
}

TNLutTransform::~TNLutTransform() { FreeAll(); }

void TNLutTransform::Dispose() { FreeAll(); }

void TNLutTransform::FreeAll() noexcept {
  // Shared by Dispose and the destructor.
  if (tables_ != nullptr)
    for (std::uint32_t i = 0; i < desc_.outChannels; ++i) TNFreeTable(tables_[i]);
  TNFreeAndNull(tables_);
  TNFreeAndNull(cubeBlock_);
  // packedCube_ and interleaved_ are aligned addresses inside their blocks, so only the blocks are
  // freed and these two are just cleared.
  packedCube_ = nullptr;
  TNFreeAndNull(weights_);
  TNFreeAndNull(cellOf_);
  TNFreeAndNull(posOf_);
  TNFreeAndNull(memo_);
  TNFreeAndNull(interleavedBlock_);
  interleaved_ = nullptr;
  TNFreeAndNull(axis8_);
}

void TNLutTransform::SetTable(TNTableRecord* table, std::uint32_t index) {
  // Each slot is set once, and the table must have three dimensions and 8- or 16-bit samples.
  if (index >= desc_.outChannels) TNThrow(TN_CHANNELS);
  if (table == nullptr || tables_[index] != nullptr) TNThrow(TN_NOT_SUPPORTED);
  if (table->dimCount != desc_.inChannels) TNThrow(TN_CHANNELS);
  if (table->sampleType != TN_SAMPLE_UINT16 && table->sampleType != TN_SAMPLE_UINT8) TNThrow(TN_NOT_SUPPORTED);
  for (std::uint32_t i = 0; i < desc_.outChannels; ++i) {
    const TNTableRecord* other = tables_[i];
    if (other == nullptr) continue;
    // Two outputs may not share a record or its data. CompileTables replaces each record's data on
    // its own, and FreeAll frees each slot's record.
    if (other == table || (table->data != nullptr && other->data == table->data)) TNThrow(TN_TABLE_SHARED);
  }
  tables_[index] = table;
}

TNLutTransform::Routine TNLutTransform::RoutineFor(std::int32_t g) const noexcept {
  const std::int32_t in = desc_.inType, out = desc_.outType;
  // 8-bit to 8-bit takes the memo routine only with full 8-bit depths on both sides and three
  // outputs.
  if (in == TN_SAMPLE_UINT8 && out == TN_SAMPLE_UINT8)
    return desc_.inBits == 8 && desc_.outBits == 8 && desc_.outChannels == 3 ? Routine::Fast8 : Routine::General8To8;
  if (in == TN_SAMPLE_UINT8 && out == TN_SAMPLE_UINT16) return Routine::General8To16;
  // 16-bit to 16-bit takes the packed-cube routine only with three outputs, full 16-bit input and
  // the 17-point grid its shifts assume.
  if (in == TN_SAMPLE_UINT16 && out == TN_SAMPLE_UINT16)
    return desc_.outChannels == 3 && g == kFastGrid && desc_.inBits == 16 ? Routine::Fast16 : Routine::General16To16;
  if (in == TN_SAMPLE_UINT16 && out == TN_SAMPLE_UINT8) return Routine::General16To8;
  // Other sample types have no routine; Build and Read reject them.
  return Routine::None;
}

void TNLutTransform::Build(std::int32_t g) {
  // Build runs once; later calls return without looking at g.
  if (built_) return;
  // For 8-bit input, g = 17 gives k = 4, while g = 513 gives k = 9 and is rejected.
  const std::int32_t k = GridExponent(g);
  // A cell narrower than one input value has no positions to weigh.
  if (k < 0 || k > desc_.inBits) TNThrow(TN_NOT_SUPPORTED);
  if (desc_.inChannels != 3) TNThrow(TN_NOT_SUPPORTED);
  const Routine routine = RoutineFor(g);
  if (routine == Routine::None) TNThrow(TN_NOT_SUPPORTED);
  // A packed transform has already freed its tables, so the table checks and compilation apply
  // only before packing.
  if (!packed_)
    for (std::uint32_t i = 0; i < desc_.outChannels; ++i)
      if (tables_[i] == nullptr) TNThrow(TN_CURVE_MISSING);

  // Compilation comes first because everything below assumes g x g x g tables of 16-bit values.
  if (!packed_) CompileTables(g);
  grid_ = g;
  grid2_ = g * g;
  grid3_ = g * g * g;
  k_ = k;
  const bool wide = desc_.inType == TN_SAMPLE_UINT16;
  const std::uint32_t inValues = 1u << desc_.inBits;
  // With 8-bit input and g = 17: k = 4, cellShift 4 and 16 positions, so value 200 is cell 12,
  // position 8.
  const std::int32_t cellShift = desc_.inBits - k;
  const std::uint32_t positions = 1u << cellShift;
  // The fast routines shift and mask directly, so only the general routines get per-value cell and
  // position arrays of 2^inBits entries each.
  if (routine != Routine::Fast8 && routine != Routine::Fast16 && cellOf_ == nullptr) {
    std::uint16_t* cells = PoolArray<std::uint16_t>(inValues);
    std::uint16_t* pos = nullptr;
    try {
      pos = PoolArray<std::uint16_t>(inValues);
    } catch (...) {
      TNPoolFree(cells);
      throw;
    }
    for (std::uint32_t v = 0; v < inValues; ++v) {
      cells[v] = static_cast<std::uint16_t>(v >> cellShift);
      pos[v] = static_cast<std::uint16_t>(v & (positions - 1));
    }
    cellOf_ = cells;
    posOf_ = pos;
  }
  // A weight is p / positions in 7 or 12 bits: position 8 of 16 gives 64 for 8-bit input. For
  // 16-bit input with g = 17 there are 4096 positions, so each weight equals its position, and
  // RunFast16 uses the position directly.
  if (weights_ == nullptr) {
    const float scale = float(1u << (wide ? 12 : 7));
    std::int32_t* weights = PoolArray<std::int32_t>(positions);
    for (std::uint32_t p = 0; p < positions; ++p)
      weights[p] = static_cast<std::int32_t>(float(p) * scale / float(positions));
    weights_ = weights;
  }
  shift8_ = 8 - k;
  // shift8_ and mask8_ serve RunFast8. std::max keeps the mask defined when k exceeds 8, which
  // only input wider than 8 bits allows. For g = 17 the shift is 4 and the mask 15.
  mask8_ = (1 << std::max(shift8_, 0)) - 1;
  if (routine == Routine::Fast8 && memo_ == nullptr) {
    memo_ = PoolArray<Memo>(kMemoEntries);
    // Every slot starts at kEmptyKey, so no lookup hits before the slot has been written.
    for (std::uint32_t i = 0; i < kMemoEntries; ++i) memo_[i] = Memo{kEmptyKey, {0, 0, 0, 0}};
  }
  // Packing frees the tables, so it comes after every step above that reads them.
  if (routine == Routine::Fast16 && !packed_) PackCube();
  routine_ = routine;
  const bool eightBitIn =
      routine == Routine::General8To16 || routine == Routine::General8To8 || routine == Routine::Fast8;
  // BuildInterleaved reads tables_, which the 8-bit-input routines never pack away.
  if (eightBitIn && desc_.outChannels == 3 && g <= kInterleavedGrid && interleaved_ == nullptr)
    BuildInterleaved();
  // built_ is set last, so after a throw above the transform stays unbuilt, and a later Build
  // reuses any arrays already made.
  built_ = 1;
}

void TNLutTransform::BuildInterleaved() {
  // For inputs narrower than 8 bits, every byte above the top value is clipped to it, so all 256
  // byte values get table entries.
  const std::uint32_t top = (1u << desc_.inBits) - 1;
  auto* axis = PoolArray<std::int32_t>(kAxisTables * 256);
  for (std::uint32_t v = 0; v < 256; ++v) {
    const std::uint32_t clipped = std::min(v, top);
    const std::int32_t cell = std::int32_t(CellOf(clipped)), w = weights_[PositionOf(clipped)];
    axis[kOffset0 * 256 + v] = cell * grid2_;
    axis[kOffset1 * 256 + v] = cell * grid_;
    axis[kOffset2 * 256 + v] = cell;
    axis[kWeight * 256 + v] = w;
    // Low 16 bits hold 128 - w and high 16 bits hold w, the order in which madd pairs them with
    // (v(p), v(p + 1)).
    axis[kWeightPair * 256 + v] = static_cast<std::int32_t>((std::uint32_t(w) << 16) | std::uint32_t(128 - w));
  }
  void* block = nullptr;
  std::int16_t* cube = nullptr;
  try {
    // 16 bytes a point, aligned to 16.
    block = TNPoolAlloc(TNMainPool, std::size_t(grid3_) * kPairValues * 2 + 16, TN_ZERO);
    cube = reinterpret_cast<std::int16_t*>((reinterpret_cast<std::uintptr_t>(block) + 15) & ~std::uintptr_t{15});
  } catch (...) {
    TNPoolFree(axis);
    throw;
  }
  for (std::int32_t p = 0; p < grid3_; ++p) {
    // The last point of a row along input 2 starts no cell: its pairs stay 0.
    if (p % grid_ == grid_ - 1) continue;
    for (std::uint32_t o = 0; o < 3; ++o) {
      const auto* values = static_cast<const std::uint16_t*>(tables_[o]->data);
      // Taking 32768 from 0 .. 65535 fills the int16 range that the signed madd needs.
      cube[std::size_t(p) * kPairValues + 2 * o] = static_cast<std::int16_t>(std::int32_t(values[p]) - 32768);
      cube[std::size_t(p) * kPairValues + 2 * o + 1] = static_cast<std::int16_t>(std::int32_t(values[p + 1]) - 32768);
    }
  }
  // Members are set only after both allocations succeed; on failure the axis block is freed and no
  // interleaved form is kept.
  axis8_ = axis;
  interleavedBlock_ = block;
  interleaved_ = cube;
}

bool TNLutTransform::VectorKernelReady() const {
#if defined(TN_LUT_AVX2)
  // Needs both the interleaved cube and both run-time processor checks.
  return interleaved_ != nullptr && TNIsMMXActive() && TNHasAvx2();
#else
  return false;
#endif
}

template <class Out>
bool TNLutTransform::RunInterleaved8(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                     std::int32_t rowLength) const {
#if defined(TN_LUT_AVX2)
  // Returning false sends the caller to the scalar routine.
  if (!VectorKernelReady()) return false;
  RunPairsAvx2<Out>(interleaved_, axis8_, grid_, in, out, rowCount, rowLength);
  return true;
#else
  (void)in, (void)out, (void)rowCount, (void)rowLength;
  return false;
#endif
}

// Converts each output's table to 16-bit values on Build's g x g x g grid. Tables already in that
// form are kept as they are. Same-grid 8-bit tables are widened value by value without rescaling.
// Other grids are resampled trilinearly in float. New arrays replace old ones only after every
// output has succeeded.
void TNLutTransform::CompileTables(std::int32_t g) {
  const std::uint32_t outs = desc_.outChannels;
  const std::size_t points = std::size_t(g) * g * g;
  std::vector<std::uint16_t*> fresh(outs, nullptr);
  try {
    for (std::uint32_t o = 0; o < outs; ++o) {
      const TNTableRecord& t = *tables_[o];
      const bool sameGrid = t.dims[0] == std::uint32_t(g) && t.dims[1] == std::uint32_t(g) && t.dims[2] == std::uint32_t(g);
      if (sameGrid && t.sampleType == TN_SAMPLE_UINT16) continue;
      std::uint16_t* values = fresh[o] = PoolArray<std::uint16_t>(points);
      const auto at = [&t](std::size_t i) -> float {
        return t.sampleType == TN_SAMPLE_UINT8 ? static_cast<const std::uint8_t*>(t.data)[i]
                                               : static_cast<const std::uint16_t*>(t.data)[i];
      };
      if (sameGrid) {
        for (std::size_t i = 0; i < points; ++i) values[i] = static_cast<std::uint16_t>(at(i));
        continue;
      }
      // Grid point j sits at input value j x s; the source axis of f points
      // spans the input range 0 .. 2^inBits - 1.
      const float s = float(1u << desc_.inBits) / float(g - 1);
      std::vector<std::uint32_t> lo[3], hi[3];
      std::vector<float> fr[3];
      for (int a = 0; a < 3; ++a) {
        const std::uint32_t f = t.dims[a];
        // Source index per grid step along an axis of f points. With 8-bit input, g = 17 and f =
        // 9: s = 256 / 16 = 16 and step = 16 x 8 / 255, about 0.502, so grid point 8 samples
        // source position 4.02.
        const float step = s * float(f - 1) / float((1u << desc_.inBits) - 1);
        float x = 0.0f;
        for (std::int32_t j = 0; j < g; ++j, x += step) {
          const auto i = static_cast<std::uint32_t>(x);
          // Positions on or past the last source point use that point with weight 0; grid point 16
          // above reaches about 8.03 and takes point 8.
          if (i + 1 >= f) {
            lo[a].push_back(f - 1);
            hi[a].push_back(f - 1);
            fr[a].push_back(0.0f);
          } else {
            lo[a].push_back(i);
            hi[a].push_back(i + 1);
            fr[a].push_back(x - float(i));
          }
        }
      }
      // Source values lie with input 0 slowest and input 2 fastest, the same order as the grid.
      const std::size_t d1 = t.dims[1], d2 = t.dims[2];
      std::size_t n = 0;
      for (std::int32_t a = 0; a < g; ++a)
        for (std::int32_t b = 0; b < g; ++b)
          for (std::int32_t c = 0; c < g; ++c) {
            const std::uint32_t ia[2] = {lo[0][a], hi[0][a]}, ib[2] = {lo[1][b], hi[1][b]},
                                ic[2] = {lo[2][c], hi[2][c]};
            const float wa[2] = {1.0f - fr[0][a], fr[0][a]}, wb[2] = {1.0f - fr[1][b], fr[1][b]},
                        wc[2] = {1.0f - fr[2][c], fr[2][c]};
            float v = 0.0f;
            for (int da = 0; da < 2; ++da)
              for (int db = 0; db < 2; ++db)
                for (int dc = 0; dc < 2; ++dc)
                  v += wa[da] * wb[db] * wc[dc] * at((ia[da] * d1 + ib[db]) * d2 + ic[dc]);
            // Adds 0.5 to round and caps the result at 65535.
            values[n++] = static_cast<std::uint16_t>(std::min(v + 0.5f, 65535.0f));
          }
    }
  } catch (...) {
    // Only the new arrays are freed; no record has been changed yet.
    for (auto* v : fresh) TNPoolFree(v);
    throw;
  }
  // A compiled record says what it holds now, so a table written after Build
  // and read back is not converted again.
  for (std::uint32_t o = 0; o < outs; ++o) {
    TNTableRecord& t = *tables_[o];
    // Records already in 16-bit form on this grid keep their data; all records get the compiled
    // dimensions and type.
    if (fresh[o] != nullptr) {
      TNPoolFree(t.data);
      t.data = fresh[o];
    }
    t.dims[0] = t.dims[1] = t.dims[2] = static_cast<std::uint32_t>(g);
    t.sampleType = TN_SAMPLE_UINT16;
  }
}

void TNLutTransform::PackCube() {
  const std::size_t points = std::size_t(grid3_);
  void* block = nullptr;
  std::uint16_t* cube = NewCube(points, block);
  // Halving keeps values in 0 .. 32767 so the halved kernels can treat them as signed 16-bit. The
  // choice is made once, here, and recorded in halved_.
  const bool halve = TNIsMMXActive() && !TNKeepLutPrecision();
  for (std::uint32_t o = 0; o < 3; ++o) {
    const auto* values = static_cast<const std::uint16_t*>(tables_[o]->data);
    for (std::size_t p = 0; p < points; ++p)
      cube[4 * p + o] = halve ? static_cast<std::uint16_t>(values[p] >> 1) : values[p];
  }
  // The cube replaces the tables: afterwards only packedCube_ holds the values, and every slot of
  // tables_ is null.
  for (std::uint32_t o = 0; o < desc_.outChannels; ++o) {
    TNFreeTable(tables_[o]);
    tables_[o] = nullptr;
  }
  cubeBlock_ = block;
  packedCube_ = cube;
  packed_ = 1;
  halved_ = halve ? 1 : 0;
}

std::uint32_t TNLutTransform::CellOf(std::uint32_t value) const {
  // Clips to the input's top value, then keeps the cell bits; PositionOf keeps the remaining bits.
  return std::min(value, (1u << desc_.inBits) - 1) >> (desc_.inBits - k_);
}

std::uint32_t TNLutTransform::PositionOf(std::uint32_t value) const {
  return std::min(value, (1u << desc_.inBits) - 1) & ((1u << (desc_.inBits - k_)) - 1);
}

std::uint16_t TNLutTransform::GridValue(std::uint32_t o, std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
  if (!built_) TNThrow(TN_NOT_BUILT);
  const std::size_t point = (std::size_t(a) * grid_ + b) * grid_ + c;
  // A packed cube has four slots per point; a halved cube returns the halved stored value.
  if (packed_) return packedCube_[4 * point + o];
  return static_cast<const std::uint16_t*>(tables_[o]->data)[point];
}

template <class In, class Out>
void TNLutTransform::RunGeneral(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                std::int32_t rowLength) const {
  constexpr bool kWide = sizeof(In) == 2;
  const std::int32_t outs = desc_.outChannels;
  const std::uint32_t top = (1u << desc_.inBits) - 1;
  const std::int32_t g = grid_, g2 = grid2_;
  // Corner offsets in Interpolate's order: g2 steps input 0, g steps input 1 and 1 steps input 2.
  const std::int32_t offsets[8] = {0, 1, g, g + 1, g2, g2 + 1, g2 + g, g2 + g + 1};
  std::vector<const std::uint16_t*> tables(outs);
  for (std::int32_t o = 0; o < outs; ++o) tables[o] = static_cast<const std::uint16_t*>(tables_[o]->data);
  // Corner values are loaded again only when a sample leaves the cell.
  std::vector<std::int32_t> corners(std::size_t(outs) * 8);
  // The cached cell persists across rows, so an area that stays in one cell over several rows
  // loads its corners once.
  std::int32_t cell = -1;
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const In* s0 = static_cast<const In*>(in[0][r]);
    const In* s1 = static_cast<const In*>(in[1][r]);
    const In* s2 = static_cast<const In*>(in[2][r]);
    for (std::int32_t x = 0; x < rowLength; ++x) {
      // Values above the declared depth are clipped so the lookups stay inside cellOf_ and posOf_.
      const std::uint32_t v0 = std::min<std::uint32_t>(s0[x], top);
      const std::uint32_t v1 = std::min<std::uint32_t>(s1[x], top);
      const std::uint32_t v2 = std::min<std::uint32_t>(s2[x], top);
      const std::int32_t base = cellOf_[v1] * g + cellOf_[v0] * g2 + cellOf_[v2];
      if (base != cell) {
        cell = base;
        for (std::int32_t o = 0; o < outs; ++o)
          for (int n = 0; n < 8; ++n) corners[o * 8 + n] = tables[o][base + offsets[n]];
      }
      const std::int32_t wr = weights_[posOf_[v0]], wg = weights_[posOf_[v1]], wb = weights_[posOf_[v2]];
      // Interpolate<kWide> matches the 7- or 12-bit weights that Build chose from the same input
      // type.
      for (std::int32_t o = 0; o < outs; ++o)
        static_cast<Out*>(out[o][r])[x] = static_cast<Out>(Interpolate<kWide>(&corners[o * 8], wr, wg, wb));
    }
  }
}

void TNLutTransform::RunFast8(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                              std::int32_t rowLength) {
  const std::int32_t g = grid_, g2 = grid2_;
  const std::uint16_t* tables[3] = {static_cast<const std::uint16_t*>(tables_[0]->data),
                                    static_cast<const std::uint16_t*>(tables_[1]->data),
                                    static_cast<const std::uint16_t*>(tables_[2]->data)};
  const std::int32_t shift = shift8_, mask = mask8_;
  const std::int32_t* weights = weights_;
  // The scalar miss routine indexes with shift8_ and mask8_, because this routine has no per-value
  // arrays.
  const auto interpolate = [&](std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint8_t* result) {
    const std::int32_t base = std::int32_t(green >> shift) * g + std::int32_t(red >> shift) * g2 +
                              std::int32_t(blue >> shift);
    const std::int32_t wr = weights[red & mask], wg = weights[green & mask], wb = weights[blue & mask];
    for (int o = 0; o < 3; ++o)
      result[o] = static_cast<std::uint8_t>(InterpolateAt(tables[o] + base, g, g2, wr, wg, wb));
  };
  // A row is left to the memo while no more than this many of its colours
  // miss it: a row through the vector kernel costs about as much as one
  // with an eighth of misses, one through the plain interpolation as one
  // with three quarters.
  const bool vector = VectorKernelReady();
  // Rows of 800 colours allow 100 misses with the vector kernel and 600 without it.
  const std::int32_t missLimit = vector ? rowLength / 8 : rowLength - rowLength / 4;
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const auto* s0 = static_cast<const std::uint8_t*>(in[0][r]);
    const auto* s1 = static_cast<const std::uint8_t*>(in[1][r]);
    const auto* s2 = static_cast<const std::uint8_t*>(in[2][r]);
    auto* d0 = static_cast<std::uint8_t*>(out[0][r]);
    auto* d1 = static_cast<std::uint8_t*>(out[1][r]);
    auto* d2 = static_cast<std::uint8_t*>(out[2][r]);
    // memoRest_ and memoWarm_ are members, so a rest begun in one call continues into the next.
    if (memoRest_ > 0) {
      if (vector) {
        // With the vector kernel the rest is handed over in one call, clipped to the rows left
        // here, and r skips past those rows, allowing for the loop's own increment.
        const std::int32_t rows = std::min(memoRest_, rowCount - r);
        const TNChannelRows from[3] = {in[0] + r, in[1] + r, in[2] + r}, to[3] = {out[0] + r, out[1] + r, out[2] + r};
        RunInterleaved8<std::uint8_t>(from, to, rows, rowLength);
        memoRest_ -= rows;
        r += rows - 1;
        continue;
      }
      // Without the vector kernel, each rest row is interpolated directly.
      --memoRest_;
      for (std::int32_t x = 0; x < rowLength; ++x) {
        std::uint8_t result[3];
        interpolate(s0[x], s1[x], s2[x], result);
        d0[x] = result[0];
        d1[x] = result[1];
        d2[x] = result[2];
      }
      continue;
    }
    std::int32_t misses;
#if defined(TN_LUT_AVX2)
    // Misses use the same interpolation as the rest rows of the same mode.
    if (vector)
      misses = MemoRow(memo_, PairsMiss{interleaved_, axis8_, g}, s0, s1, s2, d0, d1, d2, rowLength);
    else
#endif
      misses = MemoRow(memo_, interpolate, s0, s1, s2, d0, d1, d2, rowLength);
    // The rows after a rest first fill the memo again.
    if (memoWarm_ < kMemoWarmRows) ++memoWarm_;
    else if (misses > missLimit) {
      // Too many misses: the memo is set aside for kMemoRestRows rows and the warm-up count starts
      // again.
      memoRest_ = kMemoRestRows;
      memoWarm_ = 0;
    }
  }
}

void TNLutTransform::RunFast16(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                               std::int32_t rowLength, bool simd) const {
  // A fixed grid, so the shifts by 12 and the masks of 0xFFF match g.
  constexpr std::int32_t g = kFastGrid, g2 = kFastGrid * kFastGrid;
  const std::uint16_t* cube = packedCube_;
  const std::int32_t offsets[8] = {0, 1, g, g + 1, g2, g2 + 1, g2 + g, g2 + g + 1};
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const auto* s0 = static_cast<const std::uint16_t*>(in[0][r]);
    const auto* s1 = static_cast<const std::uint16_t*>(in[1][r]);
    const auto* s2 = static_cast<const std::uint16_t*>(in[2][r]);
    auto* d0 = static_cast<std::uint16_t*>(out[0][r]);
    auto* d1 = static_cast<std::uint16_t*>(out[1][r]);
    auto* d2 = static_cast<std::uint16_t*>(out[2][r]);
    // halved_, fixed by PackCube or Read, chooses between the plain 12-bit kernel and the halved
    // kernels.
    if (!halved_) {
      // The plain interpolation, corners reused while samples stay in a cell.
      std::int32_t cell = -1;
      std::int32_t corners[3][8];
      for (std::int32_t x = 0; x < rowLength; ++x) {
        const std::uint32_t v0 = s0[x], v1 = s1[x], v2 = s2[x];
        const std::int32_t base = std::int32_t(v1 >> 12) * g + std::int32_t(v0 >> 12) * g2 + std::int32_t(v2 >> 12);
        if (base != cell) {
          cell = base;
          for (int n = 0; n < 8; ++n) {
            const std::uint16_t* p = cube + 4 * (base + offsets[n]);
            corners[0][n] = p[0];
            corners[1][n] = p[1];
            corners[2][n] = p[2];
          }
        }
        // With 4096 positions, a cell's 12-bit remainder is already the weight that
        // Interpolate<true> expects.
        const std::int32_t wr = v0 & 0xFFF, wg = v1 & 0xFFF, wb = v2 & 0xFFF;
        d0[x] = static_cast<std::uint16_t>(Interpolate<true>(corners[0], wr, wg, wb));
        d1[x] = static_cast<std::uint16_t>(Interpolate<true>(corners[1], wr, wg, wb));
        d2[x] = static_cast<std::uint16_t>(Interpolate<true>(corners[2], wr, wg, wb));
      }
      continue;
    }
    std::int32_t x = 0;
#if defined(__SSE2__)
    if (simd) {
      const __m128i zero = _mm_setzero_si128();
      for (; x < rowLength; ++x) {
        const std::uint32_t v0 = s0[x], v1 = s1[x], v2 = s2[x];
        const std::int32_t base = std::int32_t(v1 >> 12) * g + std::int32_t(v0 >> 12) * g2 + std::int32_t(v2 >> 12);
        const std::uint16_t* p = cube + 4 * base;
        // Each 16-byte load takes one point's four slots and those of the next point along input
        // 2; a00 to a11 are the first corners with inputs 0 and 1 at 0 or 1.
        const __m128i a00 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i a01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * g));
        const __m128i a10 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * g2));
        const __m128i a11 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * (g2 + g)));
        // Positions are scaled from 12 to 15 bits for mulhi, as in HalvedStep.
        const __m128i pb = _mm_set1_epi16(static_cast<short>((v2 & 0xFFF) * 8));
        const __m128i pg = _mm_set1_epi16(static_cast<short>((v1 & 0xFFF) * 8));
        const __m128i pr = _mm_set1_epi16(static_cast<short>((v0 & 0xFFF) * 8));
        // Along input 2: [v(da,0,0) | v(da,1,0)] towards [v(da,0,1) | v(da,1,1)].
        __m128i cur = _mm_unpacklo_epi64(a00, a01), next = _mm_unpackhi_epi64(a00, a01);
        __m128i m = _mm_mulhi_epi16(_mm_sub_epi16(next, cur), pb);
        const __m128i e0 = _mm_add_epi16(cur, _mm_add_epi16(m, m));
        cur = _mm_unpacklo_epi64(a10, a11);
        next = _mm_unpackhi_epi64(a10, a11);
        m = _mm_mulhi_epi16(_mm_sub_epi16(next, cur), pb);
        const __m128i e1 = _mm_add_epi16(cur, _mm_add_epi16(m, m));
        // Along input 1: [e(0,0) | e(1,0)] towards [e(0,1) | e(1,1)].
        cur = _mm_unpacklo_epi64(e0, e1);
        next = _mm_unpackhi_epi64(e0, e1);
        m = _mm_mulhi_epi16(_mm_sub_epi16(next, cur), pg);
        const __m128i f = _mm_add_epi16(cur, _mm_add_epi16(m, m));
        // Along input 0: f(0) towards f(1).
        m = _mm_mulhi_epi16(_mm_sub_epi16(_mm_unpackhi_epi64(f, f), f), pr);
        __m128i o = _mm_add_epi16(f, _mm_add_epi16(m, m));
        // Negative results become 0, then the shift undoes the halving: 16000 becomes 32000.
        o = _mm_slli_epi16(_mm_max_epi16(o, zero), 1);
        d0[x] = static_cast<std::uint16_t>(_mm_extract_epi16(o, 0));
        d1[x] = static_cast<std::uint16_t>(_mm_extract_epi16(o, 1));
        d2[x] = static_cast<std::uint16_t>(_mm_extract_epi16(o, 2));
      }
    }
#endif
    // Scalar halved kernel. It runs for whole rows without SIMD, and for every row when SSE2 code
    // is not compiled, since x then stays 0.
    for (; x < rowLength; ++x) {
      const std::uint32_t v0 = s0[x], v1 = s1[x], v2 = s2[x];
      const std::int32_t base = std::int32_t(v1 >> 12) * g + std::int32_t(v0 >> 12) * g2 + std::int32_t(v2 >> 12);
      const std::int32_t pb = (v2 & 0xFFF) * 8, pg = (v1 & 0xFFF) * 8, pr = (v0 & 0xFFF) * 8;
      std::uint16_t* dst[3] = {d0 + x, d1 + x, d2 + x};
      for (int o = 0; o < 3; ++o) {
        const auto v = [&](int n) -> std::int32_t { return std::int16_t(cube[4 * (base + offsets[n]) + o]); };
        // Same order as the SIMD path (input 2, then 1, then 0), with the same 16-bit truncations.
        const std::int16_t e00 = HalvedStep(v(0), v(1), pb), e01 = HalvedStep(v(2), v(3), pb);
        const std::int16_t e10 = HalvedStep(v(4), v(5), pb), e11 = HalvedStep(v(6), v(7), pb);
        const std::int16_t f0 = HalvedStep(e00, e01, pg), f1 = HalvedStep(e10, e11, pg);
        const std::int16_t res = HalvedStep(f0, f1, pr);
        *dst[o] = res < 0 ? 0 : static_cast<std::uint16_t>(res * 2);
      }
    }
  }
}

void TNLutTransform::RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                 std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) {
  if (!built_) TNThrow(TN_NOT_BUILT);
  // The caller's row arrays must cover at least three inputs and every output this transform
  // writes.
  if (inChannels < 3 || outChannels < desc_.outChannels) TNThrow(TN_CHANNELS);
  // Empty or negative sizes do nothing.
  if (rowCount <= 0 || rowLength <= 0) return;
  switch (routine_) {
    case Routine::Fast8:
      RunFast8(in, out, rowCount, rowLength);
      break;
    case Routine::General8To8:
      // The interleaved AVX2 kernel is tried first; when it is unavailable the scalar routine
      // runs.
      if (!RunInterleaved8<std::uint8_t>(in, out, rowCount, rowLength))
        RunGeneral<std::uint8_t, std::uint8_t>(in, out, rowCount, rowLength);
      break;
    case Routine::General8To16:
      if (!RunInterleaved8<std::uint16_t>(in, out, rowCount, rowLength))
        RunGeneral<std::uint8_t, std::uint16_t>(in, out, rowCount, rowLength);
      break;
    case Routine::Fast16:
      // The cube's form, fixed when it was built, decides the kernel; the
      // processor class only chooses SIMD or plain code for it.
      RunFast16(in, out, rowCount, rowLength, TNIsMMXActive());
      break;
    case Routine::General16To16:
      RunGeneral<std::uint16_t, std::uint16_t>(in, out, rowCount, rowLength);
      break;
    case Routine::General16To8:
      RunGeneral<std::uint16_t, std::uint8_t>(in, out, rowCount, rowLength);
      break;
    case Routine::None:
      TNThrow(TN_NOT_BUILT);
  }
}

void TNLutTransform::RunHalvedPlain(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                    std::int32_t rowLength) const {
  // Runs the fast 16-bit routine's scalar code regardless of the processor, for whichever cube
  // form Build left.
  if (routine_ != Routine::Fast16) TNThrow(TN_NOT_SUPPORTED);
  if (rowCount <= 0 || rowLength <= 0) return;
  RunFast16(in, out, rowCount, rowLength, false);
}

// Inversion is not supported here; the call always throws.
void TNLutTransform::Invert() { TNThrow(TN_NOT_SUPPORTED); }

// Stream layout: the form header, the bytes XFCL, the grid as a little-endian 32-bit value, and
// the packed_ and halved_ flag bytes. Then comes either the packed cube as little-endian 16-bit
// values, four per point, or for each output a table record followed by its delta-coded values.
// Read takes the same fields in the same order.
std::int32_t TNLutTransform::Write(std::FILE* file) const {
  if (!built_) TNThrow(TN_NOT_BUILT);
  WriteHeader(file, TN_FORM_LUT);
  TNWriteChecked("XFCL", 1, 4, file);
  TNWriteLE32(file, static_cast<std::uint32_t>(grid_));
  const std::uint8_t flags[2] = {packed_, halved_};
  TNWriteChecked(flags, 1, 2, file);
  if (packed_) {
    // Eight bytes per point: four 16-bit slots, low byte first.
    std::vector<std::uint8_t> bytes(std::size_t(grid3_) * 8);
    for (std::size_t i = 0; i < std::size_t(grid3_) * 4; ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(packedCube_[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(packedCube_[i] >> 8);
    }
    TNWriteChecked(bytes.data(), 1, bytes.size(), file);
    return 0;
  }
  for (std::uint32_t o = 0; o < desc_.outChannels; ++o) {
    const TNTableRecord& t = *tables_[o];
    TNWriteLE32(file, 0);  // the data pointer's slot
    TNWriteLE32(file, t.dimCount);
    for (const std::uint32_t d : t.dims) TNWriteLE32(file, d);
    TNWriteLE32(file, t.sampleType);
    // The compiled 16-bit values go to the delta coder as int16 bits.
    WriteDelta16(file, static_cast<const std::int16_t*>(t.data), ValueCount(t));
  }
  return 0;
}

// Restores what Write stored. Each part is validated before it is used, and Build then runs for
// the grid that was read.
std::int32_t TNLutTransform::Read(std::FILE* file) {
  TNReadTag(file, "XFCL", 4);
  const auto g = static_cast<std::int32_t>(TNReadLE32(file));
  std::uint8_t flags[2];
  TNReadChecked(flags, 1, 2, file);
  const std::int32_t k = GridExponent(g);
  // The grid must meet the same rule as in Build.
  if (k < 0 || k > desc_.inBits) ThrowDamaged("table grid");
  const Routine routine = RoutineFor(g);
  if (routine == Routine::None) ThrowDamaged("table sample types");
  // Only the 16-bit fast routine packs, and only a packed cube is halved.
  if (flags[0] > 1 || flags[1] > 1 || (flags[0] && routine != Routine::Fast16) || (flags[1] && !flags[0]))
    ThrowDamaged("table packing");
  // A halved cube is accepted only where PackCube would also halve, so the kernel form matches
  // this process; otherwise reading fails.
  if (flags[1] && (!TNIsMMXActive() || TNKeepLutPrecision())) TNThrow(TN_SHORT_READ);
  if (flags[0]) {
    // Four 16-bit slots per point, two stream bytes each.
    const std::size_t values = std::size_t(g) * g * g * 4;
    std::vector<std::uint8_t> bytes(values * 2);
    TNReadChecked(bytes.data(), 1, bytes.size(), file);
    void* block = nullptr;
    std::uint16_t* cube = NewCube(values / 4, block);
    // Values are rebuilt low byte first, matching Write.
    for (std::size_t i = 0; i < values; ++i)
      cube[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    for (std::uint32_t o = 0; o < desc_.outChannels; ++o) {
      TNFreeTable(tables_[o]);
      tables_[o] = nullptr;
    }
    // Any previous cube block is freed before the new one replaces it.
    TNFreeAndNull(cubeBlock_);
    cubeBlock_ = block;
    packedCube_ = cube;
    packed_ = 1;
    halved_ = flags[1];
  } else {
    for (std::uint32_t o = 0; o < desc_.outChannels; ++o) {
      std::uint8_t record[kTNTableRecordSize];
      if (std::fread(record, 1, sizeof record, file) != sizeof record) TNThrow(TN_SHORT_READ);
      const std::uint32_t dimCount = TNGetLE32(record + 4);
      std::uint32_t dims[3];
      for (int a = 0; a < 3; ++a) dims[a] = TNGetLE32(record + 8 + 4 * a);
      const std::uint32_t type = TNGetLE32(record + 40);
      // Written tables are compiled: 16-bit values on at most the largest grid.
      if (dimCount != 3 || type != TN_SAMPLE_UINT16) ThrowDamaged("table record");
      for (const std::uint32_t d : dims)
        if (d == 0 || d > std::uint32_t{kTNMaxLutGrid}) ThrowDamaged("table size");
      const std::uint64_t count = std::uint64_t{dims[0]} * dims[1] * dims[2];
      // Each value takes at least one byte of the stream.
      const std::int64_t left = TNStreamBytesLeft(file);
      // A negative answer from TNStreamBytesLeft skips this check. Otherwise the count must not
      // exceed the bytes left: a 17 x 17 x 17 table needs at least 4913, checked before
      // allocation.
      if (left >= 0 && std::uint64_t(left) < count) ThrowDamaged("table size");
      TNTableRecord* table = TNNewTable(dims[0], dims[1], dims[2], TN_SAMPLE_UINT16);
      // The slot's old table, if any, is freed and replaced before the next record is read.
      TNFreeTable(tables_[o]);
      tables_[o] = table;
      // Values are decoded straight into the new table's 16-bit storage.
      ReadDelta16(file, static_cast<std::int16_t*>(table->data), count);
    }
  }
  // Build derives the grid sizes, lookup arrays and routine from what was read; with packed_ set
  // it skips the table checks and compilation.
  Build(g);
  return 0;
}
