// The colour match: member order of its three conversions and of the link
// between two chains (with the optimiser switched off by the colour options
// so the assembled order shows), where the density parameters come from,
// tone gammas, and the refusals.
#include <cmath>
#include <limits>
#include <memory>

#include "chain_kit.h"
#include "colour/tn_colormatch.h"
#include "colour/tn_convertertransform.h"
#include "colour/tn_curvetransform.h"
#include "colour/tn_densitytransform.h"
#include "foundation/data_root_fixture.h"
#include "foundation/tn_samples.h"

namespace {

using kit::ProfileShape;
// Member codes: forms, converters as 60 + kind, density stages as 50 + direction.
constexpr int L = TN_FORM_LUT, M = TN_FORM_MATRIX, C = TN_FORM_CURVE;
// Density stages carry their direction, so S0 and S1 are direction 0 and 1. In the table below the
// pair shows up only in rows that set a target density. The offsets row that also sets a target
// has V5 and V1 there instead.
constexpr int S0 = 50, S1 = 51;
// Converters carry their Kind. The table below shows which kind comes from which pair of ends: V2
// and V5 lead from XYZ and from Lab into density, V1 and V4 lead out of density into XYZ and into
// Lab, and V3 and V6 link XYZ to Lab and Lab to XYZ.
constexpr int V1 = 61, V2 = 62, V3 = 63, V4 = 64, V5 = 65, V6 = 66;

// Gives each member of the assembled sequence one code. A converter of Kind 2 becomes 62 (V2), a
// density stage of direction 1 becomes 51 (S1), and any other member keeps its form code. Tables,
// matrices and curves therefore stay L, M and C.
std::vector<int> Members(const TNTransformSequence& s) {
  std::vector<int> out;
  for (std::int32_t i = 0; i < s.MemberCount(); ++i) {
    const TNTransform* t = s.Member(i);
    // The form code decides the cast, so Kind and Direction are only read from members that report
    // the matching form.
    if (t->FormCode() == TN_FORM_CONVERTER) out.push_back(60 + static_cast<const TNConverterTransform*>(t)->Kind());
    else if (t->FormCode() == TN_FORM_DENSITY) out.push_back(50 + static_cast<const TNDensityTransform*>(t)->Direction());
    else out.push_back(t->FormCode());
  }
  return out;
}

// An options file whose first letter N turns the optimiser off. Without it, assembled members
// would be merged and the expected orders below would not show. The second line holds four numbers
// and the last line is the format number 4; the options tests show that 3 there is refused.
const std::string kNoOptimise = "N,N,N,N\n0,0,0,0\n0\n4\n";

class ColorMatchTest : public DataRootTest {
 protected:
  // Writes the shape as a profile file, opens it and keeps the opened profile until TearDown.
  TNProfile* Open(ProfileShape s, bool density = false) {
    iccw::Bytes b = kit::Build(s);
    // With density set, the profile is rebuilt from scratch. The shape's differ, kTRC and desc tag
    // are not carried over, and every intent gets plain ramp tables with no lift.
    if (density) {
      // The KES7 tag appended: A, B, C, D = 0.125, 2.25, 1.0 (saturation), 1.375 (contrast).
      iccw::Header h;
      h.deviceClass = iccw::SigOf(s.cls);
      h.colourSpace = iccw::SigOf(s.space);
      h.pcs = iccw::SigOf(s.pcs);
      std::vector<iccw::Tag> tags;
      // The four numbers are stored in this order. ProfileParams later reports them as density1 =
      // 0.125, density2 = 2.25, contrast = 1.375 (the fourth) and saturation = 1.0 (the third).
      tags.push_back({iccw::Sig("KES7"), iccw::EncodeQuad({0.125, 2.25, 1.0, 1.375})});
      if (s.colorants) kit::AddColorantTags(tags);
      for (int i = 0; i < s.intents; ++i) {
        const char a2b[5] = {'A', '2', 'B', char('0' + i), 0}, b2a[5] = {'B', '2', 'A', char('0' + i), 0};
        tags.push_back({iccw::SigOf(a2b), iccw::EncodeLut(kit::RampLut(s.devChannels, 3, s.wide))});
        tags.push_back({iccw::SigOf(b2a), iccw::EncodeLut(kit::RampLut(3, s.devChannels, s.wide))});
      }
      b = iccw::AssembleProfile(h, tags);
    }
    // The file name is the count of profiles already opened. Each Open in a test therefore writes
    // a new file (0.icc, 1.icc, ...) and never overwrites one that is still open.
    const std::string path = root_ + "/" + std::to_string(profiles_.size()) + ".icc";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    profiles_.push_back(std::make_unique<TNProfile>(path.c_str()));
    return profiles_.back().get();
  }
  // Writes clropt.dat in the imaging folder; each match constructed afterwards reads it.
  void Options(const std::string& text) { WriteFile(std::string(kImaging) + "clropt.dat", text); }
  // The opened profiles are released before the base fixture's teardown runs.
  void TearDown() override {
    profiles_.clear();
    DataRootTest::TearDown();
  }
  std::vector<std::unique_ptr<TNProfile>> profiles_;
};

// Display XYZ (matrix/TRC), printer Lab with 16- and 8-bit tables.
const ProfileShape kXyz{"mntr", "RGB ", "XYZ ", true, 0};
// Both printer shapes have three intents and no colorant tags. They differ only in the wide flag,
// so their tables are 16-bit or 8-bit.
const ProfileShape kLab16{"prtr", "RGB ", "Lab ", false, 3, true};
const ProfileShape kLab8{"prtr", "RGB ", "Lab ", false, 3, false};

// Picks which of the three calls a row makes on the match.
enum Op { kToDensity, kFromDensity, kProfile };

// offsets calls SetDensityOffsets(10, -10), target calls SetTargetDensity(2, 2.0), and gammas sets
// the tone gammas {2.2, 0, 1.8}. members is the expected code list.
struct OrderRow {
  const char* name;
  ProfileShape source;
  Op op;
  ProfileShape destination;
  bool offsets, target, gammas;
  std::vector<int> members;
};

// The table pairs rows that differ in one thing. The 8-bit Lab source to density has one more
// curve after its tables than the 16-bit one. Profiles with the same connection space ("XYZ to
// XYZ", "8-bit Lab to 8-bit Lab") are joined without a converter.
TEST_F(ColorMatchTest, MemberOrderOfTheConversionsAndTheLink) {
  Options(kNoOptimise);
  const std::vector<OrderRow> rows = {
      {"XYZ to density", kXyz, kToDensity, {}, false, false, false, {C, M, V2}},
      {"16-bit Lab to density", kLab16, kToDensity, {}, false, false, false, {C, L, C, V5}},
      {"8-bit Lab to density", kLab8, kToDensity, {}, false, false, false, {C, L, C, C, V5}},
      {"density to XYZ", kXyz, kFromDensity, {}, false, false, false, {V1, M, C}},
      {"density to 16-bit Lab", kLab16, kFromDensity, {}, false, false, true, {V4, M, C, L, C, C}},
      {"density to 8-bit Lab", kLab8, kFromDensity, {}, false, false, false, {V4, C, M, C, L, C}},
      {"XYZ to XYZ: no link", kXyz, kProfile, kXyz, false, false, false, {C, M, M, C}},
      {"XYZ to Lab", kXyz, kProfile, kLab16, false, false, true, {C, M, V3, M, C, L, C, C}},
      {"8-bit Lab to XYZ", kLab8, kProfile, kXyz, false, false, false, {C, L, C, C, V6, M, C}},
      {"8-bit Lab to 8-bit Lab", kLab8, kProfile, kLab8, false, false, false, {C, L, C, M, C, L, C}},
      {"16-bit to 8-bit Lab", kLab16, kProfile, kLab8, false, false, false, {C, L, C, C, M, C, L, C}},
      {"offsets, XYZ to 8-bit Lab", kXyz, kProfile, kLab8, true, false, false, {C, M, V2, V4, C, M, C, L, C}},
      {"offsets, 8-bit Lab to XYZ", kLab8, kProfile, kXyz, true, true, false, {C, L, C, C, V5, V1, M, C}},
      {"target, XYZ to XYZ", kXyz, kProfile, kXyz, false, true, false, {C, M, S0, S1, M, C}},
      {"target, 8-bit Lab to 16-bit Lab", kLab8, kProfile, kLab16, false, true, true,
       {C, L, C, C, V6, S0, S1, V3, M, C, L, C, C}},
  };
  for (const OrderRow& r : rows) {
    SCOPED_TRACE(r.name);
    // Every source carries the density tag and no destination does. The "to density" rows
    // therefore have parameters to use.
    TNProfile* source = Open(r.source, true);
    // The from-density rows build their chain with direction 0 and all other rows with direction
    // 1.
    const std::uint8_t direction = r.op == kFromDensity ? 0 : 1;
    TNColorMatch match(source, direction, 0, 10, 0, nullptr);
    if (r.offsets) match.SetDensityOffsets(10, -10);
    if (r.target) match.SetTargetDensity(2, 2.0);
    const double gammas[] = {2.2, 0, 1.8};
    if (r.gammas) match.SetToneGammas(gammas, 3);
    if (r.op == kToDensity) match.AppendToDensity();
    if (r.op == kFromDensity) match.PrependFromDensity();
    if (r.op == kProfile) match.AppendProfile(Open(r.destination), 0, 10, 0);
    // Transform hands over the finished sequence, and Adopt wraps it so its members can be read.
    TNRef<TNTransformSequence> s = TNRef<TNTransformSequence>::Adopt(match.Transform());
    EXPECT_EQ(Members(*s.Get()), r.members);
  }
}

// A density-model link with target parameters equal to the profile's keeps
// both stages: neither is an identity.
TEST_F(ColorMatchTest, EqualDensityParametersKeepBothStages) {
  Options(kNoOptimise);
  TNColorMatch match(Open(kXyz, true), 1, 0, 10, 0, nullptr);
  // The values come from the tag written by Open. Target indices 1 to 4 map to density1, density2,
  // contrast and saturation, and the same indices are used below.
  const TNDensityParams p = match.ProfileParams();
  match.SetTargetDensity(1, p.density1);
  match.SetTargetDensity(2, p.density2);
  match.SetTargetDensity(3, p.contrast);
  match.SetTargetDensity(4, p.saturation);
  match.AppendProfile(Open(kXyz), 0, 10, 0);
  TNRef<TNTransformSequence> s = TNRef<TNTransformSequence>::Adopt(match.Transform());
  // The result is the same order as the "target, XYZ to XYZ" row. Setting targets equal to the
  // profile's values does not remove S0 or S1.
  EXPECT_EQ(Members(*s.Get()), (std::vector<int>{C, M, S0, S1, M, C}));
}

TEST_F(ColorMatchTest, DensityParametersFromTheTagOrTheOptions) {
  {
    TNColorMatch match(Open(kXyz, true), 1, 0, 10, 0, nullptr);
    ASSERT_TRUE(match.ProfileParamsPresent());
    // The tag's third number is reported as saturation and its fourth as contrast.
    const TNDensityParams p = match.ProfileParams();  // A, B, D, C
    EXPECT_DOUBLE_EQ(p.density1, 0.125);
    EXPECT_DOUBLE_EQ(p.density2, 2.25);
    EXPECT_DOUBLE_EQ(p.contrast, 1.375);
    EXPECT_DOUBLE_EQ(p.saturation, 1.0);
    // Target defaults fill what was not given.
    match.SetTargetDensity(3, 1.5);
    TNRef<TNConverterTransform> from = TNRef<TNConverterTransform>::Adopt(match.MakeConverter(1));
    EXPECT_DOUBLE_EQ(from->Model().A, 0.0);
    EXPECT_DOUBLE_EQ(from->Model().B, 2.3);
    EXPECT_DOUBLE_EQ(from->Model().G, 1.5);
    EXPECT_DOUBLE_EQ(from->Model().S, 1.0);
    // Kinds outside the 1 to 6 used by the converter codes give no converter.
    EXPECT_EQ(match.MakeConverter(7), nullptr);
  }
  // The density profile, not the source, holds the tag.
  {
    // The sixth argument is a separate density profile; its tag gives the parameters even though
    // the source has none.
    TNColorMatch match(Open(kXyz), 1, 0, 10, 0, Open(kLab16, true));
    EXPECT_TRUE(match.ProfileParamsPresent());
    TNColorMatch none(Open(kXyz), 1, 0, 10, 0, nullptr);
    EXPECT_FALSE(none.ProfileParamsPresent());
  }
  // Third letter "Y": line 2 (E, F, G, H) gives G, H, E, F and the tag is not read.
  Options("Y,N,Y,N\n1.35,1.0,0.0,2.3\n0\n4\n");
  TNColorMatch match(Open(kLab16), 1, 0, 10, 0, nullptr);
  ASSERT_TRUE(match.ProfileParamsPresent());
  EXPECT_DOUBLE_EQ(match.ProfileParams().density1, 0.0);
  EXPECT_DOUBLE_EQ(match.ProfileParams().density2, 2.3);
  EXPECT_DOUBLE_EQ(match.ProfileParams().contrast, 1.35);
  EXPECT_DOUBLE_EQ(match.ProfileParams().saturation, 1.0);
  // The source here has no tag, yet this succeeds, unlike the "bare" case in Refusals, because the
  // options supply the parameters.
  match.AppendToDensity();
  TNColorMatch overridden(Open(kXyz, true), 1, 0, 10, 0, nullptr);
  // Even a profile carrying the tag (density1 0.125) reports the options' 0.0.
  EXPECT_DOUBLE_EQ(overridden.ProfileParams().density1, 0.0);
}

TEST_F(ColorMatchTest, Refusals) {
  int detail = 0;
  // A null source is refused with 32 from the constructor.
  EXPECT_EQ(StatusOf([] { TNColorMatch m(nullptr, 1, 0, 10, 0, nullptr); }), 32);
  {
    TNColorMatch m(Open(kXyz, true), 1, 0, 10, 0, nullptr);
    EXPECT_EQ(StatusOf([&] { m.AppendProfile(nullptr, 0, 10, 0); }), 32);
  }
  // To density from a chain built towards the device: no profile parameters.
  TNColorMatch backwards(Open(kLab16, true), 0, 0, 10, 0, nullptr);
  EXPECT_EQ(StatusAndDetail([&] { backwards.AppendToDensity(); }, &detail), 50);
  EXPECT_EQ(detail, 210);
  EXPECT_EQ(backwards.Chain()->Peek()->MemberCount(), 4) << "nothing appended";
  // No tag, no density profile and optimiser-default options: there are no parameters, so the same
  // refusal follows.
  TNColorMatch bare(Open(kXyz), 1, 0, 10, 0, nullptr);
  EXPECT_EQ(StatusAndDetail([&] { bare.AppendToDensity(); }, &detail), 50);
  EXPECT_EQ(detail, 210);
  // A target density alone is not enough. Linking needs profile parameters, so AppendProfile is
  // refused the same way.
  TNColorMatch linked(Open(kXyz), 1, 0, 10, 0, nullptr);
  linked.SetTargetDensity(1, 0.2);
  EXPECT_EQ(StatusAndDetail([&] { linked.AppendProfile(Open(kXyz), 0, 10, 0); }, &detail), 50);
  EXPECT_EQ(detail, 210);
  // Target indices run 1 to 4; 5 is refused with 32.
  EXPECT_EQ(StatusOf([&] { linked.SetTargetDensity(5, 1); }), 32);
  // The chain's own refusals pass on: a printer has no intent-3 table.
  EXPECT_EQ(StatusOf([&] { TNColorMatch m(Open(kLab16), 1, 3, 10, 0, nullptr); }), 56);
  EXPECT_EQ(StatusOf([] { TNColorMatch::LabPrecisionStage(5, 5); }), TN_NOT_SUPPORTED);
  // Only two numbers on the second line and the file cut short. The constructor reads the options
  // and fails with their status.
  Options("Y,N,N,N\n0,0\n");
  EXPECT_EQ(StatusOf([&] { TNColorMatch m(Open(kXyz), 1, 0, 10, 0, nullptr); }), TN_COLOR_OPTIONS);
}

// TNToneGammaFixed gives the gamma times 256, rounded and capped. For example 2.2 gives 563.2, so
// 563; 255.99 gives 65533.44, so 65533; and 256 gives 65536, capped to 65535. Zero, negative and
// NaN gammas give 0.
TEST_F(ColorMatchTest, ToneGammas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, std::uint16_t> cases[] = {
      {2.2, 563}, {0, 0}, {-1, 0}, {nan, 0}, {1.0, 256}, {255.99, 65533}, {256.0, 65535}, {1e9, 65535}};
  for (const auto& [gamma, fixed] : cases) EXPECT_EQ(TNToneGammaFixed(gamma), fixed) << gamma;

  TNColorMatch match(Open(kLab16, true), 0, 0, 10, 0, nullptr);
  const double gammas[] = {2.2, 0, 1.8, 3.0};  // one more than the channels
  match.SetToneGammas(gammas, 4);
  EXPECT_EQ(match.ToneGammas()[0], 563);
  // The device end is 16-bit, so each curve has 65536 entries.
  TNRef<TNCurveTransform> curves = TNRef<TNCurveTransform>::Adopt(match.ToneCurves(3));
  EXPECT_EQ(curves->Curve(0)->count, 65536u) << "built from the gamma";
  const auto* e0 = static_cast<const std::uint16_t*>(curves->Curve(0)->data);
  const auto* e1 = static_cast<const std::uint16_t*>(curves->Curve(1)->data);
  // The curve follows the fixed value, an exponent of 563/256 = 2.19921875 rather than 2.2, within
  // 2 codes at the midpoint.
  EXPECT_NEAR(e0[32768], 65535 * std::pow(32768 / 65535.0, 563 / 256.0), 2);
  EXPECT_EQ(e1[32768], 32768) << "gamma 0 is the identity";
}

// After a second profile the device end is the destination's: 16-bit RGB to
// an 8-bit CMYK printer, the tone curves take its four 8-bit channels.
TEST_F(ColorMatchTest, ToneCurvesFollowTheDestinationDevice) {
  // One intent, 8-bit tables and four device channels: a CMYK printer with Lab connection.
  ProfileShape cmyk8{"prtr", "CMYK", "Lab ", false, 1, false};
  cmyk8.devChannels = 4;
  TNColorMatch match(Open(kXyz), 1, 0, 10, 0, nullptr);
  // Channels 2 and 3 have gamma 0; per the ToneGammas test that gives identity curves.
  const double gammas[] = {1.5, 0, 0, 2.0};
  match.SetToneGammas(gammas, 4);
  match.AppendProfile(Open(cmyk8), 0, 10, 0);
  TNRef<TNTransformSequence> s = TNRef<TNTransformSequence>::Adopt(match.Transform());
  // The tone curves are the last member and take the destination's four 8-bit CMYK channels, not
  // the 16-bit RGB source's three.
  const TNTransform* last = s->Member(s->MemberCount() - 1);
  ASSERT_EQ(last->FormCode(), TN_FORM_CURVE);
  const TNTransformDesc& d = last->Desc();
  EXPECT_EQ(d.inChannels, 4);
  EXPECT_EQ(d.inType, TN_SAMPLE_UINT8);
  EXPECT_EQ(d.outBits, 8);
  EXPECT_EQ(d.outSpace, TN_SPACE_CMYK);
  // The whole sequence also ends in four channels.
  EXPECT_EQ(s->Desc().outChannels, 4);
  // Added after the optimisation: still the gamma curve, not merged.
  EXPECT_EQ(static_cast<const TNCurveTransform*>(last)->Curve(1)->count, 256u);
}

}  // namespace
