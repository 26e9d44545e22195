// The window layer: scripted actions, dialogs from templates, data exchange,
// the modal loop's end, and mirrored drawing.
#include <gtest/gtest.h>

#include <vector>

#include "platform/afx.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace {

using platform::UserAction;

// Each test starts with no terminal prompts, an empty script and no recorded message boxes, and
// ends with the script emptied.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setTerminalPrompts(false);
    platform::setScript({});
    platform::clearShownMessageBoxes();
  }
  void TearDown() override { platform::setScript({}); }
};

// Little-endian template writer for a dialog with an edit and a button.
std::vector<BYTE> smallTemplate() {
  // The header declares 2 items, 100 x 60, no menu or class, and title "T" with its 0, for 26
  // bytes padded to 28. Then come an edit with id 10 at 4, 4 and a button with id 11 at 4, 20
  // titled "Go", each aligned to four bytes first.
  std::vector<BYTE> t;
  auto w = [&](WORD v) {
    t.push_back(static_cast<BYTE>(v));
    t.push_back(static_cast<BYTE>(v >> 8));
  };
  auto d = [&](DWORD v) {
    w(static_cast<WORD>(v));
    w(static_cast<WORD>(v >> 16));
  };
  auto align = [&] {
    while (t.size() % 4) t.push_back(0);
  };
  d(WS_POPUP | WS_VISIBLE | WS_CAPTION);
  d(0);
  w(2);
  w(0), w(0), w(100), w(60);
  w(0), w(0), w('T'), w(0);
  align();
  d(WS_CHILD | WS_VISIBLE), d(0), w(4), w(4), w(40), w(12), w(10), w(0xFFFF), w(ATOM_EDIT), w(0), w(0);
  align();
  d(WS_CHILD | WS_VISIBLE), d(0), w(4), w(20), w(40), w(14), w(11), w(0xFFFF), w(ATOM_BUTTON), w('G'), w('o'),
      w(0), w(0);
  return t;
}

class NumberDialog : public CDialog {
 public:
  int value = 7;
  int commands = 0;
  // Exchanges through a local copy, so a failed range check leaves value untouched. The text is
  // read before the range is checked.
  void DoDataExchange(CDataExchange* dx) override {
    int v = value;
    DDX_Text(dx, 10, v);
    DDV_MinMaxInt(dx, v, 1, 9);
    value = v;
  }
  // Id 11 is counted and handled here; other ids, such as OK and Cancel, go to the base class.
  BOOL OnCommand(int id) override {
    if (id == 11) {
      ++commands;
      return TRUE;
    }
    return CDialog::OnCommand(id);
  }
};

} // namespace

TEST_F(Window, ScriptEntriesBecomeActions) {
  const struct {
    const char* entry;
    UserAction::Kind kind;
    int id;
    int bar;
    UINT code;
    int value;
  } cases[] = {
      {"33001", UserAction::Command, 33001, SB_VERT, 0, 0},
      {"cmd:1027", UserAction::Command, 1027, SB_VERT, 0, 0},
      {"OK", UserAction::Command, IDOK, SB_VERT, 0, 0},
      {"vscroll:pagedown", UserAction::Scroll, 0, SB_VERT, SB_PAGEDOWN, 0},
      {"hscroll:lineleft", UserAction::Scroll, 0, SB_HORZ, SB_LINEUP, 0},
      {"vscroll:thumb=40", UserAction::Scroll, 0, SB_VERT, SB_THUMBPOSITION, 40},
      {"dblclk", UserAction::LDblClk, 0, SB_VERT, 0, 0},
      {"rdblclk:3,4", UserAction::RDblClk, 0, SB_VERT, 0, 0},
      {"close", UserAction::Close, 0, SB_VERT, 0, 0},
      {"quit", UserAction::Quit, 0, SB_VERT, 0, 0},
      {"check:1017=1", UserAction::SetCheck, 1017, SB_VERT, 0, 1},
      {"select:1015=2", UserAction::SetSel, 1015, SB_VERT, 0, 2},
      {"scroll:1018=3", UserAction::SetScroll, 1018, SB_VERT, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto a = platform::parseUserAction(c.entry);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, c.kind);
    EXPECT_EQ(a->id, c.id);
    // Bar and code are checked only for scroll entries.
    if (c.kind == UserAction::Scroll) {
      EXPECT_EQ(a->bar, c.bar);
      EXPECT_EQ(a->code, c.code);
    }
    EXPECT_EQ(a->value, c.value);
  }
  const auto text = platform::parseUserAction("text:1027=Abc");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "Abc") << "field text keeps its case";
  // Each entry here must be refused: an unknown word, nothing, an unknown scroll code, a
  // non-numeric id or value, and an argument on dblclk.
  for (const char* bad : {"retry", "", "vscroll:sideways", "text:x=1", "check:1017=on", "99999999", "dblclk:1"})
    EXPECT_FALSE(platform::parseUserAction(bad)) << bad;
}

