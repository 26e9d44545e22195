/*
 * Measures an exposure shift and colour shifts for a three-channel image and publishes them as a
 * shift descriptor on an output link. Connect checks the parameter record and the input, locks an
 * optional weight table, opens read windows on the three channels and creates the link with an
 * empty descriptor. UpdateLink then runs two tiled passes over the image: the first finds the
 * brightest channel-0 sample, and the second builds a histogram of busy blocks and sums the
 * colours. Estimate and SelectColour then fill the descriptor, and StoreAndFix writes it and
 * freezes the link. After that, further updates return at once, and Reset drops the table,
 * histogram, sums and link so that a new connection starts from zero.
 */
#include "operators/balance_operator.h"

#include <algorithm>
#include <cstring>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_samples.h"

namespace {

// The smallest fractional table position that still blends two entries.
constexpr float kTableEpsilon = 0.000001f;

}  // namespace

// Density 0 maps to 3000, and each 0.30103 of density lowers the value by 300; for example,
// density 0.30103 gives 2700.
float DensityToCodeValue(float density) {
  return static_cast<float>(3000.0 - 300.0 * static_cast<double>(density) / 0.30103);
}

// Either pointer may be null, and that part is then skipped. lower and upper are clamped to 0 to
// 4095, m is their midpoint, and g is their distance less 300.
void TNBalanceDefaults(TNBalanceParams* params, TNToneThresholds* thresholds, std::uint16_t strength,
                       float upperAdjustment, float lowerAdjustment) {
  const float cvLow = DensityToCodeValue(kTNBalanceLowDensity);
  const float cvHigh = DensityToCodeValue(kTNBalanceHighDensity);
  const float d = (cvLow - cvHigh) / kTNBalanceSlope;
  const float e = (2268.0f - cvHigh) / kTNBalanceSlope;
  const float f = d * 0.13258691f;
  const float lower = std::max(2268.0f - e + f, 0.0f);
  const float upper = std::min(d - e - f + 2268.0f, 4095.0f);
  const float m = (upper + lower) * 0.5f;
  const float g = upper - (lower + 300.0f);
  if (params != nullptr) {
    params->activityThreshold = 90;
    params->balanceWindow = static_cast<std::uint16_t>(d);
    params->blockSize = 2;
    params->targetLevel = static_cast<std::uint16_t>(m);
    params->rangeLimit = 3000;
    params->rangeWindow = 2250;
    params->clipCount = 0;
    params->levelOffset = static_cast<std::int16_t>(2051.0f - m + 80.0f);
    params->estimatorMask = 7;
    params->tableEntries = 0;
    params->table = nullptr;
    params->strength = strength;
    params->tableFileName = nullptr;
  }
  if (thresholds != nullptr) {
    const float a = upperAdjustment;
    const float b = lowerAdjustment;
    // A positive a moves the upper level down toward upper - g / 2, and a negative a moves it up
    // toward 4095. For example, a = 0.5 gives upper - g / 4 and a = -1 gives 4095.
    thresholds->upperLevel = a > 0 ? (1 - a) * upper + a * (upper - g / 2) : (1 + a) * upper - a * 4095.0f;
    // A positive b moves the lower level up toward lower + g / 2, and a negative b scales it
    // toward 0, so b = -1 gives 0.
    thresholds->lowerLevel = b > 0 ? (1 - b) * lower + b * (lower + g / 2) : (1 + b) * lower;
    thresholds->residualFraction = 0.3f;
  }
}

TNBalanceOperator::TNBalanceOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNOperator(unused, ownerTree) {}

TNBalanceOperator::~TNBalanceOperator() {
  TNFreeAndNull(histogram_);
  DropTable();
  TNRef<TNLink>::Adopt(outputLink_).Reset();
  outputLink_ = nullptr;
}

