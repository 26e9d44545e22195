// DCT8: turns the selected channels of an image into planes of lapped 8 x 8
// DCT coefficients (blocks every 4 samples, each block's 64 coefficients an
// 8 x 8 tile, the border extended by half-sample symmetry); the other
// channels are the input's own planes. IDCT8 turns such planes back.
//
// Inputs: 0 the image; 1 a link carrying the DCT parameter (0x800e), whose
// first 16-bit word is the channel mask.
#pragma once

#include <cstdint>

#include "operators/dct_channel_operator.h"
#include "operators/dct_kernels.h"

constexpr std::uint32_t TN_TAG_DCT_PARAMS = 0x800e;
constexpr std::uint32_t kTNDctParamsLength = 16;
constexpr std::uint32_t kTNDctTransformLapped = 2;

// The DCT parameter the noise reduction fills in: mask, block size 8,
// transform kind 2, overlap 50, then 1.
void TNEncodeDctParams(std::uint16_t mask, std::uint8_t* bytes) noexcept;

// Coefficient planes' geometry: the padded sample width PW = 4 ceil(W / 4) + 4
// and the coefficient side 2 PW - 8 = 8 ceil(W / 4).
inline std::uint32_t TNDctPadded(std::uint32_t w) noexcept { return 4 * ((w + 3) / 4) + 4; }
inline std::uint32_t TNDctCoefficientSide(std::uint32_t w) noexcept { return 8 * ((w + 3) / 4); }

class TNDct8Operator : public TNDctChannelOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_DCT8_OPERATOR;

  TNDct8Operator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNDct8Operator() override;
  std::uint16_t ClassId() const override { return kClassId; }
  TNObject* Clone() const override;

  // 23/24 for the link, 25/27 for 0x800e, 29 for an empty mask, 150 for a
  // selected channel narrower or lower than 8, 151 for a band size that
  // does not fit 32 bits once doubled.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  // A region of whole block rows of one coefficient plane; one lock of the
  // input and of the output per block row.
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;

  std::uint16_t ChannelMask() const noexcept { return mask_; }

 private:
  // Input rows [f, e) that block row a reads (at least 6, so the mirrored
  // rows below the image are among them).
  static void BlockRowInput(std::int64_t a, std::int64_t height, std::int64_t* f, std::int64_t* e) noexcept;
  void Transform(std::int32_t channel, std::uint32_t blockRow, std::uint32_t w, std::uint32_t h,
                 std::uint32_t coefficientWidth, std::int32_t** work);

  std::uint8_t params_[kTNDctParamsLength] = {};
  std::uint16_t mask_ = 0;
  std::int32_t inputTypes_[kTNMaxChannels] = {};
  TNFdctScratch scratch_;
};
