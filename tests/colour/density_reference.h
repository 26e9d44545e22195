// The film density model and the XYZ-to-density conversion in double
// precision: the references of the converter and colour-match tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "colour/tn_densitymodel.h"

using Triple = std::array<double, 3>;

inline double Clip(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }
inline double LabF(double t) { return t >= 0.008856 ? std::pow(t, 1.0 / 3) : 7.787 * t + 0.137931; }

// The model in double from its parameters.
struct Model {
  double mid, half, k, x0;
  explicit Model(const TNDensityParams& p) {
    const double a = p.density1, b = p.density2;
    mid = (std::pow(10, -a) + std::pow(10, -b)) / 2;
    half = (std::pow(10, -a) - std::pow(10, -b)) / 2;
    const auto E = [&](double d) { return (std::pow(10, -d) - mid) / half; };
    const double q1 = b + (a - b) / 4, q3 = a - (a - b) / 4;
    k = p.contrast * (std::atanh(E(q1)) - std::atanh(E(q3))) / (q3 - q1);
    x0 = std::atanh(E(0.75)) / k + 0.75;
  }
  double T(double x) const { return Clip(mid + half * std::tanh(k * (x0 + x)), 0, 1); }
  double TOfCode(double code) const { return T((code - 3000) * 0.30103 / 300); }
  // The density code at which the model gives transmittance t.
  double Code(double t) const {
    const double e = Clip((t - mid) / half, -0.9999999999, 0.9999999999);
    const double v = Clip(std::pow(10, std::atanh(e) / k - x0), std::pow(10, -3.0103), 12.55);
    return 3000 + 996.5784141115503 * std::log10(v);
  }
  // Density codes (Dy, 3 (Dx - Dy), Dy - Dz) of 16-bit XYZ codes (1.0 at 32768).
  Triple DensityOfXYZ(double x, double y, double z) const {
    const double dx = Code(x * 0.0000316502178), dy = Code(y * 0.000030518), dz = Code(z * 0.0000369939196);
    return dy < 0.5 ? Triple{dy, 0, 0} : Triple{dy, Clip(3 * (dx - dy), -2047, 2047), Clip(dy - dz, -2047, 2047)};
  }
};
