// Colour look-up tables of lut tags, read by our profile reader and run by
// our transform, next to Little CMS 2 interpolating the same table
// (cmsStageAllocCLut16bit, cmsPipelineEvalFloat). Little CMS interpolates
// tetrahedrally and we trilinearly: on affine tables both give the plane;
// on Debian's profiles the differences are measured and bounded.
#include <lcms2.h>

#include <cmath>
#include <random>

#include "colour_fixture.h"
#include "foundation/tn_processor.h"
#include "lut_kit.h"

namespace {

constexpr const char* kProfileDir = "/usr/share/color/icc/";

struct Clut {
  std::uint32_t grid = 0, outputs = 0;
  std::vector<std::uint16_t> data;  // file order, outputs interleaved
};

Clut ReadClut(const std::string& path, const char* tag) {
  TNProfile p(path.c_str());
  TNClutData grid;
  p.ReadLutGrid(iccw::SigOf(tag), grid);
  return Clut{grid.gridPoints, grid.outputChannels, grid.data};
}

struct Stats {
  double mean = 0, max = 0;
};

class LcmsLutTest : public ColourTest {
 protected:
  void TearDown() override {
    TNSetMMX(true);
    ColourTest::TearDown();
  }

  // Ours built at `grid` (halved cube when `simd`) against Little CMS on the
  // original table, over corners and random 16-bit colours.
  static Stats Compare(const Clut& clut, std::int32_t grid, bool simd) {
    TNSetMMX(simd);
    auto lut = MakeLut(Desc(3, 3, 5, 5, 16, 16), clut.grid, [&](int o, int a, int b, int c) {
      return clut.data[((std::size_t(a) * clut.grid + b) * clut.grid + c) * clut.outputs + o];
    });
    lut->Build(grid);
    TNSetMMX(true);

    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    cmsPipeline* pipe = cmsPipelineAlloc(ctx, 3, clut.outputs);
    cmsStage* stage = cmsStageAllocCLut16bit(ctx, clut.grid, 3, clut.outputs, clut.data.data());
    cmsPipelineInsertStage(pipe, cmsAT_END, stage);

    const int n = 50000;
    std::mt19937 rng(17);
    Planes<std::uint16_t> in(3, 1, n), out(3, 1, n);
    for (int x = 0; x < n; ++x)
      for (int c = 0; c < 3; ++c)
        in.At(c, 0, x) = static_cast<std::uint16_t>(x < 8 ? ((x >> c) & 1) * 65535 : rng());
    TNSetMMX(simd);
    lut->Run(in.Rows(), out.Rows(), 1, n);
    TNSetMMX(true);
    Stats s;
    for (int x = 0; x < n; ++x) {
      const float v[3] = {in.At(0, 0, x) / 65535.0f, in.At(1, 0, x) / 65535.0f, in.At(2, 0, x) / 65535.0f};
      float theirs[3];
      cmsPipelineEvalFloat(v, theirs, pipe);
      for (int o = 0; o < 3; ++o) {
        const double d = std::fabs(out.At(o, 0, x) - std::lround(theirs[o] * 65535.0));
        s.mean += d;
        s.max = std::max(s.max, d);
      }
    }
    s.mean /= 3.0 * n;
    cmsPipelineFree(pipe);
    cmsDeleteContext(ctx);
    return s;
  }
};

TEST_F(LcmsLutTest, AffineTablesOfOurWriterAgreeWithinTwoCodes) {
  iccw::Lut lut;
  lut.grid = 17;
  lut.inputTables.assign(3, std::vector<std::uint16_t>{0, 65535});
  lut.outputTables.assign(3, std::vector<std::uint16_t>{0, 65535});
  for (int a = 0; a < 17; ++a)
    for (int b = 0; b < 17; ++b)
      for (int c = 0; c < 17; ++c) {
        const double x = a / 16.0, y = b / 16.0, z = c / 16.0;
        lut.clut.push_back(static_cast<std::uint16_t>(std::lround(65535 * (0.5 * x + 0.3 * y + 0.2 * z))));
        lut.clut.push_back(static_cast<std::uint16_t>(std::lround(65535 * (0.1 * x + 0.2 * y + 0.7 * z))));
        lut.clut.push_back(static_cast<std::uint16_t>(std::lround(65535 * (1 - 0.6 * x - 0.4 * z))));
      }
  const std::string path = Write(MakeProfile({{iccw::Sig("A2B0"), iccw::EncodeLut(lut)}}));
  const Clut clut = ReadClut(path, "A2B0");
  ASSERT_EQ(clut.grid, 17u);
  const Stats plain = Compare(clut, 17, false);
  EXPECT_LE(plain.max, 2.0);
  // The halved cube's kernel loses up to 13 codes on any table.
  EXPECT_LE(Compare(clut, 17, true).max, 2.0 + 13);
  EXPECT_LE(Compare(clut, 33, false).max, 2.0) << "resampled onto 33 points";
}

TEST_F(LcmsLutTest, DebianTablesAtTheirGridAndAtSeventeen) {
  struct Case {
    const char* file;
    const char* tag;
    std::uint32_t grid;
    std::int32_t build;
    bool simd;
    double mean, max;  // measured, with headroom
  } cases[] = {
      {"ITULab.icc", "A2B0", 33, 33, false, 1, 4},
      {"ITULab.icc", "B2A0", 33, 33, false, 1, 4},
      {"ITULab.icc", "A2B0", 33, 17, false, 1, 4},
      // Seventeen points do not follow B2A0's curvature: measured mean 34, max 1056.
      {"ITULab.icc", "B2A0", 33, 17, false, 40, 1200},
      {"ITULab.icc", "B2A0", 33, 17, true, 40, 1200},
      // Two points: 65536 positions per cell weighed with 12 bits, so up to
      // 16 codes on a full-range slope.
      {"CineLogCurve.icc", "A2B0", 2, 2, false, 10, 20},
      {"CineLogCurve.icc", "A2B0", 2, 17, false, 1, 4},
      {"CineLogCurve.icc", "A2B0", 2, 17, true, 3, 13},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(kProfileDir) + c.file;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
    const Clut clut = ReadClut(path, c.tag);
    ASSERT_EQ(clut.grid, c.grid) << c.file;
    ASSERT_EQ(clut.outputs, 3u);
    const Stats s = Compare(clut, c.build, c.simd);
    std::printf("%s %s at %d%s: mean %.3f max %.1f codes\n", c.file, c.tag, c.build, c.simd ? " (halved)" : "",
                s.mean, s.max);
    EXPECT_LE(s.mean, c.mean) << c.file << " " << c.tag << " at " << c.build;
    EXPECT_LE(s.max, c.max) << c.file << " " << c.tag << " at " << c.build;
  }
}

}  // namespace