// The copy shares the table buffer, so it takes a reference of its own.
TNObject* TNBalanceOperator::Clone() const {
  auto* copy = new TNBalanceOperator(0, ownerTree);
  copy->params_ = params_;
  if (params_.table != nullptr) params_.table->Retain();
  copy->descriptor_ = descriptor_;
  copy->width_ = width_;
  copy->height_ = height_;
  copy->bytesPerSample_ = bytesPerSample_;
  copy->bandSamples_ = bandSamples_;
  return copy;
}

void TNBalanceOperator::Dispose() { DisposeAfterReset(); }

// The table is unlocked only if Connect locked it, which is when tableData_ is set. Then the
// reference taken in Connect is released.
void TNBalanceOperator::DropTable() noexcept {
  TNBuffer* table = params_.table;
  params_.table = nullptr;
  if (table != nullptr) {
    if (tableData_ != nullptr) table->Unlock();
    TNRef<TNBuffer>::Adopt(table).Reset();
  }
  tableData_ = nullptr;
  tableWidth_ = tableHeight_ = 0;
}

void TNBalanceOperator::Reset() {
  // The link pointer is cleared before the other state is reset, and the link is released last.
  TNLink* link = outputLink_;
  outputLink_ = nullptr;
  DropTable();
  TNFreeAndNull(histogram_);
  descriptor_.exposureShift = descriptor_.midRangeEstimate = 0;
  descriptor_.meanEstimate = descriptor_.balancePointEstimate = 0;
  brightest_ = 0;
  brightestColour_[0] = brightestColour_[1] = 0;
  std::memset(colourSums_, 0, sizeof colourSums_);
  std::memset(colourCounts_, 0, sizeof colourCounts_);
  TNRefObject::Release(link);
}

std::int32_t TNBalanceOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                        TNTileCache*) {
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    TNObject* object = nullptr;
    std::int32_t status = BindImageAndObject(inputsArray, TN_CLASS_LINK, &object);
    if (status != 0) return status;
    TNBalanceParams record{};
    status = static_cast<TNLink*>(object)->GetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &record);
    if (status != 0) return status;
    // The previous table goes first, and the record's table then gets a reference of its own,
    // which DropTable later gives back.
    DropTable();
    if (record.table != nullptr) record.table->Retain();
    params_ = record;

    // Exactly three channels are required, in colour space 2, and channel 0's descriptor supplies
    // the geometry for all three.
    if (inputChannelCounts[0] != 3) return TN_CHANNELS;
    std::int32_t space = 0;
    status = InputColourSpace(0, &space);
    if (status != 0) return status;
    if (space != 2) return TN_COLOUR_SPACE;

    std::uint8_t bytes[kTNChannelDescLength];
    ReadInputChannelDescriptor(bytes, 0, 0);
    const TNChannelDesc desc = TNChannelDesc::Decode(bytes);
    if (desc.transformKind != 0 || desc.width == 0 || desc.height == 0 ||
        (desc.sampleType != TN_SAMPLE_INT16 && desc.sampleType != TN_SAMPLE_UINT16))
      return TN_PARAM_RANGE;
    width_ = desc.width;
    height_ = desc.height;
    bytesPerSample_ = BytesPerSample(desc.sampleType);
    bandSamples_ = desc.samplesPerBand;

    // A block size of 0 stands for 2, which must fit the image as well.
    const std::uint32_t block = params_.blockSize == 0 ? 2 : params_.blockSize;
    // Block sizes 0 to 5 are accepted, with 0 meaning 2, and strength may be at most 200. For
    // example, a 1 x 1 image fails with 69 even with block size 0.
    if (params_.balanceWindow == 0 || params_.targetLevel == 0 || params_.blockSize > 5 || block > width_ ||
        block > height_ || params_.strength > 200)
      return 69;
    const std::uint16_t mask = params_.estimatorMask;
    // The mask selects one estimator (1, 2 or 4) or all of them (7), and 0 is turned into 7 below.
    if (mask != 0 && mask != 1 && mask != 2 && mask != 4 && mask != 7) return 70;
    if (params_.colourSelect == 1 && (params_.colourChoice < 0 || params_.colourChoice > 3)) return 70;
    if (params_.tableEntries != 0) {
      TNBuffer* table = params_.table;
      // The table must hold float samples whose A x B matches tableEntries exactly, for example 4
      // x 3 for 12. The product is taken in 64 bits so that it cannot wrap.
      if (table == nullptr || table->SampleType() != TN_SAMPLE_FLOAT || table->A() == 0 || table->B() == 0 ||
          std::uint64_t{table->A()} * table->B() != params_.tableEntries)
        return 71;
      // The table stays locked until DropTable, which UpdateLink calls after the histogram pass.
      tableData_ = static_cast<const float*>(table->Lock());
      tableWidth_ = table->A();
      tableHeight_ = table->B();
    }

    // Defaults are filled in only after validation, so the checks above saw the raw values. An
    // activity threshold of 0xFFFF becomes 90 and a range limit of 0 becomes 2250.
    if (params_.blockSize == 0) params_.blockSize = 2;
    if (params_.estimatorMask == 0) params_.estimatorMask = 7;
    if (params_.activityThreshold == 0xFFFF) params_.activityThreshold = 90;
    if (params_.rangeLimit == 0) params_.rangeLimit = 2250;

    // Any earlier link is released, and a new computed link owned by this operator replaces it.
    // Its empty descriptor is what readers see until UpdateLink measures.
    TNRef<TNLink>::Adopt(outputLink_).Reset();
    outputLink_ = new TNLink(TN_LINK_OWNER_COMPUTED);
    outputLink_->SetOwner(this, 0);
    descriptor_ = TNShiftDescriptor{};
    TNThrowIfError(TNStoreShift(outputLink_, descriptor_));
    if (outputs != nullptr) TNObject::Destroy(outputs);
    outputs = nullptr;
    outputs = new TNObjectArray;
    outputs->SetAt(outputLink_, 0);

    // All rows of the three channels are read later through these windows, tile by tile.
    for (std::uint16_t c = 0; c < 3; ++c) OpenInputChannelWindow(c, 0, c, 1, TN_WINDOW_READ);
    return TN_OK;
  });
}

