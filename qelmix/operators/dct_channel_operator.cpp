/*
 * Helpers for the lapped-DCT family. Channel descriptors are read from input 0 and written into
 * output 0's description. Each channel either gets a read/write window pair or is handed input 0's
 * plane.
 */
#include "operators/dct_channel_operator.h"

TNChannelDesc TNDctChannelOperator::InputChannelDesc(std::uint32_t channel) {
  std::uint8_t bytes[kTNChannelDescLength];
  ReadInputChannelDescriptor(bytes, static_cast<std::uint16_t>(channel), 0);
  return TNChannelDesc::Decode(bytes);
}

void TNDctChannelOperator::StoreChannelDesc(TNAttributeList* description, std::uint32_t channel,
                                            const TNChannelDesc& desc) {
  std::uint8_t bytes[kTNChannelDescLength];
  // Starts from input 0's raw descriptor, so the bytes TNChannelDesc does not hold keep the
  // input's values. Set is asked to replace any earlier entry.
  ReadInputChannelDescriptor(bytes, static_cast<std::uint16_t>(channel), 0);
  desc.Encode(bytes);
  TNThrowIfError(description->Set(TN_TAG_CHANNEL_DESC + channel, kTNChannelDescLength, bytes, true));
}

void TNDctChannelOperator::OpenChannel(std::uint32_t channel, std::uint16_t inRing) {
  const auto c = static_cast<std::uint16_t>(channel);
  OpenInputChannelWindow(channel, 0, c, inRing, TN_WINDOW_READ);
  OpenOutputChannelWindow(channel, 0, c, 0, static_cast<std::int32_t>(channel), 0, TN_WINDOW_WRITE);
}

void TNDctChannelOperator::PassChannel(std::uint32_t channel) {
  // The output takes input 0's plane for this channel, and no window is opened, so the operator
  // never processes it.
  outputImages[0]->SetChannel(inputImages[0]->GetChannel(channel), channel);
}

TNChannelDesc TNDctChannelOperator::OutputChannelDesc(std::uint32_t channel) const {
  std::uint8_t bytes[kTNChannelDescLength];
  if (outputImages == nullptr || outputImages[0] == nullptr ||
      outputImages[0]->GetAttribute(TN_TAG_CHANNEL_DESC + channel, kTNChannelDescLength, bytes) != 0)
    TNThrow(55);
  return TNChannelDesc::Decode(bytes);
}
