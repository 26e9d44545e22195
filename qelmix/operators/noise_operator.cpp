/*
 * Reduces noise in channels of an image whose colour space is 2 and whose channels hold 8-point
 * transform coefficients, by applying DCT weights region by region. Input 1 is an averages image
 * P, input 2 a link giving the level count, and input 3 the weights. Optional matrices come from
 * kTNNoiseFirstMatrix onwards. With more than one level and large enough channels, Connect builds
 * an inner chain from P: an 8x8 average, a DCT, a nested noise operator with one level fewer, and
 * an inverse DCT. Its output rows feed Apply. Process loads P whole once, then weights each
 * region. Reset tears all of this down.
 */
#include "operators/noise_operator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"
#include "operators/avg8x8_operator.h"
#include "operators/dct8_operator.h"
#include "operators/dct_weights.h"
#include "operators/idct8_operator.h"
#include "operators/shm_matrix.h"

TNNoiseOperator::TNNoiseOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNOperator(unused, ownerTree) {
  SetName("NOISE ");
}

TNNoiseOperator::~TNNoiseOperator() = default;

namespace {

template <class T>
void ReleaseAndNull(T*& object) {
  TNRefObject* old = object;
  object = nullptr;
  TNRefObject::Release(old);
}

}  // namespace

// A clone shares nothing it would have to own: it is connected again
// before use.
TNObject* TNNoiseOperator::Clone() const {
  // Only the depth and inner cache are carried over. Windows, inner operators and retained inputs
  // are built again by Connect.
  auto* copy = new TNNoiseOperator(0, ownerTree);
  copy->depth_ = depth_;
  copy->innerCache_ = innerCache_;
  return copy;
}

void TNNoiseOperator::DeleteInner() noexcept {
  // Consumers before their producers.
  for (int i = 3; i >= 0; --i) {
    TNObject::DestroyQuietly(inner_[i]);
    inner_[i] = nullptr;
  }
}

// Windows are destroyed first: denoised_ reads from the inner chain's output and average_ from P,
// so both go before the inner operators and the P reference.
void TNNoiseOperator::Reset() {
  if (denoised_) {
    for (std::uint32_t i = 0; i < channelCount_; ++i) TNObject::DestroyQuietly(denoised_[i]);
    TNFreeAndNull(denoised_);
  }
  TNObject::DestroyQuietly(average_);
  average_ = nullptr;
  DeleteInner();
  ReleaseAndNull(averages_);
  ReleaseAndNull(weights_);
  ReleaseAndNull(defaultMatrix_);
  averagesLoaded_ = 0;
  // Clears the nesting state set by BuildInnerChain through SetDepth and SetInnerCache.
  depth_ = 0;
  innerCache_ = nullptr;
}

