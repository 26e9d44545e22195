// CImage against the stand-in library and the emulated printer: a known page
// arrives decoded with its colours in place, in portrait and landscape line
// order, is converted once and sent again as it is, and prints.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "printer/image.h"
#include "printer/orvane.h"
#include "printer_fixture.h"

namespace {

constexpr int kW = 580;
constexpr int kH = 480;

// Channel c (0 blue, 1 green, 2 red) of pixel x in memory row m (bottom-up).
BYTE level(int x, int m, int c) { return static_cast<BYTE>(x * (c + 1) + m * (7 - 2 * c) + 40 * c); }

BITMAPINFOHEADER header(int width, int height) {
  BITMAPINFOHEADER h{};
  h.biWidth = width;
  h.biHeight = height;
  return h;
}

// Fills the page the way the monitor does, row by row as bytes arrive.
void fillPage(CImage& image, int width, int height) {
  const int stride = CDib::strideOf(width);
  std::vector<BYTE> row(static_cast<std::size_t>(stride), 0);
  BYTE* at = nullptr;
  for (int m = 0; m < height; ++m) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = level(x, m, c);
    at = image.copyBits(at, row.data(), row.size());
  }
}

class Image : public EmulatedStandIn {
 protected:
  std::vector<emu::PrinterImage> pages() {
    std::vector<emu::PrinterImage> out;
    withImageModule([&](emu::ImageLutModule& m) { out = m.pages(); });
    return out;
  }
  // Printer line L of the page carries memory row L of the bitmap; landscape
  // pages are laid down from the last line.
  void expectPage(const emu::PrinterImage& page, bool landscape) {
    ASSERT_TRUE(page.marginsClear) << "every colour in its own displaced line";
    const std::vector<BYTE>* planes[3] = {&page.blue, &page.green, &page.red};
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < kH; ++r) {
        const int m = landscape ? kH - 1 - r : r;
        for (int x = 0; x < kW; ++x)
          ASSERT_EQ((*planes[c])[static_cast<std::size_t>(r) * kW + x], level(x, m, c))
              << "colour " << c << " line " << r << " pixel " << x;
      }
  }
};

TEST_F(Image, KnownPageArrivesDecodedInLandscapeAndPortrait) {
  COrvane device(1);
  for (bool landscape : {true, false}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    emulator->clearDataPhases();
    CImage image(MODULE_IMAGE, "Image", header(kW, kH), 0, &device);
    if (!landscape) image.toggleOrientation();
    ASSERT_EQ(image.isPortrait(), landscape ? 0 : 1);
    fillPage(image, kW, kH);
    ASSERT_TRUE(image.send());
    const auto received = pages();
    ASSERT_FALSE(received.empty());
    expectPage(received.back(), landscape);
    const auto phases = emulator->dataPhases();
    ASSERT_EQ(phases.size(), 1u);
    EXPECT_EQ(phases[0].bytes.size(), 838680u);
  }
  EXPECT_EQ(callsOf("TNTaskCreateInputImage"),
            (std::vector<std::string>{"TNTaskCreateInputImage 580 480 100", "TNTaskCreateInputImage 580 480 100"}));
  EXPECT_EQ(theLog.getLastError(), 0);
}

TEST_F(Image, SecondSendTransmitsTheSameImageWithoutTheLibrary) {
  COrvane device(1);
  CImage image(MODULE_IMAGE, "Image", header(kW, kH), 0, &device);
  fillPage(image, kW, kH);
  ASSERT_TRUE(image.send());
  ASSERT_TRUE(image.send());
  EXPECT_EQ(countCalls("TNTaskCreate"), 1u);
  EXPECT_EQ(countCalls("load"), 1u);
  const auto phases = emulator->dataPhases();
  ASSERT_EQ(phases.size(), 2u);
  EXPECT_EQ(phases[0].bytes, phases[1].bytes);
}

TEST_F(Image, PageIsTurnedOnceAtItsFirstSend) {
  COrvane device(1);
  // A portrait page of the job, 480 wide and 580 high.
  CImage image(MODULE_IMAGE, "Image", header(kH, kW), 1, &device);
  ASSERT_EQ(image.getFrameHeight(), 580);
  fillPage(image, kH, kW);
  ASSERT_TRUE(image.send());
  EXPECT_EQ(image.getTurnBeforeSending(), 0);
  ASSERT_NE(image.getDib(), nullptr);
  EXPECT_EQ(image.getDib()->GetWidth(), kW);
  EXPECT_EQ(image.getDib()->GetHeight(), kH);
  EXPECT_EQ(image.getDib()->GetFrameHeight(), 480);
  EXPECT_EQ(image.getDib()->GetFrameWidth(), 580);
  const CDib* turned = image.getDib();
  ASSERT_TRUE(image.sendImageData(0));
  EXPECT_EQ(image.getDib(), turned) << "not turned a second time";
  EXPECT_EQ(countCalls("TNTaskCreateInputImage 580 480 100"), 1u);
}

