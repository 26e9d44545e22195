/*
 * Implements AVG8X8 as a row operator. Connect checks the block parameter link and the descriptors
 * of the leading channels, builds an output image about a quarter as wide and a quarter as high,
 * and opens the windows. InputRows and CanProcess tell the scheduler which input rows each output
 * strip needs. ProcessRows forms each mean from two vertically adjacent 4-row block sums, reusing
 * each band's sums for the next row. The cache in readyFirst_, readyLast_ and readyAnswer_ lets
 * queries for channels other than 0 reuse the answer found for channel 0 on the same strip, and
 * Reset empties it.
 */
#include "operators/avg8x8_operator.h"

#include <cstring>
#include <utility>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_rowarray.h"
#include "foundation/tn_samples.h"

TNBlockParams TNBlockParams::Decode(const std::uint8_t* bytes) noexcept {
  TNBlockParams p;
  p.channels = bytes[0];
  p.overlap = bytes[1];
  p.blockSize = TNGetLE16(bytes + 2);
  p.mode = TNGetLE32(bytes + 4);
  return p;
}

void TNBlockParams::Encode(std::uint8_t* bytes) const noexcept {
  bytes[0] = channels;
  bytes[1] = overlap;
  TNPutLE16(bytes + 2, blockSize);
  TNPutLE32(bytes + 4, mode);
}

// The multiplications come before the division, which truncates. For example, 100 x 100 with 64
// samples per band gives 25 x 64 x 25 / 10000 = 4. The result is 0 when either side is 0.
std::uint64_t TNAvg8x8BandSamples(std::uint32_t width, std::uint32_t height, std::uint32_t samplesPerBand) noexcept {
  const std::uint64_t w = width, h = height;
  if (w == 0 || h == 0) return 0;
  return (h + 3) / 4 * samplesPerBand * ((w + 3) / 4) / (h * w);
}

TNAvg8x8Operator::TNAvg8x8Operator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNDctChannelOperator(unused, ownerTree) {
  SetName("AVG8X8");
  rowMode = TN_ROW_MODE_ROWS;
}

// The copy gets the parameters and the ready cache, and nothing of the connection is copied here.
TNObject* TNAvg8x8Operator::Clone() const {
  auto* copy = new TNAvg8x8Operator(0, ownerTree);
  copy->params_ = params_;
  copy->readyFirst_ = readyFirst_;
  copy->readyLast_ = readyLast_;
  copy->readyAnswer_ = readyAnswer_;
  return copy;
}

void TNAvg8x8Operator::Reset() {
  // The pair first 1, last 0 matches no query that has first <= end, so the next check runs again.
  readyFirst_ = 1;
  readyLast_ = 0;
}