std::int32_t TNNoiseOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                      TNTileCache* cache) {
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    std::int32_t status = BindInputs(inputsArray, 1, 0, 0x1);
    if (status != 0) return status;
    std::int32_t space = 0;
    status = InputColourSpace(0, &space);
    if (status != 0) return status;
    if (space != 2) return TN_COLOUR_SPACE;
    TNObject* object = nullptr;
    status = GetInputObject(&object, 2, TN_CLASS_LINK);
    if (status != 0) return status;
    auto* link = static_cast<TNLink*>(object);
    status = GetInputObject(&object, 3, TN_CLASS_DCT_WEIGHTS);
    if (status != 0) return status;
    // A reference from an earlier Connect is dropped before the new weights are retained.
    ReleaseAndNull(weights_);
    weights_ = static_cast<TNDctWeights*>(object);
    weights_->Retain();
    std::uint8_t levels[kTNNoiseLevelsLength];
    status = link->GetAttribute(TN_TAG_NOISE_LEVELS, kTNNoiseLevelsLength, levels);
    if (status != 0) return status;
    // Level 0 would wrap to 65535 inner levels; more than 5 would take the
    // matrices at items 8.. for weights.
    const std::uint16_t levelCount = TNGetLE16(levels);
    if (levelCount == 0 || levelCount > kTNNoiseMaxLevels) return TN_PARAM_RANGE;
    // A non-zero flag in byte 2 limits processing to channel 0; otherwise every input channel is
    // processed.
    const std::uint32_t n = levels[2] ? 1 : inputChannelCounts[0];
    if (n > kTNMaxChannels) return TN_CHANNELS;

    rowsTotal = 0;
    std::uint32_t kind = 0, smallestWidth = 0xFFFFFFFFu, smallestHeight = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t bytes[kTNChannelDescLength];
      status = GetInputChannelDescriptor(bytes, 0, static_cast<std::uint16_t>(i));
      if (status != 0) return status;
      const TNChannelDesc d = TNChannelDesc::Decode(bytes);
      // Each processed channel must have transform kind 1 or 2, block size 8 and overlap 50, and
      // all channels must share the first channel's kind.
      if ((d.transformKind != 1 && d.transformKind != 2) || d.blockSize != 8 || d.blockOverlap != 50)
        return TN_PARAM_RANGE;
      if (i == 0) kind = d.transformKind;
      if (d.transformKind != kind) return TN_PARAM_RANGE;
      // Apply has no table for a channel the weights do not hold.
      if (i >= weights_->Channels()) return TN_PARAM_RANGE;
      rowsTotal += d.height;
      smallestWidth = std::min(smallestWidth, d.width);
      smallestHeight = std::min(smallestHeight, d.height);
    }
    // A matrix item of another class is refused here (24), not in Process.
    for (std::uint32_t i = 0; i < n; ++i) inputs->GetAtOfClass(kTNNoiseFirstMatrix + i, TN_CLASS_SHM_MATRIX);
    // The DC factor follows the shared transform kind: 64 for kind 2 and 8 for kind 1.
    dcFactor_ = kind == 2 ? 64.0f : 8.0f;
    weights_->Finalise(kind == 2);

    AllocateOutputs(1);
    outputImages[0] = CreateImage(inputImages[0]->CopyAttributes(), cache);
    status = BindOutputs(0x1);
    if (status != 0) return status;
    channelCount_ = static_cast<std::uint8_t>(n);
    // Channels past n are not processed; the output takes the input's own channel objects for
    // them.
    for (std::uint32_t i = n; i < inputChannelCounts[0]; ++i)
      outputImages[0]->SetChannel(inputImages[0]->GetChannel(i), i);
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto c = static_cast<std::uint16_t>(i);
      OpenInputChannelWindow(i, 0, c, 0, TN_WINDOW_READ);
      OpenOutputChannelWindow(i, 0, c, 0, static_cast<std::int32_t>(i), 0, TN_WINDOW_WRITE);
    }
    ReleaseAndNull(defaultMatrix_);
    // The fallback matrix, used by MatrixFor for any channel without a matrix item.
    defaultMatrix_ = new TNShmMatrix;

    // P first: the inner chain is built on it.
    status = GetInputObject(&object, 1, TN_CLASS_IMAGE);
    if (status != 0) return status;
    ReleaseAndNull(averages_);
    averages_ = static_cast<TNImage*>(object);
    averages_->Retain();
    averagesLoaded_ = 0;
    TNObject::DestroyQuietly(average_);
    average_ = nullptr;
    // One read window on P's channel 0, shared by every channel's Apply.
    average_ = averages_->GetChannel(0)->NewRowWindow(TN_WINDOW_READ, 1);

    // The recursion stops at one level, or when any processed channel is under 64 samples wide or
    // high. Process then passes no denoised rows.
    singleLevel_ = levelCount == 1 || smallestWidth < 64 || smallestHeight < 64;
    if (!singleLevel_) BuildInnerChain(averages_, levels, cache);
    return TN_OK;
  });
}

namespace {

TNLink* FixedLink() { return new TNLink(TN_LINK_FIXED); }

// Connects an inner operator (named after this depth) with its inputs; a
// failing status is thrown.
void ConnectInner(TNOperator* op, int depth, TNObjectArray* inputs, TNTileCache* cache, TNImage** output) {
  char name[40];
  // At most 18 characters of the operator name are kept, so the suffix always fits the 40-byte
  // buffer.
  std::snprintf(name, sizeof name, "%.18s (in NR D%d)", op->Name(), depth);
  op->SetName(name);
  TNObjectArray* outputs = nullptr;
  TNThrowIfError(op->Connect(&outputs, nullptr, inputs, cache));
  *output = outputs->GetAtAs<TNImage>(0);
}

}  // namespace

