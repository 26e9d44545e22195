// A print with image quality off through libqelmix.so, as the printer side
// runs it: tree 9 reduces a 1000 x 750 photo in 16-row tiles to 580 x 435,
// within 2 codes of the double-precision model of the resize stage.
#include <cmath>

#include "print_model.h"
#include "qelmix_harness.h"

namespace {

RgbPixels Photo(std::uint32_t w, std::uint32_t h) {
  RgbPixels p(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) {
        const double shade = 128 + 90 * std::sin(x * 0.013 + c) * std::cos(y * 0.021);
        const double edge = ((x / 23 + y / 17) % 2) ? 30 : -30;
        p.Row(y)[3 * x + c] = static_cast<std::uint8_t>(std::clamp(shade + edge, 0.0, 255.0));
      }
  return p;
}

// The largest difference of any sample to the model.
int WorstToModel(RgbPixels& in, RgbPixels& out) {
  int worst = 0;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> plane(std::size_t{in.width} * in.height);
    for (std::uint32_t y = 0; y < in.height; ++y)
      for (std::uint32_t x = 0; x < in.width; ++x) plane[std::size_t{y} * in.width + x] = in.Row(y)[3 * x + c];
    const std::vector<double> model = print_model::Resample(plane, int(in.width), int(in.height), int(out.width),
                                                            int(out.height));
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x) {
        const int want = std::clamp(static_cast<int>(std::lround(model[std::size_t{y} * out.width + x])), 0, 255);
        worst = std::max(worst, std::abs(out.Row(y)[3 * x + c] - want));
      }
  }
  return worst;
}

class ApiPrintTest : public QelmixApiTest {};

}  // namespace

TEST_F(ApiPrintTest, ImageQualityOffReducesThePhotoInStrips) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  RgbPixels photo = Photo(1000, 750);
  for (int task = 0; task < 2; ++task) {  // a second task in the same process
    SCOPED_TRACE(task);
    ExportRun run = RunThroughExports(PrintRecord(), photo, 16);
    ASSERT_EQ(run.status, 0) << run.failedAt;
    EXPECT_EQ(run.countBeforeInput, 0);
    EXPECT_EQ(run.beforeInput.first, 0u);
    EXPECT_EQ(run.beforeInput.end, 0u);
    EXPECT_EQ(run.inputTileRows, 16);
    EXPECT_EQ(run.output.width, 580u);
    EXPECT_EQ(run.output.height, 435u);
    EXPECT_EQ(run.output.resolutionUnit, 3u);
    EXPECT_NEAR(run.output.xResolution, 2.8346f, 1e-4);
    EXPECT_EQ(run.atEnd.first, 435u);
    EXPECT_EQ(run.atEnd.end, 435u);
    ASSERT_FALSE(run.strips.empty());
    EXPECT_EQ(run.strips.front().first, 0u);
    EXPECT_EQ(run.strips.back().second, 435u);
    for (std::size_t i = 1; i < run.strips.size(); ++i) EXPECT_EQ(run.strips[i].first, run.strips[i - 1].second);
    EXPECT_LE(WorstToModel(photo, run.pixels), 2);
  }
  EXPECT_EQ(TN(TNVTerminate)(), 0) << "library memory or objects left";
}
