// The preview window: layout and scale, zoom and scroll limits, flipped
// drawing, and the print area that every paint stores.
#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "platform/afx.h"
#include "printer/back_dlg.h"

namespace {

using Preview = Gui;

// Builds the dialog with the Modeless tag, so the constructor returns with the window laid out and
// painted and its state open to inspection. The 12 is the number the film count field shows, as
// the layout test checks.
std::unique_ptr<CBackDlg> modeless(CDib* dib, int frameHeight = 480, int frameWidth = 580, int flipped = 0,
                                   int turned = 0) {
  return std::make_unique<CBackDlg>(dib, frameHeight, frameWidth, flipped, 12, turned, CBackDlg::Modeless{});
}

// The print area stored in the bitmap is what the last paint showed.
void expectStoredIsShown(CDib& dib, CBackDlg& dlg) {
  // GetPreviewRect holds an origin and a size, not two corners: left and top are the scroll
  // position, and right and bottom are the displayed width and height. That is why the bounds
  // checks below add them together.
  const RECT r = dib.GetPreviewRect();
  EXPECT_EQ(r.left, dlg.scrollPosition().x);
  EXPECT_EQ(r.top, dlg.scrollPosition().y);
  EXPECT_EQ(r.right, dlg.displaySize().cx);
  EXPECT_EQ(r.bottom, dlg.displaySize().cy);
  // The area must lie wholly inside the bitmap, so printing it never reads outside its rows or
  // columns.
  EXPECT_GE(r.left, 0);
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.left + r.right, dib.GetWidth());
  EXPECT_LE(r.top + r.bottom, dib.GetHeight());
}

} // namespace

TEST_F(Preview, LayoutOfAFrameOnA1024By768Screen) {
  auto dib = patternDib(580, 480);
  auto dlg = modeless(dib.get());
  EXPECT_EQ(dlg->toolbarHeight(), 25);
  // At 80 % the 580 x 480 frame becomes 464 x 384. Margins of 23 on each side, 25 above and 76
  // below give a client area 464 + 46 = 510 wide and 25 + 384 + 76 + 25 = 510 high, the first 25
  // being the toolbar.
  EXPECT_EQ(dlg->scalePercent(), 80);
  EXPECT_EQ(dlg->frameWidth(), 464);
  EXPECT_EQ(dlg->frameHeight(), 384);
  EXPECT_EQ(dlg->margins()[0], 23);
  EXPECT_EQ(dlg->margins()[1], 23);
  EXPECT_EQ(dlg->margins()[2], 25);
  EXPECT_EQ(dlg->margins()[3], 76);
  EXPECT_EQ(dlg->imageSize().cx, 464);
  EXPECT_EQ(dlg->imageSize().cy, 384);
  EXPECT_EQ(dlg->imageOrigin().x, 23);
  EXPECT_EQ(dlg->imageOrigin().y, 25 + 25);
  RECT client, window;
  dlg->GetClientRect(&client);
  dlg->GetWindowRect(&window);
  EXPECT_EQ(client.right, 464 + 46);
  EXPECT_EQ(client.bottom, 25 + 384 + 76 + 25);
  // Centring is checked with integer halving of the spare width and height.
  EXPECT_EQ(window.left, (1024 - (window.right - window.left)) / 2) << "centred";
  EXPECT_EQ(window.top, (768 - (window.bottom - window.top)) / 2);
  EXPECT_EQ(dlg->toolbar().buttonCount(), 29);
  EXPECT_FALSE(dlg->toolbar().IsButtonEnabled(CBackDlg::kZoomOutId)) << "the whole print area is shown";
  EXPECT_TRUE(dlg->toolbar().IsButtonEnabled(CBackDlg::kZoomInId));
  ASSERT_NE(dlg->GetDlgItem(CBackDlg::kFilmCountId), nullptr);
  EXPECT_EQ(dlg->GetDlgItem(CBackDlg::kFilmCountId)->GetWindowText(), "12");

  // The border is white, the frame black, the picture inside it.
  const platform::RasterDC* r = dlg->raster();
  ASSERT_NE(r, nullptr);
  // (5, 30) lies in the left margin below the toolbar, and (22, 100) is the column just left of
  // the image origin at x = 23. The third point is the last image column, one row under the 384
  // rows that start at y = 50, where the frame's bottom line runs.
  EXPECT_EQ(r->pixel(5, 30), 0xFFFFFFu);
  EXPECT_EQ(r->pixel(22, 100), 0x000000u);
  EXPECT_EQ(r->pixel(23 + 463, 50 + 383 + 1), 0x000000u);
  // Construction alone must already have stored the painted area.
  expectStoredIsShown(*dib, *dlg);
}

