/*
 * Derives the film density model from four parameters, checks whether a parameter set or a stored
 * model can be used, and converts a model to and from 88 bytes. Derive sets mid and half from the
 * transmittances of the two densities, k from the contrast and the slope between the quarter
 * points, and x0 so the curve meets the anchor. T and InverseOfE then evaluate the model in each
 * direction.
 */
#include "colour/tn_densitymodel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/tn_bytes.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_status.h"

namespace {

// Inverse hyperbolic tangent; it is finite only for e strictly between -1 and 1.
double Atanh(double e) { return 0.5 * std::log((1 + e) / (1 - e)); }

bool Finite(const TNDensityModel& m) {
  const double v[11] = {m.A, m.B, m.G, m.S, m.range, m.q1, m.q3, m.mid, m.half, m.k, m.x0};
  for (double d : v)
    if (!std::isfinite(d)) return false;
  return true;
}

TNDensityModel Derive(const TNDensityParams& p, bool powerAnchor) {
  TNDensityModel m;
  m.A = p.density1;
  m.B = p.density2;
  m.G = p.contrast;
  m.S = p.saturation;
  m.range = m.A - m.B;
  // Quarter points between the densities; A = 2 and B = 0 give q1 = 0.5 and q3 = 1.5.
  m.q1 = m.B + m.range / 4;
  m.q3 = m.A - m.range / 4;
  // Mid is the mean of the two transmittances and half is half their difference, so E maps density
  // A to 1 and density B to -1.
  m.mid = (std::pow(10.0, -m.A) + std::pow(10.0, -m.B)) / 2;
  m.half = (std::pow(10.0, -m.A) - std::pow(10.0, -m.B)) / 2;
  const auto E = [&m](double d) { return (std::pow(10.0, -d) - m.mid) / m.half; };
  m.k = m.G * (Atanh(E(m.q1)) - Atanh(E(m.q3))) / (m.q3 - m.q1);
  const double anchor = powerAnchor ? std::pow(10.0, -0.75) : kTNAnchorTransmittance;
  // Puts the anchor on the curve: T(log10(anchor)) = anchor, since then k(x0 + log10(anchor)) =
  // atanh(E(anchor)).
  m.x0 = Atanh((anchor - m.mid) / m.half) / m.k - std::log10(anchor);
  return m;
}

}  // namespace

double TNDensityModel::T(double x) const {
  return std::clamp(mid + half * std::tanh(k * (x0 + x)), 0.0, 1.0);
}

double TNDensityModel::InverseOfE(double e) const { return Atanh(e) / k - x0; }

bool TNDensityParamsUsable(const TNDensityParams& p) {
  if (!std::isfinite(p.density1) || !std::isfinite(p.density2) || !std::isfinite(p.contrast) ||
      !std::isfinite(p.saturation) || p.contrast == 0)
    return false;
  const double lo = std::min(p.density1, p.density2), hi = std::max(p.density1, p.density2);
  // With 0.75 strictly between the densities, the anchor transmittance lies strictly between the
  // two transmittances, which keeps its atanh finite.
  if (!(lo < 0.75 && 0.75 < hi)) return false;
  const TNDensityModel m = Derive(p, false);
  return Finite(m) && m.half != 0 && m.k != 0;
}

TNDensityModel TNMakeDensityModel(const TNDensityParams& p, bool powerAnchor) {
  if (!TNDensityParamsUsable(p)) TNThrow(TN_VALUE_RANGE);
  const TNDensityModel m = Derive(p, powerAnchor);
  if (!Finite(m)) TNThrow(TN_VALUE_RANGE);
  return m;
}

bool TNDensityModelUsable(const TNDensityModel& m) {
  TNDensityParams p{m.A, m.B, m.G, m.S};
  // The stored derived values are checked as they are, not recomputed from the parameters.
  return TNDensityParamsUsable(p) && Finite(m) && m.half != 0 && m.k != 0;
}

void TNEncodeDensityModel(const TNDensityModel& m, std::uint8_t* bytes) {
  const double v[11] = {m.A, m.B, m.G, m.S, m.range, m.q1, m.q3, m.mid, m.half, m.k, m.x0};
  for (int i = 0; i < 11; ++i) {
    std::uint64_t bits;
    // The bit pattern is copied and written low byte first, so the layout does not depend on the
    // host's byte order.
    std::memcpy(&bits, &v[i], 8);
    for (int b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
}

// Performs no checks; a decoded model is checked with TNDensityModelUsable.
TNDensityModel TNDecodeDensityModel(const std::uint8_t* bytes) {
  double v[11];
  for (int i = 0; i < 11; ++i) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 8; ++b) bits |= std::uint64_t(bytes[8 * i + b]) << (8 * b);
    std::memcpy(&v[i], &bits, 8);
  }
  TNDensityModel m;
  m.A = v[0]; m.B = v[1]; m.G = v[2]; m.S = v[3]; m.range = v[4]; m.q1 = v[5];
  m.q3 = v[6]; m.mid = v[7]; m.half = v[8]; m.k = v[9]; m.x0 = v[10];
  return m;
}

bool TNDensitySidesUsable(const TNTransformDesc& d) {
  const auto sixteen = [](std::int32_t t) { return t == TN_SAMPLE_INT16 || t == TN_SAMPLE_UINT16; };
  return d.inChannels == 3 && d.outChannels == 3 && sixteen(d.inType) && sixteen(d.outType);
}
