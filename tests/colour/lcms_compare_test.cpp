// Debian's free profiles read field by field as Little CMS 2 reads them:
// header fields, the tag list, XYZ numbers, curves, texts and descriptions,
// and the matrix, curves and grid of every "mft" table. Little CMS is only a
// reference here.
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "colour_fixture.h"

namespace {

// Directory scanned for the reference profiles; if it is missing, the error code stays set, the
// loop runs zero times and the parameterised suite gets no cases, so only the presence test below
// fails.
constexpr const char* kProfileDir = "/usr/share/color/icc";

// Collects every .icc or .icm file in the directory and sorts the paths, so the test order and the
// generated test names do not depend on the order the directory yields its entries.
std::vector<std::string> DebianProfiles() {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kProfileDir, ec)) {
    std::string ext = e.path().extension().string();
    // Lower-casing the extension lets ".ICC" and ".Icm" match as well.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".icc" || ext == ".icm") paths.push_back(e.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Owns one Little CMS handle and closes it on destruction; the handle is null when opening fails,
// which each test asserts against before use.
struct LcmsProfile {
  explicit LcmsProfile(const std::string& path) : h(cmsOpenProfileFromFile(path.c_str(), "r")) {}
  explicit LcmsProfile(cmsHPROFILE profile) : h(profile) {}
  ~LcmsProfile() {
    if (h) cmsCloseProfile(h);
  }
  cmsHPROFILE h;
};

// Asks for the text without a language or country preference; the zeroed buffer yields an empty
// string when nothing is written, and longer texts are cut to the buffer size.
std::string Ascii(const cmsMLU* mlu) {
  char buffer[4096] = {};
  cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, buffer, sizeof buffer);
  return buffer;
}

// A curve of ours against a tone curve of Little CMS: entries scaled by
// `scale` (257 for 8-bit tables, which Little CMS widens).
void ExpectSameCurve(const TNCurveTable& ours, const cmsToneCurve* theirs, std::uint32_t scale) {
  // A count of 0 must be an identity curve, a count of 1 a single gamma stored as 8.8 fixed point
  // (461 reads as 461/256 ≈ 1.80), and anything longer an exact table.
  ASSERT_NE(theirs, nullptr);
  if (ours.count == 0) {
    EXPECT_TRUE(cmsIsToneCurveLinear(theirs));
  } else if (ours.count == 1) {
    EXPECT_DOUBLE_EQ(cmsGetToneCurveParams(theirs)[0], ours.Value(0) / 256.0);
  } else {
    // Asserting the length first stops the loop from reading past the end of Little CMS's table.
    ASSERT_EQ(cmsGetToneCurveEstimatedTableEntries(theirs), ours.count);
    const cmsUInt16Number* table = cmsGetToneCurveEstimatedTable(theirs);
    for (std::uint32_t i = 0; i < ours.count; ++i) ASSERT_EQ(table[i], ours.Value(i) * scale) << "entry " << i;
  }
}

// Walks the Little CMS pipeline stage by stage and checks each stage against the matching part
// that our reader extracts from the same tag.
void CompareLut(TNProfile& p, std::uint32_t sig, const cmsPipeline* lut) {
  ASSERT_NE(lut, nullptr);
  TNLutInfo info;
  p.ReadLutInfo(sig, info);
  // 8-bit tables are widened by 257, so an entry of 128 must appear as 32896 and 255 as 65535.
  const std::uint32_t scale = info.precision == 8 ? 257 : 1;
  EXPECT_EQ(cmsPipelineInputChannels(lut), info.inputChannels);
  EXPECT_EQ(cmsPipelineOutputChannels(lut), info.outputChannels);

  TNMatrix3x3 matrix;
  p.ReadLutMatrix(sig, matrix);
  // Whether our matrix is the identity only matters below, where a pipeline without a matrix stage
  // is excused.
  bool identity = true;
  for (std::uint32_t r = 0; r < 3; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) identity = identity && matrix.Get(r, c) == (r == c ? 1.0 : 0.0);

  bool sawMatrix = false, sawGrid = false;
  int curveStage = 0;
  for (cmsStage* s = cmsPipelineGetPtrToFirstStage(lut); s; s = cmsStageNext(s)) {
    const cmsStageSignature type = cmsStageType(s);
    if (type == cmsSigMatrixElemType) {
      sawMatrix = true;
      const auto* m = static_cast<const _cmsStageMatrixData*>(cmsStageData(s));
      // The nine doubles are row-major: k = 5 is row 1, column 2.
      for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(m->Double[k], matrix.Get(k / 3, k % 3)) << "matrix " << k;
    } else if (type == cmsSigCurveSetElemType) {
      const auto* curves = static_cast<const _cmsStageToneCurvesData*>(cmsStageData(s));
      // The first curve set is taken as the input tables and any later one as the output tables;
      // curveStage counts the sets seen.
      const bool input = curveStage++ == 0;
      EXPECT_EQ(curves->nCurves, input ? info.inputChannels : info.outputChannels);
      for (std::uint32_t c = 0; c < curves->nCurves; ++c) {
        SCOPED_TRACE(std::string(input ? "input" : "output") + " table " + std::to_string(c));
        TNCurveTable table;
        p.ReadLutTable(sig, input ? TNProfile::kInputTables : TNProfile::kOutputTables, c, table);
        ExpectSameCurve(table, curves->TheCurves[c], scale);
      }
    } else if (type == cmsSigCLutElemType) {
      sawGrid = true;
      const auto* grid = static_cast<const _cmsStageCLutData*>(cmsStageData(s));
      TNClutData ours;
      p.ReadLutGrid(sig, ours);
      // The sizes must agree before the loop indexes both grids.
      ASSERT_EQ(grid->nEntries, ours.data.size());
      for (std::size_t k = 0; k < ours.data.size(); ++k)
        ASSERT_EQ(grid->Tab.T[k], ours.data[k] * scale) << "grid entry " << k;
    }
  }
  // Little CMS leaves an identity matrix out.
  if (!sawMatrix) {
    // A missing matrix stage passes only when our matrix is the identity or the table does not
    // have three inputs.
    EXPECT_TRUE(identity || info.inputChannels != 3);
  }
  EXPECT_EQ(sawGrid, info.gridPoints > 0);
  // Exactly two curve sets are expected: input and output.
  EXPECT_EQ(curveStage, 2);
}

}  // namespace

