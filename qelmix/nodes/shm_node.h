// Holds a tree's sharpness-matching results (one or three SHM matrices, the
// noise strength and quality records) and what they were computed from, so
// that a state saved in a tree or cache file spares the SHM calculation when
// the profiles and settings are unchanged.
#pragma once

#include <cstdint>

#include "foundation/tn_object.h"
#include "nodes/operator_node.h"
#include "operators/shm_calculator.h"

class TNProfileObject;
class TNShmMatrix;

// Test seam: makes the calculator in place of the built-in one; null falls
// through.
using TNShmCalculatorMaker = TNShmCalculator* (*)();
void TNSetShmCalculatorMakerForTesting(TNShmCalculatorMaker maker) noexcept;

class TNShmNode : public TNOperatorNode, public TNShmStageQuery {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_SHM_NODE;
  static constexpr std::uint32_t kTagMatrix[3] = {0x8050, 0x8051, 0x8052};

  TNShmNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);
  ~TNShmNode() override;

  std::uint16_t ClassId() const override { return kClassId; }
  // No image comes out of this node: 22.
  void Evaluate() override;
  std::int32_t Prepare() override;
  void Reset() override;
  void WriteState(std::FILE* file, std::uint16_t nodeIndex) override;
  void ReadState(std::FILE* file) override;
  // From the stage switches 0x8053; false when they cannot be read.
  bool StageQuery(std::uint16_t operatorClass, std::int16_t* code) override;

  bool ResultsValid() const noexcept { return valid_ != 0; }
  bool MustRecompute() const noexcept { return mustRecompute_ != 0; }

 protected:
  void Dispose() override;

 private:
  bool TakeInputs(std::uint8_t dct[16]);
  void Compute(const std::uint8_t dct[16]);
  void Publish();
  void ReleaseResults() noexcept;

  std::uint16_t mask_ = 0;
  std::uint8_t scale_[16] = {};
  TNRef<TNProfileObject> source_;
  TNRef<TNProfileObject> destination_;
  std::uint8_t strength_[8] = {};
  TNRef<TNShmMatrix> matrices_[3];
  std::uint8_t quality_[40] = {};
  std::uint8_t switches_[12] = {};
  std::uint8_t fixed_[24] = {};
  std::uint8_t valid_ = 0;
  std::uint8_t reserved1_ = 0;
  std::uint8_t reserved8_[8] = {};
  std::uint8_t mustRecompute_ = 1;
};
