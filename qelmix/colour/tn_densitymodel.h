// The film's density model: four parameters give an S-shaped relation
// between density and transmittance, T(x) = mid + half x tanh(k x (x0 + x))
// with x = -density. The converters and the density transform share it.
#pragma once

#include <cstdint>

#include "colour/tn_transform.h"

struct TNDensityParams {
  double density1 = 0;  // A
  double density2 = 0;  // B
  double contrast = 0;  // G
  double saturation = 0;  // S
};

// The parameters and the derived values, in the order transforms store
// them (eleven doubles).
struct TNDensityModel {
  double A = 0, B = 0, G = 0, S = 0;
  double range = 0, q1 = 0, q3 = 0, mid = 0, half = 0, k = 0, x0 = 0;

  // Transmittance at model argument x, limited to 0..1.
  double T(double x) const;
  // The argument at which the model gives the clipped ratio e = E(t).
  double InverseOfE(double e) const;
};

constexpr std::size_t kTNDensityModelBytes = 88;

// Transmittance 10^-0.75 as the converters' constant.
constexpr double kTNAnchorTransmittance = 0.177827941;

// True when the model is defined: finite parameters, G not 0 and 0.75
// strictly between A and B (and the derived values finite).
bool TNDensityParamsUsable(const TNDensityParams& p);
// Computes the model; parameters for which it is undefined are 188. With
// `powerAnchor` the anchor transmittance is pow(10, -0.75), else the
// converters' constant.
TNDensityModel TNMakeDensityModel(const TNDensityParams& p, bool powerAnchor);
// A model read from a stream is usable when its parameters are and every
// derived value is finite with half and k not 0.
bool TNDensityModelUsable(const TNDensityModel& m);

// Little-endian doubles, A first.
void TNEncodeDensityModel(const TNDensityModel& m, std::uint8_t* bytes);
TNDensityModel TNDecodeDensityModel(const std::uint8_t* bytes);

// The sides the density transforms and converters run on: three channels of
// 16-bit samples (signed or unsigned) in and out.
bool TNDensitySidesUsable(const TNTransformDesc& d);
