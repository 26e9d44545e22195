/*
 * Resizes every channel of an 8-bit or signed 16-bit image by the link's x and y scales, with a
 * separable kernel of three weights. Connect reads the scales, builds the output image and,
 * through BuildTables, the per-phase weights, the per-column taps and phases, and a padded work
 * row. The weights come from DCT interpolation, and each phase's three sum to one. Process walks
 * each channel and output row: TapAndPhase gives the first source row and a phase, VerticalPass
 * blends three source rows into the work row and reflects its edges, and HorizontalPass blends
 * three work entries per output column. SourceRows gives CanProcess, InputRegion and Process the
 * same input rows.
 */
#include "operators/resize_operator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"

namespace {

constexpr std::uint32_t kWorkPad = 4;    // work entries before index 0 (index -1 is read)
constexpr std::uint32_t kWorkSpare = 16; // entries past the row's end

template <class T>
T* PoolArray(TNPool* pool, std::size_t n) {
  // Zeroed, with at least one element, so a count of 0 still gets a block.
  return static_cast<T*>(TNPoolAlloc(pool, sizeof(T) * (n ? n : 1), TN_ZERO));
}

// Unlocks the windows of one Process call whatever happens in it.
struct WindowsRelease {
  TNStripBuffer* in;
  TNStripBuffer* out;
  // Output is unlocked before input. Each release has its own try, so one failing does not skip
  // the other, and nothing is thrown out of the destructor.
  ~WindowsRelease() {
    try {
      if (out) out->Release();
    } catch (...) {
    }
    try {
      if (in) in->Release();
    } catch (...) {
    }
  }
};

std::int16_t Saturate16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
}

// ---- vertical passes: three source rows into the work row -----------------------------

void VerticalFloat8(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* s2, const float* w,
                    float* work, std::uint32_t n) {
  // Sums in double in a fixed order and rounds to float once.
  const double w0 = w[0], w1 = w[1], w2 = w[2];
  for (std::uint32_t x = 0; x < n; ++x) work[x] = static_cast<float>((w0 * s0[x] + w1 * s1[x]) + w2 * s2[x]);
}

void VerticalFloat16(const std::int16_t* s0, const std::int16_t* s1, const std::int16_t* s2, const float* w,
                     float* work, std::uint32_t n) {
  const double w0 = w[0], w1 = w[1], w2 = w[2];
  for (std::uint32_t x = 0; x < n; ++x) work[x] = static_cast<float>((w0 * s0[x] + w1 * s1[x]) + w2 * s2[x]);
}

// Fixed point, 8-bit: each term floor(sample*128 * weight*4 / 65536), summed
// in 16 bits (units of 1/32).
void VerticalFixed8(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* s2, const std::int16_t* w,
                    std::int16_t* work, std::uint32_t n) {
  // Weights are in units of 1/4096, and each phase sums to 4096. Times 4 against the sample times
  // 128, the high 16 bits give the sample times 32: sample 200 with weights (4096, 0, 0) gives
  // 200*128*16384 >> 16 = 6400.
  const std::int16_t w0 = static_cast<std::int16_t>(w[0] * 4), w1 = static_cast<std::int16_t>(w[1] * 4),
                     w2 = static_cast<std::int16_t>(w[2] * 4);
  std::uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i k0 = _mm_set1_epi16(w0), k1 = _mm_set1_epi16(w1), k2 = _mm_set1_epi16(w2);
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + x));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + x));
    // Widening into the high byte is sample x 256; shifting right once gives x 128.
    const __m128i alo = _mm_srli_epi16(_mm_unpacklo_epi8(zero, a), 1);
    const __m128i ahi = _mm_srli_epi16(_mm_unpackhi_epi8(zero, a), 1);
    const __m128i blo = _mm_srli_epi16(_mm_unpacklo_epi8(zero, b), 1);
    const __m128i bhi = _mm_srli_epi16(_mm_unpackhi_epi8(zero, b), 1);
    const __m128i clo = _mm_srli_epi16(_mm_unpacklo_epi8(zero, c), 1);
    const __m128i chi = _mm_srli_epi16(_mm_unpackhi_epi8(zero, c), 1);
    // _mm_mulhi_epi16 keeps the high 16 bits of each signed product, the same as the scalar >> 16;
    // lo holds columns x..x+7 and hi holds x+8..x+15.
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(alo, k0), _mm_mulhi_epi16(blo, k1)),
                                     _mm_mulhi_epi16(clo, k2));
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(ahi, k0), _mm_mulhi_epi16(bhi, k1)),
                                     _mm_mulhi_epi16(chi, k2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work + x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work + x + 8), hi);
  }
