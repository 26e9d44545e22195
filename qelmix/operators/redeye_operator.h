// Finds red pupils in a three-channel image (8-bit RGB, or signed 16-bit
// printer density, colour space 2) and makes them dark and neutral. Pixels
// are candidates by lightness, chroma and hue windows ("redeye.dat" in the
// Imaging folder); groups of candidates grow breadth-first from each
// candidate (or from the caller's seed points) and are kept when their box
// has a pupil's size and shape. Detection runs once, on the first strip
// that needs it; every strip is then copied with the kept pixels corrected.
// All the state is the operator's own: operators never share it.
//
// Inputs: 0 the image; 1 a link carrying the region (0x8076). Region mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/tn_operator.h"

constexpr std::uint32_t kTNRedEyeRegionTag = 0x8076;
constexpr std::uint32_t kTNRedEyeRegionLength = 100;
constexpr int kTNRedEyeMaxSeeds = 10;
// A generation of this many pixels ends the growth and rejects the group.
constexpr std::uint32_t kTNRedEyeGeneration = 1024;

// Attribute 0x8076, little-endian: mode (1 rectangle, else whole image),
// seed count, the rectangle's inclusive bounds, then up to 10 seeds (x, y).
struct TNRedEyeRegion {
  std::uint8_t mode = 0;
  std::uint16_t seedCount = 0;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t seeds[kTNRedEyeMaxSeeds][2] = {};

  static TNRedEyeRegion Decode(const std::uint8_t* bytes) noexcept;
  void Encode(std::uint8_t* bytes) const noexcept;
};

// The tuning of "redeye.dat". Index 0..2: 8-bit lower, upper, half-width
// around a seed; 3..5: the same for density. Hues as written (degrees);
// Parse gives them in radians.
struct TNRedEyeTuning {
  double hue[6] = {8, 35, 15, -5, 49, 25};
  std::uint32_t chroma[6] = {10, 255, 30, 60, 2500, 250};
  std::uint32_t lightness[6] = {50, 220, 50, 1800, 2600, 280};
  std::uint32_t minSize = 3, maxSize = 40;

  // Defaults, then up to four lines of at most 119 characters (a longer
  // line goes on as the next), LF or CRLF; values a line does not give keep
  // their defaults. Hues are converted to radians.
  static TNRedEyeTuning Parse(const char* text, std::size_t size) noexcept;
};

// What a pixel is judged by.
struct TNRedEyeFeatures {
  std::int32_t lightness = 0;
  std::uint32_t chroma2 = 0;  // squared chroma
  std::int32_t u = 0, v = 0;  // the chroma axes (hue = atan2(v, u))
};

// Candidate windows of one depth.
struct TNRedEyeWindows {
  double hueLow = 0, hueHigh = 0;
  std::uint32_t chroma2Low = 0, chroma2High = 0;
  std::uint32_t lightLow = 0, lightHigh = 0;

  // The windows of one depth (0: 8-bit, 3: density) of a tuning; squares
  // of chroma limits past 65535 are held at the largest 32-bit value.
  static TNRedEyeWindows From(const TNRedEyeTuning& t, int depth) noexcept;
  // Centred on a seed's features with the tuning's half-widths.
  static TNRedEyeWindows Around(const TNRedEyeFeatures& f, const TNRedEyeTuning& t, int depth) noexcept;
  bool Candidate(const TNRedEyeFeatures& f) const noexcept;
};

TNRedEyeFeatures TNRedEyeFeatures8(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept;
TNRedEyeFeatures TNRedEyeFeatures16(std::int16_t c0, std::int16_t c1, std::int16_t c2) noexcept;

class TNRedEyeOperator : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_RED_EYE_OPERATOR;

  TNRedEyeOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNRedEyeOperator() override;
  std::uint16_t ClassId() const override { return kClassId; }
  // Nothing copies a connected detection: 22.
  TNObject* Clone() const override;

  // Without the link or its 0x8076, or with a rectangle that misses the
  // image, the input passes through. 34 unless three channels; 35 for
  // channels of different sizes; 29 for a bad descriptor; 36 for samples
  // that do not fit the colour space; 21 (detail 204, the path) when
  // "redeye.dat" cannot be opened.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  void Process(const TNRegion& region, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  void Reset() override;

  const TNRedEyeTuning& Tuning() const noexcept { return tuning_; }
  const TNRedEyeWindows& Windows() const noexcept { return windows_; }
  bool DetectionPending() const noexcept { return pending_ != 0; }

 protected:
  void Dispose() override { DisposeAfterReset(); }

 private:
  void Detect();
  TNRedEyeFeatures FeaturesAt(TNRow* const* rows, std::int32_t x, std::int32_t y) const noexcept;
  // Grows a group from (x, y) of the area; true when it was kept.
  bool Grow(TNRow* const* rows, std::int32_t x, std::int32_t y, bool sizeTest);
  std::uint8_t& Mask(std::int32_t x, std::int32_t y) noexcept {
    return mask_[static_cast<std::size_t>(y) * static_cast<std::size_t>(areaWidth_) + static_cast<std::size_t>(x)];
  }

  TNRedEyeRegion request_;
  std::int32_t colourSpace_ = 0;
  std::uint32_t bytesPerSample_ = 1;
  TNRedEyeTuning tuning_;
  TNRedEyeWindows windows_;
  // The detection area in image coordinates (the rectangle clipped to the
  // image, or the image).
  std::int32_t areaLeft_ = 0, areaTop_ = 0, areaWidth_ = 0, areaHeight_ = 0;
  bool wholeImage_ = true;
  std::uint8_t* mask_ = nullptr;
  std::int32_t* frontier_[2] = {nullptr, nullptr};  // x, y pairs
  std::uint8_t pending_ = 0;
  std::int32_t readyFirst_ = 1;
  std::int32_t readyEnd_ = 0;
  std::uint8_t readyAnswer_ = 0;
  TNStripBuffer* detection_ = nullptr;
};
