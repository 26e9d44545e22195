/*
 * Turns coefficient channels back into samples of a chosen type and passes every other channel
 * through. Connect reads the output type and de-blocking flag from the link and describes each
 * coefficient plane at its sample size. In each call CoefficientRegion sets the block counts and
 * extra rows that Process and Deblock then read, so it must run first. Process computes the
 * central samples and, with de-blocking, the corner predictions of every block. Deblock corrects
 * those predictions, and Process then converts the int32 rows to the output type.
 */
#include "operators/idct8_operator.h"

#include <cstring>
#include <initializer_list>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_rowarray.h"
#include "foundation/tn_samples.h"
#include "operators/dct8_operator.h"
#include "operators/dct_kernels.h"

TNIdct8Operator::TNIdct8Operator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNDctChannelOperator(unused, ownerTree) {
  SetName("IDCT8 ");
  // -1 equals no first block row, so each channel's first band reads the block row above rather
  // than a saved row.
  for (auto& n : nextBlockRow_) n = -1;
}

TNIdct8Operator::~TNIdct8Operator() { FreeSavedRows(); }

void TNIdct8Operator::FreeSavedRows() noexcept {
  for (auto& row : savedCorners_) TNFreeAndNull(row);
}

// A clone starts without saved corner rows; it is connected again before use.
TNObject* TNIdct8Operator::Clone() const {
  auto* copy = new TNIdct8Operator(0, ownerTree);
  copy->deblock_ = deblock_;
  copy->outputType_ = outputType_;
  return copy;
}

std::int32_t TNIdct8Operator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                      TNTileCache* cache) {
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    TNObject* object = nullptr;
    std::int32_t status = BindImageAndObject(inputsArray, TN_CLASS_LINK, &object);
    if (status != 0) return status;
    auto* link = static_cast<TNLink*>(object);
    std::uint8_t type[4];
    status = link->GetAttribute(TN_TAG_OUTPUT_TYPE, 4, type);
    if (status != 0) return status;
    status = link->GetAttribute(TN_TAG_DEBLOCK, 1, &deblock_);
    if (status != 0) return status;
    outputType_ = static_cast<std::int32_t>(TNGetLE32(type));
    // Rows are converted from 32-bit values; bit planes cannot take them.
    if (outputType_ < TN_SAMPLE_INT8 || outputType_ > TN_SAMPLE_DOUBLE) return TN_PARAM_RANGE;

    FreeSavedRows();
    const std::uint32_t channels = inputChannelCounts[0];
    rowsTotal = 0;
    bool coefficients[kTNMaxChannels] = {};
    status = MakeOutputImage(cache, [&](TNAttributeList* description) {
      for (std::uint32_t i = 0; i < channels; ++i) {
        TNChannelDesc d = InputChannelDesc(i);
        if (d.transformKind == 0) continue;
        coefficients[i] = true;
        if (d.width < 8 || d.height < 8) TNThrow(TN_IMAGE_MISMATCH);
        // The blocks must cover the sample size exactly, or rows and columns
        // would be read past the plane.
        if (d.pixelWidth == 0 || d.pixelHeight == 0 || d.pixelWidth > 0x7FFFFFF0u || d.pixelHeight > 0x7FFFFFF0u ||
            d.width != TNDctCoefficientSide(d.pixelWidth) || d.height != TNDctCoefficientSide(d.pixelHeight))
          TNThrow(TN_IMAGE_MISMATCH);
        // Kept across Process calls, it receives the corrected corner row that the next band
        // reuses (see Deblock).
        if (deblock_)
          savedCorners_[i] = static_cast<std::int32_t*>(TNPoolAlloc(TNScratchPool, d.width, TN_ZERO));
        blockRowsOf_[i] = d.height / 8;
        d.width = d.pixelWidth;
        d.height = d.pixelHeight;
        d.samplesPerBand /= 2;
        d.sampleType = outputType_;
        d.bits = BitsPerSample(outputType_);
        d.precision = static_cast<std::uint8_t>(d.bits);
        // The output channel is marked as plain samples, and such channels are skipped by the test
        // above, so a second IDCT8 passes it through.
        d.transformKind = 0;
        rowsTotal += d.height;
        StoreChannelDesc(description, i, d);
      }
    });
    if (status != 0) return status;
    for (std::uint32_t i = 0; i < channels; ++i) {
      nextBlockRow_[i] = -1;
      if (coefficients[i]) {
        OpenChannel(i, deblock_ ? 1 : 0);
      } else {
        PassChannel(i);
      }
    }
    return TN_OK;
  });
}