#endif
  // Remaining columns, or every column without SSE2, get the same values as the vector loop.
  for (; x < n; ++x) {
    const std::int32_t sum = ((s0[x] * 128 * w0) >> 16) + ((s1[x] * 128 * w1) >> 16) + ((s2[x] * 128 * w2) >> 16);
    work[x] = static_cast<std::int16_t>(sum);
  }
}

// Fixed point, 16-bit: samples limited to +-4095, then sample*8 * weight*8
// (a weight of 4096 moved to 4095 + 1 beforehand), units of 1/4.
void VerticalFixed16(const std::int16_t* s0, const std::int16_t* s1, const std::int16_t* s2, const std::int16_t* w,
                     std::int16_t* work, std::uint32_t n) {
  // A weight of 4096 would become 32768 here, which does not fit int16; AdjustFor16 has already
  // moved it to 4095. With weights (2048, 2048, 0) and samples of 1000, each term is 8000*16384 >>
  // 16 = 2000, so the sum is 4000, the sample times 4.
  const std::int16_t w0 = static_cast<std::int16_t>(w[0] * 8), w1 = static_cast<std::int16_t>(w[1] * 8),
                     w2 = static_cast<std::int16_t>(w[2] * 8);
  std::uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i k0 = _mm_set1_epi16(w0), k1 = _mm_set1_epi16(w1), k2 = _mm_set1_epi16(w2);
  const __m128i lo = _mm_set1_epi16(-4095), hi = _mm_set1_epi16(4095);
  const auto prep = [&](const std::int16_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Clamped to +-4095 before the shift, so the sample times 8 (at most 32760) stays in 16 bits.
    return _mm_slli_epi16(_mm_max_epi16(_mm_min_epi16(v, hi), lo), 3);
  };
  for (; x + 8 <= n; x += 8) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(prep(s0 + x), k0), _mm_mulhi_epi16(prep(s1 + x), k1)),
                                      _mm_mulhi_epi16(prep(s2 + x), k2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work + x), sum);
  }
#endif
  const auto limit = [](std::int16_t s) { return std::clamp<std::int32_t>(s, -4095, 4095) * 8; };
  for (; x < n; ++x) {
    const std::int32_t sum = ((limit(s0[x]) * w0) >> 16) + ((limit(s1[x]) * w1) >> 16) + ((limit(s2[x]) * w2) >> 16);
    work[x] = static_cast<std::int16_t>(sum);
  }
}

#if defined(__SSE2__)
// The 32-bit sums m*w[i] + o*w[i+1] + t*w[i+2] of four output columns: each
// column's four work values against its weights (m, o, t, 0).
inline __m128i HorizontalFour(const std::int16_t* work, const std::int32_t* taps, const std::int16_t* weights) {
  // Takes the four work entries at each of columns k and k+1's taps and pairs them with that
  // column's four weights.
  const auto pair = [&](int k) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(work + taps[k]));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(work + taps[k + 1]));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * k));
    // [m*s0 + o*s1, t*s2, ...] per column; adding the swapped halves
    // leaves each column's sum in its even lane.
    const __m128i p = _mm_madd_epi16(_mm_unpacklo_epi64(a, b), w);
    return _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
  };
  const __m128i lo = pair(0), hi = pair(2);
  // Even lanes of lo and hi, in column order.
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
}
#endif

