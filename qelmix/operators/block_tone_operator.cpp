#include "operators/block_tone_operator.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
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

inline __m128i Round16x4(__m128 v) {
  __m128 x = _mm_add_ps(v, _mm_set1_ps(0.5f));
  x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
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

  // The four samples of one row of the block at in / out; K is the block's
  // kind, fixed at compile time so that no case is chosen per block.
  template <Kind K>
  void CorrectFour(const std::int16_t* in, std::int16_t* out) const {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    const __m128i shifted = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16), _mm_set1_epi32(shift));
    if (K == kShiftOnly) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(shifted, shifted));
      return;
    }
    const __m128 v = _mm_cvtepi32_ps(shifted);
    const __m128 vL = _mm_set1_ps(L), vU = _mm_set1_ps(U), vc = _mm_set1_ps(c);
    __m128 r;
    if (K == kNeighbours) {
      const __m128 vSlope = _mm_set1_ps(slope), vc2 = _mm_set1_ps(c2);
      const __m128 low = Select(_mm_cmple_ps(v, vc), _mm_add_ps(v, _mm_set1_ps(A)),
                                _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(vL, v), vSlope)));
      const __m128 t = Select(_mm_cmplt_ps(v, vL), low, v);
      const __m128 high = Select(_mm_cmpgt_ps(t, vc2), _mm_add_ps(t, _mm_set1_ps(Bn)),
                                 Select(_mm_cmplt_ps(t, vc2), _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(vU, t), vSlope)), t));
      r = Select(_mm_cmpgt_ps(t, vU), high, t);
    } else {
      constexpr bool dark = K == kDark;
      const __m128 level = dark ? vL : vU;
      const __m128 vV = _mm_set1_ps(V);
      __m128 ramp = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(a), v), _mm_set1_ps(b));
      ramp = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(ramp, level), vV), _mm_set1_ps(s));
      const __m128 beyond = dark ? _mm_cmplt_ps(v, vL) : _mm_cmpgt_ps(v, vU);
      const __m128 full = dark ? _mm_cmple_ps(v, vc) : _mm_cmpge_ps(v, vc);
      r = Select(beyond, Select(full, _mm_add_ps(v, vV), _mm_add_ps(v, ramp)), _mm_add_ps(v, _mm_set1_ps(flat)));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), Round16x4(r));
  }

  // Two rows of the block at once, eight lanes; the same steps as
  // CorrectFour lane for lane, so the same results.
  template <Kind K>
  __attribute__((target("avx2"))) void CorrectEight(const std::int16_t* in0, const std::int16_t* in1,
                                                    std::int16_t* out0, std::int16_t* out1) const {
    const __m128i raw = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in0)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in1)));
    const __m256i shifted = _mm256_add_epi32(_mm256_cvtepi16_epi32(raw), _mm256_set1_epi32(shift));
    __m256i result;
    if (K == kShiftOnly) {
      result = shifted;
    } else {
      const __m256 v = _mm256_cvtepi32_ps(shifted);
      const __m256 vL = _mm256_set1_ps(L), vU = _mm256_set1_ps(U), vc = _mm256_set1_ps(c);
      __m256 r;
      if (K == kNeighbours) {
        const __m256 vSlope = _mm256_set1_ps(slope), vc2 = _mm256_set1_ps(c2);
        const __m256 low = _mm256_blendv_ps(_mm256_add_ps(v, _mm256_mul_ps(_mm256_sub_ps(vL, v), vSlope)),
                                            _mm256_add_ps(v, _mm256_set1_ps(A)), _mm256_cmp_ps(v, vc, _CMP_LE_OQ));
        const __m256 t = _mm256_blendv_ps(v, low, _mm256_cmp_ps(v, vL, _CMP_LT_OQ));
        const __m256 towards = _mm256_blendv_ps(t, _mm256_add_ps(t, _mm256_mul_ps(_mm256_sub_ps(vU, t), vSlope)),
                                                _mm256_cmp_ps(t, vc2, _CMP_LT_OQ));
        const __m256 high =
            _mm256_blendv_ps(towards, _mm256_add_ps(t, _mm256_set1_ps(Bn)), _mm256_cmp_ps(t, vc2, _CMP_GT_OQ));
        r = _mm256_blendv_ps(t, high, _mm256_cmp_ps(t, vU, _CMP_GT_OQ));
      } else {
        constexpr bool dark = K == kDark;
        const __m256 level = dark ? vL : vU;
        const __m256 vV = _mm256_set1_ps(V);
        __m256 ramp = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(a), v), _mm256_set1_ps(b));
        ramp = _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(ramp, level), vV), _mm256_set1_ps(s));
        const __m256 beyond = dark ? _mm256_cmp_ps(v, vL, _CMP_LT_OQ) : _mm256_cmp_ps(v, vU, _CMP_GT_OQ);
        const __m256 full = dark ? _mm256_cmp_ps(v, vc, _CMP_LE_OQ) : _mm256_cmp_ps(v, vc, _CMP_GE_OQ);
        r = _mm256_blendv_ps(_mm256_add_ps(v, _mm256_set1_ps(flat)),
                             _mm256_blendv_ps(_mm256_add_ps(v, ramp), _mm256_add_ps(v, vV), full), beyond);
      }
      __m256 x = _mm256_add_ps(r, _mm256_set1_ps(0.5f));
      x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
      result = _mm256_cvttps_epi32(x);
    }
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(result), _mm256_extracti128_si256(result, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out0), packed);
    _mm_storeh_pd(reinterpret_cast<double*>(out1), _mm_castsi128_pd(packed));
  }
};

