/*
 * Implements DCT8. Connect reads the parameter record from the link and rewrites each selected
 * channel's descriptor as a 32-bit coefficient plane. It opens a read/write window pair for each
 * selected channel and passes the other channels through. Process walks whole block rows of a
 * coefficient plane. For each one, Transform converts the input rows it needs into a shared 8-row
 * work array, extends them by half-sample symmetry and runs the 8 x 8 forward kernel every 4
 * samples across. CanProcess maps coefficient rows back to the input rows those block rows read.
 */
#include "operators/dct8_operator.h"

#include <algorithm>
#include <cstring>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_rowarray.h"
#include "foundation/tn_samples.h"
#include "operators/edge_mirror.h"

// The whole record is zeroed first, so the bytes no field writes (3 and 9 to 11) are 0. All fields
// are little-endian: mask at 0, 8 at 2, kind at 4, the overlap byte at 8 and 1 at 12.
void TNEncodeDctParams(std::uint16_t mask, std::uint8_t* bytes) noexcept {
  std::memset(bytes, 0, kTNDctParamsLength);
  TNPutLE16(bytes, mask);
  TNPutLE16(bytes + 2, 8);
  TNPutLE32(bytes + 4, kTNDctTransformLapped);
  bytes[8] = 50;
  TNPutLE32(bytes + 12, 1);
}

TNDct8Operator::TNDct8Operator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNDctChannelOperator(unused, ownerTree) {
  SetName("DCT8  ");
}

TNDct8Operator::~TNDct8Operator() = default;

// Copies the connection-time state (record, mask and input sample types) but not scratch_.
// Transform refills scratch_ at the first block of every block row.
TNObject* TNDct8Operator::Clone() const {
  auto* copy = new TNDct8Operator(0, ownerTree);
  std::memcpy(copy->params_, params_, sizeof params_);
  copy->mask_ = mask_;
  std::memcpy(copy->inputTypes_, inputTypes_, sizeof inputTypes_);
  return copy;
}

std::int32_t TNDct8Operator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                     TNTileCache* cache) {
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    TNObject* object = nullptr;
    std::int32_t status = BindImageAndObject(inputsArray, TN_CLASS_LINK, &object);
    if (status != 0) return status;
    status = static_cast<TNLink*>(object)->GetAttribute(TN_TAG_DCT_PARAMS, kTNDctParamsLength, params_);
    if (status != 0) return status;
    mask_ = TNGetLE16(params_);
    // Only an empty mask is refused. Mask bits at or above the channel count are never tested, so
    // they select nothing.
    if (mask_ == 0) return TN_PARAM_RANGE;

    const std::uint32_t channels = inputChannelCounts[0];
    // rowsTotal becomes the sum of the coefficient heights of the selected channels. Passed
    // channels add nothing.
    rowsTotal = 0;
    status = MakeOutputImage(cache, [&](TNAttributeList* description) {
      for (std::uint32_t i = 0; i < channels; ++i) {
        TNChannelDesc d = InputChannelDesc(i);
        if (mask_ & (1u << i)) {
          inputTypes_[i] = d.sampleType;
          d.granularity = 8;
          d.blockSize = 8;
          d.blockOverlap = 50;
          d.transformKind = kTNDctTransformLapped;
          const std::uint64_t band = std::uint64_t{d.samplesPerBand} * 2;
          if (band > 0xFFFFFFFFu) TNThrow(TN_SIZE_TOO_LARGE);
          d.samplesPerBand = static_cast<std::uint32_t>(band);
          if (d.width < 8 || d.height < 8) TNThrow(TN_SIZE_ZERO);
          // The coefficient side is twice the padded side.
          if (d.width > 0x7FFFFFF0u || d.height > 0x7FFFFFF0u) TNThrow(TN_SIZE_TOO_LARGE);
          // The pixel size is kept so that Process can recover the real sample extent. Width and
          // height become the coefficient side, for example 10 becomes 8 * 3 = 24.
          d.pixelWidth = d.width;
          d.pixelHeight = d.height;
          d.width = TNDctCoefficientSide(d.pixelWidth);
          d.height = TNDctCoefficientSide(d.pixelHeight);
          d.sampleType = TN_SAMPLE_INT32;
          d.bits = 32;
          d.precision = 32;
          rowsTotal += d.height;
        } else {
          d.transformKind = 0;
        }
        StoreChannelDesc(description, i, d);
      }
    });
    if (status != 0) return status;
    // Windows are opened only after MakeOutputImage has bound output 0. Passed channels get no
    // windows, which Process and CanProcess treat as out of range.
    for (std::uint32_t i = 0; i < channels; ++i) {
      if (mask_ & (1u << i)) {
        OpenChannel(i, 1);
      } else {
        PassChannel(i);
      }
    }
    return TN_OK;
  });
}

// Block row a covers rows 4a - 2 .. 4a + 5, clipped to the image, and near the bottom the span is
// pushed back up to 6 rows. Example: with height 10 and a = 2, f = 6 and e = 10, which widens to f
// = 4.
void TNDct8Operator::BlockRowInput(std::int64_t a, std::int64_t height, std::int64_t* f, std::int64_t* e) noexcept {
  *f = std::max<std::int64_t>(0, 4 * a - 2);
  *e = std::min<std::int64_t>(height, 4 * a + 6);
  if (*e - *f < 6) *f = *e - 6;
}