// Reflection without repeating the edge: -1 is 1, W is W-2, W+1 is W-3.
template <class T>
void ReflectEdges(T* work, std::uint32_t width) {
  const std::int64_t w = width;
  // work[-1] is written first, so for a width of 2 the last assignment, work[3] = work[-1],
  // already reads the reflected value.
  work[-1] = work[1];
  work[w] = work[w - 2];
  work[w + 1] = work[w - 3];
}

// Weights whose 8-fold must fit 16 bits: a weight of exactly 4096 becomes
// 4095 and its neighbour takes the 1.
void AdjustFor16(std::int16_t* w) {
  // Only the first weight found at 4096 is moved, and the +1 to its neighbour keeps the sum at
  // 4096: (4096, 0, 0) becomes (4095, 1, 0), and (0, 0, 4096) becomes (0, 1, 4095).
  if (w[0] == 4096) {
    w[0] = 4095;
    ++w[1];
  } else if (w[1] == 4096) {
    w[1] = 4095;
    ++w[2];
  } else if (w[2] == 4096) {
    w[2] = 4095;
    ++w[1];
  }
}

}  // namespace

std::uint32_t TNScaleLength(std::uint32_t length, float factor) {
  // Truncates the float product: 1000 x 0.5 gives 500 and 3 x 0.4 gives 1. NaN, zero or negative
  // products give 0, and products of 2^32 or more give the largest value.
  const float product = static_cast<float>(length) * factor;
  if (!(product > 0.0f)) return 0;
  if (product >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(product);
}

void TNResizeRawWeights(float raw[kTNResizeWeightRows][kTNResizeTaps]) {
  constexpr int n = kTNResizeTaps;
  const float pi = 3.1415926536f;
  float c[n];
  // Scales of the orthonormal DCT-II: sqrt(1/n) for the first basis function, sqrt(2/n) for the
  // others.
  for (int i = 0; i < n; ++i) c[i] = std::sqrt((i == 0 ? 1.0f : 2.0f) / n);
  float m[n][n];
  // m[i][k] is basis function i sampled at sample k, whose centre lies at k + 0.5 sample spacings.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) m[i][k] = std::cos((k + 0.5f) * i * pi / n) * c[i];
  for (int p = 0; p < kTNResizeWeightRows; ++p) {
    // Phase p puts the output t = p / kTNResizePhases past the first tap, and row holds every
    // basis function evaluated there.
    const float t = static_cast<float>(p) / kTNResizePhases;
    float row[n];
    for (int j = 0; j < n; ++j) row[j] = std::cos((t + 0.5f) * j * pi / n) * c[j];
    for (int k = 0; k < n; ++k) {
      float sum = 0;
      // Projecting the samples onto the DCT basis and evaluating it at t gives each sample's
      // weight. At p = 0, row equals column 0 of m, so orthonormality makes the weights 1, 0, 0
      // and the first tap is reproduced exactly.
      for (int j = 0; j < n; ++j) sum += row[j] * m[j][k];
      raw[p][k] = sum;
    }
  }
}

void TNResizeFixedWeights(std::int16_t fixed[kTNResizeWeightRows][kTNResizeTaps]) {
  float raw[kTNResizeWeightRows][kTNResizeTaps];
  TNResizeRawWeights(raw);
  for (int p = 0; p < kTNResizeWeightRows; ++p) {
    // The first two weights are scaled to 1/4096 and truncated, and the third takes the remainder,
    // so each row sums to exactly 4096; phase 0 gives (4096, 0, 0).
    const auto m = static_cast<std::int32_t>(raw[p][0] * 4096.0f);
    const auto o = static_cast<std::int32_t>(raw[p][1] * 4096.0f);
    fixed[p][0] = static_cast<std::int16_t>(m);
    fixed[p][1] = static_cast<std::int16_t>(o);
    fixed[p][2] = static_cast<std::int16_t>(4096 - m - o);
  }
}

TNResizeOperator::TNResizeOperator(std::int32_t unused, TNProgressSink* ownerTree) : TNOperator(unused, ownerTree) {
  SetName("RESIZE");
}

TNResizeOperator::~TNResizeOperator() {
  alive = 0;
  Reset();
}

void TNResizeOperator::Reset() {
  TNFreeAndNull(floatWeights_);
  TNFreeAndNull(fixedWeights_);
  TNFreeAndNull(clamp_);
  TNFreeAndNull(workRow_);
  TNFreeAndNull(columnTaps_);
  TNFreeAndNull(columnPhases_);
  TNFreeAndNull(columnWeights_);
  // First above end means the cached CanProcess answer matches no range whose first row is not
  // past its end.
  cachedFirst_ = 1;
  cachedEnd_ = 0;
}

void TNResizeOperator::TapAndPhase(double position, std::int32_t* firstTap, std::int32_t* phase) noexcept {
  // trunc(position + 0.5) rounds half up for non-negative positions, and the first tap is that row
  // less kTNResizeTaps/2. The phase is the distance from the first tap in steps of
  // 1/kTNResizePhases, rounded the same way: position 4.3 rounds to row 4, and its phase is
  // round((4.3 - tap) x kTNResizePhases).
  const auto tap = static_cast<std::int32_t>(std::trunc(position + 0.5)) - kTNResizeTaps / 2;
  *firstTap = tap;
  *phase = static_cast<std::int32_t>(std::trunc((position - tap) * kTNResizePhases + 0.5));
}

std::int32_t TNResizeOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                       TNTileCache* cache) {
  // A bind failure throws, while the channel check below returns a status.
  TNThrowIfError(BindInputs(inputsArray, 1, 0, 0x1));
  const std::uint32_t channels = inputChannelCounts[0];
  if (channels == 0) return TN_CHANNELS;

  std::uint8_t bytes[kTNChannelDescLength];
  for (std::uint32_t c = 0; c < channels; ++c) {
    ReadInputChannelDescriptor(bytes, static_cast<std::uint16_t>(c), 0);
    const TNChannelDesc d = TNChannelDesc::Decode(bytes);
    // Channel 0 sets the type every channel must share.
    if (c == 0) sampleType_ = d.sampleType;
    // The kernels read one sample layout for all channels.
    if ((d.sampleType != TN_SAMPLE_UINT8 && d.sampleType != TN_SAMPLE_INT16) || d.sampleType != sampleType_)
      TNThrow(TN_SAMPLE_TYPE);
  }

  TNObject* object = nullptr;
  TNThrowIfError(GetInputObject(&object, 1, TN_CLASS_LINK));
  std::uint8_t geometry[kGeometryLength];
  GetLinkAttribute(static_cast<TNLink*>(object), kTagGeometry, kGeometryLength, geometry);
  // Bytes 8 and 12 of the geometry attribute hold the x and y scales as little-endian floats.
  xScale_ = TNGetLEFloat(geometry + 8);
  yScale_ = TNGetLEFloat(geometry + 12);

  // When both scales are exactly 1 the image passes through, and no tables are built.
  if (xScale_ == 1.0f && yScale_ == 1.0f) return PassInputThrough(0, 0x1, outputsOut);

  BuildOutput(cache);
  OpenInputWindow(0, 1, TN_WINDOW_READ);
  OpenOutputWindow(0, 0, 0, TN_WINDOW_WRITE);
  // The fixed-point kernels are chosen only when TNIsMMXActive is true. Their SSE2 loops are
  // compiled only when __SSE2__ is defined; otherwise their scalar loops produce the same results.
  const bool simd = TNIsMMXActive();
  if (sampleType_ == TN_SAMPLE_INT16) mode_ = simd ? kFixed16 : kFloat16;
  else mode_ = simd ? kFixed8 : kFloat8;
  BuildTables();
  *outputsOut = outputs;
  connected = 1;
  return TN_OK;
}

