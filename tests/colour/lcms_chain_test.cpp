// Profile chains next to Little CMS 2 on the same profiles: a 17-point RGB
// grid and a gray ramp in 16 bits, both directions, without its optimiser
// or cache and without black-point compensation. XYZ is compared in codes
// (both hold 1.0 at 0x8000); Lab through a version 2 Lab profile by ΔE76.
// Gray chains are checked against their kTRC curve in double.
#include <lcms2.h>

#include <cmath>
#include <memory>

#include "chain_kit.h"
#include "colour/tn_curvetransform.h"
#include "foundation/tn_samples.h"

namespace {

using LcmsChainTest = ColourTest;

std::string Debian(const char* name) { return std::string(kit::kDebian) + name; }
std::string Ours(const char* name) { return std::string(VIVORA_DATA_DIR) + "/" + name; }

std::vector<std::array<std::uint16_t, 3>> RunTheirs(cmsHPROFILE from, cmsUInt32Number fromType, cmsHPROFILE to,
                                                    cmsUInt32Number toType, int intent,
                                                    const std::vector<std::array<std::uint16_t, 3>>& px) {
  cmsHTRANSFORM t = cmsCreateTransform(from, fromType, to, toType, static_cast<cmsUInt32Number>(intent),
                                       cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  EXPECT_NE(t, nullptr);
  std::vector<std::array<std::uint16_t, 3>> r(px.size());
  if (t) {
    cmsDoTransform(t, px.data(), r.data(), static_cast<cmsUInt32Number>(px.size()));
    cmsDeleteTransform(t);
  }
  return r;
}

// 8-bit RGB to 16-bit XYZ by Little CMS.
std::vector<std::array<std::uint16_t, 3>> ForwardXyz8(cmsHPROFILE rgb, cmsHPROFILE xyz,
                                                      const std::vector<std::array<std::uint8_t, 3>>& px) {
  cmsHTRANSFORM t = cmsCreateTransform(rgb, TYPE_RGB_8, xyz, TYPE_XYZ_16, 0, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  std::vector<std::array<std::uint16_t, 3>> r(px.size());
  cmsDoTransform(t, px.data(), r.data(), static_cast<cmsUInt32Number>(px.size()));
  cmsDeleteTransform(t);
  return r;
}

double DeltaE(const std::array<std::uint16_t, 3>& a, const std::array<std::uint16_t, 3>& b) {
  cmsCIELab la, lb;
  cmsLabEncoded2FloatV2(&la, a.data());
  cmsLabEncoded2FloatV2(&lb, b.data());
  return cmsDeltaE(&la, &lb);
}

struct Profiles {
  explicit Profiles(const std::string& path) : ours(path.c_str()), theirs(cmsOpenProfileFromFile(path.c_str(), "r")) {}
  ~Profiles() {
    if (theirs) cmsCloseProfile(theirs);
  }
  TNProfile ours;
  cmsHPROFILE theirs;
};

// Matrix/TRC profiles to 16-bit XYZ within a code bound, and back from the
// XYZ that Little CMS gives for the grid to 8-bit RGB within one code.
TEST_F(LcmsChainTest, MatrixTrcProfilesAgainstLittleCms) {
  struct Case {
    std::string path;
    int toXyz;  // largest code difference
    bool flatToe = false;  // the inverse judged by its result
  };
  const Case cases[] = {
      {Debian("sRGB.icc"), 11},
      {Debian("compatibleWithAdobeRGB1998.icc"), 11},
      {Debian("LStar-RGB.icc"), 11},
      {Debian("CineonLog_M.icc"), 11, true},
      {Debian("CineonLog_M_Knee_10.icc"), 11, true},
      {Debian("CineonLog_M_Knee_20.icc"), 11, true},
      {Debian("CineonLog_M_Knee_30.icc"), 11, true},
      {Debian("CineonLog_M_Knee_60.icc"), 11, true},
      {Ours("monitor generic PC.icc"), 11},
  };
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  const auto px = kit::GridAndRamp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Profiles p(c.path);
    ASSERT_NE(p.theirs, nullptr);
    TNProfileChain forward(&p.ours, 1, 0, 10, 0);
    const auto ours = kit::RunPixels(*forward.Peek(), px);
    const auto theirs = RunTheirs(p.theirs, TYPE_RGB_16, xyz, TYPE_XYZ_16, 0, px);
    int worst = 0;
    for (std::size_t i = 0; i < px.size(); ++i)
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(ours[i][k]) - int(theirs[i][k])));
    EXPECT_LE(worst, c.toXyz) << "to XYZ";

    TNProfileChain back(&p.ours, 0, 0, TN_SAMPLE_UINT8, 0);
    const int n = static_cast<int>(theirs.size());
    Planes<std::uint16_t> in(3, 1, n);
    Planes<std::uint8_t> out(3, 1, n);
    for (int x = 0; x < n; ++x)
      for (int k = 0; k < 3; ++k) in.At(k, 0, x) = theirs[x][k];
    back.Peek()->Run(in.Rows(), out.Rows(), 1, n);
    std::vector<std::array<std::uint8_t, 3>> rgb8(px.size());
    cmsHTRANSFORM t = cmsCreateTransform(xyz, TYPE_XYZ_16, p.theirs, TYPE_RGB_8, 0, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    ASSERT_NE(t, nullptr);
    cmsDoTransform(t, theirs.data(), rgb8.data(), static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(t);
    std::vector<std::array<std::uint8_t, 3>> ours8(px.size());
    int worstBack = 0;
    for (int x = 0; x < n; ++x)
      for (int k = 0; k < 3; ++k) {
        ours8[x][k] = out.At(k, 0, x);
        worstBack = std::max(worstBack, std::abs(int(out.At(k, 0, x)) - int(rgb8[x][k])));
      }
    if (!c.flatToe) {
      EXPECT_LE(worstBack, 1) << "from XYZ, 8-bit codes";
      continue;
    }
    // Where a curve is flat many codes give one value: both answers are
    // judged by the XYZ they give back, ours no further off than one 8-bit
    // step from Little CMS's answer.
    std::vector<std::array<std::uint8_t, 3>> up = rgb8, down = rgb8;
    for (int x = 0; x < n; ++x)
      for (int k = 0; k < 3; ++k) {
        up[x][k] = static_cast<std::uint8_t>(std::min(255, rgb8[x][k] + 1));
        down[x][k] = static_cast<std::uint8_t>(std::max(0, rgb8[x][k] - 1));
      }
    const auto there = ForwardXyz8(p.theirs, xyz, ours8), theirsThere = ForwardXyz8(p.theirs, xyz, rgb8);
    const auto above = ForwardXyz8(p.theirs, xyz, up), below = ForwardXyz8(p.theirs, xyz, down);
    for (int x = 0; x < n; ++x)
      for (int k = 0; k < 3; ++k) {
        const int mine = std::abs(int(there[x][k]) - int(theirs[x][k]));
        const int ref = std::abs(int(theirsThere[x][k]) - int(theirs[x][k]));
        const int step = std::max(std::abs(int(above[x][k]) - int(theirsThere[x][k])),
                                  std::abs(int(below[x][k]) - int(theirsThere[x][k])));
        ASSERT_LE(mine, ref + step + 2) << "point " << x << " channel " << k;
      }
  }
  cmsCloseProfile(xyz);
}

// Table profiles by ΔE76 (Lab sides) or 16-bit codes (RGB and YCC device
// sides), per intent where the intent picks a table of its own.
TEST_F(LcmsChainTest, TableProfilesAgainstLittleCms) {
  struct Case {
    std::string path;
    int intent;
    std::uint8_t direction;
    double meanBound, maxBound;  // ΔE76 to Lab, else codes
  };
  // Our tables are trilinear on a 17-point grid built from the tag's grid,
  // Little CMS interpolates the tag's own grid tetrahedrally: the device
  // sides of the printer tables differ most where the grid reaches far
  // outside their gamut.
  std::vector<Case> cases = {
      {Debian("ITULab.icc"), 0, 1, 0.2, 1.2},       {Debian("ITULab.icc"), 0, 0, 0.4, 4.2},
      {Debian("CineLogCurve.icc"), 0, 1, 0.7, 3.2}, {Ours("cs_ycc_r6.icc"), 0, 1, 0.05, 1.3},
      {Ours("cs_ycc_r6.icc"), 0, 0, 30, 1000},
  };
  for (const char* orv : {"Orv_000.icc", "Orv_001.icc", "Orv_002.icc"})
    for (int intent = 0; intent < 3; ++intent) {
      cases.push_back({Ours(orv), intent, 1, 0.02, 0.2});
      cases.push_back({Ours(orv), intent, 0, 60, 3100});
    }
  cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
  const auto px = kit::GridAndRamp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " intent " + std::to_string(c.intent) + " direction " + std::to_string(c.direction));
    Profiles p(c.path);
    ASSERT_NE(p.theirs, nullptr);
    const bool labDevice = cmsGetColorSpace(p.theirs) == cmsSigLabData;
    const cmsUInt32Number device = labDevice ? TYPE_LabV2_16
                                   : cmsGetColorSpace(p.theirs) == cmsSigYCbCrData ? TYPE_YCbCr_16
                                                                                      : TYPE_RGB_16;
    TNProfileChain chain(&p.ours, c.direction, c.intent, 10, 0);
    const auto ours = kit::RunPixels(*chain.Peek(), px);
    const auto theirs = c.direction ? RunTheirs(p.theirs, device, lab, TYPE_LabV2_16, c.intent, px)
                                    : RunTheirs(lab, TYPE_LabV2_16, p.theirs, device, c.intent, px);
    const bool inLab = c.direction == 1 || labDevice;
    double sum = 0, worst = 0;
    for (std::size_t i = 0; i < px.size(); ++i) {
      double d = 0;
      if (inLab) {
        d = DeltaE(ours[i], theirs[i]);
      } else {
        for (int k = 0; k < 3; ++k) d = std::max(d, double(std::abs(int(ours[i][k]) - int(theirs[i][k]))));
      }
      sum += d;
      worst = std::max(worst, d);
    }
    const double mean = sum / px.size();
    EXPECT_LE(mean, c.meanBound);
    EXPECT_LE(worst, c.maxBound);
  }
  cmsCloseProfile(lab);
}

