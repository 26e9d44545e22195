// The window layer: dialogs created from in-memory templates, their controls
// (buttons, edits, statics, combo and list boxes, scroll bars, a toolbar),
// modal and modeless runs with a message loop, and a raster device context
// per window that tests read and save. User actions come from the same script
// as the message boxes; an on-screen backend (X11) may feed the same actions
// and show the same raster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/win32.h"

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};

using WCHAR = std::uint16_t;
using HGLOBAL = void*;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block); // null when freed
std::size_t GlobalSize(HGLOBAL block);

constexpr UINT CP_ACP = 0;
// The ANSI code page is Latin-1: each byte becomes the code point of its
// value. A length of -1 converts through the terminator. Returns the wide
// characters written, 0 when the buffer is too small.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, WCHAR* wide,
                        int wideCount);

// Window and control styles.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD DS_SYSMODAL = 0x0002;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_SETFOREGROUND = 0x0200;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD SBS_HORZ = 0x0000;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CCS_TOP = 0x0001;
constexpr DWORD CCS_NODIVIDER = 0x0040;
constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100;

// Predefined control class atoms of templates.
constexpr WORD ATOM_BUTTON = 0x0080;
constexpr WORD ATOM_EDIT = 0x0081;
constexpr WORD ATOM_STATIC = 0x0082;
constexpr WORD ATOM_LISTBOX = 0x0083;
constexpr WORD ATOM_SCROLLBAR = 0x0084;
constexpr WORD ATOM_COMBOBOX = 0x0085;
constexpr WORD ATOM_TOOLBAR = 0x0100; // ours: toolbars are never in templates

// Scroll bars and their codes.
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr UINT SB_LINEUP = 0;
constexpr UINT SB_LINEDOWN = 1;
constexpr UINT SB_PAGEUP = 2;
constexpr UINT SB_PAGEDOWN = 3;
constexpr UINT SB_THUMBPOSITION = 4;
constexpr UINT SB_THUMBTRACK = 5;
constexpr UINT SB_TOP = 6;
constexpr UINT SB_BOTTOM = 7;
constexpr UINT SB_ENDSCROLL = 8;
constexpr UINT ESB_ENABLE_BOTH = 0;
constexpr UINT ESB_DISABLE_BOTH = 3;

// Device capabilities.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int RASTERCAPS = 38;
constexpr int RC_PALETTE = 0x0100;
int GetDeviceCaps(HDC dc, int index); // screen size for HORZRES / VERTRES

// Brushes are plain colours; the null brush paints nothing.
struct Brush {
  std::uint32_t rgb;
  bool null;
};
using HBRUSH = const Brush*;
constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
HBRUSH GetStockObject(int which);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush); // one pixel wide
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
int SetBkMode(HDC dc, int mode);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous);

class CWnd;

namespace platform {

// The screen's size in pixels ($VIVORA_SCREEN "WxH", default 1024 x 768).
SIZE screenSize();
void setScreenSize(int width, int height); // 0, 0: back to the environment / default

// Bitmap resources (toolbar images): a raster of images side by side.
void registerBitmapResource(unsigned id, std::shared_ptr<const RasterDC> bitmap);
std::shared_ptr<const RasterDC> bitmapResource(unsigned id);

// A user action on a window, parsed from a script entry:
//   "33001" or "cmd:33001" command from the control with that id; "ok", "cancel"
//   "vscroll:pagedown", "hscroll:lineup", ... "vscroll:thumb=40" window scroll bars
//   "dblclk", "rdblclk" double clicks in the client area (optionally ":x,y")
//   "close" the window's close box; "quit" ends the thread's message loop
//   "text:1027=5", "check:1017=1", "select:1015=2", "scroll:1018=3" field values
struct UserAction {
  enum Kind { Command, Scroll, LDblClk, RDblClk, Close, Quit, SetText, SetCheck, SetSel, SetScroll };
  Kind kind = Command;
  int id = 0;    // control id (commands, fields)
  int bar = SB_VERT;
  UINT code = 0; // scroll code
  int value = 0; // thumb position, check, selection, scroll position
  std::string text;
  POINT point{0, 0};
};
std::optional<UserAction> parseUserAction(const std::string& entry);

// Where the message loop gets its next action: the scripted queue by default.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // The next action, waiting for it; nullopt when none will come.
  virtual std::optional<UserAction> nextAction() = 0;
  // A top-level window was shown, moved, repainted or destroyed.
  virtual void windowChanged(CWnd* window) = 0;
  virtual void windowDestroyed(CWnd* window) = 0;
};
void setWindowBackend(WindowBackend* backend); // null: the script
WindowBackend* windowBackend();

