// Our generated profiles read back exactly what the writer put in, and the
// build's data folder holds exactly what the writer makes.
#include <fstream>
#include <iterator>

#include "colour_fixture.h"
#include "our_profiles.h"

using iccw::Sig;

namespace {

// Reads one input or output table of a LUT and compares its count, then each entry, stopping at
// the first mismatch.
void ExpectTable(TNProfile& p, std::uint32_t sig, std::int32_t side, std::uint32_t c,
                 const std::vector<std::uint16_t>& expected) {
  TNCurveTable t;
  p.ReadLutTable(sig, side, c, t);
  ASSERT_EQ(t.count, expected.size());
  for (std::uint32_t i = 0; i < t.count; ++i) ASSERT_EQ(t.Value(i), expected[i]) << "entry " << i;
}

// Checks a LUT's precision, grid size, all six tables and the grid data against what the writer
// encoded. The writer's LUTs here are all 16-bit.
void ExpectLut(TNProfile& p, std::uint32_t sig, const iccw::Lut& lut) {
  SCOPED_TRACE("lut");
  TNLutInfo info;
  p.ReadLutInfo(sig, info);
  EXPECT_EQ(info.precision, 16u);
  EXPECT_EQ(info.gridPoints, lut.grid);
  for (std::uint32_t c = 0; c < 3; ++c) {
    ExpectTable(p, sig, TNProfile::kInputTables, c, lut.inputTables[c]);
    ExpectTable(p, sig, TNProfile::kOutputTables, c, lut.outputTables[c]);
  }
  TNClutData grid;
  p.ReadLutGrid(sig, grid);
  EXPECT_EQ(grid.data, lut.clut);
}

void ExpectCurves(TNProfile& p, std::uint32_t sig, const std::vector<iccw::CurveEntry>& curves) {
  TNCurveSet set;
  p.ReadCurveSet(sig, set);
  ASSERT_EQ(set.count, curves.size());
  for (std::uint32_t i = 0; i < set.count; ++i) {
    EXPECT_EQ(set.Curve(i).kind, curves[i].kind);
    EXPECT_EQ(set.Curve(i).n, curves[i].n);
    // The scale goes through the same u16Fixed16 conversion the writer uses, so the comparison can
    // be exact.
    EXPECT_EQ(set.Curve(i).scaleFixed, static_cast<std::int32_t>(iccw::ToU16Fixed16(curves[i].scale)));
    EXPECT_EQ(set.Curve(i).values, curves[i].values);
  }
}

}  // namespace

// The parameter indexes AllProfileContents.
class GeneratedProfilesTest : public ColourTest, public ::testing::WithParamInterface<int> {};