void TNBalanceOperator::Evaluate() {
  if (outputLink_ == nullptr) TNThrow(TN_NOT_READY);
  outputLink_->Update();
}

bool TNBalanceOperator::CanUpdateLink(std::uint16_t) {
  if (!connected || outputLink_ == nullptr) return false;
  // No input is needed when nothing has to be measured or when the link is already fixed.
  // Otherwise every row of all three channels must be ready.
  if (!MeasureNeeded() || outputLink_->Kind() == TN_LINK_FIXED) return true;
  for (std::uint32_t c = 0; c < 3; ++c)
    if (!inputChannelWindows[c]->RowsReady(0, height_)) return false;
  return true;
}

// Returns a tile whose width and height are multiples of the block size, derived from the bytes of
// one band. For example, block 2 with 8192 band bytes and a region 1000 wide gives width 1000 and
// 2 * ((8192 / 1000) / 2) = 8 rows, capped by the region's height.
TNBalanceOperator::Tiles TNBalanceOperator::Geometry(std::uint32_t regionWidth, std::uint32_t regionHeight) const {
  const std::uint32_t b = params_.blockSize;
  const std::uint64_t bandBytes = std::uint64_t{bytesPerSample_} * bandSamples_;
  const std::uint32_t wA = b * (regionWidth / b);
  const std::uint32_t hA = b * (regionHeight / b);
  Tiles t;
  // When the region is wide, the width is divided by the block size until it fits the band bytes,
  // then divided once more. For example, 10000 becomes 5000 and then a tile 2500 wide, which has 2
  // rows.
  if (std::uint64_t{wA} * b < bandBytes) {
    t.width = wA;
  } else {
    std::uint64_t w = wA;
    while (b > 1 && w > bandBytes) w /= b;
    t.width = static_cast<std::uint32_t>(w / b);
  }
  // A width of 0 returns an empty tile, and callers then skip the pass.
  if (t.width == 0) return Tiles{};
  const std::uint64_t rows = b * ((bandBytes / t.width) / b);
  t.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, hA));
  return t;
}