TEST_F(Window, DialogFromTemplateGetsItsControlsAndExchangesData) {
  const std::vector<BYTE> t = smallTemplate();
  NumberDialog dlg;
  ASSERT_TRUE(dlg.CreateIndirect(t.data(), t.size(), nullptr));
  EXPECT_EQ(dlg.GetWindowText(), "T");
  ASSERT_NE(dlg.GetDlgItem(10), nullptr);
  ASSERT_NE(dlg.GetDlgItem(11), nullptr);
  EXPECT_EQ(dlg.GetDlgItem(11)->GetWindowText(), "Go");
  EXPECT_EQ(dlg.GetDlgItem(10)->GetWindowText(), "7") << "loaded on creation";

  // A value out of range shows the range message and keeps the old value.
  dlg.GetDlgItem(10)->SetWindowText("12");
  EXPECT_FALSE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.value, 7);
  ASSERT_EQ(platform::shownMessageBoxes().size(), 1u);
  EXPECT_EQ(platform::shownMessageBoxes()[0].text, "Please enter an integer between 1 and 9.");
  // Surrounding spaces are accepted when reading the number.
  dlg.GetDlgItem(10)->SetWindowText(" 3 ");
  EXPECT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.value, 3);

  // Commands from a disabled control do nothing.
  platform::setScript({"11", "11", "text:10=5"});
  // The first 11 reaches the enabled button and is counted. The second finds the button disabled
  // and is dropped, yet still counts as a pumped message.
  EXPECT_TRUE(AfxGetThread()->PumpMessage());
  dlg.GetDlgItem(11)->EnableWindow(FALSE);
  EXPECT_TRUE(AfxGetThread()->PumpMessage());
  EXPECT_EQ(dlg.commands, 1);
  EXPECT_TRUE(AfxGetThread()->PumpMessage());
  EXPECT_EQ(dlg.GetDlgItem(10)->GetWindowText(), "5");
  EXPECT_FALSE(AfxGetThread()->PumpMessage()) << "the script is spent";
}

TEST_F(Window, ModalDialogsEndWithOkCancelOrWhenNothingMoreComes) {
  const std::vector<BYTE> t = smallTemplate();
  const struct {
    std::vector<std::string> script;
    int result;
    int value;
  } cases[] = {
      {{"text:10=4", "ok"}, IDOK, 4},
      {{"text:10=0", "ok", "ok", "cancel"}, IDCANCEL, 7}, // refused, its box answered, then Cancel
      {{"text:10=4", "cancel"}, IDCANCEL, 7},
      {{"not an action", "text:10=4"}, IDCANCEL, 7}, // the script runs dry: closed
      {{"quit"}, IDCANCEL, 7},
  };
  // Only OK after a valid value changes value. Every other ending, including quit or the script
  // running out, gives IDCANCEL and keeps 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.front());
    platform::setScript(c.script);
    NumberDialog dlg;
    EXPECT_EQ(dlg.DoModalIndirect(t.data(), t.size(), nullptr), c.result);
    EXPECT_EQ(dlg.value, c.value);
    EXPECT_FALSE(dlg.isWindow());
  }
  // Every dialog has left the window list once its modal call returned.
  EXPECT_TRUE(platform::topLevelWindows().empty());
}

