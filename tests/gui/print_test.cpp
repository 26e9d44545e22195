// The preview decides what is printed: the image module converts the part
// the window last showed; and the print controller's options panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "emulator/emu_image_lut.h"
#include "emulator/emu_spread.h"
#include "emulator/lut_file.h"
#include "emulator/vivora_printer_modules.h"
#include "orvtest/print_controller.h"
#include "orvtest/test_photo.h"
#include "platform/window.h"
#include "printer/back_dlg.h"
#include "printer/image.h"
#include "printer/orvane.h"
#include "printer_fixture.h"

namespace {

// Adds a fixed 1024 x 768 screen, no terminal prompts, an empty script and no recorded message
// boxes to the emulated printer. TearDown sets the screen back to 0 x 0, so later tests fall back
// to the default size.
class PreviewPrint : public EmulatedStandIn {
 protected:
  void SetUp() override {
    EmulatedStandIn::SetUp();
    platform::setScreenSize(1024, 768);
    platform::setTerminalPrompts(false);
    platform::setScript({});
    platform::clearShownMessageBoxes();
  }
  void TearDown() override {
    platform::setScript({});
    platform::setScreenSize(0, 0);
    EmulatedStandIn::TearDown();
  }
  // Counts emulator command events whose first two bytes are the given module and code; shorter
  // events never match.
  int count(int module, int code) {
    int n = 0;
    for (const auto& e : emulator->transcript().events(emu::EventKind::Command))
      n += e.bytes.size() >= 2 && e.bytes[0] == module && e.bytes[1] == code ? 1 : 0;
    return n;
  }
};

// Memory row m, column x: red x, green m.
void fillPage(CImage& image, int width, int height) {
  // One padded row buffer is reused, and its padding bytes keep their zero. In the 24-bit layout
  // blue, green and red follow each other, so green holds the row and red the column, both cut to
  // a byte: column 299 stores 43.
  std::vector<BYTE> row(static_cast<std::size_t>(CDib::strideOf(width)), 0);
  BYTE* at = nullptr;
  for (int m = 0; m < height; ++m) {
    for (int x = 0; x < width; ++x) {
      row[3 * x] = 0;
      row[3 * x + 1] = static_cast<BYTE>(m);
      row[3 * x + 2] = static_cast<BYTE>(x);
    }
    // copyBits is chained: each call gets the pointer the previous one returned, starting from
    // nullptr.
    at = image.copyBits(at, row.data(), row.size());
  }
}

} // namespace

TEST_F(PreviewPrint, PrintSendsExactlyTheLastShownPart) {
  COrvane device(1);
  BITMAPINFOHEADER header{};
  header.biWidth = 300;
  header.biHeight = 300;
  CImage page(MODULE_IMAGE, "Image", header, 0, &device);
  fillPage(page, 300, 300);
  const RECT initial = page.getDib()->GetPreviewRect();

  platform::setScript({"33003", "vscroll:pagedown", "33001"});
  ASSERT_TRUE(page.preview());
  const RECT shown = page.getDib()->GetPreviewRect();
  EXPECT_LT(shown.right, initial.right) << "zoomed in";
  EXPECT_LT(shown.bottom, initial.bottom);
  // Not portrait: drawn upside down, so page down moves up the stored rows.
  EXPECT_EQ(shown.top, initial.top + (initial.bottom - shown.bottom) / 2 + 20);
  EXPECT_LE(shown.top + shown.bottom, 300);

  ASSERT_TRUE(page.send()) << lastFatal();
  const BYTE* buffer = page.getOutputImage()->getBuffer();
  // Every output line must come from stored row shown.top + line and every pixel from column
  // shown.left + x. So the send copies the shown area and nothing else.
  for (int line = 0; line < shown.bottom; ++line)
    for (int x = 0; x < shown.right; ++x) {
      ASSERT_EQ(buffer[COutputImage::segmentOffset(line, COutputImage::kRed, true) + x], BYTE(shown.left + x))
          << line << ", " << x;
      ASSERT_EQ(buffer[COutputImage::segmentOffset(line, COutputImage::kGreen, true) + x], BYTE(shown.top + line))
          << line << ", " << x;
    }
}

TEST_F(PreviewPrint, RetryAfterAFailedSetUpRedoesItWithThePanelsCopies) {
  emulator->withPrinter(emu::installVivoraPrinterModules);
  ASSERT_TRUE(platform::makeFolders("c:\\Program Files\\Common Files\\Kestrin Imaging\\Lutfiles\\"));
  ASSERT_TRUE(platform::makeFolders("C:\\scratch\\"));
  auto write = [](const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write(root + "/c/Program Files/Common Files/Kestrin Imaging/Lutfiles/" + emu::lutFileName('H', 2, 2),
        emu::encodeLut(emu::makeLut('H', 2, 2)));
  write(root + "/c/scratch/testimag.bmp", orvtest::makeTestPhoto(580, 480));
  // The first image transfer meets a spread-motor fault: ejected, then retried.
  emulator->addFault(emu::Fault::deviceError(emu::kErrorSpreadMotor).on(129, 0));

  COrvane device(1);
  device.open(1);
  CPrintController controller(&device, nullptr);
  // The first entry sets field 1027 to 3 and the second prints; the emulator later reports 3
  // prints.
  platform::setScript({"text:1027=3", "33001"});
  EXPECT_TRUE(controller.printJob(0, 1, "C:\\scratch\\testimag.bmp", 1, 0, 2, 0));
  // Two image transfers: the one that met the fault and the one after the retry.
  EXPECT_EQ(count(129, 0), 2) << "the image goes out again after the retry";
  unsigned prints = 0;
  emulator->withPrinter([&](emu::EmuPrinter& p) { prints = dynamic_cast<emu::ImageLutModule*>(p.module(129))->prints(); });
  EXPECT_EQ(prints, 3u) << "the panel's copies, all of them";
  // Any message box shown during the job fails the test, so the retry must go ahead without
  // asking.
  for (const auto& box : platform::shownMessageBoxes()) ADD_FAILURE() << box.text;
  EXPECT_NE(lastFatal().find("Device error detected"), std::string::npos) << "the fault did happen";
}

TEST_F(PreviewPrint, CancelInThePreviewEndsTheJobUnprinted) {
  emulator->withPrinter(emu::installVivoraPrinterModules);
  ASSERT_TRUE(platform::makeFolders("C:\\scratch\\"));
  {
    std::ofstream out(root + "/c/scratch/testimag.bmp", std::ios::binary);
    const auto photo = orvtest::makeTestPhoto(100, 80);
    out.write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
  }
  COrvane device(1);
  device.open(1);
  CPrintController controller(&device, nullptr);
  for (int mode = 0; mode <= 1; ++mode) {
    SCOPED_TRACE(mode);
    platform::setScript({"33002"});
    controller.printJob(mode, 2, "C:\\scratch\\testimag.bmp", 1, 0, 2, 0);
    // The count keeps running across both modes, so the second pass also confirms the first sent
    // nothing.
    EXPECT_EQ(count(129, 0), 0) << "nothing sent";
  }
}
