/*
 * Converts each channel of input image 0 to the sample type named by the parameter link's
 * conversion attribute. In density images it can also add the balance's exposure or colour shift
 * and clamp to 12-bit ranges. Connect reads the parameters, builds the output description, and
 * either shares an input channel or opens a read and write window pair for it. The shift
 * descriptor is read once, lazily, by the first Process after Connect or Reset. CanProcess holds
 * regions back until the shift link is ready, and FetchShift marks the shifts applied in the link
 * so later consumers skip them.
 */
#include "operators/typcon_operator.h"

#include <cstring>

#include "foundation/tn_bytes.h"
#include "foundation/tn_samples.h"
#include "operators/shift_descriptor.h"

TNTypconOperator::TNTypconOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNOperator(unused, ownerTree) {
  SetName("TYPCON");
}

TNTypconOperator::~TNTypconOperator() = default;

// The new operator gets only the owner tree and the parameter and shift state, so it must be
// connected before Process. A copied shiftFetched_ of 1 makes it keep the copied shifts rather
// than read the descriptor again.
TNObject* TNTypconOperator::Clone() const {
  auto* copy = new TNTypconOperator(0, ownerTree);
  copy->colourSpace_ = colourSpace_;
  copy->shiftFetched_ = shiftFetched_;
  copy->exposureOn_ = exposureOn_;
  copy->exposureShift_ = exposureShift_;
  copy->clamp12_ = clamp12_;
  copy->colourOn_ = colourOn_;
  copy->colourShift1_ = colourShift1_;
  copy->colourShift2_ = colourShift2_;
  return copy;
}

// Without an input array this is null, and a null link turns off both shifts in FetchShift and the
// readiness wait in CanProcess.
TNLink* TNTypconOperator::ShiftLink() const {
  return inputs ? static_cast<TNLink*>(inputs->GetAtOfClass(2, TN_CLASS_LINK)) : nullptr;
}

std::int32_t TNTypconOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                       TNTileCache* cache) {
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    TNObject* object = nullptr;
    std::int32_t status = BindImageAndObject(inputsArray, TN_CLASS_LINK, &object);
    if (status != 0) return status;
    auto* params = static_cast<TNLink*>(object);
    std::uint8_t conversion[kTNConversionLength];
    status = params->GetAttribute(TN_TAG_CONVERSION, kTNConversionLength, conversion);
    if (status != 0) return status;
    // An absent or unreadable clamp attribute means no clamp.
    if (params->GetAttribute(TN_TAG_CLAMP12, 1, &clamp12_) != 0) clamp12_ = 0;
    const bool shiftLink = ShiftLink() != nullptr;

    // An unreadable colour space is taken as 10, which is not 2, so no shift or clamp path applies
    // afterwards.
    if (InputColourSpace(0, &colourSpace_) != 0) colourSpace_ = 10;
    if (shiftLink && colourSpace_ != 2) return TN_COLOUR_SPACE;

    AllocateOutputs(1);
    // The catch below destroys this copy when the channel loop throws, then the error propagates.
    TNAttributeList* description = inputImages[0]->CopyAttributes();
    const std::uint32_t channels = inputChannelCounts[0];
    std::int32_t targets[8];
    try {
      for (std::uint32_t i = 0; i < channels; ++i) {
        std::uint8_t bytes[kTNChannelDescLength];
        ReadInputChannelDescriptor(bytes, static_cast<std::uint16_t>(i), 0);
        TNChannelDesc desc = TNChannelDesc::Decode(bytes);
        // Target types start at byte 4, one little-endian word per channel; channel 2, for
        // example, reads bytes 12 to 15.
        const auto target = static_cast<std::int32_t>(TNGetLE32(conversion + 4 + 4 * i));
        if (target < 2 || target > 10) TNThrow(TN_PARAM_RANGE);
        // The offset and clamp paths read 16-bit or float rows and write
        // 16-bit rows; nothing else may reach them.
        if (colourSpace_ == 2 && (shiftLink || clamp12_) && i < 3 &&
            (target != TN_SAMPLE_INT16 || (desc.sampleType != TN_SAMPLE_INT16 && desc.sampleType != TN_SAMPLE_FLOAT)))
          TNThrow(TN_PARAM_RANGE);
        desc.precision = static_cast<std::uint8_t>(BitsPerSample(target));
        desc.sampleType = target;
        desc.Encode(bytes);
        TNThrowIfError(description->Set(TN_TAG_CHANNEL_DESC + i, kTNChannelDescLength, bytes, true));
        targets[i] = target;
      }
    } catch (...) {
      TNObject::DestroyQuietly(description);
      throw;
    }
    outputImages[0] = CreateImage(description, cache);
    status = BindOutputs(0x1);
    if (status != 0) return status;

    for (std::uint32_t i = 0; i < channels; ++i) {
      const auto c = static_cast<std::uint16_t>(i);
      TNPlane* in = inputImages[0]->GetChannel(i);
      // Outside space 2, a channel already of its target type is shared with the input and gets no
      // windows, so Process on that channel throws the index status. In space 2 every channel gets
      // windows.
      if (colourSpace_ != 2 && in->SampleType() == targets[i]) {
        outputImages[0]->SetChannel(in, i);
        continue;
      }
      OpenInputChannelWindow(i, 0, c, SameChannelGeometry(c, c) ? 0 : 1, TN_WINDOW_READ);
      OpenOutputChannelWindow(i, 0, c, 0, static_cast<std::int32_t>(i), 0, TN_WINDOW_WRITE);
      // rowsTotal sums the heights of the channels that get windows, the only ones Process can
      // report.
      rowsTotal += in->Height();
    }
    return TN_OK;
  });
}