TNImage* TNResizedImage(TNImage* input, std::uint32_t width, std::uint32_t height, std::uint32_t bandLimit,
                        TNTileCache* cache) {
  TNAttributeList* list = input->CopyAttributes();
  try {
    const std::uint32_t inWidth = input->GetChannel(0)->Width(), inHeight = input->GetChannel(0)->Height();
    std::uint8_t bytes[kTNChannelDescLength];
    for (std::uint32_t c = 0; c < input->ChannelCount(); ++c) {
      TNOperator::GetListAttribute(list, TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes);
      TNChannelDesc d = TNChannelDesc::Decode(bytes);
      // Each descriptor gets the new size, while pixelWidth and pixelHeight record the input size;
      // granularity becomes 1 and the band limit is the one passed in.
      d.width = width;
      d.height = height;
      d.pixelWidth = inWidth;
      d.pixelHeight = inHeight;
      d.granularity = 1;
      d.samplesPerBand = bandLimit;
      d.Encode(bytes);
      TNOperator::SetListAttribute(list, TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes, true);
    }
  } catch (...) {
    // Freed here only when a descriptor step throws; otherwise the list goes to CreateImage.
    TNObject::DestroyQuietly(list);
    throw;
  }
  return CreateImage(list, cache);
}

void TNResizeOperator::BuildOutput(TNTileCache* cache) {
  std::uint8_t bytes[kTNChannelDescLength];
  ReadInputChannelDescriptor(bytes, 0, 0);
  const TNChannelDesc first = TNChannelDesc::Decode(bytes);
  inWidth_ = first.width;
  inHeight_ = first.height;
  // Sizes below 2 are rejected below, because ReflectEdges needs work[w - 2] to be a real sample.
  outWidth_ = TNScaleLength(inWidth_, xScale_);
  outHeight_ = TNScaleLength(inHeight_, yScale_);
  // Checked before anything is sized from them.
  if (inWidth_ < 2 || inHeight_ < 2 || outWidth_ < 2 || outHeight_ < 2) TNThrow(TN_SIZE_ZERO);
  AllocateOutputs(1);
  outputImages[0] = TNResizedImage(inputImages[0], outWidth_, outHeight_,
                                   TNScaleLength(first.samplesPerBand, yScale_ * xScale_), cache);
  rowsTotal = outHeight_;
  TNThrowIfError(BindOutputs(0x1));
}