// Each inner operator is connected after its producers, and their output images become later
// inputs. A throw from ConnectInner leaves the operators built so far in inner_, where DeleteInner
// destroys them.
void TNNoiseOperator::BuildInnerChain(TNImage* averages, const std::uint8_t* levels, TNTileCache* cache) {
  const std::uint32_t n = channelCount_;
  const int depth = depth_ + 1;
  TNImage* reduced = nullptr;
  TNImage* coefficients = nullptr;
  TNImage* cleaned = nullptr;
  TNImage* denoised = nullptr;

  {
    TNRef<TNLink> params = TNRef<TNLink>::Adopt(FixedLink());
    std::uint8_t b[kTNBlockParamsLength];
    TNBlockParams{static_cast<std::uint8_t>(n), 50, 8, 1}.Encode(b);
    SetLinkAttribute(params.Get(), TN_TAG_BLOCK_PARAMS, kTNBlockParamsLength, b, false);
    auto* a0 = new TNObjectArray;
    a0->SetAt(averages, 0);
    a0->SetAt(params.Get(), 1);
    inner_[0] = new TNAvg8x8Operator(0, ownerTree);
    // The averaging step alone uses the inner cache; the other three use the caller's cache.
    ConnectInner(inner_[0], depth, a0, innerCache_, &reduced);
  }
  {
    TNRef<TNLink> params = TNRef<TNLink>::Adopt(FixedLink());
    std::uint8_t b[kTNDctParamsLength];
    // One bit per processed channel. For example, n = 3 gives the mask 0b111.
    TNEncodeDctParams(static_cast<std::uint16_t>((1u << n) - 1), b);
    SetLinkAttribute(params.Get(), TN_TAG_DCT_PARAMS, kTNDctParamsLength, b, true);
    auto* a1 = new TNObjectArray;
    a1->SetAt(averages, 0);
    a1->SetAt(params.Get(), 1);
    inner_[1] = new TNDct8Operator(0, ownerTree);
    ConnectInner(inner_[1], depth, a1, cache, &coefficients);
  }
  {
    TNRef<TNLink> params = TNRef<TNLink>::Adopt(FixedLink());
    std::uint8_t deeper[kTNNoiseLevelsLength];
    std::memcpy(deeper, levels, sizeof deeper);
    const std::uint16_t levelCount = TNGetLE16(levels);
    // The nested operator gets one level fewer, so a chain started at L levels nests L - 1
    // operators before reaching a single level.
    TNPutLE16(deeper, static_cast<std::uint16_t>(levelCount - 1));
    SetLinkAttribute(params.Get(), TN_TAG_NOISE_LEVELS, kTNNoiseLevelsLength, deeper, true);
    auto* a2 = new TNObjectArray;
    a2->SetAt(coefficients, 0);
    a2->SetAt(reduced, 1);
    a2->SetAt(params.Get(), 2);
    // The outer items from 4 onwards move down one place, to 3 onwards, for the nested operator.
    for (std::uint32_t k = 0; k + 1 < levelCount; ++k) a2->SetAt(inputs->GetAt(4 + k), 3 + k);
    for (std::uint32_t c = 0; c < n; ++c) {
      // Each nested channel gets a fresh default matrix at its matrix item.
      TNRef<TNShmMatrix> matrix = TNRef<TNShmMatrix>::Adopt(new TNShmMatrix);
      a2->SetAt(matrix.Get(), kTNNoiseFirstMatrix + c);
    }
    auto* noise = new TNNoiseOperator(0, ownerTree);
    inner_[2] = noise;
    noise->SetDepth(static_cast<std::uint8_t>(depth));
    noise->SetInnerCache(innerCache_);
    ConnectInner(noise, depth, a2, cache, &cleaned);
  }
  {
    TNRef<TNLink> params = TNRef<TNLink>::Adopt(FixedLink());
    std::uint8_t t[4];
    TNPutLE32(t, TN_SAMPLE_INT32);
    const std::uint8_t deblock = 0;
    SetLinkAttribute(params.Get(), TN_TAG_OUTPUT_TYPE, 4, t, true);
    SetLinkAttribute(params.Get(), TN_TAG_DEBLOCK, 1, &deblock, true);
    auto* a3 = new TNObjectArray;
    a3->SetAt(cleaned, 0);
    a3->SetAt(params.Get(), 1);
    inner_[3] = new TNIdct8Operator(0, ownerTree);
    ConnectInner(inner_[3], depth, a3, cache, &denoised);
  }
  denoised_ = static_cast<TNRowWindow**>(TNPoolAlloc(TNMainPool, sizeof(TNRowWindow*) * n, TN_ZERO));
  for (std::uint32_t c = 0; c < n; ++c) denoised_[c] = denoised->GetChannel(c)->NewRowWindow(TN_WINDOW_READ, 1);
}

const TNShmMatrix* TNNoiseOperator::MatrixFor(std::uint32_t channel) const {
  TNRefObject* item = inputs ? inputs->GetAtOfClass(kTNNoiseFirstMatrix + channel, TN_CLASS_SHM_MATRIX) : nullptr;
  return item ? static_cast<const TNShmMatrix*>(item) : defaultMatrix_;
}

void TNNoiseOperator::Process(const TNRegion& region, std::int32_t channel) {
  TraceRegion(region, channel);
  CheckConnected();
  if (channel < 0 || channel >= channelCount_) TNThrow(TN_INDEX_RANGE);
  if (!averagesLoaded_) {
    // Every average exists before any coefficient is weighted.
    averages_->LoadAll();
    averagesLoaded_ = 1;
  }
  const auto c = static_cast<std::uint32_t>(channel);
  // Regions map to P's grid by dividing by 8. For example, origin (16, 8) and size 64x32 map to
  // origin (2, 1) and size 8x4.
  const TNRegion averageRegion(region.origin.x / 8, region.origin.y / 8, region.width / 8, region.height / 8);
  weights_->Apply(inputChannelWindows[c], singleLevel_ ? nullptr : denoised_[c], average_, outputChannelWindows[c],
                  region, averageRegion, MatrixFor(c), c, dcFactor_);
  ReportRows(static_cast<std::uint32_t>(region.intHeight));
}

bool TNNoiseOperator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  if (!connected || channel < 0 || channel >= channelCount_) return false;
  // The coefficient rows of this channel must be ready first.
  if (!inputChannelWindows[channel]->RowsReady(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)))
    return false;
  // P is loaded whole on the first Process: it must be ready over its own rows.
  if (averages_ && !averagesLoaded_) return averages_->RowsReady(0, averages_->GetChannel(0)->Height());
  return true;
}
