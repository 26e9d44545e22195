// The colour match next to Little CMS 2 (test-only): device to density on
// our monitor and printer profiles against an interval reference (Little
// CMS's XYZ in double and the density model's formulas, the box drawn at
// +-1.5 XYZ codes), device to density and back to a printer (the density
// stages cancel with equal parameters) and device-to-device links against
// its transforms between the same profiles.
#include <lcms2.h>

#include <cmath>
#include <memory>

#include "chain_kit.h"
#include "colour/tn_colormatch.h"
#include "density_reference.h"

namespace {

using LcmsMatchTest = ColourTest;
using kit::Pixels;

std::string Path(const char* name) {
  return name[0] == '/' ? std::string(name) : std::string(VIVORA_DATA_DIR) + "/" + name;
}

struct Lcms {
  explicit Lcms(const std::string& path) : h(cmsOpenProfileFromFile(path.c_str(), "r")) {}
  ~Lcms() {
    if (h) cmsCloseProfile(h);
  }
  cmsHPROFILE h;
};

// Little CMS's XYZ of 16-bit RGB in double, as 16-bit codes (1.0 at 32768),
// through a version 2 Lab profile (a version 4 XYZ profile would bring its
// perceptual black-point scaling).
std::vector<Triple> XyzCodes(cmsHPROFILE rgb, const Pixels& px) {
  cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(rgb, TYPE_RGB_16, lab, TYPE_Lab_DBL, 0, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  std::vector<cmsCIELab> out(px.size());
  cmsDoTransform(t, px.data(), out.data(), static_cast<cmsUInt32Number>(px.size()));
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  std::vector<Triple> codes;
  for (const auto& v : out) {
    cmsCIEXYZ xyz;
    cmsLab2XYZ(cmsD50_XYZ(), &xyz, &v);
    codes.push_back({xyz.X * 32768, xyz.Y * 32768, xyz.Z * 32768});
  }
  return codes;
}

TEST_F(LcmsMatchTest, DeviceToDensityWithinTheModelsInterval) {
  struct Case {
    const char* source;
    const char* density;  // null: the source
    // Density codes beyond the interval: our Lab comes from a 17-point
    // trilinear table; in the darkest tones one XYZ code is tens of
    // density codes.
    double slack;
  };
  const Case cases[] = {
      {"monitor generic PC.icc", "Orv_000.icc", 4},
      {"Orv_000.icc", nullptr, 6},
      {"Orv_001.icc", nullptr, 20},
      {"Orv_002.icc", nullptr, 6},
  };
  const Pixels px = kit::GridAndRamp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TNProfile source(Path(c.source).c_str());
    std::unique_ptr<TNProfile> density(c.density ? new TNProfile(Path(c.density).c_str()) : nullptr);
    TNColorMatch match(&source, 1, 0, 10, 0, density.get());
    match.AppendToDensity();
    TNRef<TNTransformSequence> s = TNRef<TNTransformSequence>::Adopt(match.Transform());
    ASSERT_EQ(s->Desc().outSpace, TN_SPACE_DENSITY);
    const Pixels ours = kit::RunPixels(*s.Get(), px);
    Lcms theirs(Path(c.source));
    const std::vector<Triple> xyz = XyzCodes(theirs.h, px);
    const Model m(match.ProfileParams());
    int failures = 0;
    for (std::size_t i = 0; i < px.size() && failures < 5; ++i) {
      Triple lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
      for (int corner = 0; corner < 8; ++corner) {
        double v[3];
        for (int k = 0; k < 3; ++k) v[k] = std::max(0.0, xyz[i][k] + (((corner >> k) & 1) ? 1.5 : -1.5));
        const Triple r = m.DensityOfXYZ(v[0], v[1], v[2]);
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], r[k]);
          hi[k] = std::max(hi[k], r[k]);
        }
      }
      // Below the film's lightest transmittance every code collapses to 0:
      // the colour differences there follow no formula worth judging.
      if (lo[0] < 1) continue;
      for (int k = 0; k < 3; ++k) {
        const double got = std::int16_t(ours[i][k]);
        const double off = std::max({0.0, lo[k] - got, got - hi[k]});
        if (off <= c.slack) continue;
        ADD_FAILURE() << "pixel " << i << " channel " << k << ": " << got << " outside " << lo[k] << " .. " << hi[k];
        ++failures;
      }
    }
  }
}

