// The print layout calculator: from the layout, print and placement records
// and the image's size it decides the quarter turn, the residual rotation,
// the factors of the reduction, enlargement and fit stages, the print size
// in pixels and the output resolution. All of it happens in Connect; the
// results are attributes of one kind-1 output link.
//
// API: Connect(inputs: [0] image, [1] link with 0x8038/0x8039/0x807B,
// [3] link with the resolution 0x8005/0x8006, [5] destination profile);
// HasResult; Horizontal/VerticalResolution, ResolutionUnit.
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"
#include "operators/print_record.h"

class TNProfileObject;

// Layout record (0x8038, 20 bytes).
struct TNLayoutRecord {
  float rotation = 0;   // degrees
  float fill[4] = {};
  static TNLayoutRecord Decode(const std::uint8_t* b) noexcept;
};

// Placement record (0x807B, 28 bytes).
struct TNPlacementRecord {
  std::int32_t orientation = 0;  // 5 half turn
  std::uint8_t rectangle = 0;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint8_t extra = 0;
  static TNPlacementRecord Decode(const std::uint8_t* b) noexcept;
  void Encode(std::uint8_t* b) const noexcept;
};

class TNLayoutCalculator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_LAYOUT_CALCULATOR;

  static constexpr std::uint32_t kTagLayout = 0x8038;
  static constexpr std::uint32_t kTagPrint = kTNTagPrintRecord;
  static constexpr std::uint32_t kTagPlacement = 0x807B;
  static constexpr std::uint32_t kTagOrientation = 0x800F;
  static constexpr std::uint32_t kTagReduction = 0x805D;
  static constexpr std::uint32_t kTagEnlargement = 0x805E;
  static constexpr std::uint32_t kTagPrintStage = 0x8028;
  static constexpr std::uint32_t kTagFit = 0x805F;
  static constexpr std::uint32_t kTagScale = 0x803A;
  static constexpr std::int32_t kDetail = 347;

  TNLayoutCalculator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNLayoutCalculator() override;

  std::uint16_t ClassId() const override { return kClassId; }
  void Reset() override { hasResult_ = 0; }
  void Evaluate() override {}
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;

  bool HasResult() const noexcept { return hasResult_ != 0; }
  float HorizontalResolution() const noexcept { return resolution_[0]; }
  float VerticalResolution() const noexcept { return resolution_[1]; }
  std::int32_t ResolutionUnit() const noexcept { return resolutionUnit_; }

  // Takes the quarter turn out of an angle in degrees: 0, 3 or 4, and the
  // residual angle in place.
  static std::int32_t NormaliseAngle(float& angle);
  // A factor f with TNScaleLength(source, f) == target; 188 for a zero.
  static float FitFactor(std::uint32_t target, std::uint32_t source);
  // Integer part, plus 1 above one half; 149 for what 32 bits cannot hold.
  static std::uint32_t RoundSize(float value);

 private:
  void ResolveResolution(TNLink* resolutionLink, TNProfileObject* profile, float resolution[2],
                         std::int32_t* unit) const;
  static void ReadLinkResolution(TNLink* link, float resolution[2], std::int32_t* unit);
  static void ReadProfileResolution(TNProfileObject* profile, float resolution[2], std::int32_t* unit);
  void ComputeScale(float horizontal, float vertical);
  void MakeOutput();

  float angle_ = 0;
  float sin_ = 0, cos_ = 0;
  float scaleX_ = 1.0f, scaleY_ = 1.0f;
  float fitX_ = 1.0f, fitY_ = 1.0f;
  float reduction_[2] = {1.0f, 1.0f};
  float enlargement_[2] = {1.0f, 1.0f};
  std::uint32_t inputWidth_ = 0, inputHeight_ = 0;
  float pixelWidth_ = 0, pixelHeight_ = 0;
  TNLayoutRecord layout_;
  TNPrintRecord print_;
  TNPlacementRecord placement_;
  float resolution_[2] = {0, 0};
  std::int32_t resolutionUnit_ = 0;
  std::int32_t orientation_ = 0;
  std::uint8_t hasResult_ = 0;
};
