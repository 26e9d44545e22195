/*
 * Converts every channel of an image through one shared colour transform, a batch of rows at a
 * time; in bypass mode it skips the transform and only adds per-channel shifts to the samples.
 * Connect checks the transform against the image's channel count, colour space and sample types.
 * It then builds one output image whose channels all share a single descriptor, and opens one read
 * window per input channel and one write window per output channel. ProcessRows locks the same
 * rows in every window, reads the shift descriptor once after locking, then either runs the
 * transform, prepared on first use in each pass, or calls AddShifts. CanProcess caches its last
 * readiness answer for reuse by the other channels.
 */
#include "operators/colmap_operator.h"

#include <cstring>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_samples.h"
#include "operators/shift_descriptor.h"
#include "operators/tone_thresholds.h"

TNColmapOperator::TNColmapOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNOperator(unused, ownerTree) {
  SetName("COLMAP");
  rowMode = TN_ROW_MODE_ROWS;
}

TNColmapOperator::~TNColmapOperator() {
  TNFreeAndNull(inRows_);
  TNFreeAndNull(outRows_);
  // Adopt hands the held reference to a TNRef whose Reset drops it; the field is then cleared.
  TNRef<TNTransform>::Adopt(transform_).Reset();
  transform_ = nullptr;
}

TNObject* TNColmapOperator::Clone() const {
  auto* copy = new TNColmapOperator(0, ownerTree);
  // The copy takes its own reference to the same transform; row arrays and prepared state are not
  // copied.
  if (transform_ != nullptr) copy->transform_ = static_cast<TNTransform*>(transform_->Retain());
  copy->shiftLinkPresent_ = shiftLinkPresent_;
  copy->descriptorRead_ = descriptorRead_;
  copy->exposureShift_ = exposureShift_;
  copy->colourShift1_ = colourShift1_;
  copy->colourShift2_ = colourShift2_;
  copy->bypass_ = bypass_;
  copy->sampleType_ = sampleType_;
  return copy;
}

void TNColmapOperator::Dispose() { DisposeAfterReset(); }

void TNColmapOperator::Reset() {
  TNFreeAndNull(inRows_);
  TNFreeAndNull(outRows_);
  // The field is cleared before the reference is dropped, so transform_ never holds a released
  // pointer.
  TNTransform* transform = transform_;
  transform_ = nullptr;
  prepared_ = 0;
  // The empty range 1..0 drops any readiness answer cached before the reset.
  readyFirst_ = 1;
  readyEnd_ = 0;
  TNRefObject::Release(transform);
}