void TNResizeOperator::BuildTables() {
  const bool fixed = mode_ == kFixed8 || mode_ == kFixed16;
  // The pad before index 0 covers the reflected entry at -1 and negative first taps. After the
  // input width comes room for the two reflected entries and for the SSE2 horizontal loads, which
  // read four entries from each tap. Entries take 2 bytes in fixed point and 4 in float.
  const std::size_t entries = kWorkPad + std::size_t{inWidth_} + kTNResizeTaps + kWorkSpare;
  workRow_ = TNPoolAlloc(TNScratchPool, entries * (fixed ? 2 : 4), TN_ZERO);

  if (fixed) {
    fixedWeights_ = PoolArray<std::int16_t>(TNMainPool, kTNResizeWeightRows * kTNResizeTaps);
    // The table is filled in place through a cast to rows of kTNResizeTaps.
    TNResizeFixedWeights(reinterpret_cast<std::int16_t(*)[kTNResizeTaps]>(fixedWeights_));
  } else {
    float raw[kTNResizeWeightRows][kTNResizeTaps];
    TNResizeRawWeights(raw);
    floatWeights_ = PoolArray<float>(TNMainPool, kTNResizeWeightRows * kTNResizeTaps);
    for (int p = 0; p < kTNResizeWeightRows; ++p) {
      float* w = floatWeights_ + p * kTNResizeTaps;
      w[0] = raw[p][0];
      w[1] = raw[p][1];
      // The entry sums to exactly 1, so flat areas stay flat.
      w[2] = 1.0f - (w[0] + w[1]);
    }
  }
  if (mode_ == kFloat8) {
    clamp_ = PoolArray<std::uint8_t>(TNScratchPool, 768);
    // Index i stands for the value i - 256, so -3 maps to 0 and 300 to 255.
    for (int i = 0; i < 768; ++i) clamp_[i] = static_cast<std::uint8_t>(std::clamp(i - 256, 0, 255));
  }

  // Rounded up to a multiple of 4; the extra entries repeat the last column.
  const std::size_t columns = (std::size_t{outWidth_} + 3) & ~std::size_t{3};
  columnTaps_ = PoolArray<std::int32_t>(TNMainPool, columns);
  columnPhases_ = PoolArray<std::int32_t>(TNMainPool, columns);
  for (std::size_t i = 0; i < columns; ++i) {
    // Entries past the last output column reuse its tap and phase: an output width of 10 gives 12
    // entries, with 10 and 11 copying 9.
    const auto x = static_cast<std::uint32_t>(std::min<std::size_t>(i, outWidth_ - 1u));
    TapAndPhase(SourcePosition(x, inWidth_, outWidth_), &columnTaps_[i], &columnPhases_[i]);
  }
  if (fixed) {
    // Four weights per column, the fourth 0, so the SIMD pass reads taps in
    // groups of four.
    columnWeights_ = PoolArray<std::int16_t>(TNMainPool, columns * 4);
    // Only three weights are copied; the fourth stays 0 from the zeroed allocation.
    for (std::size_t i = 0; i < columns; ++i)
      std::memcpy(columnWeights_ + 4 * i, fixedWeights_ + columnPhases_[i] * kTNResizeTaps, 3 * sizeof(std::int16_t));
  }
}