std::int32_t TNAvg8x8Operator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                       TNTileCache* cache) {
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    std::int32_t status = BindInputs(inputsArray, 1, 0, 0x1);
    if (status != 0) return status;
    if (inputChannelCounts[0] == 0) return TN_CHANNELS;
    TNObject* object = nullptr;
    status = GetInputObject(&object, 1, TN_CLASS_LINK);
    if (status != 0) return status;
    std::uint8_t bytes[kTNBlockParamsLength];
    status = static_cast<TNLink*>(object)->GetAttribute(TN_TAG_BLOCK_PARAMS, kTNBlockParamsLength, bytes);
    if (status != 0) return status;
    params_ = TNBlockParams::Decode(bytes);
    // Only 50 percent overlap, 8-sample blocks and mode 1 are accepted, with at least one channel.
    if (params_.channels == 0 || params_.overlap != 50 || params_.blockSize != 8 || params_.mode != 1)
      return TN_PARAM_RANGE;
    const std::uint32_t n = params_.channels;
    TNChannelDesc descs[kTNMaxChannels];
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t d[kTNChannelDescLength];
      status = GetInputChannelDescriptor(d, 0, static_cast<std::uint16_t>(i));
      if (status != 0) return status;
      descs[i] = TNChannelDesc::Decode(d);
      if (descs[i].reserved != 0 || descs[i].transformKind != 0 || descs[i].sampleType != TN_SAMPLE_INT16)
        return TN_PARAM_RANGE;
      if (descs[i].width < 6 || descs[i].height < 6) return TN_SIZE_ZERO;
      // Every channel is read with channel 0's geometry.
      if (descs[i].width != descs[0].width || descs[i].height != descs[0].height) return TN_IMAGE_MISMATCH;
    }
    const std::uint64_t band = TNAvg8x8BandSamples(descs[0].width, descs[0].height, descs[0].samplesPerBand);
    if (band > 0xFFFFFFFFu) return TN_SIZE_TOO_LARGE;
    // Sizes are rounded up, so 10 input columns give 3 output columns.
    const std::uint32_t newWidth = (descs[0].width + 3) / 4, newHeight = (descs[0].height + 3) / 4;
    status = MakeOutputImage(cache, [&](TNAttributeList* description) {
      // When fewer channels are averaged than the image has, the descriptors of the extra channels
      // are removed and the channel count is rewritten to n.
      if (n < inputChannelCounts[0]) {
        for (std::uint32_t i = n; i < inputChannelCounts[0]; ++i) description->Remove(TN_TAG_CHANNEL_DESC + i);
        const auto count = static_cast<std::uint8_t>(n);
        description->Remove(TN_TAG_CHANNEL_COUNT);
        TNThrowIfError(description->Set(TN_TAG_CHANNEL_COUNT, 1, &count, false));
      }
      for (std::uint32_t i = 0; i < n; ++i) {
        TNChannelDesc d = descs[i];
        // The input's sample dimensions are kept as pixelWidth and pixelHeight, and width and
        // height take the averaged size.
        d.pixelWidth = d.width;
        d.pixelHeight = d.height;
        d.width = newWidth;
        d.height = newHeight;
        d.granularity = 1;
        d.sampleType = TN_SAMPLE_INT16;
        d.bits = 16;
        d.precision = 16;
        d.reserved = 0;
        d.transformKind = 0;
        d.samplesPerBand = static_cast<std::uint32_t>(band);
        StoreChannelDesc(description, i, d);
      }
    });
    if (status != 0) return status;
    // rowsTotal counts output rows.
    rowsTotal = newHeight;
    // Windows on the averaged channels only: the input's other channels are
    // never read.
    for (std::uint32_t i = 0; i < n; ++i) OpenInputChannelWindow(i, 0, static_cast<std::uint16_t>(i), 1);
    OpenOutputWindow(0, 0, 0, TN_WINDOW_WRITE);
    Reset();
    return TN_OK;
  });
}

// Output rows firstRow to lastRow need input rows 4 * firstRow - 2 to 4 * lastRow + 5. For
// example, rows 0 to 1 need -2 to 9, and the rows before 0 come from mirroring.
void TNAvg8x8Operator::InputRows(std::int32_t* first, std::int32_t* last, std::int32_t firstRow, std::int32_t lastRow,
                                 std::int32_t, std::int32_t) {
  *first = 4 * firstRow - 2;
  *last = 4 * lastRow + 5;
}

bool TNAvg8x8Operator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  if (!connected) return false;
  // Channel 0 always checks the windows again, and the other channels take the stored answer when
  // the strip matches.
  if (channel != 0 && first == readyFirst_ && end == readyLast_) return readyAnswer_ != 0;
  bool ready = true;
  // Every averaged channel's window must have its mirrored span ready, and the loop stops at the
  // first one that does not.
  for (std::uint32_t i = 0; i < params_.channels && ready; ++i)
    ready = inputChannelWindows[i]->RowsReadyMirrored(4 * first - 2, 4 * end + 2);
  readyFirst_ = first;
  readyLast_ = end;
  readyAnswer_ = ready ? 1 : 0;
  return ready;
}