// Gray: the kTRC curve from 0 to 65535 on the XYZ side, and its inverse.
TEST_F(LcmsChainTest, GrayChainsFollowTheirCurve) {
  TNProfile gray(Debian("Gray.icc").c_str());
  TNCurveTable trc;
  gray.ReadCurve(TNSig("kTRC"), trc);
  auto curve = [&](double x) {
    if (trc.count == 0) return x;
    if (trc.count == 1) return 65535 * std::pow(x / 65535, trc.Value(0) / 256.0);
    const double at = x / 65535 * (trc.count - 1);
    const std::uint32_t i = std::min<std::uint32_t>(static_cast<std::uint32_t>(at), trc.count - 2);
    return trc.Value(i) + (at - i) * (double(trc.Value(i + 1)) - trc.Value(i));
  };
  TNProfileChain forward(&gray, 1, 0, 10, 0), back(&gray, 0, 0, 10, 0);
  EXPECT_EQ(forward.Peek()->Desc().outSpace, TN_SPACE_XYZ);
  Planes<std::uint16_t> in(1, 1, 256), out(1, 1, 256), again(1, 1, 256);
  for (int v = 0; v < 256; ++v) in.At(0, 0, v) = static_cast<std::uint16_t>(v * 257);
  forward.Peek()->Run(in.Rows(), out.Rows(), 1, 256);
  back.Peek()->Run(out.Rows(), again.Rows(), 1, 256);
  int worst = 0, worstBack = 0;
  for (int v = 0; v < 256; ++v) {
    worst = std::max(worst, int(std::lround(std::fabs(out.At(0, 0, v) - curve(v * 257)))));
    worstBack = std::max(worstBack, std::abs(int(again.At(0, 0, v)) - v * 257));
  }
  EXPECT_LE(worst, 2);
  EXPECT_LE(worstBack, 1024) << "the inverse of a steep curve near black";
}

}  // namespace