// Each 8 coefficient rows or columns give 4 samples, so the region is doubled and rounded up to
// whole blocks. Example: origin y 12 and height 10 give a coefficient height of 24, which is 3
// block rows starting at block row 3 and coefficient row 24.
TNRegion TNIdct8Operator::CoefficientRegion(const TNRegion& output, std::int32_t channel) {
  const std::int64_t x = static_cast<std::int64_t>(output.origin.x), y = static_cast<std::int64_t>(output.origin.y);
  // Width 13 gives (26 + 7) & ~7 = 32 coefficient columns, which is 4 blocks across.
  const std::int64_t wc = (2 * std::int64_t{output.intWidth} + 7) & ~std::int64_t{7};
  std::int64_t hc = (2 * std::int64_t{output.intHeight} + 7) & ~std::int64_t{7};
  blocksAcross_ = static_cast<std::uint32_t>(wc / 8);
  blockRows_ = static_cast<std::uint32_t>(hc / 8);
  firstBlockRow_ = static_cast<std::uint32_t>(y >> 2);
  std::int64_t top = 2 * y;
  extraAbove_ = extraBelow_ = 0;
  if (deblock_) {
    // A band that starts where the channel's previous band ended takes its upper corner row from
    // savedCorners_. Any other band below the first block row reads the block row above, 8
    // coefficient rows higher.
    if (nextBlockRow_[channel] != firstBlockRow_ && firstBlockRow_ != 0) {
      top -= 8;
      hc += 8;
      extraAbove_ = 1;
    }
    if (firstBlockRow_ + blockRows_ < blockRowsOf_[channel]) {
      hc += 8;
      extraBelow_ = 1;
    }
  }
  return TNRegion(static_cast<float>(2 * x), static_cast<float>(top), static_cast<float>(wc), static_cast<float>(hc));
}

// k holds two corner rows per block row (top and bottom predictions) and two columns per block
// across. Rows 2b + 1 and 2b + 2 meet at the seam under block row b.
void TNIdct8Operator::Deblock(std::int32_t** k, std::uint32_t rows, std::int32_t** samples, std::int32_t channel) {
  const std::int64_t r = rows, c = 2 * std::int64_t{blocksAcross_};
  // Each prediction of a grid point becomes its deviation from their mean
  // (rounded toward zero).
  for (std::int64_t i = 1; i <= r - 3; i += 2) {
    for (std::int64_t j = 1; j <= c - 3; j += 2) {
      // Example: predictions 5, 6, 7 and 9 sum to 27, so m = 6 and the deviations are -1, 0, 1 and
      // 3.
      const std::int64_t m = (std::int64_t{k[i][j]} + k[i][j + 1] + k[i + 1][j] + k[i + 1][j + 1]) / 4;
      k[i][j] = static_cast<std::int32_t>(k[i][j] - m);
      k[i][j + 1] = static_cast<std::int32_t>(k[i][j + 1] - m);
      k[i + 1][j] = static_cast<std::int32_t>(k[i + 1][j] - m);
      k[i + 1][j + 1] = static_cast<std::int32_t>(k[i + 1][j + 1] - m);
    }
    // At the left and right plane edges only two blocks meet at a seam point, so the pair's own
    // mean is used.
    for (std::int64_t j : {std::int64_t{0}, c - 1}) {
      const std::int64_t m = (std::int64_t{k[i][j]} + k[i + 1][j]) / 2;
      k[i][j] = static_cast<std::int32_t>(k[i][j] - m);
      k[i + 1][j] = static_cast<std::int32_t>(k[i + 1][j] - m);
    }
  }
  // At the plane's top or bottom only side-by-side blocks meet. The outer corners have one
  // prediction each, so their deviation is 0.
  auto border = [&](std::int64_t i) {
    for (std::int64_t j = 1; j <= c - 3; j += 2) {
      const std::int64_t m = (std::int64_t{k[i][j]} + k[i][j + 1]) / 2;
      k[i][j] = static_cast<std::int32_t>(k[i][j] - m);
      k[i][j + 1] = static_cast<std::int32_t>(k[i][j + 1] - m);
    }
    k[i][0] = 0;
    k[i][c - 1] = 0;
  };
  // Row 0 is the plane's top only when the band starts at block row 0. Otherwise it belongs to the
  // block row above or is replaced by the saved row.
  if (firstBlockRow_ == 0) border(0);
  if (!extraBelow_) border(r - 1);
  const std::size_t rowBytes = static_cast<std::size_t>(c) * sizeof(std::int32_t);
  // Replaces this band's uncorrected top predictions with the row the previous band corrected, so
  // both bands use the same values at their seam.
  if (nextBlockRow_[channel] == firstBlockRow_) std::memcpy(k[0], savedCorners_[channel], rowBytes);
  // Row r - 2 is the top corner row of the block row after the band, already corrected together
  // with the band's bottom row. Only a band starting at that block row reuses it.
  std::memcpy(savedCorners_[channel], k[r - 2], rowBytes);
  nextBlockRow_[channel] = std::int64_t{firstBlockRow_} + blockRows_;
  // The extra block row above is skipped, so the tiles match the 2 * blockRows_ corner rows of the
  // band's own blocks.
  TNDeblockTiles(k + 2 * extraAbove_, samples, static_cast<std::uint32_t>(c), 2 * blockRows_);
}

