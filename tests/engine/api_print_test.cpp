// A print with image quality off through libqelmix.so, as the printer side
// runs it: tree 9 reduces a 1000 x 750 photo in 16-row tiles to 580 x 435,
// within 2 codes of the double-precision model of the resize stage.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "print_model.h"
#include "qelmix_harness.h"

namespace {


// The largest difference of any sample to the model.
int WorstToModel(RgbPixels& in, RgbPixels& out) {
  // Each of the three interleaved channels is checked on its own. The channel is copied into a
  // plane of doubles, resampled by the model to the output size, then rounded and clamped. The
  // largest absolute difference over every sample of all three channels is returned.
  int worst = 0;
  for (int c = 0; c < 3; ++c) {
    // The size is computed in std::size_t, so width times height is not formed in 32 bits.
    std::vector<double> plane(std::size_t{in.width} * in.height);
    for (std::uint32_t y = 0; y < in.height; ++y)
      for (std::uint32_t x = 0; x < in.width; ++x) plane[std::size_t{y} * in.width + x] = in.Row(y)[3 * x + c];
    const std::vector<double> model = print_model::Resample(plane, int(in.width), int(in.height), int(out.width),
                                                            int(out.height));
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x) {
        // lround comes before the clamp. A model value of 255.6 rounds to 256 and clamps to 255,
        // and -0.4 rounds to 0.
        const int want = std::clamp(static_cast<int>(std::lround(model[std::size_t{y} * out.width + x])), 0, 255);
        // The byte from Row is promoted to int, so the difference can be negative before std::abs.
        worst = std::max(worst, std::abs(out.Row(y)[3 * x + c] - want));
      }
  }
  return worst;
}

class ApiPrintTest : public QelmixApiTest {};

}  // namespace

TEST_F(ApiPrintTest, ImageQualityOffReducesThePhotoInStrips) {
  // Initialize is balanced by the TNVTerminate at the end, which must find no library memory or
  // objects left.
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  RgbPixels photo = TestPhoto(1000, 750);
  for (int task = 0; task < 2; ++task) {  // a second task in the same process
    SCOPED_TRACE(task);
    // Input goes in 16-row tiles. The run gathers the output description, the strip ranges, the
    // next-strip answers before and after input, and the pixels.
    ExportRun run = RunThroughExports(PrintRecord(), photo, 16);
    ASSERT_EQ(run.status, 0) << run.failedAt;
    // Before any rows are copied in, no strip is ready and the reported range is empty at 0..0.
    EXPECT_EQ(run.countBeforeInput, 0);
    EXPECT_EQ(run.beforeInput.first, 0u);
    EXPECT_EQ(run.beforeInput.end, 0u);
    // The task keeps the 16 rows per tile asked for.
    EXPECT_EQ(run.inputTileRows, 16);
    // The photo is 1000 x 750, and 1000 * 0.58 = 580 and 750 * 0.58 = 435.
    EXPECT_EQ(run.output.width, 580u);
    EXPECT_EQ(run.output.height, 435u);
    EXPECT_EQ(run.output.resolutionUnit, 3u);
    EXPECT_NEAR(run.output.xResolution, 2.8346f, 1e-4);
    // After the last input tile, the next-strip range sits at 435..435 with nothing left.
    EXPECT_EQ(run.atEnd.first, 435u);
    EXPECT_EQ(run.atEnd.end, 435u);
    ASSERT_FALSE(run.strips.empty());
    EXPECT_EQ(run.strips.front().first, 0u);
    EXPECT_EQ(run.strips.back().second, 435u);
    // Each strip starts where the previous one ended, so together the strips cover rows 0 to 435
    // without a gap or overlap.
    for (std::size_t i = 1; i < run.strips.size(); ++i) EXPECT_EQ(run.strips[i].first, run.strips[i - 1].second);
    EXPECT_LE(WorstToModel(photo, run.pixels), 2);
  }
  EXPECT_EQ(TN(TNVTerminate)(), 0) << "library memory or objects left";
}

namespace {
// The kinds are recorded in call order and cleared for each pass of the loop below.
std::vector<std::int32_t> gKinds;
std::int32_t gStopAt = 0;
std::int32_t Track(std::int32_t kind, std::int32_t, std::int32_t data) {
  gKinds.push_back(kind);
  // Only a kind equal to gStopAt returns the tracker's data, and that non-zero answer stops the
  // copy.
  return kind == gStopAt ? data : 0;
}
}  // namespace