TEST_F(Image, FailedConversionLeavesNoImageAndSendsNothing) {
  COrvane device(1);
  setenv("QELMIX_STANDIN_FAIL", "TNTaskCopyInPixels=4", 1);
  CImage image(MODULE_IMAGE, "Image", header(kW, kH), 0, &device);
  fillPage(image, kW, kH);
  EXPECT_FALSE(image.send());
  EXPECT_EQ(image.getOutputImage(), nullptr);
  EXPECT_EQ(theLog.getLastError(), ERR_OUT_OF_MEMORY);
  EXPECT_TRUE(emulator->dataPhases().empty());
  // Cleared by the print flow, the next send converts again.
  theLog.setLastError(0);
  unsetenv("QELMIX_STANDIN_FAIL");
  EXPECT_TRUE(image.send());
  EXPECT_EQ(countCalls("TNTaskCreate"), 2u);
}

TEST_F(Image, SendWithoutBitmapOrPreviewWindowFails) {
  COrvane device(1);
  BITMAPINFOHEADER none{};
  CImage image(MODULE_IMAGE, "Image", none, 0, &device);
  EXPECT_EQ(image.getDib(), nullptr);
  EXPECT_EQ(image.getDibSize(), 0u);
  EXPECT_FALSE(image.send());
  EXPECT_EQ(theLog.getPreviousLine(), "Image: send");
  EXPECT_EQ(countCalls("load"), 0u);

  // A preview that nobody answers closes like its close box: not printed.
  platform::setScript({});
  theLog.setLastError(0);
  CImage page(MODULE_IMAGE, "Image", header(8, 8), 0, &device);
  EXPECT_FALSE(page.preview());
  EXPECT_EQ(theLog.getLastError(), ERR_NONE);
}

TEST_F(Image, PrintImageExposesThePage) {
  COrvane device(1);
  CImage image(MODULE_IMAGE, "Image", header(kW, kH), 0, &device);
  fillPage(image, kW, kH);
  EXPECT_FALSE(image.printImage()) << "nothing to expose yet";
  theLog.setLastError(0);
  ASSERT_TRUE(image.send());
  ASSERT_TRUE(image.printImage());
  std::vector<std::string> files;
  withImageModule([&](emu::ImageLutModule& m) { files = m.printFiles(); });
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0], std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
}

TEST_F(Image, TestProgramModuleLoadsItsFileOnceAndToggles) {
  COrvane device(1);
  CImage image(MODULE_IMAGE, "Image", &device);
  EXPECT_EQ(image.getFileName(), CImage::kDefaultFile);
  EXPECT_EQ(image.getItems().size(), 4u);
  EXPECT_EQ(image.getButtons().size(), 6u);

  bmp::Spec spec;
  spec.width = 290;
  spec.height = 240;
  const auto bytes = bmp::make(spec);
  const std::string path = root + "/page.bmp";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  image.setFileName(path);
  ASSERT_TRUE(image.loadFile());
  const CDib* first = image.getDib();
  ASSERT_TRUE(image.loadFile());
  EXPECT_EQ(image.getDib(), first) << "the same file keeps its bitmap";

  // Portrait with a 480 x 580 frame: landscape first keeps the frame.
  EXPECT_TRUE(image.toggleOrientation());
  EXPECT_EQ(image.isPortrait(), 0);
  EXPECT_EQ(image.getFrameHeight(), 480);
  EXPECT_TRUE(image.toggleOrientation());
  EXPECT_EQ(image.isPortrait(), 1);
  EXPECT_EQ(image.getFrameHeight(), 580);

  // Browse takes its answer from the script.
  platform::setScript({"cancel"});
  EXPECT_FALSE(image.browse());
  platform::setScript({path});
  EXPECT_TRUE(image.browse());
  EXPECT_EQ(image.getFileName(), path);
  platform::resetScript();

  // The small page is resized by nobody: it goes out in its own size.
  ASSERT_TRUE(image.sendFile());
  EXPECT_EQ(countCalls("TNTaskCreateInputImage 290 240 100"), 1u);
}

} // namespace