void TNResizeOperator::SourceRows(std::int32_t firstRow, std::int32_t lastRow, std::int32_t* first,
                                 std::int32_t* end) const {
  std::int32_t phase;
  // The first input row is the first tap of the first output row, and the end is one past the last
  // tap of the last output row; either can lie outside the input.
  TapAndPhase(SourcePosition(static_cast<std::uint32_t>(firstRow), inHeight_, outHeight_), first, &phase);
  std::int32_t lastTap;
  TapAndPhase(SourcePosition(static_cast<std::uint32_t>(lastRow), inHeight_, outHeight_), &lastTap, &phase);
  *end = lastTap + kTNResizeTaps;
}

TNRegion TNResizeOperator::InputRegion(const TNRegion& output, std::int32_t, std::int32_t) {
  const auto top = static_cast<std::int64_t>(output.origin.y);
  // At least one row and none past the last output row; a negative top is held at row 0 below.
  const std::int64_t last = std::min<std::int64_t>(top + std::max(output.intHeight, 1) - 1, outHeight_ - 1);
  std::int32_t first = 0, end = 0;
  SourceRows(static_cast<std::int32_t>(std::max<std::int64_t>(top, 0)), static_cast<std::int32_t>(std::max<std::int64_t>(last, 0)),
            &first, &end);
  // The whole input width is always asked for.
  return TNRegion(0, static_cast<float>(first), static_cast<float>(inWidth_), static_cast<float>(end - first));
}

bool TNResizeOperator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  // Channel 0 always recomputes; other channels reuse the answer for the same range.
  if (channel != 0 && first == cachedFirst_ && end == cachedEnd_) return cachedAnswer_;
  cachedFirst_ = first;
  cachedEnd_ = end;
  const std::int64_t last = std::min<std::int64_t>(end, outHeight_) - 1;
  if (!connected || inputWindows == nullptr || inputWindows[0] == nullptr || first < 0 || last < first) {
    // An unconnected operator is never ready, and a connected one is ready for an empty range (end
    // not past first). A negative first, or a range starting past the last output row with end
    // above first, gives false.
    cachedAnswer_ = connected && end <= first;
    return cachedAnswer_;
  }
  std::int32_t inFirst, inEnd;
  SourceRows(first, static_cast<std::int32_t>(last), &inFirst, &inEnd);
  // Readiness is judged on the source rows, which may lie above or below the input.
  cachedAnswer_ = inputWindows[0]->RowsReadyMirrored(inFirst, inEnd);
  return cachedAnswer_;
}