namespace {

// Sums of 4 input rows per column, mirrored past the right edge to 4d + 2
// values, then the 4-column sums: entry 0 covers columns -2..1, entry j
// columns 4j - 2 .. 4j + 1.
void BlockSums(const std::int16_t* const* rows, std::uint32_t win, std::uint32_t d, std::int32_t* buffer,
               std::int32_t* sums) {
  for (std::uint32_t x = 0; x < win; ++x)
    buffer[x] = std::int32_t{rows[0][x]} + rows[1][x] + rows[2][x] + rows[3][x];
  // For example, with win 10 and d 3, 4d + 2 = 14 values are needed, so buffer[10] to buffer[13]
  // copy buffer[9], buffer[8], buffer[7] and buffer[6].
  for (std::uint32_t m = 0; win + m < 4 * d + 2; ++m) buffer[win + m] = buffer[win - 1 - m];
  // Columns -2 and -1 take the values of columns 1 and 0, so entry 0 is twice buffer[0] +
  // buffer[1].
  sums[0] = 2 * (buffer[0] + buffer[1]);
  for (std::uint32_t j = 1; j <= d; ++j)
    sums[j] = buffer[4 * j - 2] + buffer[4 * j - 1] + buffer[4 * j] + buffer[4 * j + 1];
}

}  // namespace

void TNAvg8x8Operator::ProcessRows(std::int32_t a, std::int32_t b, std::int32_t channel) {
  CheckConnected();
  const std::uint32_t n = params_.channels;
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= n || a < 0 || b < a) TNThrow(TN_INDEX_RANGE);
  // d is the output width, which is the number of block sums per row.
  const std::uint32_t d = OutputChannelDesc(static_cast<std::uint32_t>(channel)).width;
  TraceRows(a, b, channel);
  const std::uint32_t win = inputChannelWindows[channel]->Plane()->Width();
  TNStripBuffer* out = outputWindows[0];
  // Row 0: the 4-row column sums; rows 1 and 2: the block sums of the upper
  // and lower halves, alternating.
  std::int32_t** work = TNAllocRowArrayOf<std::int32_t>(4 * std::size_t{d} + 2, 3);
  try {
    TNRow* const* outRows = out->LockRows(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), nullptr);
    for (std::uint32_t k = 0; k < n; ++k) {
      TNRowWindow* in = inputChannelWindows[k];
      // The rows come indexed from 4a - 2, so src[0] is input row 4a - 2.
      auto src = reinterpret_cast<const std::int16_t* const*>(in->GetRows(4 * a - 2, 4 * b + 5));
      std::int32_t* upper = work[1];
      std::int32_t* lower = work[2];
      // upper starts as the block sums of rows 4a - 2 to 4a + 1, the top half of row a's 8 x 8
      // block.
      BlockSums(src, win, d, work[0], upper);
      for (std::int32_t r = a; r <= b; ++r) {
        // Offset 4(r - a + 1) from src is input row 4r + 2, so lower covers rows 4r + 2 to 4r + 5.
        // After the swap it serves as the next row's upper half, so each 4-row band is summed only
        // once.
        BlockSums(src + 4 * (r - a + 1), win, d, work[0], lower);
        auto* dst = reinterpret_cast<std::int16_t*>(outRows[k][r - a]);
        // Four 4 x 4 sums cover 64 samples, so the shift by 6 divides by 64 and rounds toward
        // minus infinity; for example, a total of -65 gives -2.
        for (std::uint32_t j = 0; j < d; ++j)
          dst[j] = static_cast<std::int16_t>((upper[j] + upper[j + 1] + lower[j] + lower[j + 1]) >> 6);
        std::swap(upper, lower);
      }
      in->Release();
    }
    out->Release();
  } catch (...) {
    // The row array is freed on both the error path and the normal path.
    TNFreeRowArrayAndNull(work);
    throw;
  }
  TNFreeRowArrayAndNull(work);
  // Progress counts the output rows of the strip.
  ReportRows(static_cast<std::uint32_t>(b - a + 1));
}