std::int32_t TNColmapOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                       TNTileCache* cache) {
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    TNObject* object = nullptr;
    std::int32_t status = BindImageAndObject(inputsArray, TN_CLASS_COLOUR_TRANSFORM, &object);
    if (status != 0) return status;
    // Reset drops the transform and row arrays of an earlier Connect before the new transform is
    // stored and retained.
    Reset();
    transform_ = static_cast<TNTransform*>(object);
    transform_->Retain();
    const TNTransformDesc& t = transform_->Desc();

    shiftLinkPresent_ = 0;
    bypass_ = 0;
    // Only a density input looks at the shift link and the bypass flag; for any other space both
    // stay 0, so no descriptor is read and the transform always runs.
    if (t.inSpace == TN_SPACE_DENSITY) {
      shiftLinkPresent_ = inputs->GetAtOfClass(2, TN_CLASS_LINK) != nullptr;
      if (auto* link = static_cast<TNLink*>(inputs->GetAtOfClass(3, TN_CLASS_LINK))) {
        // A bypass attribute that cannot be read counts as off.
        if (link->GetAttribute(TN_TAG_BYPASS, 1, &bypass_) != 0) bypass_ = 0;
      }
    }
    const std::uint32_t channels = inputChannelCounts[0];
    if (t.inChannels != channels) return TN_CHANNELS;
    // Bypass writes output channel k from input channel k.
    if (bypass_ && t.outChannels != t.inChannels) return TN_CHANNELS;

    std::int32_t imageSpace = TN_SPACE_ANY;
    // An image without a readable colour space counts as any space, so only two known, different
    // spaces fail.
    if (InputColourSpace(0, &imageSpace) != 0) imageSpace = TN_SPACE_ANY;
    if (imageSpace != TN_SPACE_ANY && t.inSpace != TN_SPACE_ANY && t.inSpace != imageSpace) return TN_COLOUR_SPACE;

    std::uint32_t width = 0, height = 0, bandSize = 0, precision = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint8_t bytes[kTNChannelDescLength];
      ReadInputChannelDescriptor(bytes, static_cast<std::uint16_t>(c), 0);
      const TNChannelDesc d = TNChannelDesc::Decode(bytes);
      if (d.reserved != 0 || d.transformKind != 0) return TN_PARAM_RANGE;
      // Density transforms also take 16-bit signed samples, whatever their declared input type.
      if (d.sampleType != t.inType && !(d.sampleType == TN_SAMPLE_INT16 && t.inSpace == TN_SPACE_DENSITY))
        return TN_PARAM_RANGE;
      if (d.samplesPerBand > bandSize) bandSize = d.samplesPerBand;
      if (c == 0) {
        width = d.width;
        height = d.height;
        sampleType_ = d.sampleType;
        precision = d.precision;
        // ProcessRows compares rowsDone with rowsTotal to find the batch that ends the pass.
        rowsTotal = height;
      } else if (d.width != width || d.height != height) {
        return TN_IMAGE_MISMATCH;
      }
    }
    // Bypass adds in 16-bit arithmetic into rows of the image's own type.
    if (bypass_ && BytesPerSample(sampleType_) != 2) return TN_PARAM_RANGE;

    AllocateOutputs(1);
    TNAttributeList* description = inputImages[0]->CopyAttributes();
    try {
      const std::uint8_t outChannels = t.outChannels;
      TNThrowIfError(description->Set(TN_TAG_CHANNEL_COUNT, 1, &outChannels, false));
      // Every input channel descriptor is removed, so none survives when the transform has fewer
      // outputs.
      for (std::uint32_t c = 0; c < channels; ++c) description->Remove(TN_TAG_CHANNEL_DESC + c);
      TNChannelDesc d;
      d.width = width;
      d.height = height;
      if (bypass_) {
        d.sampleType = sampleType_;
        d.precision = static_cast<std::uint8_t>(precision);
      } else {
        // Density output is always 16-bit signed, whatever the transform's outType.
        d.sampleType = t.outSpace == TN_SPACE_DENSITY ? TN_SAMPLE_INT16 : t.outType;
        d.precision = t.outBits;
      }
      d.bits = BitsPerSample(d.sampleType);
      d.granularity = 1;
      d.samplesPerBand = bandSize;
      d.pixelWidth = width;
      d.pixelHeight = height;
      std::uint8_t bytes[kTNChannelDescLength] = {};
      d.Encode(bytes);
      // One descriptor is written for each output channel, since all share size and type.
      for (std::uint32_t c = 0; c < outChannels; ++c)
        TNThrowIfError(description->Set(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes, true));
    } catch (...) {
      TNObject::DestroyQuietly(description);
      throw;
    }
    outputImages[0] = CreateImage(description, cache);
    status = BindOutputs(0x1);
    if (status != 0) return status;
    // Bypass leaves the samples in the input space, so the output is tagged with that space.
    const std::int32_t outSpace = bypass_ ? t.inSpace : t.outSpace;
    std::uint8_t outSpaceBytes[4];
    TNPutLE32(outSpaceBytes, static_cast<std::uint32_t>(outSpace));
    TNThrowIfError(outputImages[0]->SetAttribute(TN_TAG_COLOUR_SPACE, 4, outSpaceBytes, true));

    for (std::uint32_t c = 0; c < channels; ++c)
      OpenInputChannelWindow(c, 0, static_cast<std::uint16_t>(c), 1, TN_WINDOW_READ);
    for (std::uint32_t c = 0; c < t.outChannels; ++c)
      OpenOutputChannelWindow(c, 0, static_cast<std::uint16_t>(c), 0, static_cast<std::int32_t>(c), 0,
                              TN_WINDOW_WRITE);
    inRows_ = static_cast<TNChannelRows*>(TNPoolAlloc(TNMainPool, sizeof(TNChannelRows) * channels, TN_ZERO));
    // At least one entry is allocated even when the transform reports no output channels.
    outRows_ = static_cast<TNChannelRows*>(
        TNPoolAlloc(TNMainPool, sizeof(TNChannelRows) * (t.outChannels ? t.outChannels : 1), TN_ZERO));
    return TN_OK;
  });
}

void TNColmapOperator::ReadShift(TNLink* link) {
  TNShiftDescriptor d;
  TNThrowIfError(TNReadShift(link, &d));
  // The exposure shift is used only if TNShiftMagnitudeOk accepts it and the descriptor does not
  // mark it applied; otherwise it is 0.
  exposureShift_ = TNShiftMagnitudeOk(d.exposureShift) && d.exposureApplied == 0 ? d.exposureShift : 0.0;
  // The two colour shifts are taken together or not at all.
  const bool colour = d.colourShiftOn == 1 && d.colourApplied == 0 && TNShiftMagnitudeOk(d.colourShift[0]) &&
                      TNShiftMagnitudeOk(d.colourShift[1]);
  colourShift1_ = colour ? d.colourShift[0] : 0.0;
  colourShift2_ = colour ? d.colourShift[1] : 0.0;
  // descriptorRead_ keeps later batches from reading the descriptor again.
  descriptorRead_ = 1;
  if (!bypass_) transform_->SetParamsAll(exposureShift_, colourShift1_, colourShift2_);
}