TEST_F(Preview, ScaleIsNeverZero) {
  platform::setScreenSize(200, 60);
  auto dib = patternDib(580, 480);
  auto dlg = modeless(dib.get());
  // The screen is too small for a usable scale, so the result is held at the 10 % floor: 580 x 0.1
  // gives the 58 checked next.
  EXPECT_EQ(dlg->scalePercent(), 10);
  EXPECT_EQ(dlg->frameWidth(), 58);
  EXPECT_GT(dlg->imageSize().cx, 0);
}

TEST_F(Preview, TurnedPagesSwapTheMargins) {
  auto dib = patternDib(480, 580, 580, 480);
  auto dlg = modeless(dib.get(), 580, 480, 0, 1);
  // 0.7 x 768 / (580 + 25 + 58) = 0.81 -> 0.8
  EXPECT_EQ(dlg->scalePercent(), 80);
  RECT client;
  dlg->GetClientRect(&client);
  // Turned, the 25 and 76 margins lie left and right and the two 23s lie top and bottom. That
  // gives 25 + 76 + 384 = 485 wide and 464 + 46 + 25 of toolbar = 535 high, with the image itself
  // 384 wide and 464 tall.
  EXPECT_EQ(client.right, 25 + 76 + 384);
  EXPECT_EQ(client.bottom, 464 + 46 + 25);
  EXPECT_EQ(dlg->imageOrigin().x, 25);
  EXPECT_EQ(dlg->imageSize().cx, 384);
  EXPECT_EQ(dlg->imageSize().cy, 464);
}

TEST_F(Preview, ZoomStopsAtBothEnds) {
  auto dib = patternDib(580, 480);
  auto dlg = modeless(dib.get());
  const SIZE whole = dlg->displaySize();

  script({"33004", "rdblclk"}); // zoom out at 1.0: the button is off, the double click does nothing
  // PumpMessage returns false once the script is spent, so this empty loop runs both entries.
  while (AfxGetThread()->PumpMessage()) {
  }
  EXPECT_EQ(dlg->displaySize().cx, whole.cx);
  EXPECT_FLOAT_EQ(dlg->zoom(), 1.0f);

  int steps = 0;
  // Capped at 60 steps, so a Zoom In button that never switches off fails the test instead of
  // looping forever. Every step must keep the stored area equal to the painted one.
  for (; steps < 60 && dlg->toolbar().IsButtonEnabled(CBackDlg::kZoomInId); ++steps) {
    script({"33003"});
    AfxGetThread()->PumpMessage();
    expectStoredIsShown(*dib, *dlg);
  }
  EXPECT_LT(steps, 60) << "Zoom In switches itself off";
  EXPECT_GT(dlg->zoom(), 0.03f);
  EXPECT_GT(dlg->displaySize().cx, 0);
  const SIZE smallest = dlg->displaySize();
  script({"dblclk"}); // refused now
  AfxGetThread()->PumpMessage();
  // A refused zoom may neither shrink the view further nor empty it.
  EXPECT_LE(dlg->displaySize().cx, smallest.cx);
  EXPECT_GT(dlg->displaySize().cx, 0);
  EXPECT_TRUE(dlg->toolbar().IsButtonEnabled(CBackDlg::kZoomOutId));

  for (int i = 0; i < 60 && dlg->toolbar().IsButtonEnabled(CBackDlg::kZoomOutId); ++i) {
    script({"rdblclk"});
    AfxGetThread()->PumpMessage();
    EXPECT_TRUE(dlg->toolbar().IsButtonEnabled(CBackDlg::kZoomInId)) << "a step out can be taken back";
    expectStoredIsShown(*dib, *dlg);
  }
  EXPECT_EQ(dlg->displaySize().cx, whole.cx) << "back to the whole area, never past it";
  EXPECT_EQ(dlg->displaySize().cy, whole.cy);
}

