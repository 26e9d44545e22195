// The base of the lapped-DCT family (DCT8, IDCT8, AVG8X8): output 0 is made
// from input 0's description with rewritten channel descriptors, and each
// channel is either produced through a pair of row windows or is the input's
// own plane.
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"
#include "foundation/tn_plane.h"

class TNDctChannelOperator : public TNOperator {
 public:
  using TNOperator::TNOperator;

 protected:
  // Creates and binds output 0 from a copy of input 0's description that
  // `edit` rewrites; the copy is freed when edit throws.
  template <class Edit>
  std::int32_t MakeOutputImage(TNTileCache* cache, Edit&& edit) {
    AllocateOutputs(1);
    TNAttributeList* description = inputImages[0]->CopyAttributes();
    try {
      edit(description);
    } catch (...) {
      TNObject::DestroyQuietly(description);
      throw;
    }
    outputImages[0] = CreateImage(description, cache);
    return BindOutputs(0x1);
  }
  // Input 0's descriptor of a channel (thrown failure).
  TNChannelDesc InputChannelDesc(std::uint32_t channel);
  // Stores a channel's descriptor in a description (replaceable); the bytes
  // the descriptor does not hold come from input 0's.
  void StoreChannelDesc(TNAttributeList* description, std::uint32_t channel, const TNChannelDesc& desc);
  // Channel c read (ring `inRing`) and produced by this operator, or passed
  // through as the input's plane.
  void OpenChannel(std::uint32_t channel, std::uint16_t inRing);
  void PassChannel(std::uint32_t channel);
  // Output 0's descriptor of a channel; 55 thrown when it cannot be read.
  TNChannelDesc OutputChannelDesc(std::uint32_t channel) const;
};
