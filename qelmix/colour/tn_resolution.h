// A resolution held as the pixel pitch in millimetres, and the mapping of the
// resolution-unit attribute (1 inch, 2 centimetre, 3 millimetre) to its units.
#pragma once

#include <cstdint>

class TNResolution {
 public:
  // Units of Set/Get: pixels per millimetre, centimetre, inch, metre.
  enum Unit : std::int32_t { kPerMillimetre = 0, kPerCentimetre = 1, kPerInch = 2, kPerMetre = 3 };

  TNResolution() = default;
  TNResolution(double xPitch, double yPitch) : xPitch(xPitch), yPitch(yPitch) {}

  // pitch = k / resolution per axis; 0 gives the largest double; a unit
  // outside 0..3 sets both pitches to 0.
  void Set(std::int32_t unit, double xResolution, double yResolution);
  // resolution = k / pitch; a pitch of 0 gives the largest value; another
  // unit gives 0 and 0.
  void Get(std::int32_t unit, double& xResolution, double& yResolution) const;
  void GetFloat(std::int32_t unit, float& xResolution, float& yResolution) const;

  double xPitch = 0;  // millimetres per pixel
  double yPitch = 0;
};

// Resolution-unit attribute code -> TNResolution unit: 1 -> 2, 2 -> 1, 3 -> 0;
// any other code throws 229 with detail -2 and no text.
std::int32_t ResolutionUnitCode(std::int32_t attributeUnit);