// Every listed block of kind K over rows [0, rows) of the block row; the
// blocks are taken kind by kind, so the case is not chosen per block.
template <TNToneBlock::Kind K>
void CorrectBlocks(const std::vector<TNToneBlock>& blocks, const std::vector<std::int32_t>& list,
                   const std::int16_t* const* src, std::int16_t* const* dst, std::int32_t rows) {
  for (const std::int32_t bx : list) {
    const TNToneBlock& block = blocks[static_cast<std::size_t>(bx)];
    for (std::int32_t y = 0; y < rows; ++y) block.CorrectFour<K>(src[y] + 4 * bx, dst[y] + 4 * bx);
  }
}

template <TNToneBlock::Kind K>
__attribute__((target("avx2"))) void CorrectBlocksAvx2(const std::vector<TNToneBlock>& blocks,
                                                       const std::vector<std::int32_t>& list,
                                                       const std::int16_t* const* src, std::int16_t* const* dst,
                                                       std::int32_t rows) {
  for (const std::int32_t bx : list) {
    const TNToneBlock& block = blocks[static_cast<std::size_t>(bx)];
    std::int32_t y = 0;
    for (; y + 1 < rows; y += 2)
      block.CorrectEight<K>(src[y] + 4 * bx, src[y + 1] + 4 * bx, dst[y] + 4 * bx, dst[y + 1] + 4 * bx);
    if (y < rows) block.CorrectFour<K>(src[y] + 4 * bx, dst[y] + 4 * bx);
  }
}

bool avx2Allowed = true;

bool UseAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported && avx2Allowed;
}

}  // namespace

void TNBlockToneAllowAvx2(bool allow) noexcept { avx2Allowed = allow; }

TNBlockToneOperator::TNBlockToneOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNChannel0Operator(unused, ownerTree) {}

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
  // across it, all cut to the map (at least one entry each way).
  const auto mapW = static_cast<std::int32_t>(mapWidth_);
  const auto mapH = static_cast<std::int32_t>(mapHeight_);
  const std::int32_t row0 = std::min(std::max(by0 - 1, 0), mapH - 1);
  const std::int32_t rows = std::max(1, std::min(by0 + h / 4 + 1, mapH) - row0);
  const std::int32_t col0 = std::min(bx0, mapW - 1);
  const std::int32_t cols = std::max(1, std::min(bx0 + w / 4, mapW) - col0);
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
  // Entries outside the locked blocks (a partial right column, a map smaller
  // than the image) read the nearest edge entry.
  auto rowOf = [&](std::int32_t R) { return std::min(std::max(R - mapRow0, 0), mapRows - 1); };
  auto colOf = [&](std::int32_t K) { return std::min(std::max(K - mapCol0, 0), mapCols - 1); };
  auto inside = [&](std::int32_t R, std::int32_t K) {
    return R >= mapRow0 && R < mapRow0 + mapRows && K >= mapCol0 && K < mapCol0 + mapCols;
  };
  // The blocks of one block row first, then its rows from left to right.
  const std::int32_t blocksAcross = (w + 3) / 4;
  std::vector<TNToneBlock> row(static_cast<std::size_t>(blocksAcross));
  // The SIMD blocks of the block row, by kind.
  std::vector<std::int32_t> kinds[4];
  if (simd)
    for (auto& list : kinds) list.reserve(static_cast<std::size_t>(blocksAcross));
  for (std::int32_t by = 0; by < (h + 3) / 4; ++by) {
    const std::int32_t R = blockRow0 + by;
    for (std::int32_t bx = 0; bx < blocksAcross; ++bx) {
      const std::int32_t K = blockCol0 + bx;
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
      row[static_cast<std::size_t>(bx)] =
          TNToneBlock::Make(g, values[rowOf(R)][colOf(K)], A, Bn, lower_, upper_, slope_, shift_);
    }
    const std::int32_t y0 = 4 * by;
    const std::int32_t rows = std::min(4, h - y0);
    const std::int32_t fullBlocks = simd ? w / 4 : 0;
    if (fullBlocks > 0) {
      for (auto& list : kinds) list.clear();
      for (std::int32_t bx = 0; bx < fullBlocks; ++bx) kinds[row[static_cast<std::size_t>(bx)].kind].push_back(bx);
      const std::int16_t* const* s = src + y0;
      std::int16_t* const* d = dst + y0;
      if (avx2) {
        CorrectBlocksAvx2<TNToneBlock::kShiftOnly>(row, kinds[TNToneBlock::kShiftOnly], s, d, rows);
        CorrectBlocksAvx2<TNToneBlock::kNeighbours>(row, kinds[TNToneBlock::kNeighbours], s, d, rows);
        CorrectBlocksAvx2<TNToneBlock::kDark>(row, kinds[TNToneBlock::kDark], s, d, rows);
        CorrectBlocksAvx2<TNToneBlock::kBright>(row, kinds[TNToneBlock::kBright], s, d, rows);
      } else {
        CorrectBlocks<TNToneBlock::kShiftOnly>(row, kinds[TNToneBlock::kShiftOnly], s, d, rows);
        CorrectBlocks<TNToneBlock::kNeighbours>(row, kinds[TNToneBlock::kNeighbours], s, d, rows);
        CorrectBlocks<TNToneBlock::kDark>(row, kinds[TNToneBlock::kDark], s, d, rows);
        CorrectBlocks<TNToneBlock::kBright>(row, kinds[TNToneBlock::kBright], s, d, rows);
      }
    }
    for (std::int32_t yy = y0; yy < y0 + rows; ++yy) {
      const std::int16_t* srcRow = src[yy];
      std::int16_t* dstRow = dst[yy];
      for (std::int32_t xx = 4 * fullBlocks; xx < w; ++xx) dstRow[xx] = row[static_cast<std::size_t>(xx / 4)].Correct(srcRow[xx]);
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