class LcmsCompareTest : public ColourTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LcmsCompareTest, ReadsWhatLittleCmsReads) {
  const std::string path = GetParam();
  LcmsProfile theirs(path);
  ASSERT_NE(theirs.h, nullptr);
  TNProfile ours(path.c_str());
  ASSERT_TRUE(ours.IsValid());

  TNProfileHeader h;
  ours.ReadHeader(h);
  EXPECT_EQ(h.deviceClass, std::uint32_t(cmsGetDeviceClass(theirs.h)));
  EXPECT_EQ(h.colourSpace, std::uint32_t(cmsGetColorSpace(theirs.h)));
  EXPECT_EQ(h.pcs, std::uint32_t(cmsGetPCS(theirs.h)));
  // The top byte holds the major version in BCD, the next byte holds the minor and bug-fix
  // nibbles: 0x04300000 gives 4, 3 and 0.
  const cmsUInt32Number version = cmsGetEncodedICCversion(theirs.h);
  const std::uint8_t major = version >> 24, minor = (version >> 16) & 0xFF;
  EXPECT_EQ(h.majorVersion, (major >> 4) * 10 + (major & 15));
  EXPECT_EQ(h.minorVersion, minor >> 4);
  EXPECT_EQ(h.bugFixVersion, minor & 15);
  EXPECT_EQ(h.flags, cmsGetHeaderFlags(theirs.h));
  EXPECT_EQ(h.manufacturer, cmsGetHeaderManufacturer(theirs.h));
  EXPECT_EQ(h.model, cmsGetHeaderModel(theirs.h));
  EXPECT_EQ(h.renderingIntent, cmsGetHeaderRenderingIntent(theirs.h));
  EXPECT_EQ(h.creator, cmsGetHeaderCreator(theirs.h));
  cmsUInt64Number attributes = 0;
  cmsGetHeaderAttributes(theirs.h, &attributes);
  // The 64-bit attribute value is split into its high and low 32-bit words.
  EXPECT_EQ(h.attributes[0], attributes >> 32);
  EXPECT_EQ(h.attributes[1], attributes & 0xFFFFFFFFu);
  struct tm created {};
  // Dates are compared only when Little CMS returns one; struct tm counts years from 1900 and
  // months from zero.
  if (cmsGetHeaderCreationDateTime(theirs.h, &created)) {
    EXPECT_EQ(h.dateTime.year, created.tm_year + 1900);
    EXPECT_EQ(h.dateTime.month, created.tm_mon + 1);
    EXPECT_EQ(h.dateTime.day, created.tm_mday);
    EXPECT_EQ(h.dateTime.hours, created.tm_hour);
    EXPECT_EQ(h.dateTime.minutes, created.tm_min);
    EXPECT_EQ(h.dateTime.seconds, created.tm_sec);
  }

