// NOISE: noise reduction of lapped 8 x 8 DCT coefficients over several
// scales. Every block's coefficients are shrunk by the level's weight tables
// with a strength taken from the block average; with more than one level the
// block averages P are first denoised one scale down by an inner chain
// (AVG8X8 -> DCT8 -> NOISE -> IDCT8 over P) whose result sets the DC
// coefficients. The inner chain is built and owned here.
//
// Inputs: 0 the coefficient image C (colour space 2); 1 the block averages P
// (16-bit signed); 2 a link carrying 0x8012 (levels, first channel only,
// one byte carried along); 3.. the weights of this level and of each deeper
// level; 8, 9, 10 optional sharpness-matching matrices per channel (a
// default matrix stands in for a missing one).
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"

class TNDctWeights;
class TNShmMatrix;
class TNTileCache;

constexpr std::uint32_t TN_TAG_NOISE_LEVELS = 0x8012;
constexpr std::uint32_t kTNNoiseLevelsLength = 4;
// Weights sit at items 3..7, matrices from item 8 on.
constexpr std::uint32_t kTNNoiseMaxLevels = 5;
constexpr std::uint32_t kTNNoiseFirstMatrix = 8;

class TNNoiseOperator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_NOISE_OPERATOR;

  TNNoiseOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNNoiseOperator() override;
  std::uint16_t ClassId() const override { return kClassId; }
  TNObject* Clone() const override;
  // Deletes the inner chain and its windows, lets P and the weights go.
  void Reset() override;

  // 36 outside colour space 2; 23/24 for items 1, 2, 3 (and the deeper
  // weights); 25/27 for 0x8012; 29 for levels 0 or above 5, a channel that
  // is not a lapped-DCT coefficient channel, transform kinds that differ, or
  // more channels than the weights hold; an inner Connect's status.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;

  // Set by the creator before Connect.
  void SetDepth(std::uint8_t depth) noexcept { depth_ = depth; }
  void SetInnerCache(TNTileCache* cache) noexcept { innerCache_ = cache; }
  std::uint8_t Depth() const noexcept { return depth_; }
  bool SingleLevel() const noexcept { return singleLevel_ != 0; }
  std::uint8_t ChannelCount() const noexcept { return channelCount_; }
  // AVG8X8, DCT8, NOISE, IDCT8 of the inner chain (null when none).
  TNOperator* Inner(int i) const noexcept { return inner_[i]; }

 private:
  void BuildInnerChain(TNImage* averages, const std::uint8_t* levels, TNTileCache* cache);
  void Dispose() override { DisposeAfterReset(); }
  void DeleteInner() noexcept;
  const TNShmMatrix* MatrixFor(std::uint32_t channel) const;

  std::uint8_t singleLevel_ = 0;
  std::uint8_t depth_ = 0;
  std::uint8_t channelCount_ = 0;
  TNRowWindow** denoised_ = nullptr;
  TNRowWindow* average_ = nullptr;
  TNOperator* inner_[4] = {};
  TNDctWeights* weights_ = nullptr;
  float dcFactor_ = 0;
  std::uint8_t averagesLoaded_ = 0;
  TNImage* averages_ = nullptr;
  TNTileCache* innerCache_ = nullptr;
  // Stands in for a missing matrix item: the factors the reduced inverse
  // expects.
  TNShmMatrix* defaultMatrix_ = nullptr;
};
