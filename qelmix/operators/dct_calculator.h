// The DCT weighting calculator: from the device profile's KES2 grid, the
// weight-set record and the noise strength record it builds one weight-table
// object per weight set for the NOISE operator. All of it happens in Connect.
//
// API: Connect(inputs: [0] profile object, [1] link with 0x8012, [2] link
// with 0x8024) -> outputs [0] link with the lowered 0x8012, [1..count]
// TNDctWeights.
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"

class TNDctWeights;
class TNProfile;

// Weight-set record (0x8012, 4 bytes).
struct TNWeightSetRecord {
  std::uint16_t count = 0;
  std::uint8_t singleChannel = 0;  // 1: one channel per set, 0: three
  std::uint8_t extra = 0;          // carried unchanged
  static TNWeightSetRecord Decode(const std::uint8_t* b) noexcept;
  void Encode(std::uint8_t* b) const noexcept;
};

// Noise strength record (0x8024, 8 bytes).
struct TNNoiseStrengthRecord {
  float strength = 0;
  float order = 0;
  static TNNoiseStrengthRecord Decode(const std::uint8_t* b) noexcept;
  void Encode(std::uint8_t* b) const noexcept;
};

class TNDctCalculator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_DCT_CALCULATOR;
  static constexpr std::uint32_t kTagWeightSets = 0x8012;
  static constexpr std::uint32_t kTagStrength = 0x8024;
  static constexpr std::uint32_t kMaxSets = 3;

  TNDctCalculator(std::int32_t unused, TNProgressSink* ownerTree) noexcept : TNOperator(unused, ownerTree) {}
  ~TNDctCalculator() override { alive = 0; }

  std::uint16_t ClassId() const override { return kClassId; }
  void Evaluate() override {}
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;

  // Fills weights[0 .. lowered count - 1] (owned by the caller, also after a
  // failure) and lowers the record's count to the grid's rows, at most 3.
  static void BuildWeights(TNProfile* profile, TNDctWeights* weights[kMaxSets], TNWeightSetRecord& record,
                           float strength, float order);
  // The residual table at strength x, order y; 188 outside 0 <= x < 8,
  // 0 <= y < 7 (not a number included).
  static float ResidualAt(float x, float y);
  // The strength at which column k falls to v.
  static bool StrengthFor(float v, std::uint32_t column, float* x) noexcept;
  // The pair with an integer order and the same residual; 188 when none.
  static void NormaliseStrength(float& x, float& y);
  // The chroma pair: an eighth of the residual; 188 outside x 0..7.5, y 0..5.
  static void DeriveChromaStrength(float x, float y, float* chromaX, float* chromaY);

  static const float kResidual[17][8];
};