// Live top-level windows of this thread, oldest first.
std::vector<CWnd*> topLevelWindows();

// A dialog template read back: header and items, text converted to bytes
// (code points above 255 become '?'). nullopt for a template that runs past
// its size or is otherwise malformed.
struct DialogItemTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  WORD atom = 0; // 0 when the class is named
  std::string className;
  std::string title;
};
struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::string title;
  std::vector<DialogItemTemplate> items;
};
std::optional<DialogTemplate> parseDialogTemplate(const void* data, std::size_t size);
// Dialog units to pixels (our dialog font: 6 by 13 pixels base units).
int dialogUnitsToPixelsX(int units);
int dialogUnitsToPixelsY(int units);

// Hands an action to the window it concerns; false when no window takes it.
bool dispatchUserAction(const UserAction& action);

// The non-client frame: border on every side, caption height, scroll bars.
constexpr int kFrameWidth = 3;
constexpr int kCaptionHeight = 22;
constexpr int kScrollBarSize = 16;
constexpr int kToolbarHeight = 24;

} // namespace platform

// A window or control. Top-level windows own a raster of their client area;
// children draw into their top-level window's raster.
class CWnd {
 public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // A control of a class atom as child of the parent, rect in its client area.
  BOOL CreateControl(WORD atom, const std::string& text, DWORD style, const RECT& rect,
                     CWnd* parent, int id);
  BOOL DestroyWindow();
  HWND GetSafeHwnd() const { return m_created ? const_cast<CWnd*>(this) : nullptr; }
  bool isWindow() const { return m_created; }

  CWnd* GetParent() const { return m_parent; }
  CWnd* GetDlgItem(int id) const; // any descendant with the id
  int GetDlgCtrlID() const { return m_id; }
  WORD controlClass() const { return m_atom; }
  DWORD GetStyle() const { return m_style; }
  void ModifyStyle(DWORD remove, DWORD add) { m_style = (m_style & ~remove) | add; }

  // Screen coordinates for top-level windows, the parent's client area for children.
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(const RECT& rect, BOOL repaint = TRUE);
  void GetWindowRect(RECT* rect) const; // screen coordinates
  void GetClientRect(RECT* rect) const;
  // Where the client area's origin lies in the top-level raster.
  POINT clientOrigin() const;

  void SetWindowText(const std::string& text) { m_text = text; }
  std::string GetWindowText() const { return m_text; }
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const { return m_enabled; }

  // Window scroll bars (SB_HORZ, SB_VERT) or a scroll bar control (SB_CTL).
  void SetScrollRange(int bar, int minPos, int maxPos, BOOL redraw = TRUE);
  void GetScrollRange(int bar, int* minPos, int* maxPos) const;
  int SetScrollPos(int bar, int pos, BOOL redraw = TRUE); // the previous position
  int GetScrollPos(int bar) const;
  BOOL EnableScrollBar(int bar, UINT arrows = ESB_ENABLE_BOTH);
  bool isScrollBarEnabled(int bar) const;

  // Check boxes, combo and list boxes.
  int GetCheck() const { return m_check; }
  void SetCheck(int check) { m_check = check; }
  int AddString(const std::string& text);
  int GetCount() const { return static_cast<int>(m_items.size()); }
  int GetCurSel() const { return m_selection; }
  int SetCurSel(int index);
  std::string itemText(int index) const;

  // Painting: Invalidate marks, UpdateWindow paints now (erase, then the
  // children over it) into the top-level raster.
  void Invalidate(BOOL erase = TRUE);
  void UpdateWindow();
  void RedrawWindow() { Invalidate(); UpdateWindow(); }
  HDC GetDC(); // the top-level window's raster
  const platform::RasterDC* raster() const;
  CWnd* topLevel();

  // Message handlers; the layer's dispatch calls them.
  virtual BOOL OnCommand(int id);
  virtual void OnClose() { DestroyWindow(); }
  virtual BOOL OnEraseBkgnd(HDC dc);
  virtual HBRUSH OnCtlColor(HDC dc, CWnd* control) { return nullptr; }
  virtual void OnLButtonDown(POINT) {}
  virtual void OnLButtonDblClk(POINT) {}
  virtual void OnRButtonDblClk(POINT) {}
  virtual void OnVScroll(UINT code, UINT pos, CWnd* scrollBar) {}
  virtual void OnHScroll(UINT code, UINT pos, CWnd* scrollBar) {}
  // The tool-tip text for a tool id; null when none.
  virtual const char* OnToolTipText(int id) { return nullptr; }

  // Children in creation order.
  const std::vector<CWnd*>& children() const { return m_children; }