template <class Fn>
void TNBalanceOperator::ForEachTile(bool reportRows, Fn&& fn) {
  const std::uint32_t b = params_.blockSize;
  const Tiles g = Geometry(width_, height_);
  if (g.width == 0 || g.height == 0) {
    if (reportRows) rowsTotal = 0;
    return;
  }
  // Whole rows of tiles come first, then one shorter strip if the remainder still holds a block.
  // For example, height 100 with tiles 8 high gives 12 rows of tiles and a 4-row strip.
  const std::uint32_t tileRows = height_ / g.height;
  const std::uint32_t remainder = height_ - g.height * tileRows;
  const Tiles rest = remainder >= b ? Geometry(width_, remainder) : Tiles{};
  const bool strip = rest.width != 0 && rest.height != 0;
  if (reportRows) rowsTotal = tileRows + (strip ? 1 : 0);

  const auto runRow = [&](const Tiles& t, std::uint32_t y) {
    // Columns past the last whole tile are not visited.
    for (std::uint32_t k = 0; k < width_ / t.width; ++k) {
      const std::uint32_t x = k * t.width;
      const TNRegion region(static_cast<float>(x), static_cast<float>(y), static_cast<float>(t.width),
                            static_cast<float>(t.height));
      std::uint32_t locked = 0;
      try {
        // locked counts the windows locked so far, so a failure releases only those. Errors from
        // these releases are swallowed so that the original exception is the one rethrown.
        for (; locked < 3; ++locked) rows_[locked] = inputChannelWindows[locked]->LockRegion(region, nullptr);
        fn(x, y, t.width, t.height);
      } catch (...) {
        for (std::uint32_t c = 0; c < locked; ++c) {
          try {
            inputChannelWindows[c]->Release();
          } catch (...) {
          }
        }
        throw;
      }
      for (std::uint32_t c = 0; c < 3; ++c) inputChannelWindows[c]->Release();
    }
    // Only the histogram pass reports progress, one unit for each row of tiles.
    if (reportRows) ReportRows(1);
  };
  for (std::uint32_t r = 0; r < tileRows; ++r) runRow(g, r * g.height);
  if (strip) runRow(rest, tileRows * g.height);
}

// Keeps the largest channel-0 value and the channel-1 and channel-2 samples where it first occurs.
// Rows whose maximum does not exceed brightest_ are skipped, so a tie with an earlier row keeps
// the earlier one. If no channel-0 sample is positive, both stay 0.
void TNBalanceOperator::BrightestPass(std::uint32_t, std::uint32_t, std::uint32_t w, std::uint32_t h) {
  for (std::uint32_t r = 0; r < h; ++r) {
    const auto* c0 = reinterpret_cast<const std::int16_t*>(rows_[0][r]);
    std::int16_t rowMax = c0[0];
    for (std::uint32_t i = 1; i < w; ++i) rowMax = std::max(rowMax, c0[i]);
    if (rowMax <= brightest_) continue;
    // The first of equal samples wins.
    for (std::uint32_t i = 0; i < w; ++i) {
      if (c0[i] == rowMax) {
        brightest_ = rowMax;
        brightestColour_[0] = reinterpret_cast<const std::int16_t*>(rows_[1][r])[i];
        brightestColour_[1] = reinterpret_cast<const std::int16_t*>(rows_[2][r])[i];
        break;
      }
    }
  }
}

