// Prints with colour matching through libqelmix.so: the printer's record
// with image quality on (tree 5), and the records selecting every other
// colour tree (0 to 8 and 11), each run in strips through the exports on
// our monitor and film profiles; a live task's swap file.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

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

// Rewrites an installed tree so that its SHM node (node 11 in trees 5 and 7)
// takes the layout node's print scale, as a tree that sharpens before it
// reduces would: the calculator then models the whole resampling.
void BindShmScaleToLayout(const std::string& tree) {
  const std::string text = tree + ".txt";
  const std::string tool = std::string(QELMIX_TREE_TOOL) + " ";
  ASSERT_EQ(std::system((tool + "dump '" + tree + "' '" + text + "'").c_str()), 0);
  std::ofstream(text, std::ios::app) << "link 3:0x803a -> 11:0x803a\n";
  ASSERT_EQ(std::system((tool + "compile '" + text + "' '" + tree + "'").c_str()), 0);
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

// Tree 7 takes the density picture through the DCT, the noise reduction
// and back. On a photo as grainy as our source profile says its photos are,
// the calculator asks for noise reduction and, with it, sharpens harder than
// tree 5; flat patches still come out with less grain and the same means
// (blocking or a wrong sample type would show in either).
TEST_F(ApiQualityTest, NoiseTreeLeavesLessGrainInFlatPatches) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  const std::uint32_t w = 1000, h = 750;
  RgbPixels photo(w, h);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const int base = x < w / 2 ? 90 : 170;  // two flat patches
      for (std::uint32_t c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const int noise = static_cast<int>((seed >> 16) % 17) - 8;
        photo.Row(y)[3 * x + c] = static_cast<std::uint8_t>(std::clamp(base + noise, 0, 255));
      }
    }
  TNInstructions denoised = QualityRecord();
  denoised.switches[2] = 1;
  ExportRun five = RunThroughExports(QualityRecord(), photo, 16);
  ExportRun seven = RunThroughExports(denoised, photo, 16);
  ASSERT_EQ(five.status, 0) << five.failedAt;
  ASSERT_EQ(seven.status, 0) << seven.failedAt;
  ASSERT_EQ(seven.quality.fallback, 0);
  EXPECT_GT(seven.quality.noiseStrength, 0.5f) << "the profiles' grain asks for noise reduction";
  // Mean and spread of channel c inside a patch, away from its edges.
  auto stats = [](const RgbPixels& p, std::uint32_t x0, std::uint32_t x1, std::uint32_t c, double& sd) {
    double sum = 0, squares = 0, n = 0;
    for (std::uint32_t y = p.height / 4; y < 3 * p.height / 4; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) {
        const double v = p.bytes[(std::size_t{y} * p.width + x) * 3 + c];
        sum += v, squares += v * v, ++n;
      }
    const double mean = sum / n;
    sd = std::sqrt(squares / n - mean * mean);
    return mean;
  };
  const std::uint32_t ow = five.output.width;
  for (auto [x0, x1] : {std::pair{ow / 10, 4 * ow / 10}, std::pair{6 * ow / 10, 9 * ow / 10}})
    for (std::uint32_t c = 0; c < 3; ++c) {
      SCOPED_TRACE("patch from " + std::to_string(x0) + ", channel " + std::to_string(c));
      double sd5 = 0, sd7 = 0;
      const double m5 = stats(five.pixels, x0, x1, c, sd5), m7 = stats(seven.pixels, x0, x1, c, sd7);
      EXPECT_NEAR(m7, m5, 2.0);
      EXPECT_LT(sd7, 0.9 * sd5);
    }
}

// Tree 2's block average works through the swap-file cache. The calls that
// clear the library's files pass a live task's swap file by, and a second
// task takes a name of its own.
TEST_F(ApiQualityTest, ALiveTasksSwapFileSurvivesRemovalsAndKeepsItsName) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  TNInstructions record = QualityRecord();
  record.switches[1] = record.switches[22] = 0, record.switches[2] = 1;
  auto swap = [](int n) { return Local(std::string(kImaging) + "cache" + std::to_string(n) + ".dat"); };
  TNTaskHandle first = nullptr, second = nullptr;
  ASSERT_EQ(TN(TNTaskCreate)(&first, &record), 0);
  ASSERT_TRUE(Exists(swap(0))) << "the task's swap file";

  const std::string elsewhere = "C:\\Elsewhere\\";
  ASSERT_TRUE(platform::makeFolders(elsewhere));
  ASSERT_EQ(TN(TNVOverrideDataLocation)(elsewhere.c_str()), 0);
  EXPECT_EQ(TN(TNVRestoreDataLocation)(), 0u);
  EXPECT_TRUE(Exists(swap(0))) << "an override passes a live task's swap file by";

  ASSERT_EQ(TN(TNTaskCreate)(&second, &record), 0);
  EXPECT_TRUE(Exists(swap(1))) << "a second task takes a name of its own";

  EXPECT_EQ(TN(TNRemoveTNVData)(nullptr), 2) << "the two swap files in use stay";
  EXPECT_TRUE(Exists(swap(0)));
  EXPECT_TRUE(Exists(swap(1)));

  EXPECT_EQ(TN(TNTaskRemove)(first), 0);
  EXPECT_FALSE(Exists(swap(0)));
  EXPECT_TRUE(Exists(swap(1))) << "removing one task leaves the other's file";
  EXPECT_EQ(TN(TNTaskRemove)(second), 0);
  EXPECT_FALSE(Exists(swap(1)));
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

