// The print-options panel beside the modeless preview: its controls and
// ranges, and the wait for the preview's decision.
#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "printer/back_dlg.h"
#include "printer/image.h"
#include "printer/plugin_dlg.h"

namespace {

class Options : public Gui {
 protected:
  // Each test starts with a modeless preview open: preview returns false at once instead of
  // waiting, and the preview window exists.
  void SetUp() override {
    Gui::SetUp();
    BITMAPINFOHEADER header{};
    header.biWidth = 120;
    header.biHeight = 100;
    image = std::make_unique<CImage>(129, "Image", header, 0, nullptr);
    image->setModeless();
    EXPECT_FALSE(image->preview()) << "a modeless preview answers at once";
    ASSERT_NE(image->getPreviewWindow(), nullptr);
  }
  std::unique_ptr<CImage> image;
};

} // namespace

TEST_F(Options, PanelSitsBesideThePreviewWithTheCallersValues) {
  // The values after the image show up as 2 copies, film type 1 of 3 entries, intensity 3 on both
  // the bar and the text, and the TNV check set to 1.
  CPlugInDlg panel(image.get(), 2, 1, 3, 1);
  ASSERT_TRUE(panel.isWindow());
  RECT own, preview;
  panel.GetWindowRect(&own);
  image->getPreviewWindow()->GetWindowRect(&preview);
  EXPECT_EQ(own.left, preview.right);
  EXPECT_EQ(own.top, preview.top);
  EXPECT_EQ(panel.GetDlgItem(CPlugInDlg::kCopiesId)->GetWindowText(), "2");
  EXPECT_EQ(panel.GetDlgItem(CPlugInDlg::kFilmTypeId)->GetCurSel(), 1);
  EXPECT_EQ(panel.GetDlgItem(CPlugInDlg::kFilmTypeId)->GetCount(), 3);
  EXPECT_EQ(panel.GetDlgItem(CPlugInDlg::kIntensityBarId)->GetScrollPos(SB_CTL), 3);
  EXPECT_EQ(panel.GetDlgItem(CPlugInDlg::kIntensityId)->GetWindowText(), "3");
  EXPECT_EQ(panel.GetDlgItem(CPlugInDlg::kTnvId)->GetCheck(), 1);
}

TEST_F(Options, PrintTakesThePanelsValues) {
  CPlugInDlg panel(image.get(), 2, 1, 3, 0);
  // The script ids match the fields checked below: 1027 copies, 1015 film type, 1019 intensity
  // text, 1018 its bar, 1017 the TNV check, and 33001 answers print.
  script({"text:1027=5", "select:1015=2", "text:1019=4", "scroll:1018=4", "check:1017=1", "33001"});
  EXPECT_TRUE(panel.GetImagePrintFlag(nullptr));
  EXPECT_EQ(panel.m_copies, 5);
  EXPECT_EQ(panel.m_filmType, 2);
  EXPECT_EQ(panel.m_intensity, 4);
  EXPECT_EQ(panel.m_intensityPos, 4);
  EXPECT_EQ(panel.m_tnvEnabled, 1);
  EXPECT_FALSE(panel.isWindow()) << "the panel closes once read";
}

// Copies accept 1 and 99 but refuse 0, 100 and non-numeric text; intensity accepts 0 but refuses
// 5. A refused entry shows one message box and keeps the caller's value, while a combo selection
// of -1 keeps the film type with no message.
TEST_F(Options, ValuesOutsideTheirRangesAreRefused) {
  const struct {
    const char* entry;
    int copies;
    int filmType;
    int intensity;
    bool refused;
  } cases[] = {
      {"text:1027=0", 2, 1, 3, true},    {"text:1027=100", 2, 1, 3, true}, {"text:1027=99", 99, 1, 3, false},
      {"text:1027=1", 1, 1, 3, false},   {"text:1019=5", 2, 1, 3, true},   {"text:1019=0", 2, 1, 0, false},
      {"text:1027=two", 2, 1, 3, true},  {"select:1015=-1", 2, 1, 3, false}, // no selection keeps the film type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    platform::clearShownMessageBoxes();
    image->preview(); // a fresh preview for each case
    CPlugInDlg panel(image.get(), 2, 1, 3, 0);
    script({c.entry, "33001"});
    EXPECT_TRUE(panel.GetImagePrintFlag(nullptr));
    EXPECT_EQ(panel.m_copies, c.copies);
    EXPECT_EQ(panel.m_filmType, c.filmType);
    EXPECT_EQ(panel.m_intensity, c.intensity);
    EXPECT_EQ(platform::shownMessageBoxes().size(), c.refused ? 1u : 0u);
  }
}

// Cancel (33002) answers false but still keeps the typed copies. A quit answers false and leaves
// the preview open. An image with no preview window answers false without reading the script.
TEST_F(Options, CancelQuitOrNoPreviewAnswerFalse) {
  {
    CPlugInDlg panel(image.get(), 2, 1, 3, 0);
    script({"text:1027=7", "33002"});
    EXPECT_FALSE(panel.GetImagePrintFlag(nullptr)) << "Cancel, even with changed values";
    EXPECT_EQ(panel.m_copies, 7);
  }
  {
    image->preview();
    CPlugInDlg panel(image.get(), 2, 1, 3, 0);
    script({"quit", "33001"});
    EXPECT_FALSE(panel.GetImagePrintFlag(nullptr)) << "a quit ends the wait";
    EXPECT_EQ(image->getPreviewWindow()->isClosed(), 0);
  }
  {
    BITMAPINFOHEADER header{};
    header.biWidth = 10;
    header.biHeight = 10;
    CImage bare(129, "Image", header, 0, nullptr);
    CPlugInDlg panel(&bare, 4, 0, 2, 0);
    script({"33001"});
    EXPECT_FALSE(panel.GetImagePrintFlag(nullptr)) << "no preview window: nothing to wait for";
    EXPECT_EQ(panel.m_copies, 4);
    EXPECT_EQ(platform::nextScripted(), "33001") << "no message was pumped";
  }
}