TEST_F(Window, NegativeDestinationSizesMirrorTheDrawing) {
  // A 2 x 2 DIB, bottom-up: bottom row red, green; top row blue, white.
  std::vector<BYTE> bits = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  BITMAPINFO info{};
  info.bmiHeader = {40, 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  platform::RasterDC dc(4, 4);
  // The return value is the number of scan lines drawn.
  ASSERT_EQ(StretchDIBits(&dc, 0, 0, 2, 2, 0, 0, 2, 2, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(dc.pixel(0, 0), 0x0000FFu);
  EXPECT_EQ(dc.pixel(0, 1), 0xFF0000u);
  // Upside down: the corner given is the bottom row of the drawing.
  ASSERT_EQ(StretchDIBits(&dc, 2, 3, 2, -2, 0, 0, 2, 2, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY), 2);
  // Destination y 3 with height -2 covers rows 3 and 2. The row the upright draw put at y 1 now
  // lands at y 2, and the one at y 0 lands at y 3.
  EXPECT_EQ(dc.pixel(2, 2), 0xFF0000u);
  EXPECT_EQ(dc.pixel(3, 2), 0x00FF00u);
  EXPECT_EQ(dc.pixel(2, 3), 0x0000FFu);
  EXPECT_EQ(dc.pixel(3, 3), 0xFFFFFFu);
  // Left to right mirrored.
  ASSERT_EQ(StretchDIBits(&dc, 1, 0, -2, 2, 0, 0, 2, 2, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY), 2);
  // x 1 with width -2 covers columns 1 and 0, so the top row's right pixel lands in column 0 and
  // its left one in column 1.
  EXPECT_EQ(dc.pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(dc.pixel(1, 0), 0x0000FFu);
}

TEST_F(Window, FillRectStaysInsideTheSurface) {
  platform::RasterDC dc(5, 4);
  const HBRUSH white = GetStockObject(WHITE_BRUSH);
  const RECT over = {-3, 2, 3, 9};  // past the left and bottom edges
  // The rectangle is clipped to x 0 to 2 and y 2 to 3; the right and bottom edges are exclusive.
  ASSERT_EQ(FillRect(&dc, &over, white), 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dc.pixel(x, y), x < 3 && y >= 2 ? 0xFFFFFFu : 0u) << x << ", " << y;
  const RECT empty = {4, 1, 2, 3};
  // A rectangle with left past right paints nothing, yet still reports success.
  ASSERT_EQ(FillRect(&dc, &empty, white), 1);
  EXPECT_EQ(dc.pixel(3, 1), 0u);
}

TEST_F(Window, ScreenSizeIsASetting) {
  platform::setScreenSize(0, 0);
  unsetenv("VIVORA_SCREEN");
  // With no setting and no environment variable, the size is 1024 x 768. The variable is used
  // next, and an explicit setting wins over it.
  EXPECT_EQ(GetDeviceCaps(nullptr, HORZRES), 1024);
  EXPECT_EQ(GetDeviceCaps(nullptr, VERTRES), 768);
  setenv("VIVORA_SCREEN", "800x600", 1);
  EXPECT_EQ(GetDeviceCaps(nullptr, VERTRES), 600);
  platform::setScreenSize(1280, 1024);
  EXPECT_EQ(GetDeviceCaps(nullptr, HORZRES), 1280);
  // Both are cleared again so later tests see the default.
  platform::setScreenSize(0, 0);
  unsetenv("VIVORA_SCREEN");
}
