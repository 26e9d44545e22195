// XYZ <-> L*a*b* converters (kinds 3 and 6) next to Little CMS 2's
// cmsXYZ2Lab and cmsLab2XYZ in double precision (D50 white, version 2 Lab
// encoding), over the ranges where our converters do not limit.
#include <lcms2.h>

#include <random>

#include "colour/tn_convertertransform.h"
#include "colour_fixture.h"
#include "transform_kit.h"

namespace {

using LcmsConverterTest = ColourTest;

// One description shared by both converters below.
const TNTransformDesc kDesc = Desc(3, 3, 5, 5, 16, 16);

TEST_F(LcmsConverterTest, XYZToLabWithinTwoCodes) {
  TNConverterTransform k3(&kDesc, TNConverterTransform::kXYZToLab, nullptr, 0, 0);
  // Fixed seeds keep each run's inputs the same.
  std::mt19937 rng(31);
  const int n = 100000;
  Planes<std::uint16_t> in(3, 1, n), out(3, 1, n);
  // The D50 white point in codes, 1.0 being 32768; inputs are drawn from 0 up to and including
  // these limits.
  const double top[3] = {0.9642 * 32768, 32768, 0.8249 * 32768};
  for (int x = 0; x < n; ++x)
    for (int c = 0; c < 3; ++c) in.At(c, 0, x) = static_cast<std::uint16_t>(rng() % std::uint32_t(top[c] + 1));
  k3.Run(in.Rows(), out.Rows(), 1, n);
  int compared = 0, worst = 0;
  for (int x = 0; x < n; ++x) {
    const cmsCIEXYZ xyz{in.At(0, 0, x) / 32768.0, in.At(1, 0, x) / 32768.0, in.At(2, 0, x) / 32768.0};
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    if (lab.a < -128 || lab.a > 127.9 || lab.b < -128 || lab.b > 127.9) continue;  // limited by ours
    cmsUInt16Number enc[3];
    // Little CMS's answer is encoded as version 2 Lab, so both sides are compared as 16-bit codes.
    cmsFloat2LabEncodedV2(enc, &lab);
    ++compared;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(out.At(c, 0, x)) - int(enc[c])));
  }
  // Requires that the range filter leaves at least a quarter of the points to compare.
  EXPECT_GT(compared, n / 4);
  EXPECT_LE(worst, 2);
}

TEST_F(LcmsConverterTest, LabToXYZWithinTwoCodes) {
  TNConverterTransform k6(&kDesc, TNConverterTransform::kLabToXYZ, nullptr, 0, 0);
  std::mt19937 rng(32);
  const int n = 100000;
  Planes<std::uint16_t> in(3, 1, n), out(3, 1, n);
  for (int x = 0; x < n; ++x) {
    // L* codes stay at or below 65280, which is L* = 100 in version 2 encoding; a* and b* take any
    // 16-bit code.
    in.At(0, 0, x) = static_cast<std::uint16_t>(rng() % 65281);
    in.At(1, 0, x) = static_cast<std::uint16_t>(rng());
    in.At(2, 0, x) = static_cast<std::uint16_t>(rng());
  }
  k6.Run(in.Rows(), out.Rows(), 1, n);
  int compared = 0, worst = 0;
  for (int x = 0; x < n; ++x) {
    const cmsUInt16Number enc[3] = {in.At(0, 0, x), in.At(1, 0, x), in.At(2, 0, x)};
    cmsCIELab lab;
    cmsLabEncoded2FloatV2(&lab, enc);
    // Ours limits each f to 0.137931..1 (no negative or super-white XYZ).
    const double fy = (lab.L + 16) / 116, fx = fy + lab.a / 500, fz = fy - lab.b / 200;
    // Black (L* = 0) gives fy = 16/116 ≈ 0.137931, right on the lower limit, so it is still
    // compared.
    if (std::min({fx, fy, fz}) < 0.137931 || std::max({fx, fy, fz}) > 1) continue;
    cmsCIEXYZ xyz;
    cmsLab2XYZ(cmsD50_XYZ(), &xyz, &lab);
    const double theirs[3] = {xyz.X * 32768, xyz.Y * 32768, xyz.Z * 32768};
    ++compared;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, int(std::lround(std::fabs(out.At(c, 0, x) - theirs[c]))));
  }
  // At least one point in twenty must pass the filter for the bound to mean anything.
  EXPECT_GT(compared, n / 20);
  // Little CMS's XYZ is scaled to codes and each channel's difference is rounded before being held
  // to two codes.
  EXPECT_LE(worst, 2);
}

}  // namespace