TEST_F(Preview, PageDownMovesTwentyRowsAndStopsAtTheBottom) {
  for (int flipped = 0; flipped <= 1; ++flipped) {
    SCOPED_TRACE(flipped ? "flipped" : "upright");
    auto dib = patternDib(300, 300); // the print area is 300 x 248, centred
    auto dlg = modeless(dib.get(), 480, 580, flipped);
    const int startY = dlg->scrollPosition().y;
    script({"vscroll:pagedown"});
    AfxGetThread()->PumpMessage();
    // Upright, page down lowers the stored row index by 20. Flipped, the drawing is upside down,
    // so it raises the index by 20.
    EXPECT_EQ(dlg->scrollPosition().y, flipped ? startY + 20 : startY - 20);
    script({"vscroll:pagedown", "vscroll:pagedown", "vscroll:pagedown", "vscroll:linedown"});
    while (AfxGetThread()->PumpMessage()) {
    }
    // lastRow is the highest y the view may start at: 300 - 248 = 52. Starting centred at 26,
    // upright goes to 6 and then stops at 0; flipped goes to 46 and then stops at 52.
    const int lastRow = dib->GetHeight() - dlg->displaySize().cy;
    EXPECT_EQ(dlg->scrollPosition().y, flipped ? lastRow : 0) << "never past the bottom";
    expectStoredIsShown(*dib, *dlg);
    // Top is the opposite end: it is the highest start row upright and row 0 flipped.
    script({"vscroll:top"});
    AfxGetThread()->PumpMessage();
    EXPECT_EQ(dlg->scrollPosition().y, flipped ? 0 : lastRow);
    // The width is all shown: horizontal scrolling does nothing.
    const int x = dlg->scrollPosition().x;
    script({"hscroll:pageright"});
    AfxGetThread()->PumpMessage();
    EXPECT_EQ(dlg->scrollPosition().x, x);
  }
}

TEST_F(Preview, FlippedDrawingShowsThePageUpsideDown) {
  auto dib = halvesDib(580, 480);
  for (int flipped = 0; flipped <= 1; ++flipped) {
    SCOPED_TRACE(flipped);
    auto dlg = modeless(dib.get(), 480, 580, flipped);
    const platform::RasterDC* r = dlg->raster();
    // Samples column 200 of the image, and rows 5 inside the top and bottom of the 384 rows that
    // start at y = 50. Flipping swaps what the two points show.
    const int x = 23 + 200;
    const int top = 50 + 5, bottom = 50 + 384 - 5;
    EXPECT_EQ(r->pixel(x, top), flipped ? 0x0000FFu : 0xFF0000u);
    EXPECT_EQ(r->pixel(x, bottom), flipped ? 0xFF0000u : 0x0000FFu);
  }
}

TEST_F(Preview, PrintCancelAndCloseEndTheModalWindow) {
  auto dib = patternDib(100, 80);
  const struct {
    std::vector<std::string> script;
    int print;
  } cases[] = {{{"33001"}, 1}, {{"ok"}, 1}, {{"33002"}, 0}, {{"close"}, 0}, {{"cancel"}, 0}, {{}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.empty() ? "nothing" : c.script.front());
    script(c.script);
    // Without the Modeless tag, the constructor runs the dialog until a script entry or the
    // script's end closes it.
    CBackDlg dlg(dib.get(), 480, 580, 0, 3, 0);
    EXPECT_EQ(dlg.printChosen(), c.print);
    EXPECT_EQ(dlg.isClosed(), 1);
    EXPECT_FALSE(dlg.isWindow());
  }
}

TEST_F(Preview, ToolTipsComeFromTheStringTable) {
  platform::registerStringTable({{500, "Print"}, {501, "Cancel Print"}, {502, "Zoom In"}, {503, "Zoom Out"},
                                 {504, "Film Count"}, {600, "Image Preview"}});
  auto dib = patternDib(100, 80);
  auto dlg = modeless(dib.get());
  EXPECT_EQ(dlg->GetWindowText(), "Image Preview");
  EXPECT_STREQ(dlg->OnToolTipText(CBackDlg::kZoomInId), "Zoom In");
  EXPECT_STREQ(dlg->OnToolTipText(CBackDlg::kFilmCountId), "Film Count");
  // An id with no tooltip entry gives a null pointer rather than an empty text.
  EXPECT_EQ(dlg->OnToolTipText(33006), nullptr);
  EXPECT_EQ(dlg->toolbar().toolAt({30, 10}), CBackDlg::kFilmCountId);
  platform::registerStringTable({});
  auto bare = modeless(dib.get());
  EXPECT_STREQ(bare->OnToolTipText(CBackDlg::kPrintId), "") << "no resources: empty texts";
  EXPECT_EQ(bare->GetWindowText(), "");
}
