/*
 * Runs the film density model over three 16-bit channels per pixel, in the direction fixed when
 * the transform was made. Direction 0 maps XYZ samples to exposures through the model's inverse,
 * and any other value maps exposures back to XYZ through the model. The saturation S bends each
 * channel's ratio to channel 1. The full constructor or Read must succeed before RunChannels or
 * Write, and these two carry the 88-byte model followed by the direction byte.
 */
#include "colour/tn_densitytransform.h"

#include <algorithm>
#include <cmath>

#include "foundation/tn_samples.h"

namespace {

constexpr double kXYZStep = 0.000030518;
constexpr double kXYZScale = 32767.99152;
// 12.55 x kTNExposureScale is 65535, so the largest exposure is stored as the top sample value;
// kTNExposureStep is its reciprocal.
constexpr double kLargestExposure = 12.55;

// Truncated and limited to the 16-bit range (NaN gives 0).
inline std::uint16_t Store(double v) {
  if (!(v > 0)) return 0;
  return v >= 65535.0 ? 65535 : static_cast<std::uint16_t>(v);
}

}  // namespace

// The stream reader checks the descriptor with the body.
TNDensityTransform::TNDensityTransform(const TNTransformDesc* desc) : TNTransform(desc) {}

TNDensityTransform::TNDensityTransform(const TNTransformDesc* desc, std::uint8_t direction,
                                       const TNDensityParams& params)
    : TNTransform(desc) {
  if (!TNDensitySidesUsable(desc_)) TNThrow(TN_NOT_SUPPORTED);
  // Uses pow(10, -0.75) as the anchor; undefined parameters throw here.
  model_ = TNMakeDensityModel(params, true);
  direction_ = direction;
  ready_ = true;
}

// Refused for either direction.
void TNDensityTransform::Invert() { TNThrow(TN_NOT_SUPPORTED); }

void TNDensityTransform::RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                     std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) {
  if (!ready_) TNThrow(TN_NOT_BUILT);
  // Only channels 0..2 are read and written; more are allowed and left untouched.
  if (inChannels < 3 || outChannels < 3) TNThrow(TN_CHANNELS);
  const TNDensityModel& m = model_;
  const double s = m.S;
  // The exposure at which the model gives transmittance t.
  const auto P = [&m](double t) {
    // E is held just inside ±1 so atanh stays finite for samples outside the model's transmittance
    // range.
    return std::pow(10.0, m.InverseOfE(std::clamp((t - m.mid) / m.half, -0.9999999999, 0.9999999999)));
  };
  // The model's formula without TNDensityModel::T's 0..1 clamp.
  const auto T = [&m](double u) { return m.half * std::tanh((u + m.x0) * m.k) + m.mid; };
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const auto* i0 = static_cast<const std::uint16_t*>(in[0][r]);
    const auto* i1 = static_cast<const std::uint16_t*>(in[1][r]);
    const auto* i2 = static_cast<const std::uint16_t*>(in[2][r]);
    auto* o0 = static_cast<std::uint16_t*>(out[0][r]);
    auto* o1 = static_cast<std::uint16_t*>(out[1][r]);
    auto* o2 = static_cast<std::uint16_t*>(out[2][r]);
    for (std::int32_t x = 0; x < rowLength; ++x) {
      if (direction_ == 0) {
        // Channel 1's exposure vy, capped at 12.55, gives ratio = vy^(S-1). Channels 0 and 2
        // become (ratio x P)^(1/S); with S = 1 the ratio is 1 and each channel keeps its own
        // exposure.
        const double vy = std::min(P(i1[x] * kXYZStep), kLargestExposure);
        const double ratio = std::pow(vy, s - 1);
        const double mx = std::min(std::pow(ratio * P(i0[x] * 1.0371 * kXYZStep), 1 / s), kLargestExposure);
        const double mz = std::min(std::pow(ratio * P(i2[x] * 1.2122 * kXYZStep), 1 / s), kLargestExposure);
        o0[x] = Store(mx * kTNExposureScale);
        o1[x] = Store(vy * kTNExposureScale);
        o2[x] = Store(mz * kTNExposureScale);
      } else {
        // An exposure of 0 has no logarithm: it counts as the smallest step.
        const double hx = std::max<std::uint32_t>(i0[x], 1) * kTNExposureStep;
        const double hy = std::max<std::uint32_t>(i1[x], 1) * kTNExposureStep;
        const double hz = std::max<std::uint32_t>(i2[x], 1) * kTNExposureStep;
        // The reverse: channels 0 and 2 pass h^S / hy^(S-1) into the model, which with S = 1 is
        // just their own exposure.
        const double luminance = std::pow(hy, s - 1);
        o1[x] = Store(T(std::log10(hy)) * kXYZScale);
        o0[x] = Store(T(std::log10(std::pow(hx, s) / luminance)) * 31594.897423584);
        o2[x] = Store(T(std::log10(std::pow(hz, s) / luminance)) * 0.8249 * kXYZScale);
      }
    }
  }
}

std::int32_t TNDensityTransform::Write(std::FILE* file) const {
  if (!ready_) TNThrow(TN_NOT_BUILT);
  WriteHeader(file, TN_FORM_DENSITY);
  std::uint8_t body[kTNDensityModelBytes + 1];
  // Body: the 88 model bytes, then the direction byte.
  TNEncodeDensityModel(model_, body);
  body[kTNDensityModelBytes] = direction_;
  return std::fwrite(body, 1, kTNDensityModelBytes, file) == kTNDensityModelBytes &&
                 std::fwrite(body + kTNDensityModelBytes, 1, 1, file) == 1
             ? 0
             : TN_SWAP_HEADER_WRITE;
}

std::int32_t TNDensityTransform::Read(std::FILE* file) {
  std::uint8_t body[kTNDensityModelBytes + 1];
  if (std::fread(body, 1, kTNDensityModelBytes, file) != kTNDensityModelBytes ||
      std::fread(body + kTNDensityModelBytes, 1, 1, file) != 1)
    return TN_BAD_MAGIC;
  const TNDensityModel model = TNDecodeDensityModel(body);
  // Errors are returned, not thrown, and the transform changes only after the whole body and the
  // descriptor pass the checks.
  if (!TNDensitySidesUsable(desc_) || !TNDensityModelUsable(model)) return TN_BAD_MAGIC;
  model_ = model;
  direction_ = body[kTNDensityModelBytes];
  ready_ = true;
  return 0;
}