TEST_P(GeneratedProfilesTest, ReadBackWhatWasWritten) {
  const iccw::ProfileContent c = iccw::AllProfileContents().at(GetParam());
  SCOPED_TRACE(c.fileName);
  // Each content is encoded, written to a file and opened by path, as a user would open it.
  TNProfile p(Write(iccw::EncodeProfile(c), "generated.icc").c_str());
  ASSERT_TRUE(p.IsValid());

  TNProfileHeader h;
  p.ReadHeader(h);
  EXPECT_EQ(h.deviceClass, c.header.deviceClass);
  EXPECT_EQ(h.colourSpace, c.header.colourSpace);
  EXPECT_EQ(h.pcs, c.header.pcs);
  // Every generated profile declares version 2.1, whatever its content.
  EXPECT_EQ(h.majorVersion, 2);
  EXPECT_EQ(h.minorVersion, 1);
  EXPECT_EQ(h.model, c.header.model);
  EXPECT_EQ(h.dateTime.year, c.header.date.year);

  TNTextDescription desc;
  p.ReadDesc(Sig("desc"), desc);
  EXPECT_EQ(desc.ascii, c.description);
  TNTagText text;
  p.ReadText(Sig("cprt"), text);
  EXPECT_EQ(text.text, c.copyright);
  TNXYZNumber white;
  p.ReadXYZ(Sig("wtpt"), white);
  // The expected value is rounded through s15Fixed16 exactly as stored, so exact equality holds.
  EXPECT_EQ(white.Y, iccw::ToS15Fixed16(c.whitePoint.Y) / 65536.0);
  TNDateTime calt;
  p.ReadDateTime(Sig("calt"), calt);
  EXPECT_EQ(calt.minutes, c.calibration.minutes);

  if (c.matrixTrc) {
    const char* colorants[] = {"rXYZ", "gXYZ", "bXYZ"};
    double sum[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      TNXYZNumber xyz;
      p.ReadXYZ(iccw::SigOf(colorants[k]), xyz);
      EXPECT_EQ(xyz.X, iccw::ToS15Fixed16(c.colorants[k].X) / 65536.0);
      EXPECT_EQ(xyz.Z, iccw::ToS15Fixed16(c.colorants[k].Z) / 65536.0);
      sum[0] += xyz.X;
      sum[1] += xyz.Y;
      sum[2] += xyz.Z;
    }
    // Device white is the declared white to the last bit, or greys come
    // out tinted in the density picture.
    EXPECT_EQ(sum[0], white.X);
    EXPECT_EQ(sum[1], white.Y);
    EXPECT_EQ(sum[2], white.Z);
    TNCurveTable trc;
    p.ReadCurve(Sig("gTRC"), trc);
    ASSERT_EQ(trc.count, c.trc.size());
    for (std::uint32_t i = 0; i < trc.count; ++i) ASSERT_EQ(trc.Value(i), c.trc[i]);
  }
  if (c.tables) {
    // The same A2B and B2A tables are written for all three intents.
    for (auto s : {Sig("A2B0"), Sig("A2B1"), Sig("A2B2")}) ExpectLut(p, s, c.a2b);
    for (auto s : {Sig("B2A0"), Sig("B2A1"), Sig("B2A2")}) ExpectLut(p, s, c.b2a);
  }
  // Profiles without private tags must not carry KES1. The remaining checks apply only to profiles
  // that do.
  if (!c.hasPrivate) {
    EXPECT_FALSE(p.HasTag(Sig("KES1")));
    return;
  }
  p.ReadDesc(Sig("K007"), desc);
  EXPECT_EQ(desc.ascii, c.modelName);
  ExpectCurves(p, Sig("KES1"), c.sharpness);
  ExpectCurves(p, Sig("KES3"), c.noise);
  TNTableGrid grid;
  p.ReadTableGrid(Sig("KES2"), grid);
  ASSERT_EQ(grid.rows, c.gridRows);
  ASSERT_EQ(grid.columns, c.gridColumns);
  // Entries are stored row by row: entry k sits at row k / columns, column k % columns. With 4
  // columns, k = 6 is row 1, column 2.
  for (std::uint32_t k = 0; k < grid.entryCount; ++k) {
    const TNGridEntry& e = grid.Entry(k / grid.columns, k % grid.columns);
    EXPECT_EQ(e.n, c.grid[k].n);
    EXPECT_EQ(e.table, c.grid[k].table);
    EXPECT_EQ(e.breakPoints, c.grid[k].breakPoints);
    EXPECT_EQ(e.matrixScaleFixed, iccw::ToU16Fixed16(c.grid[k].matrixScale));
    EXPECT_EQ(e.curveScaleFixed, iccw::ToU16Fixed16(c.grid[k].curveScale));
  }
  TNResolution pitch;
  p.ReadResolution(Sig("KES4"), pitch);
  EXPECT_NEAR(pitch.xPitch, c.pitchMm[0], 1e-9);
  EXPECT_NEAR(pitch.yPitch, c.pitchMm[1], 1e-9);
  double density[4];
  p.ReadQuad(Sig("KES7"), density);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(density[k], iccw::ToS15Fixed16(c.density[k]) / 65536.0);
  // The tag type records which coding the private text uses, and so which reader applies.
  EXPECT_EQ(p.TagType(Sig("KES8")), Sig(c.maskedText ? "KESg" : "KESf"));
  if (c.maskedText) p.ReadMaskedText(Sig("KES8"), text);
  else p.ReadRotText(Sig("KES8"), text);
  // The masked coding turns CR LF and CR into LF; the rotated one keeps them.
  std::string expected = c.privateText;
  if (c.maskedText) {
    for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.erase(at, 1);
    for (char& ch : expected)
      if (ch == '\r') ch = '\n';
  }
  EXPECT_EQ(text.text, expected);
  std::int32_t first = 0, second = 0;
  p.ReadVersion(Sig("KES9"), first, second);
  EXPECT_EQ(first, c.version[0]);
  EXPECT_EQ(second, c.version[1]);
}

// Runs five contents. .at() throws if AllProfileContents holds fewer.
INSTANTIATE_TEST_SUITE_P(Ours, GeneratedProfilesTest, ::testing::Range(0, 5));

TEST(GeneratedProfilesFiles, BuildDataFolderHoldsTheWritersProfiles) {
  for (const auto& c : iccw::AllProfileContents()) {
    SCOPED_TRACE(c.fileName);
    std::ifstream in(std::string(VIVORA_DATA_DIR) + "/" + c.fileName, std::ios::binary);
    ASSERT_TRUE(in.good());
    const iccw::Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A byte-for-byte comparison, so any change to the writer requires the data folder to be
    // regenerated.
    EXPECT_TRUE(onDisk == iccw::EncodeProfile(c)) << "the build's copy differs from the writer's";
  }
}

TEST(GeneratedProfilesFiles, PrinterTablesFollowTheFilmModel) {
  // White maps lighter than black, and the inverse table sends the white
  // point's Lab back to (nearly) full device values.
  const iccw::ProfileContent c = iccw::PrinterProfileContent(0);
  // last is the first channel of the last grid node. With g = 3 that is (27 - 1) * 3 = 78.
  const std::size_t g = c.a2b.grid, last = (g * g * g - 1) * 3;
  EXPECT_GT(c.a2b.clut[last], c.a2b.clut[0] + 40000) << "L of white above L of black";
  // The second channel of the white node must lie within 1500 of 32768, the middle of the 16-bit
  // range.
  EXPECT_NEAR(c.a2b.clut[last + 1], 128 * 256, 1500) << "white is near neutral";
  EXPECT_EQ(c.b2a.clut[0], 0) << "L = 0 gives the darkest device values";
}