// The tracker hears the start, the progress of the resize stage and the
// end; a non-zero answer stops the copy with that status, which sticks.
TEST_F(ApiPrintTest, TrackerFollowsTheRunAndStopsIt) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  RgbPixels photo = TestPhoto(400, 300);
  // With stopAt 0 the run goes to its end. With 2 the first progress report of the resize stage
  // stops it.
  for (std::int32_t stopAt : {0, 2}) {
    SCOPED_TRACE(stopAt);
    gKinds.clear();
    gStopAt = stopAt;
    const TNInstructions record = PrintRecord(200.0f);
    TNTaskHandle task = nullptr;
    ASSERT_EQ(TN(TNTaskCreate)(&task, &record), 0);
    // The 321 registered here is the status the stopped copy-out is expected to return.
    ASSERT_EQ(TN(TNTaskRegisterTracker)(task, &Track, 5, 321), 0);
    TNImageDesc in{};
    in.channels = 3;
    in.width = 400;
    in.height = 300;
    in.precision = 8;
    in.sampleType = 3;
    // One tile holds all 300 rows, so the single copy-in below hands in the whole picture.
    in.rowsPerTile = 300;
    ASSERT_EQ(TN(TNTaskCreateInputImage)(task, &in), 0);
    ASSERT_EQ(TN(TNTaskSetUp)(task), 0);
    TNImageDesc out{};
    ASSERT_EQ(TN(TNTaskGetOutputImageDescription)(task, &out), 0);
    const TNRowRange all{0, 300};
    TNPixelBlock block = photo.Block(0);
    ASSERT_EQ(TN(TNTaskCopyInPixels)(task, &all, &block), 0);
    RgbPixels result(out.width, out.height);
    const TNRowRange rows{0, out.height};
    TNPixelBlock outBlock = result.Block(0);
    // The tracker calls happen during this copy-out.
    const std::int32_t status = TN(TNTaskCopyOutPixels)(task, &rows, &outBlock);
    if (stopAt == 0) {
      EXPECT_EQ(status, 0);
      // A full run must report at least the start, one progress report and the end.
      ASSERT_GE(gKinds.size(), 3u);
      EXPECT_EQ(gKinds.front(), 1);
      EXPECT_NE(std::find(gKinds.begin(), gKinds.end(), 2), gKinds.end()) << "progress of the resize stage";
      EXPECT_EQ(gKinds.back(), 3);
    } else {
      EXPECT_EQ(status, 321);
      std::uint16_t count = 0;
      TNRowRange range{};
      // After the stop, the task answers 226 to later calls.
      EXPECT_EQ(TN(TNTaskGetNextStrip)(task, &count, &range), 226) << "a failed task refuses what follows";
      EXPECT_EQ(TN(TNTaskCacheCalculatorData)(task, 1), 226);
    }
    // Removing the task answers 0 even when the task was stopped.
    EXPECT_EQ(TN(TNTaskRemove)(task), 0);
  }
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

// A set-up task saved with its node data loads again (the instruction node
// restores the record), takes quick edits and prints the same.
TEST_F(ApiPrintTest, SavedTaskLoadsAndPrintsTheSame) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  RgbPixels photo = TestPhoto(300, 200);
  const TNInstructions record = PrintRecord(150.0f);
  const std::string saved = "C:\\TNV\\saved.tre";
  TNTaskHandle task = nullptr;
  ASSERT_EQ(TN(TNTaskCreate)(&task, &record), 0);
  EXPECT_EQ(TN(TNTaskSave)(task, saved.c_str()), 222) << "nothing to save before set-up";
  TNImageDesc in{};
  in.channels = 3;
  in.width = 300;
  in.height = 200;
  in.precision = 8;
  in.sampleType = 3;
  // At 16 rows per tile, the copy-in loop further down hands in 13 tiles, and the last covers rows
  // 192 to 200.
  in.rowsPerTile = 16;
  ASSERT_EQ(TN(TNTaskCreateInputImage)(task, &in), 0);
  ASSERT_EQ(TN(TNTaskSetUp)(task), 0);
  ASSERT_EQ(TN(TNTaskSave)(task, saved.c_str()), 0);
  const std::int32_t one = 1;
  EXPECT_EQ(TN(TNTaskQuickEdit)(task, 4, 4, &one), 204) << "made from a record";
  ASSERT_EQ(TN(TNTaskRemove)(task), 0);
  // The reference print runs from the same record through the exports after the saved task is
  // removed.
  const ExportRun first = RunThroughExports(record, photo, 16);
  ASSERT_EQ(first.status, 0) << first.failedAt;

  TNTaskHandle loaded = nullptr;
  ASSERT_EQ(TN(TNTaskLoad)(&loaded, saved.c_str()), 0);
  EXPECT_EQ(TN(TNTaskQuickEdit)(loaded, 2, 300, "x"), 27);
  // The same kind of quick edit that a record-made task refused with 204 is taken here with kind
  // 5.
  EXPECT_EQ(TN(TNTaskQuickEdit)(loaded, 5, 4, &one), 0);
  // A loaded task still needs its input described and set up before pixels go in.
  ASSERT_EQ(TN(TNTaskCreateInputImage)(loaded, &in), 0);
  ASSERT_EQ(TN(TNTaskSetUp)(loaded), 0);
  TNImageDesc out{};
  ASSERT_EQ(TN(TNTaskGetOutputImageDescription)(loaded, &out), 0);
  EXPECT_EQ(out.width, first.output.width);
  EXPECT_EQ(out.height, first.output.height);
  for (std::uint32_t y = 0; y < 200; y += 16) {
    // std::min keeps the last tile at 192..200 instead of running to 208.
    const TNRowRange tile{y, std::min(y + 16, 200u)};
    TNPixelBlock b = photo.Block(y);
    ASSERT_EQ(TN(TNTaskCopyInPixels)(loaded, &tile, &b), 0);
  }
  RgbPixels again(out.width, out.height);
  const TNRowRange rows{0, out.height};
  TNPixelBlock outBlock = again.Block(0);
  ASSERT_EQ(TN(TNTaskCopyOutPixels)(loaded, &rows, &outBlock), 0);
  // The loaded task must match the record's print byte for byte.
  EXPECT_EQ(again.bytes, first.pixels.bytes);
  EXPECT_EQ(TN(TNTaskRemove)(loaded), 0);
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

