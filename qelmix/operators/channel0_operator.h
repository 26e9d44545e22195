// Base of the operators that rewrite channel 0 of a 16-bit signed image and
// pass the other channels through as the input's own planes (convolution,
// morphology, block tone).
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"
#include "foundation/tn_samples.h"

class TNChannel0Operator : public TNOperator {
 public:
  using TNOperator::TNOperator;

 protected:
  // Binds the image at item 0 and reads the record `tag` of the link at
  // item 1: 23/24 for the link, 25/27 for the record.
  std::int32_t BindImageAndRecord(TNObjectArray* inputsArray, std::uint32_t tag, std::uint32_t length, void* record) {
    TNObject* object = nullptr;
    const std::int32_t status = BindImageAndObject(inputsArray, TN_CLASS_LINK, &object);
    if (status != 0) return status;
    return static_cast<TNLink*>(object)->GetAttribute(tag, length, record);
  }

  // Input 0's channel-0 descriptor; 29 unless it holds 16-bit signed samples
  // with the reserved word and the transform kind 0.
  std::int32_t ReadSigned16Channel0(TNChannelDesc* out) {
    std::uint8_t bytes[kTNChannelDescLength];
    const std::int32_t status = GetInputChannelDescriptor(bytes, 0, 0);
    if (status != 0) return status;
    *out = TNChannelDesc::Decode(bytes);
    if (out->sampleType != TN_SAMPLE_INT16 || out->reserved != 0 || out->transformKind != 0) return TN_PARAM_RANGE;
    return TN_OK;
  }

  // One output described as input 0 (channel 0 with band granularity
  // `granularity` when non-zero), sharing input 0's planes from channel 1
  // up; opens the read window on input channel 0 (slot 0, ring 1) and makes
  // this operator the producer of output channel 0 (slot 0).
  void MakeChannel0Output(TNTileCache* cache, std::uint16_t granularity = 0) {
    AllocateOutputs(1);
    TNAttributeList* description = inputImages[0]->CopyAttributes();
    try {
      if (granularity != 0) {
        std::uint8_t bytes[kTNChannelDescLength];
        GetListAttribute(description, TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes);
        TNChannelDesc desc = TNChannelDesc::Decode(bytes);
        desc.granularity = granularity;
        desc.Encode(bytes);
        SetListAttribute(description, TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes, true);
      }
    } catch (...) {
      TNObject::DestroyQuietly(description);
      throw;
    }
    outputImages[0] = CreateImage(description, cache);
    for (std::uint32_t c = 1; c < inputImages[0]->ChannelCount(); ++c)
      outputImages[0]->SetChannel(inputImages[0]->GetChannel(c), c);
    TNThrowIfError(BindOutputs(0x1));
    OpenInputChannelWindow(0, 0, 0, 1, TN_WINDOW_READ);
    OpenOutputChannelWindow(0, 0, 0, 0, 0, 0, TN_WINDOW_WRITE);
  }
};