// Stretches the block indices across the table and blends the neighbouring entries bilinearly. For
// example, with 10 blocks across and a table 4 wide, gx 4 lands at 1.333, which takes two-thirds
// of entry 1 and one-third of entry 2.
float TNBalanceOperator::TableWeight(std::uint32_t gx, std::uint32_t gy) const noexcept {
  const std::uint32_t b = params_.blockSize;
  const std::uint32_t blocksAcross = width_ / b;
  const std::uint32_t blocksDown = height_ / b;
  // An image under two blocks on an axis has one position there: 0.
  const float fx = blocksAcross > 1 ? static_cast<float>(gx) / static_cast<float>(blocksAcross - 1) *
                                          static_cast<float>(tableWidth_ - 1)
                                    : 0.0f;
  const float fy = blocksDown > 1 ? static_cast<float>(gy) / static_cast<float>(blocksDown - 1) *
                                        static_cast<float>(tableHeight_ - 1)
                                  : 0.0f;
  // The clamps keep a position that lands exactly on the last entry, and its right or lower
  // neighbour, inside the table.
  const std::uint32_t ix = std::min(static_cast<std::uint32_t>(fx), tableWidth_ - 1);
  const std::uint32_t iy = std::min(static_cast<std::uint32_t>(fy), tableHeight_ - 1);
  const float tx = fx - static_cast<float>(ix);
  const float ty = fy - static_cast<float>(iy);
  const std::uint32_t ix1 = std::min(ix + 1, tableWidth_ - 1);
  const auto along = [&](std::uint32_t row) {
    const float* t = tableData_ + std::size_t{row} * tableWidth_;
    return tx < kTableEpsilon ? t[ix] : (1 - tx) * t[ix] + tx * t[ix1];
  };
  const float p = along(iy);
  if (ty < kTableEpsilon) return p;
  const float q = along(std::min(iy + 1, tableHeight_ - 1));
  return (1 - ty) * p + ty * q;
}