void TNTypconOperator::FetchShift() {
  // Both shifts start off, so a missing link, or a descriptor whose shifts are already applied or
  // fail the magnitude check, leaves the data unshifted.
  exposureOn_ = colourOn_ = 0;
  if (TNLink* link = ShiftLink()) {
    link->Update();
    TNShiftDescriptor d;
    TNThrowIfError(TNReadShift(link, &d));
    // The exposure shift is taken only when its magnitude passes TNShiftMagnitudeOk and no earlier
    // consumer has marked it applied.
    exposureOn_ = TNShiftMagnitudeOk(d.exposureShift) && d.exposureApplied != 1;
    if (exposureOn_) {
      exposureShift_ = d.exposureShift;
      d.exposureApplied = 1;
    }
    // The colour shift needs its on flag and at least one usable component; both components are
    // then taken, even one that fails the magnitude check.
    colourOn_ = d.colourShiftOn == 1 &&
                (TNShiftMagnitudeOk(d.colourShift[0]) || TNShiftMagnitudeOk(d.colourShift[1]));
    if (colourOn_) {
      colourShift1_ = d.colourShift[0];
      colourShift2_ = d.colourShift[1];
      d.colourApplied = 1;
    }
    // Later consumers of the link must not apply the shifts again; a failed
    // store changes nothing for this operator.
    TNStoreShift(link, d);
  }
  // Set even without a link so later regions skip the fetch; only Reset clears it.
  shiftFetched_ = 1;
}

void TNTypconOperator::Process(const TNRegion& region, std::int32_t channel) {
  CheckConnected();
  // The descriptor is read on the first region, after CanProcess has seen the link ready.
  if (!shiftFetched_) FetchShift();
  if (channel < 0 || channel >= inputChannelCounts[0]) TNThrow(TN_INDEX_RANGE);
  TNRowWindow* in = inputChannelWindows[channel];
  TNRowWindow* out = outputChannelWindows[channel];
  if (in == nullptr || out == nullptr) TNThrow(TN_INDEX_RANGE);
  TNRow* src = in->LockRegion(region, nullptr);
  TNRow* dst = out->LockRegion(region, nullptr);
  const auto srcRows = reinterpret_cast<const void* const*>(src);
  const auto dstRows = reinterpret_cast<std::int16_t* const*>(dst);
  const std::int32_t srcType = in->Plane()->SampleType();
  const std::int32_t dstType = out->Plane()->SampleType();
  const auto w = static_cast<std::size_t>(region.intWidth > 0 ? region.intWidth : 0);
  const auto h = static_cast<std::size_t>(region.intHeight > 0 ? region.intHeight : 0);
  const int ch = channel;
  float offset = 0;
  bool shifted = false;
  // Channel 0 of a density image takes the exposure shift; channels 1 and 2 take colour shifts 1
  // and 2.
  if (colourSpace_ == 2 && exposureOn_ && ch == 0) {
    offset = exposureShift_;
    shifted = true;
  } else if (colourSpace_ == 2 && colourOn_ && (ch == 1 || ch == 2)) {
    offset = ch == 1 ? colourShift1_ : colourShift2_;
    shifted = true;
  }
  if (shifted && clamp12_) {
    AddOffsetClampRows12(srcRows, srcType, dstRows, ch, w, h, offset);
  } else if (shifted) {
    AddOffsetRows(srcRows, srcType, dstRows, ch, w, h, offset);
  } else if (colourSpace_ == 2 && clamp12_ && ch < 3) {
    ClampRows12(srcRows, srcType, dstRows, ch, w, h);
  } else {
    ConvertRows(srcRows, srcType, reinterpret_cast<void* const*>(dst), dstType, w, h);
  }
  in->Release();
  out->Release();
  ReportRows(static_cast<std::uint32_t>(h));
}

bool TNTypconOperator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  // Until the shift is fetched, no region may run while a shift link is present but not ready,
  // since Process would read its descriptor.
  if (!shiftFetched_) {
    TNLink* link = ShiftLink();
    if (link != nullptr && !link->IsReady()) return false;
  }
  if (!connected || channel < 0 || channel >= inputChannelCounts[0]) return false;
  TNRowWindow* in = inputChannelWindows[channel];
  return in != nullptr && in->RowsReady(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end));
}
