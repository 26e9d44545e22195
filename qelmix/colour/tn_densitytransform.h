// The film density model between 16-bit XYZ and a 16-bit linear exposure
// scale (form 5, no stream tag), in one direction chosen at construction;
// the saturation acts as an exponent on each colour channel's ratio to the
// luminance channel.
#pragma once

#include <cstdint>

#include "colour/tn_densitymodel.h"
#include "colour/tn_transform.h"

// Exposure scale: v in 0..12.55 is stored as trunc(v x kTNExposureScale).
constexpr double kTNExposureScale = 5221.9123505976095;
constexpr double kTNExposureStep = 0.0001915007248035401;

class TNDensityTransform : public TNTransform {
 public:
  // A descriptor other than 3 -> 3 channels of 16-bit samples is 22;
  // undefined parameters are 188.
  TNDensityTransform(const TNTransformDesc* desc, std::uint8_t direction, const TNDensityParams& params);
  // Empty, for the stream reader (which checks the descriptor).
  explicit TNDensityTransform(const TNTransformDesc* desc);

  void RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                   std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) override;
  void Invert() override;
  std::int32_t FormCode() const override { return TN_FORM_DENSITY; }
  bool IsIdentity() const override { return false; }
  // Plain writes after the header: a short one answers 20.
  std::int32_t Write(std::FILE* file) const override;
  // 19 for a body that does not arrive whole, an undefined model or a
  // descriptor other than 3 -> 3 channels of 16-bit samples.
  std::int32_t Read(std::FILE* file) override;

  const TNDensityModel& Model() const noexcept { return model_; }
  std::uint8_t Direction() const noexcept { return direction_; }

 private:
  TNDensityModel model_;
  std::uint8_t direction_ = 0;
  bool ready_ = false;
};