// Switch 24 with two eyes marked on the picture: after the reduction the
// red-eye stage darkens both pupils and leaves everything outside the
// rectangle it made around them (100 pixels of the picture each side) as
// the print without it.
TEST_F(ApiPrintTest, MarkedRedEyesDarkenedNothingElse) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  RgbPixels face(1000, 750);
  // Each pupil is a 13 x 13 square: x from 294 to 306 (or 694 to 706) and y from 294 to 306.
  const auto pupil = [](std::uint32_t x, std::uint32_t y) {
    return (x + 6 >= 300 && x <= 306 && y + 6 >= 300 && y <= 306) || (x + 6 >= 700 && x <= 706 && y + 6 >= 300 && y <= 306);
  };
  for (std::uint32_t y = 0; y < face.height; ++y)
    for (std::uint32_t x = 0; x < face.width; ++x) {
      std::uint8_t* px = face.Row(y) + 3 * x;
      const bool red = pupil(x, y);
      // Pupil pixels are red (200, 40, 40). Every other pixel has the skin colour (210, 170, 140).
      px[0] = red ? 200 : 210, px[1] = red ? 40 : 170, px[2] = red ? 40 : 140;
    }
  TNInstructions record = PrintRecord();
  // The plain print runs on the same record before switch 24 and the eye points are set.
  ExportRun plain = RunThroughExports(record, face, 16);
  record.switches[24] = 1;
  record.redEyeRegions.pointCheck = 0;
  record.redEyeRegions.count = 2;
  record.redEyeRegions.points[0][0] = 300, record.redEyeRegions.points[0][1] = 300;
  record.redEyeRegions.points[1][0] = 700, record.redEyeRegions.points[1][1] = 300;
  ExportRun corrected = RunThroughExports(record, face, 16);
  ASSERT_EQ(plain.status, 0) << plain.failedAt;
  ASSERT_EQ(corrected.status, 0) << corrected.failedAt;
  ASSERT_EQ(corrected.output.width, 580u);

  // The rectangle at print size (0.58 of the picture), less a pixel of
  // resampling reach.
  const auto inBox = [](std::uint32_t x, std::uint32_t y) { return x >= 114 && x <= 466 && y >= 114 && y <= 234; };
  std::size_t outside = 0, darkened[2] = {0, 0};
  for (std::uint32_t y = 0; y < 435; ++y)
    for (std::uint32_t x = 0; x < 580; ++x) {
      const std::uint8_t* a = plain.pixels.Row(y) + 3 * x;
      const std::uint8_t* b = corrected.pixels.Row(y) + 3 * x;
      // Any pixel outside the box that differs at all between the two prints is counted.
      if (!inBox(x, y) && std::memcmp(a, b, 3) != 0) ++outside;
      // A pixel counts as darkened when it is red in the plain print and its red falls by more
      // than 60. It is counted for the left eye when x is below 290 (half of 580) and for the
      // right eye otherwise.
      if (a[0] >= 150 && a[1] < 100 && b[0] + 60 < a[0]) ++darkened[x < 290 ? 0 : 1];
    }
  EXPECT_EQ(outside, 0u);
  EXPECT_GT(darkened[0], 4u);
  EXPECT_GT(darkened[1], 4u);
  EXPECT_EQ(TN(TNVTerminate)(), 0) << "library memory or objects left";
}
