/*
 * Runs a grey-scale opening or closing on one signed 16-bit channel. Opening takes a minimum, then
 * a maximum, over runs of runLength_ rows, then the same pair along each row; closing takes the
 * maximum first. Connect checks the parameter record and sets runLength_ = (windowSize + 1) / 2,
 * and InputRegion and CanProcess widen each band by runLength_ - 1 rows above and below. Process
 * reuses one pool block of work rows across calls, growing it only for larger bands; Reset or the
 * destructor frees it.
 */
#include "operators/morph_operator.h"

#include <algorithm>
#include <cstring>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"

TNMorphOperator::TNMorphOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNChannel0Operator(unused, ownerTree) {}

TNMorphOperator::~TNMorphOperator() { TNFreeAndNull(work_); }

TNObject* TNMorphOperator::Clone() const {
  // The copy shares no work block; its first Process allocates one.
  auto* copy = new TNMorphOperator(0, ownerTree);
  copy->params_ = params_;
  copy->runLength_ = runLength_;
  return copy;
}

void TNMorphOperator::Reset() {
  TNFreeAndNull(work_);
  workBytes_ = 0;
}

std::int32_t TNMorphOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                      TNTileCache* cache) {
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    std::uint8_t bytes[kTNMorphParamsLength];
    std::int32_t status = BindImageAndRecord(inputsArray, kTNMorphParamsTag, kTNMorphParamsLength, bytes);
    if (status != 0) return status;
    std::memcpy(&params_, bytes, sizeof params_);
    if (params_.mode != TN_MORPH_OPENING && params_.mode != TN_MORPH_CLOSING) return TN_PARAM_RANGE;
    if (params_.channels != 1) return TN_CHANNELS;
    // Window 5 gives run length 3, so the two passes together span 5 rows and 5 columns.
    if (params_.windowSize <= 2 || params_.windowSize % 2 == 0) return TN_PARAM_RANGE;
    runLength_ = (params_.windowSize + 1) / 2;
    TNChannelDesc desc;
    status = ReadSigned16Channel0(&desc);
    if (status != 0) return status;
    rowsTotal = desc.height;
    MakeChannel0Output(cache);
    return TN_OK;
  });
}

TNRegion TNMorphOperator::InputRegion(const TNRegion& output, std::int32_t, std::int32_t) {
  TNRegion in(output);
  if (params_.mode != TN_MORPH_OPENING && params_.mode != TN_MORPH_CLOSING) return in;
  // Example: run length 3 turns output rows 10 to 19 into input rows 8 to 21.
  const auto margin = static_cast<float>(runLength_ - 1);
  in.SetOrigin(output.origin.x, output.origin.y - margin);
  in.SetHeight(output.height + 2 * margin);
  return in;
}

bool TNMorphOperator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t) {
  if (!connected || (params_.mode != TN_MORPH_OPENING && params_.mode != TN_MORPH_CLOSING)) return false;
  return inputChannelWindows[0]->RowsReadyMirrored(first - runLength_ + 1, end + runLength_ - 1);
}

namespace {

struct Min {
  static std::int16_t Of(std::int16_t a, std::int16_t b) { return a < b ? a : b; }
};
struct Max {
  static std::int16_t Of(std::int16_t a, std::int16_t b) { return a > b ? a : b; }
};

// dst[j] = the First/Second run of L rows or samples from j on.
template <class Op>
void RunOfRows(const std::int16_t* const* src, std::int16_t* dst, std::int32_t length, std::int32_t w) {
  std::memcpy(dst, src[0], static_cast<std::size_t>(w) * 2);
  for (std::int32_t k = 1; k < length; ++k)
    for (std::int32_t x = 0; x < w; ++x) dst[x] = Op::Of(dst[x], src[k][x]);
}

template <class Op>
void RunAlongRow(const std::int16_t* src, std::int16_t* dst, std::int32_t length, std::int32_t count) {
  std::memcpy(dst, src, static_cast<std::size_t>(count) * 2);
  for (std::int32_t k = 1; k < length; ++k)
    for (std::int32_t j = 0; j < count; ++j) dst[j] = Op::Of(dst[j], src[j + k]);
}

// Column pass (First then Second) into the work rows and the output rows,
// then along each output row the same pair through work row 0; the row pass
// leaves the L - 1 columns at each end as they are.
template <class First, class Second>
void Filter(const std::int16_t* const* in, std::int16_t* const* out, std::int16_t* const* work, std::int32_t n,
            std::int32_t m, std::int32_t w, std::int32_t length) {
  // Work row r is the first run over input rows r to r + L - 1. Output row r is the second run
  // over work rows r to r + L - 1, so it spans input rows r to r + 2L - 2.
  for (std::int32_t r = 0; r < n - length + 1; ++r) RunOfRows<First>(in + r, work[r], length, w);
  for (std::int32_t r = 0; r < m; ++r) RunOfRows<Second>(work + r, out[r], length, w);
  const std::int32_t firstCount = w - length + 1;
  // A run over L samples leaves w - L + 1 results, and two runs leave w - 2L + 2. These are
  // written from column L - 1, so each result sits over its window's centre.
  const std::int32_t secondCount = w - 2 * length + 2;
  // Rows of 2L - 2 samples or fewer skip the row pass entirely.
  if (secondCount <= 0) return;
  for (std::int32_t r = 0; r < m; ++r) {
    RunAlongRow<First>(out[r], work[0], length, firstCount);
    RunAlongRow<Second>(work[0], out[r] + length - 1, length, secondCount);
  }
}

}  // namespace

void TNMorphOperator::Process(const TNRegion& region, std::int32_t channel) {
  CheckConnected();
  TraceRegion(region, channel);
  const TNRegion inRegion = InputRegion(region, 0, 0);
  TNRowWindow* in = inputChannelWindows[0];
  TNRowWindow* out = outputChannelWindows[0];
  const auto inRows = reinterpret_cast<const std::int16_t* const*>(in->GetRegion(inRegion));
  const auto outRows = reinterpret_cast<std::int16_t* const*>(out->LockRegion(region, nullptr));
  const std::int32_t n = inRegion.intHeight;
  const std::int32_t w = region.intWidth;
  const std::int32_t m = region.intHeight;
  const std::int32_t length = runLength_;
  // Work rows for the column pass, row pointers first; a larger region gets
  // larger ones.
  const auto rows = static_cast<std::size_t>(n - length + 1);
  // The pointer table and the samples share one block. Example: 12 work rows of 100 samples need
  // 12 * 8 + 2400 = 2496 bytes with 8-byte pointers.
  const std::size_t need = rows * sizeof(std::int16_t*) + rows * static_cast<std::size_t>(w) * 2;
  if (need > workBytes_) {
    TNFreeAndNull(work_);
    // Cleared before allocating, so if the allocation throws, the next call allocates again
    // instead of trusting the old size.
    workBytes_ = 0;
    work_ = static_cast<std::int16_t**>(TNPoolAlloc(TNMainPool, need));
    workBytes_ = need;
  }
  auto* samples = reinterpret_cast<std::int16_t*>(work_ + rows);
  // The pointers are rebuilt every call, since the width can differ while the block is reused.
  for (std::size_t r = 0; r < rows; ++r) work_[r] = samples + r * static_cast<std::size_t>(w);
  if (params_.mode == TN_MORPH_OPENING) {
    Filter<Min, Max>(inRows, outRows, work_, n, m, w, length);
  } else {
    Filter<Max, Min>(inRows, outRows, work_, n, m, w, length);
  }
  in->Release();
  out->Release();
  ReportRows(static_cast<std::uint32_t>(n));
}