 protected:
  // Creates a top-level or child window with the given frame rect.
  BOOL createWindow(WORD atom, const std::string& text, DWORD style, const RECT& rect, CWnd* parent,
                    int id);
  virtual void drawControl(HDC dc, POINT origin);

 private:
  struct ScrollInfo {
    int min = 0;
    int max = 0;
    int pos = 0;
    bool enabled = false;
  };
  ScrollInfo& scrollInfo(int bar);
  const ScrollInfo& scrollInfo(int bar) const;
  void paintChildren(HDC dc);
  void resizeRaster();
  void notifyBackend();

  bool m_created = false;
  CWnd* m_parent = nullptr;
  std::vector<CWnd*> m_children;
  WORD m_atom = 0;
  DWORD m_style = 0;
  int m_id = 0;
  RECT m_rect{0, 0, 0, 0}; // frame rect: screen or parent client coordinates
  std::string m_text;
  bool m_enabled = true;
  bool m_invalid = false;
  ScrollInfo m_scroll[3];
  int m_check = 0;
  int m_selection = -1;
  std::vector<std::string> m_items;
  std::unique_ptr<platform::RasterDC> m_raster; // top-level windows
};

// A toolbar: buttons and separators in a row along the parent's top edge.
struct TBBUTTON {
  int iBitmap;
  int idCommand;
  BYTE fsState;
  BYTE fsStyle;
};
constexpr BYTE TBSTATE_ENABLED = 0x04;
constexpr BYTE TBSTYLE_BUTTON = 0x00;
constexpr BYTE TBSTYLE_SEP = 0x01;

class CToolBarCtrl : public CWnd {
 public:
  static constexpr int kButtonWidth = 23;
  static constexpr int kSeparatorWidth = 8;

  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, int id);
  int AddBitmap(int count, unsigned bitmapId); // index of the first image, -1 without the resource
  BOOL AddButtons(int count, const TBBUTTON* buttons);
  void AutoSize(); // the parent's width, toolbar height
  BOOL EnableButton(int id, BOOL enable = TRUE);
  BOOL IsButtonEnabled(int id) const;
  int buttonCount() const { return static_cast<int>(m_buttons.size()); }
  const TBBUTTON& button(int index) const { return m_buttons[static_cast<std::size_t>(index)]; }
  RECT buttonRect(int index) const;
  // A tool-tip region with its tool id.
  void addToolRegion(const RECT& rect, int id) { m_tools.push_back({rect, id}); }
  // The tool id under a client point: a button's command or a region's id; 0 none.
  int toolAt(POINT point) const;
  bool hasImages() const { return m_images != nullptr; }

 protected:
  void drawControl(HDC dc, POINT origin) override;

 private:
  std::vector<TBBUTTON> m_buttons;
  struct Tool {
    RECT rect;
    int id;
  };
  std::vector<Tool> m_tools;
  std::shared_ptr<const platform::RasterDC> m_images;
  int m_imageCount = 0;
};

// Dialog data exchange: the direction and the failure of a range check.
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
  // Ends the exchange: the focus stays on the last control prepared.
  [[noreturn]] void Fail();
  CWnd* PrepareCtrl(int id);
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
  int m_idLastControl = 0;
};

void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, std::string& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
void DDX_Scroll(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_CBString(CDataExchange* dx, int id, std::string& value);
// On save: a value outside the range shows the range message and fails.
void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue);

constexpr int IDOK_COMMAND = 1;
constexpr int IDCANCEL_COMMAND = 2;

// A dialog built from an in-memory template.
class CDialog : public CWnd {
 public:
  CDialog() = default;
  ~CDialog() override;

  // Modeless: creates the window and its controls, runs OnInitDialog.
  BOOL CreateIndirect(const void* dialogTemplate, std::size_t size, CWnd* parent);
  // Modal: creates, runs the message loop until EndDialog, destroys.
  int DoModalIndirect(const void* dialogTemplate, std::size_t size, CWnd* parent);
  void EndDialog(int result);
  int modalResult() const { return m_modalResult; }

  BOOL UpdateData(BOOL save = TRUE);
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange* dx) {}
  virtual void OnOK();
  virtual void OnCancel();
  void OnClose() override;
  BOOL OnCommand(int id) override;

 private:
  BOOL build(const void* dialogTemplate, std::size_t size, CWnd* parent);
  std::vector<std::unique_ptr<CWnd>> m_controls; // made from the template
  bool m_modal = false;
  bool m_ended = false;
  int m_modalResult = -1;
};

// The thread's message pump: one action per call from the backend or the
// script. FALSE when the loop should end (quit, or no action will come).
class CWinThread {
 public:
  virtual ~CWinThread() = default;
  virtual BOOL PumpMessage();
};
CWinThread* AfxGetThread(); // the calling thread's pump
