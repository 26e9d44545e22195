// The colour-map node: colour-matches an image through a conversion it gets
// from the tree's profiles by a colour match (device to density, density to
// device, or device to device) and hands to the COLMAP operator. It keeps the
// conversion in its saved node data and on the next task reuses it, adjusts
// it in place when only the parameter set's density values or tone gammas
// changed, or builds it again. An image already in printer density, as the
// instructions say, passes through.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/tn_parameterset.h"
#include "nodes/operator_node.h"

class TNImage;
class TNProfileObject;
class TNTransformSequence;

enum : std::uint16_t {
  TN_NO_PROFILE = 139,  // the tree has no profile for a side the mode needs
};

// Tags of the colour-map node besides its input and output.
enum : std::uint32_t {
  TN_TAG_COLMAP_INTENT = 0x8056,
  TN_TAG_COLMAP_MODE = 0x8066,
  TN_TAG_COLMAP_SOURCE_OPTIONS = 0x806a,
  TN_TAG_COLMAP_DESTINATION_OPTIONS = 0x806b,
  TN_TAG_COLMAP_PARAMETER_SET = 0x806c,
  TN_TAG_COLMAP_PASS = 0x8079,
  TN_TAG_COLMAP_SHIFT = 0x8022,
};

// Device side of a profile chain: sample type and bits (8 bytes on a tag:
// 32-bit type, 8-bit bits, 3 reserved).
struct TNColmapOptions {
  std::int32_t sampleType = 3;
  std::uint8_t bits = 8;
  std::uint8_t reserved[3] = {0, 0, 0};
};

class TNColmapNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_COLMAP_NODE;

  TNColmapNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);
  ~TNColmapNode() override;

  // Nodes are never cloned.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  std::int32_t Prepare() override;
  // Releases everything held; the next preparation builds the conversion.
  void Reset() override;
  void WriteState(std::FILE* file, std::uint16_t nodeIndex) override;
  // 66/203 for a conversion that is not a sequence, a mode outside 1..5 or
  // a set flag other than 0 or 1; 66 (no detail) when none can be read.
  void ReadState(std::FILE* file) override;

  // Printer-density input of 12 or more bits in signed 16-bit samples: 0;
  // 36 for another colour space, 29 for another sample form, 35 for
  // channels of different sizes.
  static std::int32_t CheckDensityInput(TNImage* image);

  std::int32_t Mode() const noexcept { return mode_; }
  TNTransformSequence* Conversion() const noexcept { return conversion_.Get(); }
  bool ConversionValid() const noexcept { return conversionValid_ != 0; }
  bool RebuildPending() const noexcept { return rebuildPending_ != 0; }
  bool PassThrough() const noexcept { return passThrough_ != 0; }

  // Colour matches made by every colour-map node of the process (tests).
  static std::uint32_t colourMatchesMade;

 private:
  void SetDefaults() noexcept;
  void CollectSettings();
  void AdjustInPlace(const TNParameterSet& newSet);
  void BuildConversion();
  void HandOverParameters(class TNColorMatch& cm) const;
  std::int32_t FindDensityStage() const;
  void UpdateDensityOffsets(float first, float second);
  void ReplaceToneCurves(const double* gammas, std::uint8_t count);
  void AdoptProfile(TNRef<TNProfileObject>& slot, TNProfileObject* profile);
  bool ProfilesCurrent() const;

  TNColmapOptions sourceOptions_;
  TNColmapOptions destinationOptions_;
  std::int32_t intent_ = 0;
  std::int32_t mode_ = 0;
  TNRef<TNParameterSet> parameterSet_;
  TNRef<TNProfileObject> sourceProfile_;
  TNRef<TNProfileObject> densityProfile_;
  TNRef<TNProfileObject> destinationProfile_;
  std::uint8_t rebuild_ = 0;
  TNRef<TNTransformSequence> conversion_;
  std::uint8_t conversionValid_ = 0;
  std::uint8_t rebuildPending_ = 1;
  std::uint8_t passThrough_ = 0;
  std::uint8_t needSet_ = 0;
  std::uint8_t rebuildRule_[16] = {};
};