// A print at 4 percent. Our trees reduce first, so the SHM node has nothing
// left to resample (scale 1) and tree 5 serves the record. With the scale
// taken from the layout the calculator sees a zoom under its 0.05 (143):
// set-up rebuilds with both sharpness and noise switches (tree 7) and, when
// that fails the same way, with neither (tree 3), which then delivers what
// tree 3 makes of the record.
TEST_F(ApiQualityTest, FourPercentPrintFallsBackFromTreeFiveToSevenToThree) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  RgbPixels photo = Photo(1000, 750);
  TNInstructions record = QualityRecord();
  record.printSize.value = 40.0f;
  ExportRun five = RunThroughExports(record, photo, 16);
  ASSERT_EQ(five.status, 0) << five.failedAt;
  EXPECT_EQ(five.output.width, 40u);
  EXPECT_EQ(five.quality.computed, 1);
  EXPECT_EQ(five.quality.fallback, 0);

  TNInstructions plain = record;
  plain.switches[1] = 0;
  ExportRun three = RunThroughExports(plain, photo, 16);
  ASSERT_EQ(three.status, 0) << three.failedAt;

  struct Row {
    const char* what;
    int tree;
    std::uint8_t computed, sharpness, noise;
  } rows[] = {
      {"tree 5 fails: tree 7 serves", 5, 1, 1, 1},
      {"trees 5 and 7 fail: tree 3 serves", 7, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BindShmScaleToLayout(Local(std::string(kToolbox) + TreeName(row.tree)));
    ExportRun run = RunThroughExports(record, photo, 16);
    ASSERT_EQ(run.status, 0) << run.failedAt;
    EXPECT_EQ(run.output.width, 40u);
    EXPECT_EQ(run.quality.computed, row.computed);
    EXPECT_EQ(run.quality.fallback, 1);
    EXPECT_EQ(run.quality.sharpness, row.sharpness);
    EXPECT_EQ(run.quality.noise, row.noise);
    if (row.tree == 7) {
      EXPECT_EQ(run.pixels.bytes, three.pixels.bytes);
    }
  }
}

// A task saved from tree 5, its file then bound the same way, is loaded and
// set to rewrite its own file: its set-up falls back to tree 7 and saves the
// rebuilt task into that file, never over an installed tree. Loaded again,
// the file prints the same without a fallback.
TEST_F(ApiQualityTest, LoadedTaskThatFallsBackRewritesOnlyItsOwnFile) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  RgbPixels photo = Photo(1000, 750);
  TNInstructions record = QualityRecord();
  record.printSize.value = 40.0f;
  const std::string saved = "C:\\TNV\\task.tre";
  TNTaskHandle task = nullptr;
  ASSERT_EQ(TN(TNTaskCreate)(&task, &record), 0);
  const TNImageDesc in = Described(photo, 16);
  ASSERT_EQ(TN(TNTaskCreateInputImage)(task, &in), 0);
  ASSERT_EQ(TN(TNTaskSetUp)(task), 0);
  ASSERT_EQ(TN(TNTaskSave)(task, saved.c_str()), 0);
  ASSERT_EQ(TN(TNTaskRemove)(task), 0);
  BindShmScaleToLayout(Local(saved));
  const std::string bound = Bytes(Local(saved));
  std::vector<std::string> installed;
  for (int i = 0; i <= 12; ++i) installed.push_back(Bytes(Local(std::string(kToolbox) + TreeName(i))));

  ASSERT_EQ(TN(TNTaskLoad)(&task, saved.c_str()), 0);
  ASSERT_EQ(TN(TNTaskCacheCalculatorData)(task, 1), 0);
  ExportRun fallen = RunTaskThroughExports(task, photo, 16);
  ASSERT_EQ(fallen.status, 0) << fallen.failedAt;
  EXPECT_EQ(fallen.quality.fallback, 1);
  for (int i = 0; i <= 12; ++i)
    EXPECT_TRUE(Bytes(Local(std::string(kToolbox) + TreeName(i))) == installed[i]) << TreeName(i) << " was written";
  EXPECT_FALSE(Bytes(Local(saved)) == bound) << "the task's own file holds the rebuilt task";

  ASSERT_EQ(TN(TNTaskLoad)(&task, saved.c_str()), 0);
  ExportRun again = RunTaskThroughExports(task, photo, 16);
  ASSERT_EQ(again.status, 0) << again.failedAt;
  EXPECT_EQ(again.quality.fallback, 0);
  EXPECT_TRUE(again.pixels.bytes == fallen.pixels.bytes);
}