struct Agreement {
  double mean = 0;
  int worst = 0;
};

Agreement Compare(const Pixels& a, const Pixels& b) {
  Agreement r;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const int d = std::abs(int(a[i][k]) - int(b[i][k]));
      sum += d;
      r.worst = std::max(r.worst, d);
    }
  r.mean = sum / (3.0 * a.size());
  return r;
}

Pixels TheirTransform(const std::string& from, const std::string& to, const Pixels& px) {
  Lcms a(from), b(to);
  cmsHTRANSFORM t =
      cmsCreateTransform(a.h, TYPE_RGB_16, b.h, TYPE_RGB_16, 0, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  Pixels out(px.size());
  cmsDoTransform(t, px.data(), out.data(), static_cast<cmsUInt32Number>(px.size()));
  cmsDeleteTransform(t);
  return out;
}

// Monitor to density, then density to Orv_000 with its own parameters as the
// target: the model cancels, leaving monitor to printer.
TEST_F(LcmsMatchTest, ThroughDensityToThePrinter) {
  TNProfile monitor(Path("monitor generic PC.icc").c_str()), printer(Path("Orv_000.icc").c_str());
  TNColorMatch to(&monitor, 1, 0, 10, 0, &printer);
  to.AppendToDensity();
  TNColorMatch from(&printer, 0, 0, 10, 0, nullptr);
  const TNDensityParams p = to.ProfileParams();
  from.SetTargetDensity(1, p.density1);
  from.SetTargetDensity(2, p.density2);
  from.SetTargetDensity(3, p.contrast);
  from.SetTargetDensity(4, p.saturation);
  from.PrependFromDensity();
  TNRef<TNTransformSequence> a = TNRef<TNTransformSequence>::Adopt(to.Transform());
  TNRef<TNTransformSequence> b = TNRef<TNTransformSequence>::Adopt(from.Transform());
  // The model covers transmittances between 10^-B and 10^-A in each of X,
  // Y and Z relative to white: colours beyond that clip in density and are
  // not compared.
  const Pixels all = kit::GridAndRamp();
  Lcms monitorTheirs(Path("monitor generic PC.icc"));
  const std::vector<Triple> xyz = XyzCodes(monitorTheirs.h, all);
  const double lightest = std::pow(10, -p.density1) * 0.98, darkest = std::pow(10, -p.density2) * 1.02;
  Pixels px;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const double rel[3] = {xyz[i][0] / (0.9642 * 32768), xyz[i][1] / 32768, xyz[i][2] / (0.8249 * 32768)};
    bool inside = true;
    for (double v : rel) inside = inside && v > darkest && v < lightest;
    if (inside) px.push_back(all[i]);
  }
  EXPECT_GT(px.size(), all.size() / 2);
  const Agreement r = Compare(kit::RunPixels(*b.Get(), kit::RunPixels(*a.Get(), px)),
                              TheirTransform(Path("monitor generic PC.icc"), Path("Orv_000.icc"), px));
  // 16-bit device codes; the largest differences are single dark colours at
  // the printer's gamut edge, where its inverse table is steep.
  EXPECT_LE(r.mean, 80);
  EXPECT_LE(r.worst, 10000);
}

TEST_F(LcmsMatchTest, DeviceLinksBetweenProfiles) {
  struct Case {
    std::string source, destination;
    double mean;
    int worst;
  };
  const Case cases[] = {
      {Path("/usr/share/color/icc/sRGB.icc"), Path("Orv_000.icc"), 12, 850},
      // The optimiser puts a 17-point table in place of the whole link.
      {Path("/usr/share/color/icc/sRGB.icc"), Path("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"), 12, 450},
  };
  const Pixels px = kit::GridAndRamp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    TNProfile source(c.source.c_str()), destination(c.destination.c_str());
    TNColorMatch match(&source, 1, 0, 10, 0, nullptr);
    match.AppendProfile(&destination, 0, 10, 0);
    TNRef<TNTransformSequence> s = TNRef<TNTransformSequence>::Adopt(match.Transform());
    const Agreement r = Compare(kit::RunPixels(*s.Get(), px), TheirTransform(c.source, c.destination, px));
    EXPECT_LE(r.mean, c.mean);
    EXPECT_LE(r.worst, c.worst);
  }
}

}  // namespace
