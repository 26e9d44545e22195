#include "operators/block_tone_operator.h"

#include <emmintrin.h>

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

  void CorrectFour(const std::int16_t* in, std::int16_t* out) const {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    const __m128i shifted = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16), _mm_set1_epi32(shift));
    if (kind == kShiftOnly) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(shifted, shifted));
      return;
    }
    const __m128 v = _mm_cvtepi32_ps(shifted);
    const __m128 vL = _mm_set1_ps(L), vU = _mm_set1_ps(U), vc = _mm_set1_ps(c);
    __m128 r;
    if (kind == kNeighbours) {
      const __m128 vSlope = _mm_set1_ps(slope), vc2 = _mm_set1_ps(c2);
      const __m128 low = Select(_mm_cmple_ps(v, vc), _mm_add_ps(v, _mm_set1_ps(A)),
                                _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(vL, v), vSlope)));
      const __m128 t = Select(_mm_cmplt_ps(v, vL), low, v);
      const __m128 high = Select(_mm_cmpgt_ps(t, vc2), _mm_add_ps(t, _mm_set1_ps(Bn)),
                                 Select(_mm_cmplt_ps(t, vc2), _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(vU, t), vSlope)), t));
      r = Select(_mm_cmpgt_ps(t, vU), high, t);
    } else {
      const bool dark = kind == kDark;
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
};

}  // namespace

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
    const std::int32_t fullBlocks = simd ? w / 4 : 0;
    for (std::int32_t yy = 4 * by; yy < std::min(4 * by + 4, h); ++yy) {
      const std::int16_t* srcRow = src[yy];
      std::int16_t* dstRow = dst[yy];
      for (std::int32_t bx = 0; bx < fullBlocks; ++bx) row[static_cast<std::size_t>(bx)].CorrectFour(srcRow + 4 * bx, dstRow + 4 * bx);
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