void TNColmapOperator::AddShifts(std::uint32_t rows, std::uint32_t width) {
  const std::uint32_t channels = inputChannelCounts[0];
  for (std::uint32_t k = 0; k < channels; ++k) {
    std::int32_t shift = 0;
    if (shiftLinkPresent_) {
      // Channel 0 takes the exposure shift, channels 1 and 2 the colour shifts, any further
      // channel none; without a shift link every channel is copied unchanged.
      const double s = k == 0 ? exposureShift_ : k == 1 ? colourShift1_ : k == 2 ? colourShift2_ : 0.0;
      // The descriptor's floats may be as large as they like, or infinite:
      // the shift (truncated) saturates at 16 bits as the other tone shifts do.
      shift = TNSaturate16(s);
    }
    // The sum is taken modulo 2^16, so a negative shift subtracts: a shift of -5 gives add 65531,
    // and 100 + 65531 = 65631 keeps 95.
    const auto add = static_cast<std::uint16_t>(shift);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const auto* src = static_cast<const std::uint16_t*>(inRows_[k][r]);
      auto* dst = static_cast<std::uint16_t*>(outRows_[k][r]);
      if (add == 0) {
        std::memcpy(dst, src, std::size_t{width} * 2);
        continue;
      }
      for (std::uint32_t i = 0; i < width; ++i) dst[i] = static_cast<std::uint16_t>(src[i] + add);
    }
  }
}

void TNColmapOperator::ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) {
  CheckConnected();
  // The measurement runs first; the record is read once the input rows are
  // locked, so that flags set by the operators producing them are seen.
  TNLink* shiftLink = nullptr;
  // Only a density transform with a shift link whose descriptor is still unread fetches the link;
  // if the link has gone by now, TN_MISSING is thrown.
  if (transform_->Desc().inSpace == TN_SPACE_DENSITY && shiftLinkPresent_ && !descriptorRead_) {
    shiftLink = static_cast<TNLink*>(inputs->GetAtOfClass(2, TN_CLASS_LINK));
    if (shiftLink == nullptr) TNThrow(TN_MISSING);
    shiftLink->Update();
  }
  TraceRows(first, last, channel);
  const std::uint32_t inChannels = inputChannelCounts[0];
  const std::uint32_t outChannels = outputChannelCounts[0];
  // first and last are inclusive: rows 8..15 lock 8 rows in every window, and n below is 8.
  const auto a = static_cast<std::uint32_t>(first);
  const auto b = static_cast<std::uint32_t>(last);
  for (std::uint32_t c = 0; c < inChannels; ++c)
    inRows_[c] = reinterpret_cast<TNChannelRows>(inputChannelWindows[c]->LockRows(a, b, nullptr));
  for (std::uint32_t c = 0; c < outChannels; ++c)
    outRows_[c] = reinterpret_cast<TNChannelRows>(outputChannelWindows[c]->LockRows(a, b, nullptr));
  if (shiftLink != nullptr) ReadShift(shiftLink);
  const std::uint32_t n = b - a + 1;
  const std::uint32_t w = InputChannelWidth(0);
  if (!bypass_) {
    // A band dropped after the last rows comes back here after Release.
    if (!prepared_) {
      transform_->Prepare(static_cast<std::int32_t>(w));
      prepared_ = 1;
    }
    transform_->Run(inRows_, outRows_, static_cast<std::int32_t>(n), static_cast<std::int32_t>(w));
  } else {
    AddShifts(n, w);
  }
  for (std::uint32_t c = 0; c < inChannels; ++c) inputChannelWindows[c]->Release();
  for (std::uint32_t c = 0; c < outChannels; ++c) outputChannelWindows[c]->Release();
  ReportRows(n);
  // After the batch that reaches the image height, prepared_ is cleared and the transform
  // released, so a later batch prepares it again.
  if (rowsDone >= rowsTotal && prepared_) {
    prepared_ = 0;
    transform_->Release();
  }
}

bool TNColmapOperator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  if (!connected) return false;
  const auto a = static_cast<std::uint32_t>(first);
  const auto e = static_cast<std::uint32_t>(end);
  // A query for another channel with the same range reuses the stored answer; a channel-0 query
  // always asks the windows and refreshes the cache, e.g. channel 0 for rows 0..15 checks, then
  // channel 1 for rows 0..15 reuses that result.
  if (channel != 0 && a == readyFirst_ && e == readyEnd_) return readyAnswer_ != 0;
  bool ready = true;
  // Checking stops at the first input channel that lacks the rows.
  for (std::uint32_t c = 0; c < inputChannelCounts[0] && ready; ++c) ready = inputChannelWindows[c]->RowsReady(a, e);
  readyFirst_ = a;
  readyEnd_ = e;
  readyAnswer_ = ready;
  return ready;
}