// Adds the current tile to the histogram, the overall block range, and the colour sums and counts
// that Estimate and SelectColour use.
void TNBalanceOperator::HistogramPass(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t b = params_.blockSize;
  const std::uint32_t blocksAcross = w / b;
  const std::uint32_t blocksDown = h / b;
  const std::int32_t threshold = params_.activityThreshold;
  std::uint32_t maxAll = static_cast<std::uint32_t>(blockMax_);
  std::uint32_t minAll = static_cast<std::uint32_t>(blockMin_);
  for (std::uint32_t by = 0; by < blocksDown; ++by) {
    for (std::uint32_t bx = 0; bx < blocksAcross; ++bx) {
      std::uint32_t hi, lo;
      // Blocks are read from channel 0 as unsigned 16-bit samples. The 2 x 2 case is written out,
      // and larger blocks start from hi 0 and lo 4095.
      if (b == 2) {
        const auto* r0 = reinterpret_cast<const std::uint16_t*>(rows_[0][by * 2]) + bx * 2;
        const auto* r1 = reinterpret_cast<const std::uint16_t*>(rows_[0][by * 2 + 1]) + bx * 2;
        hi = std::max(std::max(r0[0], r0[1]), std::max(r1[0], r1[1]));
        lo = std::min(std::min(r0[0], r0[1]), std::min(r1[0], r1[1]));
      } else {
        hi = 0;
        lo = 4095;
        for (std::uint32_t j = 0; j < b; ++j) {
          const auto* r = reinterpret_cast<const std::uint16_t*>(rows_[0][by * b + j]) + bx * b;
          for (std::uint32_t i = 0; i < b; ++i) {
            hi = std::max<std::uint32_t>(hi, r[i]);
            lo = std::min<std::uint32_t>(lo, r[i]);
          }
        }
      }
      maxAll = std::max(maxAll, hi);
      minAll = std::min(minAll, lo);
      // Flat blocks, whose spread is at most activityThreshold (90 by default), are left out of
      // the histogram, but they still update the overall maximum and minimum.
      if (static_cast<std::int32_t>(hi - lo) <= threshold) continue;
      const float weight = tableData_ ? TableWeight(x / b + bx, y / b + by) : 1.0f;
      // The level (hi + lo) / 2 rounded half up, kept inside the bins.
      const std::uint32_t bin = std::min<std::uint32_t>((hi + lo + 1) >> 1, kBins - 1);
      histogram_[bin] += weight;
    }
  }
  blockMax_ = static_cast<float>(maxAll);
  blockMin_ = static_cast<float>(minAll);

  // Colour sums; one row of 16-bit samples fits a 32-bit sum.
  const std::int32_t bright = brightest_;
  // Highlights are pixels whose channel 0 is above brightest - 300. Neutral pixels have channel 0
  // between 330 and 30 below the brightest, and both colour channels strictly within ±300.
  const auto highlightFloor = static_cast<std::int16_t>(bright - 300);
  const auto neutralLow = static_cast<std::int16_t>(bright - 330);
  const auto neutralHigh = static_cast<std::int16_t>(bright - 30);
  for (std::uint32_t r = 0; r < h; ++r) {
    const auto* c0 = reinterpret_cast<const std::int16_t*>(rows_[0][r]);
    const auto* c1 = reinterpret_cast<const std::int16_t*>(rows_[1][r]);
    const auto* c2 = reinterpret_cast<const std::int16_t*>(rows_[2][r]);
    std::int32_t all1 = 0, all2 = 0, high1 = 0, high2 = 0, neutral1 = 0, neutral2 = 0;
    std::uint32_t highCount = 0, neutralCount = 0;
    for (std::uint32_t i = 0; i < w; ++i) {
      const std::int32_t v0 = c0[i], v1 = c1[i], v2 = c2[i];
      all1 += v1;
      all2 += v2;
      const std::int32_t high = v0 > highlightFloor;
      high1 += high ? v1 : 0;
      high2 += high ? v2 : 0;
      highCount += static_cast<std::uint32_t>(high);
      const std::int32_t neutral = (v0 > neutralLow) & (v0 < neutralHigh) & (v1 > -300) & (v1 < 300) &
                                   (v2 > -300) & (v2 < 300);
      neutral1 += neutral ? v1 : 0;
      neutral2 += neutral ? v2 : 0;
      neutralCount += static_cast<std::uint32_t>(neutral);
    }
    colourSums_[0][0] += all1;
    colourSums_[0][1] += all2;
    colourSums_[1][0] += high1;
    colourSums_[1][1] += high2;
    colourSums_[2][0] += neutral1;
    colourSums_[2][1] += neutral2;
    colourCounts_[1] += highCount;
    colourCounts_[2] += neutralCount;
  }
  // The all-pixels count grows by the tile area, so every visited pixel counts there.
  colourCounts_[0] += std::uint64_t{w} * h;
}