void TNResizeOperator::VerticalPass(TNRow const* src, std::int32_t phase) {
  if (mode_ == kFixed8 || mode_ == kFixed16) {
    std::int16_t w[kTNResizeTaps];
    // A local copy, because AdjustFor16 changes it for this call only; the table keeps 4096.
    std::memcpy(w, fixedWeights_ + phase * kTNResizeTaps, sizeof w);
    auto* work = static_cast<std::int16_t*>(workRow_) + kWorkPad;
    if (mode_ == kFixed8) {
      // src[0..2] are three consecutive source rows starting at the row's first tap, and the
      // result goes into the work row after its pad.
      VerticalFixed8(src[0], src[1], src[2], w, work, inWidth_);
    } else {
      AdjustFor16(w);
      VerticalFixed16(reinterpret_cast<const std::int16_t*>(src[0]), reinterpret_cast<const std::int16_t*>(src[1]),
                      reinterpret_cast<const std::int16_t*>(src[2]), w, work, inWidth_);
    }
    // Reflection comes after the pass, so the horizontal taps near both edges read mirrored
    // values.
    ReflectEdges(work, inWidth_);
  } else {
    const float* w = floatWeights_ + phase * kTNResizeTaps;
    auto* work = static_cast<float*>(workRow_) + kWorkPad;
    if (mode_ == kFloat8) {
      VerticalFloat8(src[0], src[1], src[2], w, work, inWidth_);
    } else {
      VerticalFloat16(reinterpret_cast<const std::int16_t*>(src[0]), reinterpret_cast<const std::int16_t*>(src[1]),
                      reinterpret_cast<const std::int16_t*>(src[2]), w, work, inWidth_);
    }
    ReflectEdges(work, inWidth_);
  }
}

