// Profile chains: which transforms are made from which tags, by device
// class, colour space, direction and intent, and the refusals; the
// details that only show in the members (intent tables, output shifts,
// half colorants).
#include <memory>

#include "chain_kit.h"
#include "colour/tn_curvetransform.h"
#include "colour/tn_matrixtransform.h"

namespace {

using kit::ProfileShape;
// Short names for the member forms that kit::Forms lists, in order, for a chain's sequence.
constexpr std::int32_t L = TN_FORM_LUT, M = TN_FORM_MATRIX, C = TN_FORM_CURVE;

class ProfileChainTest : public ColourTest {
 protected:
  // Each profile goes to its own numbered file (1.icc, 2.icc and so on), so profiles within one
  // test never overwrite each other.
  std::unique_ptr<TNProfile> Open(const ProfileShape& s) {
    return std::make_unique<TNProfile>(Write(kit::Build(s), std::to_string(++count_) + ".icc").c_str());
  }
  int count_ = 0;
};

// The profile comes from shape, or from file when that is set. Direction 0 builds toward the
// device and 1 toward the PCS. A detail of -100 means the detail is not checked, and forms is
// checked only when status is 0.
struct Row {
  const char* name;
  ProfileShape shape;
  const char* file;  // a Debian profile in place of the written fixture
  std::uint8_t direction;
  std::int32_t intent;
  int status;
  int detail;
  std::vector<std::int32_t> forms;
};

TEST_F(ProfileChainTest, BuildersByClassSpaceDirectionAndIntent) {
  // The shape fields read as class, device space, PCS, whether matrix/TRC tags are written, and
  // the number of lut intents. A sixth field of false asks for 8-bit tables.
  ProfileShape displayBoth{"mntr", "RGB ", "XYZ ", true, 1};
  ProfileShape displayMatrix{"mntr", "RGB ", "XYZ ", true, 0};
  ProfileShape displayNone{"mntr", "RGB ", "XYZ ", false, 0};
  ProfileShape displayCmyk{"mntr", "CMYK", "Lab ", false, 1};
  displayCmyk.devChannels = 4;
  ProfileShape inputCmyk = displayCmyk;
  inputCmyk.cls = "scnr";
  ProfileShape inputCmykBare{"scnr", "CMYK", "Lab ", false, 0};
  ProfileShape printer{"prtr", "RGB ", "Lab ", false, 3, true, true};
  ProfileShape printerTwo{"prtr", "RGB ", "Lab ", false, 2, true, true};
  ProfileShape printer8{"prtr", "RGB ", "Lab ", false, 3, false};
  ProfileShape printerCmyk{"prtr", "CMYK", "Lab ", false, 1};
  printerCmyk.devChannels = 4;
  ProfileShape printerGray{"prtr", "GRAY", "XYZ "};
  printerGray.kTRC = true;
  ProfileShape printerGrayBare{"prtr", "GRAY", "XYZ "};
  ProfileShape printerLab{"prtr", "Lab ", "Lab ", false, 1};
  ProfileShape link{"link", "RGB ", "RGB ", false, 1};
  ProfileShape oddSpace{"prtr", "RGB ", "XXXX", false, 1};
  ProfileShape abstract{"abst", "Lab ", "Lab ", false, 1};
  ProfileShape abstractBare{"abst", "Lab ", "Lab "};
  ProfileShape space{"spac", "RGB ", "Lab ", false, 1};
  ProfileShape spaceBare{"spac", "RGB ", "Lab "};

  // Toward the PCS a lut chain is curve, lut, curve; toward the device a matrix comes first. A
  // matrix/TRC profile gives curve and matrix in either order. A display takes its lut for any
  // intent, and an abstract profile takes A2B0 for intent 2. A printer needs the tag of the
  // requested intent: intent 3 with three lut intents fails with 56 and 206, as does a missing
  // B2A2.
  const std::vector<Row> rows = {
      {"display lut, any intent", displayBoth, nullptr, 1, 2, 0, 0, {C, L, C}},
      {"display lut to device", displayBoth, nullptr, 0, 1, 0, 0, {M, C, L, C}},
      {"display matrix/TRC", displayMatrix, nullptr, 1, 0, 0, 0, {C, M}},
      {"display matrix/TRC inverted", displayMatrix, nullptr, 0, 0, 0, 0, {M, C}},
      {"display without tags", displayNone, nullptr, 1, 0, 56, -100, {}},
      {"display CMYK", displayCmyk, nullptr, 0, 0, 56, -100, {}},
      {"input CMYK to device", inputCmyk, nullptr, 0, 0, 0, 0, {M, C, L, C}},
      {"input CMYK four inputs", inputCmyk, nullptr, 1, 0, 22, -100, {}},
      {"input CMYK without tags", inputCmykBare, nullptr, 1, 0, 56, -100, {}},
      {"printer intent 1", printer, nullptr, 1, 1, 0, 0, {C, L, C}},
      {"printer intent 2 to device", printer, nullptr, 0, 2, 0, 0, {M, C, L, C}},
      {"printer intent 3", printer, nullptr, 1, 3, 56, 206, {}},
      {"printer without the intent's tag", printerTwo, nullptr, 0, 2, 56, 206, {}},
      {"printer 8-bit tables", printer8, nullptr, 1, 0, 0, 0, {C, L, C}},
      {"printer CMYK to device", printerCmyk, nullptr, 0, 0, 0, 0, {M, C, L, C}},
      {"printer CMYK to PCS", printerCmyk, nullptr, 1, 0, 22, -100, {}},
      {"printer gray", printerGray, nullptr, 1, 3, 0, 0, {C}},
      {"printer gray without kTRC", printerGrayBare, nullptr, 1, 0, 56, -100, {}},
      {"printer Lab device", printerLab, nullptr, 1, 0, 56, 206, {}},
      {"intent above 3", printer, nullptr, 1, 4, 51, -100, {}},
      {"device link class", link, nullptr, 1, 0, 22, -100, {}},
      {"unknown colour space", oddSpace, nullptr, 1, 0, 50, 211, {}},
      {"abstract to device takes A2B0", abstract, nullptr, 0, 2, 0, 0, {M, C, L, C}},
      {"abstract without A2B0", abstractBare, nullptr, 1, 0, 50, -100, {}},
      {"colour space to PCS", space, nullptr, 1, 0, 0, 0, {C, L, C}},
      {"colour space without tables", spaceBare, nullptr, 0, 0, 50, -100, {}},
      {"sRGB", {}, "sRGB.icc", 1, 2, 0, 0, {C, M}},
      {"sRGB to device", {}, "sRGB.icc", 0, 0, 0, 0, {M, C}},
      {"gray display", {}, "Gray.icc", 0, 0, 0, 0, {C}},
      {"Lab colour space", {}, "ITULab.icc", 0, 0, 0, 0, {M, C, L, C}},
      {"abstract Lab", {}, "CineLogCurve.icc", 1, 0, 0, 0, {C, L, C}},
      {"display with a Lab device", {}, "LCMSLABI.ICM", 1, 0, 56, -100, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TNLastError::Clear();
    std::unique_ptr<TNProfile> profile =
        r.file ? std::make_unique<TNProfile>((std::string(kit::kDebian) + r.file).c_str()) : Open(r.shape);
    // The count is taken after the profile is open, so a failed construction must leave none of
    // its own objects alive.
    const std::int32_t live = TNObject::LiveCount;
    std::unique_ptr<TNProfileChain> chain;
    int detail = 0;
    const int status = StatusAndDetail([&] { chain.reset(new TNProfileChain(profile.get(), r.direction, r.intent, 10, 0)); }, &detail);
    ASSERT_EQ(status, r.status);
    if (status != 0) {
      if (r.detail != -100) {
        EXPECT_EQ(detail, r.detail);
      }
      EXPECT_EQ(TNObject::LiveCount, live) << "left behind";
      continue;
    }
    EXPECT_EQ(kit::Forms(*chain->Peek()), r.forms);
  }
}

TEST_F(ProfileChainTest, MissingProfileAndSides) {
  // A null profile and one written from three bytes both fail with TN_MISSING.
  EXPECT_EQ(StatusOf([] { TNProfileChain c(nullptr, 1, 0, 10, 0); }), TN_MISSING);
  TNProfile bad(Write({1, 2, 3}).c_str());
  EXPECT_EQ(StatusOf([&] { TNProfileChain c(&bad, 1, 0, 10, 0); }), TN_MISSING);

  // Sides of each builder: device type and bits from the profile or the
  // caller, PCS type fixed by the builder.
  struct Case {
    ProfileShape shape;
    std::uint8_t dir;
    std::int32_t type;
    std::uint8_t bits;
    std::int32_t wantDevType, wantDevBits, wantPcsType;
  };
  ProfileShape printer8{"prtr", "RGB ", "Lab ", false, 1, false};
  ProfileShape printer16{"prtr", "RGB ", "Lab ", false, 1, true};
  ProfileShape matrix{"mntr", "RGB ", "XYZ ", true, 0};
  const std::vector<Case> cases = {
      {printer8, 1, 10, 0, 3, 8, 3},   {printer16, 0, 10, 0, 5, 16, 5}, {printer16, 0, 5, 12, 5, 12, 5},
      {matrix, 1, 10, 0, 5, 16, 5},    {matrix, 1, 3, 0, 3, 8, 5},
  };
  for (const Case& c : cases) {
    auto profile = Open(c.shape);
    TNProfileChain chain(profile.get(), c.dir, 0, c.type, c.bits);
    const TNTransformDesc& d = chain.Peek()->Desc();
    EXPECT_EQ(chain.DeviceType(), c.wantDevType);
    EXPECT_EQ(chain.DeviceBits(), c.wantDevBits);
    EXPECT_EQ(chain.PcsType(), c.wantPcsType);
    // The device side is the input of the sequence's descriptor when dir is nonzero, and its
    // output when dir is 0.
    EXPECT_EQ(c.dir ? d.inType : d.outType, c.wantDevType);
    EXPECT_EQ(c.dir ? d.inBits : d.outBits, c.wantDevBits);
    EXPECT_EQ(c.dir ? d.outType : d.inType, c.wantPcsType);
    EXPECT_EQ(c.dir ? d.inSpace : d.outSpace, TN_SPACE_RGB);
    EXPECT_EQ(c.dir ? d.outSpace : d.inSpace, c.shape.pcs[0] == 'L' ? TN_SPACE_LAB : TN_SPACE_XYZ);
  }
}

TEST_F(ProfileChainTest, LutTagsThatCannotBeTables) {
  iccw::Header h;
  h.deviceClass = iccw::Sig("prtr");
  h.colourSpace = iccw::Sig("RGB ");
  h.pcs = iccw::Sig("Lab ");
  // The three cases put a curve where a lut is expected, shrink the grid to one point with three
  // table values, and give every output table a single entry. Each is refused with TN_BAD_LUT when
  // the chain is built.
  iccw::Lut onePoint = kit::RampLut(3, 3, true, 0, 2), oneEntry = onePoint;
  onePoint.grid = 1;
  onePoint.clut.resize(3);
  oneEntry.outputTables.assign(3, {0x100});
  const std::vector<std::pair<const char*, iccw::Bytes>> cases = {
      {"curve in a lut tag", iccw::EncodeCurve({0x100})},
      {"one grid point", iccw::EncodeLut(onePoint)},
      {"one-entry output table", iccw::EncodeLut(oneEntry)},
  };
  for (const auto& [name, data] : cases) {
    TNProfile profile(Write(iccw::AssembleProfile(h, {{iccw::Sig("A2B0"), data}}), name + std::string(".icc")).c_str());
    EXPECT_EQ(StatusOf([&] { TNProfileChain c(&profile, 1, 0, 10, 0); }), TN_BAD_LUT) << name;
  }
}

TEST_F(ProfileChainTest, LutTagNames) {
  auto profile = Open({"prtr", "RGB ", "Lab ", false, 2});
  TNProfileChain toPcs(profile.get(), 1, 0, 10, 0), toDevice(profile.get(), 0, 0, 10, 0);
  std::uint32_t name = 1;
  // FindLutTag writes the name for the intent and direction. A2B1 exists. B2A2 is named but
  // absent, so the result is false. Intent 3 has no name, so name is set to 0.
  EXPECT_TRUE(toPcs.FindLutTag(*profile, 1, &name));
  EXPECT_EQ(name, TNSig("A2B1"));
  EXPECT_FALSE(toDevice.FindLutTag(*profile, 2, &name));
  EXPECT_EQ(name, TNSig("B2A2"));
  EXPECT_FALSE(toDevice.FindLutTag(*profile, 3, &name));
  EXPECT_EQ(name, 0u);
  // A direction of 2 counts as toward the PCS.
  EXPECT_EQ(TNProfileChain(profile.get(), 2, 0, 10, 0).Direction(), TNProfileChain::kToPcs);
  EXPECT_EQ(toPcs.LutInputs(), 3);
  EXPECT_EQ(toPcs.LutOutputs(), 3);
}

// Each intent's tables are lifted by intent/8: a wrong tag shows in the output.
TEST_F(ProfileChainTest, PrinterIntentsUseTheirOwnTables) {
  // For input 0 on channel 0 the expected output is intent / 8 x 65535 (8191.875 for intent 1),
  // with 40 of slack, in both directions.
  auto profile = Open({"prtr", "RGB ", "Lab ", false, 3, true, true});
  for (std::uint8_t dir : {1, 0}) {
    for (int intent = 0; intent < 3; ++intent) {
      TNProfileChain chain(profile.get(), dir, intent, 10, 0);
      Planes<std::uint16_t> in(3, 1, 1), out(3, 1, 1);
      in.At(0, 0, 0) = 0;
      chain.Peek()->Run(in.Rows(), out.Rows(), 1, 1);
      EXPECT_NEAR(out.At(0, 0, 0), intent / 8.0 * 65535, 40) << "direction " << int(dir) << " intent " << intent;
    }
  }
}

TEST_F(ProfileChainTest, DeviceBitsShiftTheOutputCurvesOfAChainToDevice) {
  auto wide = Open({"prtr", "RGB ", "Lab ", false, 1, true});
  auto narrow = Open({"prtr", "RGB ", "Lab ", false, 1, false});
  TNProfileChain full(wide.get(), 0, 0, 10, 0), twelve(wide.get(), 0, 0, 5, 12);
  TNProfileChain eight(narrow.get(), 0, 0, 10, 0), widened(narrow.get(), 0, 0, 5, 16);
  TNProfileChain toPcs(wide.get(), 1, 0, 5, 12);
  // Member 3 of a to-device chain {M, C, L, C} is its last curve set; curve 1 of that set is
  // sampled.
  auto curve = [](const TNProfileChain& c, int member) {
    return static_cast<const TNCurveTransform*>(c.Peek()->Member(member))->Curve(1);
  };
  // Sixteen-bit tables for a 12-bit device are shifted right by 16 - 12 = 4. Eight-bit tables for
  // a 16-bit device are shifted left by 8, so an entry of 0x80 becomes 0x8000.
  const TNCurveRecord *a = curve(full, 3), *b = curve(twelve, 3), *c = curve(eight, 3), *d = curve(widened, 3);
  ASSERT_EQ(a->count, b->count);
  for (std::uint32_t i = 0; i < a->count; i += 97)
    ASSERT_EQ(static_cast<std::uint16_t*>(b->data)[i], static_cast<std::uint16_t*>(a->data)[i] >> 4) << i;
  ASSERT_EQ(c->count, d->count);
  for (std::uint32_t i = 0; i < c->count; ++i)
    ASSERT_EQ(static_cast<std::uint16_t*>(d->data)[i], static_cast<std::uint16_t*>(c->data)[i] << 8) << i;
  EXPECT_EQ(twelve.Peek()->Desc().outBits, 12);
  // Device to PCS: the 12-bit input is the curves' input, nothing shifted.
  EXPECT_EQ(toPcs.Peek()->Desc().inBits, 12);
  // Member 2 of the to-PCS chain {C, L, C} must equal the unshifted to-device curve, sample for
  // sample.
  EXPECT_EQ(curve(toPcs, 2)->count, curve(full, 3)->count);
  for (std::uint32_t i = 0; i < a->count; i += 97)
    ASSERT_EQ(static_cast<std::uint16_t*>(curve(toPcs, 2)->data)[i], static_cast<std::uint16_t*>(a->data)[i]);
}

TEST_F(ProfileChainTest, MatrixHoldsHalfTheColorants) {
  auto profile = Open({"mntr", "RGB ", "XYZ ", true, 0});
  TNProfileChain chain(profile.get(), 1, 0, 10, 0);
  // Member 1 of the {C, M} chain is the matrix. Each coefficient is the colorant as read through
  // s15Fixed16, then halved, with rows X, Y, Z and columns r, g, b.
  const auto* m = static_cast<const TNMatrixTransform*>(chain.Peek()->Member(1));
  auto half = [](double v) { return float(iccw::ToS15Fixed16(v) / 65536.0) * 0.5f; };
  EXPECT_EQ(m->Coefficient(0, 0), half(0.4361));  // rX
  EXPECT_EQ(m->Coefficient(1, 1), half(0.7169));  // gY
  EXPECT_EQ(m->Coefficient(0, 2), half(0.1431));  // bX
  EXPECT_EQ(m->Coefficient(2, 0), half(0.0139));  // rZ
}

TEST_F(ProfileChainTest, SequenceReferencesAndClone) {
  auto profile = Open({"mntr", "RGB ", "XYZ ", true, 0});
  auto* chain = new TNProfileChain(profile.get(), 1, 0, 10, 0);
  TNTransformSequence* s = chain->Sequence();
  // The count is 2 once Sequence has been called and 1 after ReleaseSequence. The test's Retain
  // makes it 2 and Clone, which shares the sequence, makes it 3. Destroying chain and copy drops
  // it by two to 1, which the final Release gives up. The members are still readable in between.
  EXPECT_EQ(s->RefCount(), 2u);
  chain->ReleaseSequence();
  EXPECT_EQ(s->RefCount(), 1u);
  s->Retain();
  TNObject* copy = chain->Clone();
  EXPECT_EQ(s->RefCount(), 3u);
  TNObject::Destroy(chain);
  TNObject::Destroy(copy);
  EXPECT_EQ(s->RefCount(), 1u);
  EXPECT_EQ(s->MemberCount(), 2);
  TNRefObject::Release(s);
}

TEST(ColorSpaceCode, Signatures) {
  const std::pair<const char*, int> table[] = {{"RGB ", 0}, {"Luv ", 1}, {"KCCS", 2}, {"XYZ ", 3}, {"Lab ", 4},
                                               {"CMY ", 5}, {"CMYK", 6}, {"GRAY", 7}, {"YCbr", 11}, {"Yxy ", 12},
                                               {"HSV ", 13}, {"HLS ", 14}};
  // An unknown signature, 2CLR, fails with status 50 and detail 211, the same pair as the unknown
  // colour space row in the builder table.
  for (const auto& [sig, code] : table) EXPECT_EQ(TNColorSpaceCode(iccw::SigOf(sig)), code) << sig;
  int detail = 0;
  EXPECT_EQ(StatusAndDetail([] { TNColorSpaceCode(iccw::Sig("2CLR")); }, &detail), 50);
  EXPECT_EQ(detail, 211);
}

}  // namespace
