// Prints with colour matching through libqelmix.so: the printer's record
// with image quality on (tree 5), and the records selecting every other
// colour tree (0 to 8 and 11), each run in strips through the exports on
// our monitor and film profiles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qelmix_harness.h"

namespace {

constexpr const char* kProfiles = "C:\\profiles\\";

RgbPixels Photo(std::uint32_t w, std::uint32_t h) {
  RgbPixels p(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) {
        const double shade = 128 + 100 * std::sin(x * 0.011 + 2 * c) * std::cos(y * 0.017);
        p.Row(y)[3 * x + c] = static_cast<std::uint8_t>(std::clamp(shade, 0.0, 255.0));
      }
  return p;
}

class ApiQualityTest : public QelmixApiTest {
 protected:
  void SetUp() override {
    QelmixApiTest::SetUp();
    ASSERT_TRUE(platform::makeFolders(kProfiles));
    for (const char* name : {"monitor generic PC.icc", "Orv_000.icc"}) Install(name, kProfiles);
  }

  // The printer side's record with image quality on: colour matching,
  // sharpness and the manual lightness at 0, the print 580 wide.
  static TNInstructions QualityRecord() {
    TNInstructions r = PrintRecord();
    r.switches[0] = 1;
    r.switches[1] = 1;
    r.switches[22] = 1;
    r.balanceLevelFactor = 0.0f;
    r.stageValue = 0.0f;
    std::snprintf(r.sourceProfileName, sizeof r.sourceProfileName, "%smonitor generic PC.icc", kProfiles);
    std::snprintf(r.destinationProfileName, sizeof r.destinationProfileName, "%sOrv_000.icc", kProfiles);
    r.sourceChainOptions = {3, 8};
    r.destinationChainOptions = {3, 8};
    return r;
  }
};

double MeanDifference(const RgbPixels& a, const RgbPixels& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.bytes.size(); ++i) sum += std::abs(int(a.bytes[i]) - int(b.bytes[i]));
  return sum / double(a.bytes.size());
}

}  // namespace

TEST_F(ApiQualityTest, EveryColourTreePrintsThePhoto) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  RgbPixels photo = Photo(1000, 750);
  ExportRun plain = RunThroughExports(PrintRecord(), photo, 16);
  ASSERT_EQ(plain.status, 0) << plain.failedAt;

  struct Row {
    const char* what;
    void (*adjust)(TNInstructions&);
  } rows[] = {
      {"tree 5: image quality on", [](TNInstructions&) {}},
      {"tree 0: colour match only", [](TNInstructions& r) { r.switches[1] = r.switches[22] = 0; }},
      {"tree 3: colour match and lightness", [](TNInstructions& r) { r.switches[1] = 0; }},
      {"tree 3: automatic balance", [](TNInstructions& r) { r.switches[1] = r.switches[22] = 0, r.switches[3] = 1; }},
      {"tree 4: manual balance adjustments",
       [](TNInstructions& r) { r.switches[1] = 0, r.switches[16] = 1, r.balanceAdjustments[0] = 0.5f; }},
      {"tree 11: density out",
       [](TNInstructions& r) { r.switches[1] = r.switches[22] = 0, r.switches[23] = 1; }},
      {"tree 1: sharpness matching only", [](TNInstructions& r) { r.switches[22] = 0; }},
      {"tree 2: noise reduction only",
       [](TNInstructions& r) { r.switches[1] = r.switches[22] = 0, r.switches[2] = 1; }},
      {"tree 6: image quality on with manual balance adjustments",
       [](TNInstructions& r) { r.switches[16] = 1, r.balanceAdjustments[0] = 0.5f; }},
      {"tree 7: image quality on with noise reduction", [](TNInstructions& r) { r.switches[2] = 1; }},
      {"tree 8: noise reduction and manual balance adjustments",
       [](TNInstructions& r) { r.switches[2] = r.switches[16] = 1, r.balanceAdjustments[0] = 0.5f; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TNInstructions record = QualityRecord();
    row.adjust(record);
    ExportRun run = RunThroughExports(record, photo, 16);
    ASSERT_EQ(run.status, 0) << run.failedAt;
    EXPECT_EQ(run.output.width, 580u);
    EXPECT_EQ(run.output.height, 435u);
    // A tree that fails to set up falls back to another and still prints.
    EXPECT_EQ(run.quality.fallback, 0);
    // The colour match moves the film's colours away from the plain print.
    EXPECT_GT(MeanDifference(run.pixels, plain.pixels), 2.0);
  }
}