void TNIdct8Operator::Process(const TNRegion& region, std::int32_t channel) {
  CheckConnected();
  TraceRegion(region, channel);
  if (channel < 0 || channel >= inputChannelCounts[0] || inputChannelWindows[channel] == nullptr)
    TNThrow(TN_INDEX_RANGE);
  if (region.origin.x < 0 || region.origin.y < 0 || region.intWidth <= 0 || region.intHeight <= 0)
    TNThrow(TN_OUTSIDE_PLANE);
  const TNRegion input = CoefficientRegion(region, channel);
  TNRowWindow* in = inputChannelWindows[channel];
  auto coef = reinterpret_cast<const std::int32_t* const*>(in->LockRegion(input, nullptr));
  const std::uint32_t across = blocksAcross_, blockRows = blockRows_, above = extraAbove_, below = extraBelow_;
  std::int32_t** samples = nullptr;
  std::int32_t** corners = nullptr;
  try {
    samples = TNAllocRowArrayOf<std::int32_t>(4 * std::size_t{across}, 4 * std::size_t{blockRows});
    const std::uint32_t cornerRows = 2 * (blockRows + above + below);
    if (deblock_) {
      corners = TNAllocRowArrayOf<std::int32_t>(2 * std::size_t{across}, cornerRows);
      for (std::uint32_t i = 0; i < across; ++i) {
        // Extra block rows give only corner predictions: the row above fills corner rows 0 and 1,
        // the row below the last two.
        if (above) TNIdct8x8Corners(coef, 0, 8 * i, corners, 0, 2 * i);
        if (below) TNIdct8x8Corners(coef, 8 * (above + blockRows), 8 * i, corners, cornerRows - 2, 2 * i);
      }
    }
    for (std::uint32_t r = 0; r < blockRows; ++r) {
      for (std::uint32_t i = 0; i < across; ++i) {
        if (deblock_) {
          TNIdct8x8CenterCorners(coef, samples, 8 * (r + above), 8 * i, 4 * r, 4 * i, corners, 2 * (r + above), 2 * i);
        } else {
          TNIdct8x8Center(coef, samples, 8 * (r + above), 8 * i, 4 * r, 4 * i);
        }
      }
    }
    if (deblock_) Deblock(corners, cornerRows, samples, channel);
    TNRowWindow* out = outputChannelWindows[channel];
    TNRow* dst = out->LockRegion(region, nullptr);
    // Blocks give 4 samples each way, so a band 13 columns wide still holds 16. Only the region's
    // width and height are converted.
    ConvertRows(reinterpret_cast<const void* const*>(samples), TN_SAMPLE_INT32, reinterpret_cast<void* const*>(dst),
                outputType_, static_cast<std::size_t>(region.intWidth), static_cast<std::size_t>(region.intHeight));
    out->Release();
  } catch (...) {
    TNFreeRowArrayAndNull(samples);
    TNFreeRowArrayAndNull(corners);
    in->Release();
    throw;
  }
  TNFreeRowArrayAndNull(samples);
  TNFreeRowArrayAndNull(corners);
  in->Release();
  ReportRows(static_cast<std::uint32_t>(region.intHeight));
}

bool TNIdct8Operator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  if (!connected || channel < 0 || channel >= inputChannelCounts[0]) return false;
  TNRowWindow* in = inputChannelWindows[channel];
  if (in == nullptr) return false;
  const TNRegion output(0, static_cast<float>(first), static_cast<float>(in->Plane()->Width()),
                        static_cast<float>(end - first));
  const TNRegion input = CoefficientRegion(output, channel);
  const auto y = static_cast<std::int64_t>(input.origin.y);
  return in->RowsReady(static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(y + input.intHeight));
}