void TNResizeOperator::HorizontalPass(std::uint8_t* out) const {
  const std::uint32_t n = outWidth_;
  switch (mode_) {
    case kFixed8: {
      const std::int16_t* work = static_cast<const std::int16_t*>(workRow_) + kWorkPad;
      std::uint32_t x = 0;
#if defined(__SSE2__)
      for (; x + 4 <= n; x += 4) {
        // Sums are in units of 1/4096 x 1/32, so >> 17 gives the sample: work 6400 with weight
        // 4096 gives 26214400 >> 17 = 200. The two packs saturate to 0..255 like the scalar clamp
        // and leave four bytes to store.
        const __m128i sums = _mm_srai_epi32(HorizontalFour(work, columnTaps_ + x, columnWeights_ + 4 * x), 17);
        const __m128i words = _mm_packs_epi32(sums, sums);
        const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        std::memcpy(out + x, &bytes, 4);
      }
#endif
      for (; x < n; ++x) {
        const std::int16_t* w = columnWeights_ + 4 * x;
        const std::int16_t* s = work + columnTaps_[x];
        const std::int32_t sum = w[0] * s[0] + w[1] * s[1] + w[2] * s[2];
        out[x] = static_cast<std::uint8_t>(std::clamp(sum >> 17, 0, 255));
      }
      break;
    }
    case kFixed16: {
      const std::int16_t* work = static_cast<const std::int16_t*>(workRow_) + kWorkPad;
      auto* o = reinterpret_cast<std::int16_t*>(out);
      std::uint32_t x = 0;
#if defined(__SSE2__)
      for (; x + 4 <= n; x += 4) {
        // Units of 1/4096 x 1/4, hence >> 14; the pack saturates to 16 bits like Saturate16.
        const __m128i sums = _mm_srai_epi32(HorizontalFour(work, columnTaps_ + x, columnWeights_ + 4 * x), 14);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x), _mm_packs_epi32(sums, sums));
      }
#endif
      for (; x < n; ++x) {
        const std::int16_t* w = columnWeights_ + 4 * x;
        const std::int16_t* s = work + columnTaps_[x];
        const std::int32_t sum = w[0] * s[0] + w[1] * s[1] + w[2] * s[2];
        o[x] = Saturate16(sum >> 14);
      }
      break;
    }
    case kFloat8: {
      const float* work = static_cast<const float*>(workRow_) + kWorkPad;
      for (std::uint32_t x = 0; x < n; ++x) {
        const float* w = floatWeights_ + columnPhases_[x] * kTNResizeTaps;
        const float* s = work + columnTaps_[x];
        // nearbyint rounds in the current rounding mode. The value is then held to -256..511, so
        // the clamp table index stays within 0..767.
        const double v = std::nearbyint((double(w[0]) * s[0] + double(w[1]) * s[1]) + double(w[2]) * s[2]);
        out[x] = clamp_[static_cast<int>(std::clamp(v, -256.0, 511.0)) + 256];
      }
      break;
    }
    default: {
      const float* work = static_cast<const float*>(workRow_) + kWorkPad;
      auto* o = reinterpret_cast<std::int16_t*>(out);
      for (std::uint32_t x = 0; x < n; ++x) {
        const float* w = floatWeights_ + columnPhases_[x] * kTNResizeTaps;
        const float* s = work + columnTaps_[x];
        const double v = std::nearbyint((double(w[0]) * s[0] + double(w[1]) * s[1]) + double(w[2]) * s[2]);
        // Clamped to 16 bits after rounding, so no table is needed.
        o[x] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
      }
      break;
    }
  }
}

void TNResizeOperator::Process(const TNRegion& region, std::int32_t) {
  CheckConnected();
  const auto top = static_cast<std::int64_t>(region.origin.y);
  // The end is held to the output height; a region starting below 0 or past the last row writes
  // nothing.
  const std::int64_t last = std::min<std::int64_t>(top + region.intHeight, outHeight_) - 1;
  if (top < 0 || last < top) return;
  std::int32_t inFirst, inEnd;
  SourceRows(static_cast<std::int32_t>(top), static_cast<std::int32_t>(last), &inFirst, &inEnd);
  // Rows past the image come from the window, which repeats the edge row;
  // columns are reflected in the work row without repeating the edge.
  TNRow* const* in = inputWindows[0]->GetRows(inFirst, inEnd - 1);
  // The guard holds only the input until the output lock succeeds, so a failing LockRows unlocks
  // just the input.
  WindowsRelease guard{inputWindows[0], nullptr};
  TNRow* const* out =
      outputWindows[0]->LockRows(static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(last), nullptr);
  guard.out = outputWindows[0];
  // The vertical pass is redone for every channel and row, because the single work row holds one
  // row of one channel.
  for (std::uint32_t c = 0; c < inputChannelCounts[0]; ++c) {
    for (std::int64_t r = top; r <= last; ++r) {
      std::int32_t tap, phase;
      // Each output row finds its own first tap, and subtracting inFirst indexes into the rows
      // fetched for the whole region.
      TapAndPhase(SourcePosition(static_cast<std::uint32_t>(r), inHeight_, outHeight_), &tap, &phase);
      VerticalPass(in[c] + (tap - inFirst), phase);
      HorizontalPass(out[c][r - top]);
    }
  }
  // On success the guard is emptied and both windows are released directly, output first, so a
  // failing release is not swallowed.
  guard.in = guard.out = nullptr;
  outputWindows[0]->Release();
  inputWindows[0]->Release();
  ReportRows(static_cast<std::uint32_t>(last - top + 1));
}