  // Both sides are indexed by the same i, so the tag counts and their order must match; otherwise
  // the loop would compare unrelated tags.
  ASSERT_EQ(ours.TagCount(), std::uint32_t(cmsGetTagCount(theirs.h)));
  for (std::uint32_t i = 0; i < ours.TagCount(); ++i) {
    const std::uint32_t sig = ours.TagAt(i).signature;
    ASSERT_EQ(sig, std::uint32_t(cmsGetTagSignature(theirs.h, i)));
    // The signature's four bytes, most significant first, give a readable tag name for failure
    // messages.
    const std::string name{char(sig >> 24), char(sig >> 16), char(sig >> 8), char(sig)};
    SCOPED_TRACE("tag " + name);
    std::vector<std::uint8_t> rawTag(ours.TagAt(i).size);
    // The whole raw tag must be returned, so that its first four bytes can be checked as the
    // big-endian type signature.
    ASSERT_EQ(cmsReadRawTag(theirs.h, cmsTagSignature(sig), rawTag.data(), ours.TagAt(i).size), rawTag.size());
    const std::uint32_t type = ours.TagType(sig);
    EXPECT_EQ(type, TNBigU32(rawTag.data()));

    void* value = cmsReadTag(theirs.h, cmsTagSignature(sig));
    if (type == TNSig("XYZ ")) {
      const auto* xyz = static_cast<const cmsCIEXYZ*>(value);
      ASSERT_NE(xyz, nullptr);
      TNXYZNumber n;
      ours.ReadXYZ(sig, n);
      // Exact equality of doubles holds only if both readers decode the fixed-point numbers the
      // same way.
      EXPECT_EQ(n.X, xyz->X);
      EXPECT_EQ(n.Y, xyz->Y);
      EXPECT_EQ(n.Z, xyz->Z);
    } else if (type == TNSig("curv")) {
      TNCurveTable curve;
      ours.ReadCurve(sig, curve);
      ExpectSameCurve(curve, static_cast<const cmsToneCurve*>(value), 1);
    } else if (type == TNSig("text")) {
      TNTagText text;
      ours.ReadText(sig, text);
      EXPECT_EQ(text.text, Ascii(static_cast<const cmsMLU*>(value)));
    } else if (type == TNSig("desc")) {
      TNTextDescription desc;
      ours.ReadDesc(sig, desc);
      EXPECT_EQ(desc.ascii, Ascii(static_cast<const cmsMLU*>(value)));
    } else if (type == TNSig("mft1") || type == TNSig("mft2")) {
      CompareLut(ours, sig, static_cast<const cmsPipeline*>(value));
    }
  }
}

// Each profile becomes one test, named after its file stem with every non-alphanumeric character
// turned into an underscore ("a-b.icc" gives "a_b"), so that gtest accepts the names.
INSTANTIATE_TEST_SUITE_P(DebianProfiles, LcmsCompareTest, ::testing::ValuesIn(DebianProfiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = std::filesystem::path(info.param).stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(LcmsProfilesPresent, TheFreeProfilesAreInstalled) {
  // Without this, a missing package would leave the parameterised suite empty rather than failing.
  EXPECT_GE(DebianProfiles().size(), 10u) << "install icc-profiles-free (scripts/setup.sh)";
}

// A version 4 profile written by Little CMS: its header reads as version 4.3,
// and its "mluc" description and "para" curves are other types to our
// readers (empty values; callers check the type).
class LcmsVersion4Test : public ColourTest {};

// The first save, with a null buffer, only reports the size; the second fills a buffer of that
// size.
TEST_F(LcmsVersion4Test, HeaderAndOtherTagTypes) {
  LcmsProfile made(cmsCreate_sRGBProfile());
  cmsSetProfileVersion(made.h, 4.3);
  cmsUInt32Number bytes = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(made.h, nullptr, &bytes));
  std::vector<std::uint8_t> data(bytes);
  ASSERT_TRUE(cmsSaveProfileToMem(made.h, data.data(), &bytes));
  const std::string path = Write(data, "v4.icc");

  TNProfile ours(path.c_str());
  ASSERT_TRUE(ours.IsValid());
  TNProfileHeader h;
  ours.ReadHeader(h);
  EXPECT_EQ(h.majorVersion, 4);
  EXPECT_EQ(h.minorVersion, 3);
  EXPECT_EQ(h.bugFixVersion, 0);
  EXPECT_EQ(h.deviceClass, TNSig("mntr"));
  EXPECT_EQ(ours.TagType(TNSig("desc")), TNSig("mluc"));
  TNTextDescription desc;
  ours.ReadDesc(TNSig("desc"), desc);
  // An "mluc" description reads as an empty string through ReadDesc.
  EXPECT_EQ(desc.ascii, "");
  EXPECT_EQ(ours.TagType(TNSig("rTRC")), TNSig("para"));
  TNCurveTable curve;
  ours.ReadCurve(TNSig("rTRC"), curve);
  // A "para" curve reads with count 0, which ExpectSameCurve treats as an identity, so callers
  // must check TagType before trusting the curve.
  EXPECT_EQ(curve.count, 0u);
  TNXYZNumber white;
  ours.ReadXYZ(TNSig("wtpt"), white);
  // Reopening the written file makes Little CMS read the same bytes as our reader.
  LcmsProfile reopened(path);
  const auto* theirs = static_cast<const cmsCIEXYZ*>(cmsReadTag(reopened.h, cmsSigMediaWhitePointTag));
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(white.X, theirs->X);
  EXPECT_EQ(white.Z, theirs->Z);
}