// Trims the histogram to a range lo to hi, then averages up to three estimates, each of the form
// target level minus a measured level, into exposureShift.
void TNBalanceOperator::Estimate() {
  float* bins = histogram_;
  const std::int32_t last = static_cast<std::int32_t>(kBins) - 1;
  // lo becomes the first non-empty bin, or 0 if every bin is empty.
  std::int32_t lo = 0;
  while (lo <= last && bins[lo] == 0) ++lo;
  if (lo > last) lo = 0;
  std::int32_t hi = last;
  if (lo < last) {
    float running = 0;
    // Bins are cleared from the top while the running total stays under clipCount, and the first
    // surviving non-empty bin becomes hi. For example, with clipCount 5 and top bins 2, 2 and 3,
    // the first two are cleared and the third (total 7) becomes hi.
    for (std::int32_t i = last; i > lo; --i) {
      running += bins[i];
      if (running < static_cast<float>(params_.clipCount)) bins[i] = 0;
      if (bins[i] != 0) {
        hi = i;
        break;
      }
    }
  }
  // Searches that find no bin keep the end found before.
  float top;
  // When the blocks span more than rangeLimit, top is set rangeLimit - 1 above blockMin, and hi
  // drops to the highest non-empty bin at or below top - 1.
  if (blockMax_ - blockMin_ > static_cast<float>(params_.rangeLimit)) {
    top = blockMin_ + static_cast<float>(params_.rangeLimit) - 1;
    if (top < static_cast<float>(hi)) {
      for (std::int32_t i = std::min(static_cast<std::int32_t>(top) - 1, last); i >= 0; --i) {
        if (bins[i] != 0) {
          hi = i;
          break;
        }
      }
    }
  } else {
    top = blockMax_ - 1;
  }
  // When blockMin lies below the point rangeWindow under top, lo moves up to the first non-empty
  // bin from that point.
  const std::int32_t start = std::max(static_cast<std::int32_t>(top - static_cast<float>(params_.rangeWindow)), 0);
  if (static_cast<std::int32_t>(blockMin_) < start) {
    for (std::int32_t i = start; i <= last; ++i) {
      if (bins[i] != 0) {
        lo = i;
        break;
      }
    }
  }
  descriptor_.blockMax = blockMax_;
  descriptor_.blockMin = blockMin_;
  descriptor_.rangeHigh = static_cast<float>(hi);
  descriptor_.rangeLow = static_cast<float>(lo);

  const float target = params_.targetLevel;
  const std::int32_t window = params_.balanceWindow;
  float sum = 0;
  int count = 0;
  if (params_.estimatorMask & 4) {
    float result = 0;
    // Bins are taken from the low end while that end holds no more than the high end, and from the
    // high end while it holds less, until j - i is at most balanceWindow. The result is target +
    // window / 2 - j, and it stays 0 when lo to hi already fits the window.
    if (window < hi - lo + 1) {
      std::int32_t i = lo - 1, j = hi + 1;
      float low = 0, high = 0;
      do {
        if (high >= low) low += bins[++i];
        if (high < low) high += bins[--j];
      } while (j - i > window);
      // Integer arithmetic is used, so window / 2 truncates; for example, window 301 adds 150.
      result = static_cast<float>(static_cast<std::int32_t>(params_.targetLevel) + window / 2 - j);
    }
    descriptor_.balancePointEstimate = result;
    if (result != 0) {
      sum += result;
      ++count;
    } else {
      // No balance point: the other two estimates stand in.
      params_.estimatorMask |= 3;
    }
  }
  if (params_.estimatorMask & 1) {
    // For example, target 2000 with lo 1500 and hi 2500 gives 0.
    descriptor_.midRangeEstimate = target - static_cast<float>(lo + hi) / 2;
    sum += descriptor_.midRangeEstimate;
    ++count;
  }
  if (params_.estimatorMask & 2) {
    double weight = 0, moment = 0;
    for (std::int32_t i = lo; i <= hi; ++i) {
      weight += bins[i];
      moment += static_cast<double>(i) * bins[i];
    }
    // An empty range (lo above hi) has its middle as mean.
    const float mean = weight > 0 ? static_cast<float>(moment / weight) : static_cast<float>(lo + hi) / 2;
    descriptor_.meanEstimate = target - mean;
    sum += descriptor_.meanEstimate;
    ++count;
  }
  // This is the mean of the estimates that ran, or 0 when none did.
  descriptor_.exposureShift = count ? sum / static_cast<float>(count) : 0.0f;
}

// Each shift pair is minus the mean colour of one group of pixels: all of them, highlights or
// neutral ones, with 0 for an empty group. For example, a channel-1 sum of -600 over 200 pixels
// gives 3.
void TNBalanceOperator::SelectColour() {
  const auto pair = [&](int population, float* out) {
    const std::uint64_t n = colourCounts_[population];
    for (int k = 0; k < 2; ++k)
      out[k] = n ? static_cast<float>(-static_cast<double>(colourSums_[population][k]) / static_cast<double>(n)) : 0.0f;
  };
  pair(0, descriptor_.averageShift);
  pair(1, descriptor_.highlightShift);
  pair(2, descriptor_.neutralShift);
  descriptor_.brightestShift[0] = -static_cast<float>(brightestColour_[0]);
  descriptor_.brightestShift[1] = -static_cast<float>(brightestColour_[1]);
  // colourChoice 0 to 3 picks the average, highlight, brightest or neutral pair, the range Connect
  // checked for colourSelect 1.
  if (params_.colourSelect == 1) {
    const float* pairs[4] = {descriptor_.averageShift, descriptor_.highlightShift, descriptor_.brightestShift,
                             descriptor_.neutralShift};
    descriptor_.colourShiftOn = 1;
    descriptor_.colourShift[0] = pairs[params_.colourChoice][0];
    descriptor_.colourShift[1] = pairs[params_.colourChoice][1];
  } else {
    descriptor_.colourShiftOn = 0;
  }
}