void TNDct8Operator::Transform(std::int32_t channel, std::uint32_t blockRow, std::uint32_t w, std::uint32_t h,
                               std::uint32_t coefficientWidth, std::int32_t** work) {
  std::int64_t f = 0, e = 0;
  BlockRowInput(blockRow, h, &f, &e);
  // n is at most 8 (from 4a - 2 to 4a + 6), which is the number of rows Process allocated for
  // work.
  const auto n = static_cast<std::uint32_t>(e - f);
  TNRowWindow* in = inputChannelWindows[channel];
  TNRow* src = in->LockRows(static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(e - 1), nullptr);
  // The scan below reads the converted samples from column 2 on. That leaves two columns on the
  // left for the mirror.
  ConvertRows(reinterpret_cast<const void* const*>(src), inputTypes_[channel], reinterpret_cast<void* const*>(work),
              TN_SAMPLE_INT32, w, n, 2, 0);
  in->Release();
  const std::uint32_t pw = TNDctPadded(w);
  // 12-bit data takes the 32-bit kernel; anything wider the 64-bit one.
  std::int32_t lo = 0, hi = 0;
  // lo and hi start at 0, so the tested range always includes 0. Each block row chooses its kernel
  // on its own.
  for (std::uint32_t r = 0; r < n; ++r) {
    const std::int32_t* row = work[r] + 2;
    for (std::uint32_t x = 0; x < w; ++x) {
      lo = std::min(lo, row[x]);
      hi = std::max(hi, row[x]);
    }
  }
  const bool narrow = lo >= -kTNFdctNarrowLimit && hi <= kTNFdctNarrowLimit;
  // Fills columns 0 and 1, and everything from w + 2 up to pw. For example, with w = 10, pw = 16
  // and columns 12 .. 15 are mirrored.
  MirrorLeftColumns32(work, pw, n, 2);
  MirrorRightColumns32(work, pw, n, pw - (w + 2));
  // Rows 4a - 2 .. 4a + 5 by half-sample symmetry at both borders.
  const std::int32_t* table[8];
  const std::int64_t hh = h;
  // An index r maps to -1 - r above the image and to 2h - 1 - r below it. For example, -2 becomes
  // 1, and with h = 10, 13 becomes 6. The mapped row is then looked up in work relative to f.
  for (int k = 0; k < 8; ++k) {
    std::int64_t r = 4 * std::int64_t{blockRow} - 2 + k;
    r = r < 0 ? -1 - r : r >= hh ? 2 * hh - 1 - r : r;
    table[k] = work[r - f];
  }
  TNRowWindow* out = outputChannelWindows[channel];
  auto dst = reinterpret_cast<std::int32_t* const*>(out->LockRows(8 * blockRow, 8 * blockRow + 7, nullptr));
  auto* fdct = narrow ? TNFdct8x8Narrow : TNFdct8x8;
  // Blocks start every 4 input columns and each writes 8 coefficient columns. For j > 0, reuse 4
  // keeps the previous block's four right-hand column transforms; this needs j to rise by one
  // within the same block row and the same kernel. Example: with w = 10, j = 0..2 reads columns
  // 0..7, 4..11 and 8..15.
  for (std::uint32_t j = 0; 8 * j < coefficientWidth; ++j) fdct(table, dst, 0, 4 * j, 0, 8 * j, j == 0 ? 0 : 4, scratch_);
  out->Release();
}

void TNDct8Operator::Process(const TNRegion& region, std::int32_t channel) {
  CheckConnected();
  TraceRegion(region, channel);
  if (channel < 0 || channel >= inputChannelCounts[0] || inputChannelWindows[channel] == nullptr)
    TNThrow(TN_INDEX_RANGE);
  const TNChannelDesc d = OutputChannelDesc(static_cast<std::uint32_t>(channel));
  const std::uint32_t w = d.pixelWidth, h = d.pixelHeight;
  // Eight rows of the padded width: the most rows one block row reads, plus room for the mirror
  // columns.
  std::int32_t** work = TNAllocRowArrayOf<std::int32_t>(TNDctPadded(w), 8);
  try {
    // Region rows are coefficient rows, and block row a produces rows 8a .. 8a + 7. Dividing both
    // the origin and the height by 8 gives the block rows, and any remainder is dropped.
    const auto first = static_cast<std::uint32_t>(static_cast<std::int32_t>(region.origin.y)) / 8;
    const auto count = static_cast<std::uint32_t>(region.intHeight) >> 3;
    if (region.origin.y < 0 || first + count > d.height / 8) TNThrow(TN_OUTSIDE_PLANE);
    for (std::uint32_t a = first; a < first + count; ++a) Transform(channel, a, w, h, d.width, work);
  } catch (...) {
    TNFreeRowArrayAndNull(work);
    throw;
  }
  TNFreeRowArrayAndNull(work);
  ReportRows(static_cast<std::uint32_t>(region.intHeight));
}

bool TNDct8Operator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  if (!connected || channel < 0 || channel >= inputChannelCounts[0]) return false;
  TNRowWindow* in = inputChannelWindows[channel];
  if (in == nullptr) return false;
  const std::int64_t h = in->Plane()->Height();
  std::int64_t lo = h + 1, hi = 0;
  // end >> 3 is exclusive, so a partial block row at the end is not asked for.
  for (std::int64_t a = first >> 3; a < (end >> 3); ++a) {
    std::int64_t f = 0, e = 0;
    BlockRowInput(a, h, &f, &e);
    lo = std::min(lo, f);
    hi = std::max(hi, e);
  }
  // No whole block row was asked for, so there is nothing to wait for.
  if (lo >= hi) return true;
  return in->RowsReady(static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi));
}
