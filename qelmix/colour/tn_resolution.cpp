/*
 * Converts between a per-axis resolution in one of four units and the pixel pitch in millimetres
 * that TNResolution stores. One reciprocal serves both directions: pitch = k / resolution and
 * resolution = k / pitch, where k is the unit's size in millimetres.
 */
#include "colour/tn_resolution.h"

#include <limits>

#include "colour/tn_iccfile.h"
#include "foundation/tn_status.h"

namespace {

// Millimetres per unit of 0..3; 0 for another unit.
double UnitFactor(std::int32_t unit) {
  switch (unit) {
    case TNResolution::kPerMillimetre: return 1.0;
    case TNResolution::kPerCentimetre: return 10.0;
    case TNResolution::kPerInch: return 25.4;
    case TNResolution::kPerMetre: return 1000.0;
    default: return 0.0;
  }
}

// k / v in T; a v of 0 gives T's largest value.
template <class T>
T Ratio(double k, double v) {
  // The quotient is converted to T only at the end, so the float variant divides in double
  // precision.
  return v == 0 ? std::numeric_limits<T>::max() : static_cast<T>(k / v);
}

// Both axes at once; a unit outside 0..3 gives 0 and 0.
template <class T>
void Convert(std::int32_t unit, double x, double y, T& xOut, T& yOut) {
  const double k = UnitFactor(unit);
  // Example: 300 pixels per inch gives 25.4 / 300 ≈ 0.0847 mm, and converting 0.0847 back gives
  // about 300 again.
  xOut = k == 0 ? T(0) : Ratio<T>(k, x);
  yOut = k == 0 ? T(0) : Ratio<T>(k, y);
}

}  // namespace

void TNResolution::Set(std::int32_t unit, double xResolution, double yResolution) {
  Convert(unit, xResolution, yResolution, xPitch, yPitch);
}

void TNResolution::Get(std::int32_t unit, double& xResolution, double& yResolution) const {
  Convert(unit, xPitch, yPitch, xResolution, yResolution);
}

void TNResolution::GetFloat(std::int32_t unit, float& xResolution, float& yResolution) const {
  // A zero pitch yields the largest float here, not the largest double.
  Convert(unit, xPitch, yPitch, xResolution, yResolution);
}

std::int32_t ResolutionUnitCode(std::int32_t attributeUnit) {
  switch (attributeUnit) {
    case 1: return TNResolution::kPerInch;
    case 2: return TNResolution::kPerCentimetre;
    case 3: return TNResolution::kPerMillimetre;
    default: TNThrowStatus(TN_BAD_SETTING, TN_DETAIL_NONE, nullptr);
  }
}
