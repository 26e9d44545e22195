// The SHM calculator matches a print's sharpness and noise to its source's:
// from the source and printer profiles' KES1/KES3 curves and the printer's
// pitch the MTF calculator finds the sharpening gain and width and the noise
// strength; the calculator turns them into a noise strength record, one SHM
// matrix per DCT channel and the quality record. All of it happens in
// Connect, which throws its failures (the outputs array stays the caller's).
//
// API: Connect(inputs: [0] source profile, [1] destination profile, [2] link
// with 0x800E, [3] the stage query (TNShmStageQuery), [4] link with 0x8072,
// 0x8053, 0x8073, [5] link with 0x803A) -> outputs [0] strength link, [1..3]
// TNShmMatrix, [4] quality link.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/tn_operator.h"

class TNProfile;
class TNSampleArray;

// Answers whether a processing stage is on, and its stage code; the SHM node
// implements it from its stage switches.
class TNShmStageQuery {
 public:
  virtual bool StageQuery(std::uint16_t operatorClass, std::int16_t* code) = 0;

 protected:
  ~TNShmStageQuery() = default;
};

// Quality record (0x806D, 40 bytes).
struct TNQualityRecord {
  double gain = 0;
  double noise = 0;
  double width = 0;
  double quality = 0;
  std::uint8_t computed = 0;
  static TNQualityRecord Decode(const std::uint8_t* b) noexcept;
  void Encode(std::uint8_t* b) const noexcept;
};

// What the MTF calculator answers.
struct TNShmResults {
  double noiseStrength = 0;  // d1
  double noiseOrder = 0;     // d2
  double gain = 0;           // d3
  double width = 0;          // d4
  double quality = 0;        // d6
};

class TNShmCalculator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_SHM_CALCULATOR;
  static constexpr std::uint32_t kTagDct = 0x800E;
  static constexpr std::uint32_t kTagSwitches = 0x8053;
  static constexpr std::uint32_t kTagOffset = 0x8072;
  static constexpr std::uint32_t kTagFixed = 0x8073;
  static constexpr std::uint32_t kTagResize = 0x803A;
  static constexpr std::uint32_t kTagStrength = 0x8024;
  static constexpr std::uint32_t kTagQuality = 0x806D;
  static constexpr std::uint16_t kResizeClass = 0x4027;
  static constexpr std::uint16_t kSharpenClass = 0x401F;
  static constexpr std::uint16_t kNoiseClass = 0x4019;

  TNShmCalculator(std::int32_t unused, TNProgressSink* ownerTree) noexcept : TNOperator(unused, ownerTree) {}
  ~TNShmCalculator() override { alive = 0; }

  std::uint16_t ClassId() const override { return kClassId; }
  void Evaluate() override {}
  virtual bool Sixth() const noexcept { return false; }
  // Hands the outputs array out first; a failure is thrown.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;

  // stages: rows {rank, enabled} for resize, sharpening, noise, reserved;
  // resize: the 16-byte resize factor record.
  bool Compute(TNProfile* source, TNProfile* destination, const std::int16_t stages[4][2],
               const std::uint8_t resize[16], TNShmResults* results);
  static double ReadPitch(TNProfile* profile);
  static std::vector<double> ReadCurve(TNProfile* profile, std::uint32_t tag);
  static std::vector<double> ReadKES1(TNProfile* profile) { return ReadCurve(profile, 0x4B455331u); }
  static std::vector<double> ReadKES3(TNProfile* profile) { return ReadCurve(profile, 0x4B455333u); }

 protected:
  // The MTF calculator's set-up and computation over the four curves.
  virtual bool RunCalculator(std::uint16_t count, double pitch, const std::uint16_t stages[4][2],
                             const std::uint8_t resize[16], const double* sourceMtf, const double* sourceNoise,
                             const double* destinationMtf, const double* destinationNoise, TNShmResults* results);

 private:
  void ConnectBody(TNObjectArray* inputsArray);
};
