#include "operators/block_tone_operator.h"

#include <algorithm>
#include <cmath>

#include "operators/shift_descriptor.h"

namespace {

inline std::int16_t Round16(float v) { return TNSaturate16(std::trunc(static_cast<double>(v) + 0.5)); }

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
  const float L = lower_, U = upper_, slope = slope_;
  const std::int32_t shift = shift_;
  // Entries outside the locked blocks (a partial right column, a map smaller
  // than the image) read the nearest edge entry.
  auto rowOf = [&](std::int32_t R) { return std::min(std::max(R - mapRow0, 0), mapRows - 1); };
  auto colOf = [&](std::int32_t K) { return std::min(std::max(K - mapCol0, 0), mapCols - 1); };
  auto inside = [&](std::int32_t R, std::int32_t K) {
    return R >= mapRow0 && R < mapRow0 + mapRows && K >= mapCol0 && K < mapCol0 + mapCols;
  };
  for (std::int32_t by = 0; by < (h + 3) / 4; ++by) {
    const std::int32_t R = blockRow0 + by;
    const std::int32_t yEnd = std::min(4 * by + 4, h);
    for (std::int32_t bx = 0; bx < (w + 3) / 4; ++bx) {
      const std::int32_t K = blockCol0 + bx;
      const std::int32_t g = grades[rowOf(R)][colOf(K)];
      const float V = values[rowOf(R)][colOf(K)];
      const std::int32_t xEnd = std::min(4 * bx + 4, w);
      auto each = [&](auto&& correct) {
        for (std::int32_t yy = 4 * by; yy < yEnd; ++yy)
          for (std::int32_t xx = 4 * bx; xx < xEnd; ++xx) dst[yy][xx] = correct(src[yy][xx]);
      };
      auto shiftOnly = [shift](std::int16_t s) { return TNSaturate16(std::int32_t{s} + shift); };
      if (g == 0) {
        float A = 0, Bn = 0;
        for (std::int32_t dr = -1; dr <= 1; ++dr) {
          for (std::int32_t dk = -1; dk <= 1; ++dk) {
            if (!inside(R + dr, K + dk)) continue;
            const std::int32_t ng = grades[R + dr - mapRow0][K + dk - mapCol0];
            const float nv = values[R + dr - mapRow0][K + dk - mapCol0];
            if (ng == 1) A = std::max(A, nv);
            if (ng == -1) Bn = std::min(Bn, nv);
          }
        }
        if (A == 0 && Bn == 0) {
          each(shiftOnly);
          continue;
        }
        const float c1 = L - A / slope;
        const float c2 = U - Bn / slope;
        each([&](std::int16_t s) {
          float v = static_cast<float>(std::int32_t{s} + shift);
          if (v < L) v = v <= c1 ? v + A : v + (L - v) * slope;
          if (v > U) {
            if (v > c2) {
              v = v + Bn;
            } else if (v < c2) {
              v = v + (U - v) * slope;
            }
          }
          return Round16(v);
        });
      } else if (V == 0) {
        each(shiftOnly);
      } else if (g > 0) {
        const float c1 = L - V / slope;
        const float a = static_cast<float>(g - 5) * 0.25f;
        const float b = static_cast<float>(g - 1) * 0.25f * c1;
        const float s = 1.0f / (V / slope);
        each([&](std::int16_t sample) {
          const float v = static_cast<float>(std::int32_t{sample} + shift);
          if (v < L && v <= c1) return Round16(v + V);
          if (v < L) return Round16(v + (a * v - b + L) * V * s);
          return Round16(v + ((a + 1) * L - b) * V * s);
        });
      } else {
        const float c2 = U - V / slope;
        const float a = static_cast<float>(-5 - g) * 0.25f;
        const float b = static_cast<float>(-1 - g) * 0.25f * c2;
        const float s = 1.0f / (V / slope);
        each([&](std::int16_t sample) {
          const float v = static_cast<float>(std::int32_t{sample} + shift);
          if (v > U && v >= c2) return Round16(v + V);
          if (v > U) return Round16(v + (a * v - b + U) * V * s);
          return Round16(v + ((a + 1) * U - b) * V * s);
        });
      }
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