void TNBalanceOperator::StoreAndFix() {
  TNThrowIfError(TNStoreShift(outputLink_, descriptor_));
  // Once the link is fixed, UpdateLink returns at once and CanUpdateLink needs no input.
  outputLink_->SetKind(TN_LINK_FIXED);
}

void TNBalanceOperator::UpdateLink(std::uint16_t) {
  CheckConnected();
  if (outputLink_ == nullptr) TNThrow(TN_NOT_READY);
  if (outputLink_->Kind() == TN_LINK_FIXED) return;
  // Without a measurement the descriptor is zero, except for the fixed shift when useFixedShift is
  // 1, and a single row of progress is reported.
  if (!MeasureNeeded()) {
    descriptor_ = TNShiftDescriptor{};
    if (params_.useFixedShift == 1) descriptor_.exposureShift = params_.fixedShift;
    TNThrowIfError(TNStoreShift(outputLink_, descriptor_));
    rowsTotal = 1;
    ReportRows(1);
    outputLink_->SetKind(TN_LINK_FIXED);
    return;
  }

  // The brightest pass has to run first, because the highlight and neutral tests in the histogram
  // pass depend on brightest_.
  brightest_ = 0;
  brightestColour_[0] = brightestColour_[1] = 0;
  blockMax_ = 0;
  blockMin_ = 4095;
  std::memset(colourSums_, 0, sizeof colourSums_);
  std::memset(colourCounts_, 0, sizeof colourCounts_);
  ForEachTile(false, [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    BrightestPass(x, y, w, h);
  });
  TNFreeAndNull(histogram_);
  // The histogram starts zeroed for each measurement and is freed on both the normal path and the
  // error path.
  histogram_ = static_cast<float*>(TNPoolAlloc(TNScratchPool, sizeof(float) * histogramSize_, TN_ZERO));
  try {
    ForEachTile(true, [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
      HistogramPass(x, y, w, h);
    });
    // The table is unlocked and released once its weights have been applied.
    if (params_.tableEntries != 0) DropTable();

    std::uint32_t filled = 0;
    // Non-empty bins are counted, leaving out the last bin. At least 50 beyond clipCount are
    // needed for an estimate; for example, 60 filled bins with clipCount 20 leave 40, so there is
    // no estimate.
    for (std::uint32_t i = 0; i + 1 < kBins; ++i) filled += histogram_[i] != 0;
    const std::uint32_t clip = params_.clipCount;
    populated_ = (filled > clip ? filled - clip : 0) >= 50;
    if (populated_) Estimate();
  } catch (...) {
    TNFreeAndNull(histogram_);
    throw;
  }
  TNFreeAndNull(histogram_);
  SelectColour();
  if (populated_) {
    // For example, a raw shift of 10 with levelOffset 70 and strength 50 gives (10 + 70) x 0.5 =
    // 40. Colour shifts are chosen whether or not the histogram was populated.
    descriptor_.exposureShift = (descriptor_.exposureShift + static_cast<float>(params_.levelOffset)) *
                                static_cast<float>(params_.strength) * 0.01f;
    // Any non-zero useFixedShift adds the fixed shift here, while the unmeasured path adds it only
    // for 1.
    if (params_.useFixedShift != 0) descriptor_.exposureShift += params_.fixedShift;
  } else {
    descriptor_.exposureShift = 0;
  }
  StoreAndFix();
}
