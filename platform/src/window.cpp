// The window layer: windows, controls, dialogs from templates, painting into
// the top-level raster, and the message pump fed by the script or a backend.
#include "platform/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <unistd.h>

#include "platform/afx.h"
#include "platform/platform.h"
#include "internal.h"

// ---- template memory ---------------------------------------------------------------

namespace {

// The backing store behind an HGLOBAL: the handle is a pointer to this block itself. locks counts
// GlobalLock calls not yet matched by GlobalUnlock. The bytes never move, so locking only hands
// out the data pointer.
struct GlobalBlock {
  std::vector<std::uint8_t> bytes;
  int locks = 0;
};

} // namespace

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
  (void)flags; // always zero-filled: reading stale bytes is never wanted
  try {
    auto* block = new GlobalBlock;
    block->bytes.assign(bytes, 0);
    return block;
  } catch (const std::bad_alloc&) {
    // Allocation failure is reported Win32-style, with a null return and a last error.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

void* GlobalLock(HGLOBAL block) {
  if (!block) return nullptr;
  auto* b = static_cast<GlobalBlock*>(block);
  // Every lock returns the same pointer; it stays valid until GlobalFree because the vector is
  // never resized.
  ++b->locks;
  return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL block) {
  if (!block) return FALSE;
  auto* b = static_cast<GlobalBlock*>(block);
  // Returns TRUE while locks remain: two locks and one unlock give TRUE, and a second unlock gives
  // FALSE. Extra unlocks keep the count at 0.
  if (b->locks > 0) --b->locks;
  return b->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  // Frees the block even with locks outstanding, after which every pointer from GlobalLock
  // dangles. A null block deletes nothing. The null return is the Win32 success value.
  delete static_cast<GlobalBlock*>(block);
  return nullptr;
}

std::size_t GlobalSize(HGLOBAL block) {
  return block ? static_cast<GlobalBlock*>(block)->bytes.size() : 0;
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int length, WCHAR* wide, int wideCount) {
  if (!text) return 0;
  // A negative length means a terminated string, and the count then includes the terminator: "abc"
  // with -1 gives 4.
  const std::size_t n = length < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
  // A wideCount of 0 is a size query: it returns the needed count and writes nothing.
  if (wideCount == 0) return static_cast<int>(n);
  if (!wide || n > static_cast<std::size_t>(wideCount)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Widens byte by byte through unsigned char, so byte 0xE9 becomes 0x00E9, not a negative value.
  // The code-page argument is ignored.
  for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  return static_cast<int>(n);
}

// ---- screen, brushes, resources -------------------------------------------------------

namespace {

// The size set by setScreenSize; zeros mean it is unset.
struct ScreenSetting {
  std::mutex lock;
  int width = 0;
  int height = 0;
};
ScreenSetting& screenSetting() {
  static ScreenSetting s;
  return s;
}

// The stock brushes that GetStockObject returns. Callers get pointers to these constants and must
// never free them.
const Brush kWhite{0xFFFFFF, false};
const Brush kBlack{0x000000, false};
const Brush kNull{0, true};

// Bitmaps registered by id. They are shared pointers, so a toolbar holding one keeps it alive
// after the id is registered again.
struct Resources {
  std::mutex lock;
  std::map<unsigned, std::shared_ptr<const platform::RasterDC>> bitmaps;
};
Resources& resources() {
  static Resources r;
  return r;
}

} // namespace

namespace platform {

SIZE screenSize() {
  ScreenSetting& s = screenSetting();
  std::lock_guard<std::mutex> guard(s.lock);
  // A size set by setScreenSize wins only when both sides are positive, so setScreenSize(0, 0)
  // falls back to the environment and then to the default.
  if (s.width > 0 && s.height > 0) return {s.width, s.height};
  int w = 0, h = 0;
  // Reads VIVORA_SCREEN on every call, in a form such as "800x600". Text that does not match, or
  // either side outside 1..16384, falls through to 1024x768.
  if (const char* env = std::getenv("VIVORA_SCREEN"); env && std::sscanf(env, "%dx%d", &w, &h) == 2 &&
                                                      w > 0 && h > 0 && w <= 16384 && h <= 16384)
    return {w, h};
  return {1024, 768};
}

void setScreenSize(int width, int height) {
  ScreenSetting& s = screenSetting();
  std::lock_guard<std::mutex> guard(s.lock);
  s.width = width;
  s.height = height;
}

void registerBitmapResource(unsigned id, std::shared_ptr<const RasterDC> bitmap) {
  Resources& r = resources();
  std::lock_guard<std::mutex> guard(r.lock);
  // Replaces any bitmap already stored under the id; holders of the old pointer keep it alive.
  r.bitmaps[id] = std::move(bitmap);
}

std::shared_ptr<const RasterDC> bitmapResource(unsigned id) {
  Resources& r = resources();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.bitmaps.find(id);
  // Returns nullptr for an id that was never registered.
  return it == r.bitmaps.end() ? nullptr : it->second;
}

} // namespace platform

int GetDeviceCaps(HDC, int index) {
  const SIZE s = platform::screenSize();
  // The dc is not consulted: every DC reports the screen size.
  switch (index) {
    case HORZRES: return s.cx;
    case VERTRES: return s.cy;
    default: return 0; // no palette, nothing else asked
  }
}

HBRUSH GetStockObject(int which) {
  switch (which) {
    case WHITE_BRUSH: return &kWhite;
    case BLACK_BRUSH: return &kBlack;
    case NULL_BRUSH: return &kNull;
    default: return nullptr;
  }
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!dc || !rect || !brush) return 0;
  // The null brush paints nothing but still reports success.
  if (brush->null) return 1;
  dc->fillRect(rect->left, rect->top, rect->right, rect->bottom, brush->rgb);
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!dc || !rect || !brush) return 0;
  // An empty or inverted rectangle draws nothing.
  if (brush->null || rect->right <= rect->left || rect->bottom <= rect->top) return 1;
  // RECT's right and bottom are exclusive, so the edges go at right-1 and bottom-1. For example,
  // {0,0,4,3} frames columns 0..3 and rows 0..2.
  for (LONG x = rect->left; x < rect->right; ++x) {
    dc->setPixel(x, rect->top, brush->rgb);
    dc->setPixel(x, rect->bottom - 1, brush->rgb);
  }
  for (LONG y = rect->top; y < rect->bottom; ++y) {
    dc->setPixel(rect->left, y, brush->rgb);
    dc->setPixel(rect->right - 1, y, brush->rgb);
  }
  return 1;
}

// The mode is not stored. Any valid mode reports OPAQUE as the previous mode, and 0 signals a null
// dc or an unknown mode.
int SetBkMode(HDC dc, int mode) { return dc && (mode == TRANSPARENT || mode == OPAQUE) ? OPAQUE : 0; }

BOOL SetBrushOrgEx(HDC dc, int, int, POINT* previous) {
  // No brush origin is kept, so the previous origin is always reported as (0,0).
  if (previous) *previous = {0, 0};
  return dc != nullptr;
}

// ---- templates ------------------------------------------------------------------------

namespace {

// Reads a little-endian dialog template with bounds checks. Failure is sticky: after the first
// overrun every read returns 0 and ok() stays false, so a parser can read the whole structure and
// check once at the end.
class TemplateReader {
 public:
  TemplateReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool ok() const { return m_ok; }
  WORD word() {
    if (m_pos + 2 > m_size) return fail();
    // Little-endian: bytes 0x34 0x12 give 0x1234.
    const WORD v = static_cast<WORD>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return v;
  }
  DWORD dword() {
    // The low word comes first: bytes 0x78 0x56 0x34 0x12 give 0x12345678.
    const DWORD lo = word();
    return lo | (DWORD{word()} << 16);
  }
  // A string, an ordinal (0xFFFF then a word) or nothing (one 0 word).
  std::string sz(WORD* ordinal = nullptr) {
    // For example, words 0xFFFF, 0x0080 give an empty string with *ordinal set to 0x80, and words
    // 'O', 'K', 0 give "OK".
    WORD first = word();
    if (first == 0xFFFF) {
      const WORD v = word();
      if (ordinal) *ordinal = v;
      return {};
    }
    std::string out;
    // Stops at the 0 terminator or on an overrun, since fail returns 0 and clears m_ok. UTF-16
    // units above 255 become '?'.
    while (m_ok && first != 0) {
      out += first < 256 ? static_cast<char>(first) : '?';
      first = word();
    }
    return out;
  }
  // Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. There is no bounds check here; the
  // next read catches any overrun.
  void align4() { m_pos = (m_pos + 3) & ~std::size_t{3}; }
  void skip(std::size_t n) {
    if (m_pos + n > m_size) fail();
    else m_pos += n;
  }

 private:
  WORD fail() {
    m_ok = false;
    // Moving m_pos to the end makes every later bounds check fail as well.
    m_pos = m_size;
    return 0;
  }
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

} // namespace

namespace platform {

std::optional<DialogTemplate> parseDialogTemplate(const void* data, std::size_t size) {
  if (!data) return std::nullopt;
  TemplateReader r(static_cast<const std::uint8_t*>(data), size);
  DialogTemplate t;
  // Reads the header fields in their fixed order. A short buffer leaves zeros in them, and the
  // template is rejected at the end.
  t.style = r.dword();
  t.exStyle = r.dword();
  const WORD count = r.word();
  t.x = static_cast<short>(r.word());
  t.y = static_cast<short>(r.word());
  t.cx = static_cast<short>(r.word());
  t.cy = static_cast<short>(r.word());
  // The menu and class names are read only to step past them.
  r.sz(); // menu
  r.sz(); // class
  t.title = r.sz();
  // With DS_SETFONT the header also holds a point size and a face name. Both are skipped, because
  // sizes come from the fixed unit conversion below.
  if (t.style & DS_SETFONT) {
    r.word();
    r.sz();
  }
  // Stops early once the reader has failed.
  for (WORD i = 0; i < count && r.ok(); ++i) {
    // Each item header starts on a 4-byte boundary counted from the start of data.
    r.align4();
    DialogItemTemplate item;
    item.style = r.dword();
    item.exStyle = r.dword();
    item.x = static_cast<short>(r.word());
    item.y = static_cast<short>(r.word());
    item.cx = static_cast<short>(r.word());
    item.cy = static_cast<short>(r.word());
    item.id = r.word();
    // className is empty when the class is given as an ordinal, which then goes into item.atom.
    item.className = r.sz(&item.atom);
    item.title = r.sz();
    // A word gives the byte count of the creation data that follows, and those bytes are skipped.
    r.skip(r.word()); // creation data
    if (r.ok()) t.items.push_back(std::move(item));
  }
  // Any overrun rejects the whole template, even if some items were read.
  if (!r.ok()) return std::nullopt;
  return t;
}

// Fixed conversions with truncating integer division: 40 horizontal units become 60 px, and 16
// vertical units become 16*13/8 = 26 px.
int dialogUnitsToPixelsX(int units) { return units * 6 / 4; }
int dialogUnitsToPixelsY(int units) { return units * 13 / 8; }

} // namespace platform

// ---- the window list, the backend and dispatch ------------------------------------------

namespace {

// This thread's top-level windows in creation order. The newest is last, which is why lookups walk
// the list in reverse.
thread_local std::vector<CWnd*> tl_topLevel;
// Guarded by g_backendLock and not owned.
platform::WindowBackend* g_backend = nullptr;
std::mutex g_backendLock;

bool isVisible(const CWnd* w) { return w->isWindow() && (w->GetStyle() & WS_VISIBLE); }

// The window user input without a control goes to: the newest visible one
// without an owner (an owned panel never hides its preview), else the newest.
CWnd* activeWindow(DWORD needStyle = 0) {
  CWnd* fallback = nullptr;
  for (auto it = tl_topLevel.rbegin(); it != tl_topLevel.rend(); ++it) {
    CWnd* w = *it;
    // needStyle filters by style, for example WS_VSCROLL for vertical scroll actions; 0 accepts
    // any visible window.
    if (!isVisible(w) || (w->GetStyle() & needStyle) != needStyle) continue;
    if (!w->GetParent()) return w;
    // Keeps the newest visible owned window in case no window without an owner is visible.
    if (!fallback) fallback = w;
  }
  return fallback;
}

CWnd* findControl(int id) {
  // Searches the newest visible window first. GetDlgItem searches its whole child tree, so the
  // first id match found wins.
  for (auto it = tl_topLevel.rbegin(); it != tl_topLevel.rend(); ++it)
    if (isVisible(*it))
      if (CWnd* c = (*it)->GetDlgItem(id)) return c;
  return nullptr;
}

// A toolbar of a visible window holding a button with the id.
CToolBarCtrl* findToolbarButton(int id) {
  // Walks breadth-first over all windows, newest top level first. Only windows that no longer
  // exist are skipped, and their children are skipped with them.
  std::vector<CWnd*> stack(tl_topLevel.rbegin(), tl_topLevel.rend());
  while (!stack.empty()) {
    CWnd* w = stack.front();
    stack.erase(stack.begin());
    if (!w->isWindow()) continue;
    if (w->controlClass() == ATOM_TOOLBAR) {
      auto* bar = static_cast<CToolBarCtrl*>(w);
      for (int i = 0; i < bar->buttonCount(); ++i)
        if (bar->button(i).idCommand == id && !(bar->button(i).fsStyle & TBSTYLE_SEP)) return bar;
    }
    for (CWnd* c : w->children()) stack.push_back(c);
  }
  return nullptr;
}

int toInt(const std::string& s, bool* ok) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  *ok = !s.empty() && end && *end == 0 && v >= -1000000 && v <= 1000000;
  return static_cast<int>(v);
}

} // namespace

namespace platform {

void setWindowBackend(WindowBackend* backend) {
  std::lock_guard<std::mutex> guard(g_backendLock);
  g_backend = backend;
}

WindowBackend* windowBackend() {
  std::lock_guard<std::mutex> guard(g_backendLock);
  return g_backend;
}

// Returns a copy, so callers may destroy windows while iterating it.
std::vector<CWnd*> topLevelWindows() { return tl_topLevel; }

std::optional<UserAction> parseUserAction(const std::string& entry) {
  // Matching ignores case: e holds the lowered entry, while entry keeps the original for field
  // text.
  const std::string e = detail::toLower(entry);
  UserAction a;
  bool ok = false;
  if (e == "ok" || e == "cancel") {
    a.kind = UserAction::Command;
    a.id = e == "ok" ? IDOK : IDCANCEL;
    return a;
  }
  if (e == "close" || e == "quit") {
    a.kind = e == "close" ? UserAction::Close : UserAction::Quit;
    return a;
  }
  const std::size_t colon = e.find(':');
  // With no colon, npos makes head the whole entry and rest empty.
  const std::string head = e.substr(0, colon);
  const std::string rest = colon == std::string::npos ? std::string() : e.substr(colon + 1);
  if (head == "dblclk" || head == "rdblclk") {
    a.kind = head == "dblclk" ? UserAction::LDblClk : UserAction::RDblClk;
    a.point = {-1, -1}; // the client area's centre
    int x = 0, y = 0;
    if (!rest.empty()) {
      // For example, "dblclk:10,20" gives point (10,20). A malformed rest such as "dblclk:10"
      // rejects the whole entry.
      if (std::sscanf(rest.c_str(), "%d,%d", &x, &y) != 2) return std::nullopt;
      a.point = {x, y};
    }
    return a;
  }
  if (head == "vscroll" || head == "hscroll") {
    a.kind = UserAction::Scroll;
    a.bar = head == "vscroll" ? SB_VERT : SB_HORZ;
    static const std::pair<const char*, UINT> codes[] = {
        {"lineup", SB_LINEUP}, {"linedown", SB_LINEDOWN}, {"pageup", SB_PAGEUP},
        {"pagedown", SB_PAGEDOWN}, {"top", SB_TOP}, {"bottom", SB_BOTTOM},
        {"lineleft", SB_LINEUP}, {"lineright", SB_LINEDOWN}, {"pageleft", SB_PAGEUP},
        {"pageright", SB_PAGEDOWN}, {"left", SB_TOP}, {"right", SB_BOTTOM}};
    // The left and right names map onto the same codes as up and down, so one table serves both
    // bars.
    for (const auto& [name, code] : codes)
      if (rest == name) {
        a.code = code;
        return a;
      }
    // Both prefixes are 6 characters long, which is why the value starts at offset 6. For example,
    // "vscroll:thumb=40" gives SB_THUMBPOSITION at 40; negative values are rejected.
    for (const char* thumb : {"thumb=", "track="})
      if (rest.rfind(thumb, 0) == 0) {
        // Only "thumb=" starts with "th"; "track=" selects SB_THUMBTRACK.
        a.code = thumb[0] == 't' && thumb[1] == 'h' ? SB_THUMBPOSITION : SB_THUMBTRACK;
        a.value = toInt(rest.substr(6), &ok);
        if (ok && a.value >= 0) return a;
      }
    return std::nullopt;
  }
  // "scroll" sets a scroll-bar control's position by id; it differs from the "vscroll" and
  // "hscroll" window actions above.
  if (head == "text" || head == "check" || head == "select" || head == "scroll") {
    const std::size_t eq = rest.find('=');
    if (eq == std::string::npos) return std::nullopt;
    a.id = toInt(rest.substr(0, eq), &ok);
    if (!ok) return std::nullopt;
    // Field text keeps the entry's own case.
    a.text = entry.substr(colon + 1 + eq + 1);
    if (head == "text") {
      a.kind = UserAction::SetText;
      return a;
    }
    a.kind = head == "check" ? UserAction::SetCheck : head == "select" ? UserAction::SetSel : UserAction::SetScroll;
    // For check, select and scroll the text after '=' must also be an integer, as in
    // "check:1001=1".
    a.value = toInt(a.text, &ok);
    return ok ? std::optional<UserAction>(a) : std::nullopt;
  }
  // Anything else is a command, written "cmd:1001" or just "1001"; the id must lie in 1..0xFFFF.
  const std::string number = head == "cmd" ? rest : e;
  a.kind = UserAction::Command;
  a.id = toInt(number, &ok);
  if (ok && a.id > 0 && a.id <= 0xFFFF) return a;
  return std::nullopt;
}

// Returns true when a target took the action, even if a disabled control then ignored it. False
// means no target took it.
bool dispatchUserAction(const UserAction& a) {
  switch (a.kind) {
    case UserAction::Command: {
      // Toolbar buttons are checked before dialog controls, so when a button and a control share
      // an id the button gets the command.
      if (CToolBarCtrl* bar = findToolbarButton(a.id)) {
        if (bar->IsButtonEnabled(a.id) && bar->GetParent()) bar->GetParent()->OnCommand(a.id);
        return true; // a disabled button takes the click and does nothing
      }
      if (CWnd* c = findControl(a.id)) {
        if (c->IsWindowEnabled() && c->GetParent()) c->GetParent()->OnCommand(a.id);
        return true;
      }
      // OK and Cancel with no matching control go to the active window, as Enter and Esc would.
      if (a.id == IDOK || a.id == IDCANCEL) {
        if (CWnd* w = activeWindow()) {
          w->OnCommand(a.id);
          return true;
        }
      }
      return false;
    }
    case UserAction::Scroll: {
      CWnd* w = activeWindow(a.bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL);
      if (!w) return false;
      // A disabled bar takes the action and does nothing.
      if (!w->isScrollBarEnabled(a.bar)) return true;
      // Line, page, top and bottom codes pass the current position, since only the thumb codes
      // carry a value of their own.
      const UINT pos = a.code == SB_THUMBPOSITION || a.code == SB_THUMBTRACK ? static_cast<UINT>(a.value)
                                                                             : static_cast<UINT>(w->GetScrollPos(a.bar));
      if (a.bar == SB_VERT)
        w->OnVScroll(a.code, pos, nullptr);
      else
        w->OnHScroll(a.code, pos, nullptr);
      return true;
    }
    case UserAction::LDblClk:
    case UserAction::RDblClk:
    case UserAction::Close: {
      CWnd* w = activeWindow();
      if (!w) return false;
      POINT p = a.point;
      // (-1,-1) stands for the centre: a 200x100 client area gets (100,50).
      if (p.x < 0 || p.y < 0) {
        RECT c;
        w->GetClientRect(&c);
        p = {c.right / 2, c.bottom / 2};
      }
      if (a.kind == UserAction::Close)
        w->OnClose();
      else if (a.kind == UserAction::LDblClk)
        w->OnLButtonDblClk(p);
      else
        w->OnRButtonDblClk(p);
      return true;
    }
    case UserAction::SetText:
    case UserAction::SetCheck:
    case UserAction::SetSel:
    case UserAction::SetScroll: {
      // Searches only visible top-level windows and their controls.
      CWnd* c = findControl(a.id);
      if (!c) return false;
      if (a.kind == UserAction::SetText) c->SetWindowText(a.text);
      if (a.kind == UserAction::SetCheck) c->SetCheck(a.value);
      if (a.kind == UserAction::SetSel) c->SetCurSel(a.value);
      if (a.kind == UserAction::SetScroll) c->SetScrollPos(SB_CTL, a.value);
      return true;
    }
    case UserAction::Quit:
      // PumpMessage stops on Quit before it dispatches, so reaching here only reports that nothing
      // took the action.
      return false;
  }
  return false;
}

} // namespace platform

// ---- CWnd ------------------------------------------------------------------------------

CWnd::CWnd() = default;

CWnd::~CWnd() {
  // Destroying a window that still exists unlinks it from its parent or from the top-level list,
  // so no pointer to it is left there.
  if (m_created) DestroyWindow();
}

BOOL CWnd::CreateControl(WORD atom, const std::string& text, DWORD style, const RECT& rect,
                         CWnd* parent, int id) {
  // A child needs a parent that exists. WS_CHILD is forced on, so the control joins the parent's
  // child list.
  if (!parent || !parent->isWindow()) return FALSE;
  return createWindow(atom, text, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::createWindow(WORD atom, const std::string& text, DWORD style, const RECT& rect,
                        CWnd* parent, int id) {
  // A CWnd can be created only once until it is destroyed.
  if (m_created) return FALSE;
  m_created = true;
  m_atom = atom;
  m_text = text;
  m_style = style;
  m_rect = rect;
  m_id = id;
  m_parent = parent;
  m_enabled = !(style & WS_DISABLED);
  // A WS_CHILD window with a parent joins that parent's children. Anything else, including an
  // owned window with a parent, becomes top level and gets its own raster.
  if ((style & WS_CHILD) && parent) {
    parent->m_children.push_back(this);
  } else {
    tl_topLevel.push_back(this);
    resizeRaster();
  }
  // A scroll-bar control starts with its SB_CTL slot enabled.
  if (atom == ATOM_SCROLLBAR) m_scroll[SB_CTL].enabled = true;
  return TRUE;
}

BOOL CWnd::DestroyWindow() {
  if (!m_created) return FALSE;
  // Children and owned windows go first, as the system destroys them.
  for (CWnd* c : std::vector<CWnd*>(m_children)) c->DestroyWindow();
  // Owned top-level windows (a parent set but no WS_CHILD) are destroyed too.
  for (CWnd* w : std::vector<CWnd*>(tl_topLevel))
    if (w != this && w->m_parent == this) w->DestroyWindow();
  if (m_parent && (m_style & WS_CHILD)) {
    auto& siblings = m_parent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  } else {
    tl_topLevel.erase(std::remove(tl_topLevel.begin(), tl_topLevel.end(), this), tl_topLevel.end());
    // Only top-level windows are reported to the backend, since children draw into their top
    // level's raster.
    if (auto* backend = platform::windowBackend()) backend->windowDestroyed(this);
  }
  m_created = false;
  m_parent = nullptr;
  m_raster.reset();
  return TRUE;
}

CWnd* CWnd::GetDlgItem(int id) const {
  // Searches depth-first in creation order: a whole earlier child's subtree is searched before the
  // next sibling.
  for (CWnd* c : m_children) {
    if (c->m_id == id) return c;
    if (CWnd* d = c->GetDlgItem(id)) return d;
  }
  return nullptr;
}

CWnd* CWnd::topLevel() {
  CWnd* w = this;
  while ((w->m_style & WS_CHILD) && w->m_parent) w = w->m_parent;
  return w;
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  // Negative sizes clamp to 0. Only top-level windows resize their raster.
  m_rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
  if (!(m_style & WS_CHILD)) resizeRaster();
  // Any repaint redraws the whole top-level window.
  if (repaint) topLevel()->UpdateWindow();
}

void CWnd::MoveWindow(const RECT& r, BOOL repaint) {
  MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
}

void CWnd::GetWindowRect(RECT* rect) const {
  if (!rect) return;
  if (!(m_style & WS_CHILD) || !m_parent) {
    *rect = m_rect;
    return;
  }
  // The top level's client area on the screen, then this child's place in it.
  const CWnd* top = const_cast<CWnd*>(this)->topLevel();
  // WS_CAPTION is tested as a whole because it combines two style bits. A top level at (100,50)
  // with a caption puts its client origin at (100 + kFrameWidth, 50 + kFrameWidth +
  // kCaptionHeight).
  const LONG sx = top->m_rect.left + platform::kFrameWidth;
  const LONG sy = top->m_rect.top + platform::kFrameWidth +
                  ((top->m_style & WS_CAPTION) == WS_CAPTION ? platform::kCaptionHeight : 0);
  // Adds this child's offset and the offsets of each WS_CHILD ancestor within its parent's client
  // area.
  const POINT o = clientOrigin();
  *rect = {sx + o.x, sy + o.y, sx + o.x + (m_rect.right - m_rect.left), sy + o.y + (m_rect.bottom - m_rect.top)};
}

void CWnd::GetClientRect(RECT* rect) const {
  if (!rect) return;
  LONG w = m_rect.right - m_rect.left;
  LONG h = m_rect.bottom - m_rect.top;
  // A top-level window loses its frame, caption and scroll bars, while children have no frame. For
  // example, a width of 200 with WS_VSCROLL leaves 200 - 2*kFrameWidth - kScrollBarSize.
  if (!(m_style & WS_CHILD)) {
    w -= 2 * platform::kFrameWidth + ((m_style & WS_VSCROLL) ? platform::kScrollBarSize : 0);
    h -= 2 * platform::kFrameWidth + ((m_style & WS_CAPTION) == WS_CAPTION ? platform::kCaptionHeight : 0) +
         ((m_style & WS_HSCROLL) ? platform::kScrollBarSize : 0);
  }
  *rect = {0, 0, std::max<LONG>(w, 0), std::max<LONG>(h, 0)};
}

POINT CWnd::clientOrigin() const {
  if (!(m_style & WS_CHILD) || !m_parent) return {0, 0};
  const POINT p = m_parent->clientOrigin();
  return {p.x + m_rect.left, p.y + m_rect.top};
}

BOOL CWnd::EnableWindow(BOOL enable) {
  // Returns whether the window was disabled before the call, as Win32 does.
  const BOOL wasDisabled = !m_enabled;
  m_enabled = enable != FALSE;
  return wasDisabled;
}

// Clamps the bar index into the three slots, so an index such as 5 uses slot 2 instead of reading
// out of bounds.
CWnd::ScrollInfo& CWnd::scrollInfo(int bar) { return m_scroll[std::clamp(bar, 0, 2)]; }
const CWnd::ScrollInfo& CWnd::scrollInfo(int bar) const { return m_scroll[std::clamp(bar, 0, 2)]; }

void CWnd::SetScrollRange(int bar, int minPos, int maxPos, BOOL) {
  ScrollInfo& s = scrollInfo(bar);
  s.min = minPos;
  // A max below min is raised to min, and the position is pulled into the new range: range 0..10
  // with position 15 gives position 10.
  s.max = std::max(minPos, maxPos);
  s.pos = std::clamp(s.pos, s.min, s.max);
}

void CWnd::GetScrollRange(int bar, int* minPos, int* maxPos) const {
  const ScrollInfo& s = scrollInfo(bar);
  if (minPos) *minPos = s.min;
  if (maxPos) *maxPos = s.max;
}

int CWnd::SetScrollPos(int bar, int pos, BOOL) {
  ScrollInfo& s = scrollInfo(bar);
  const int old = s.pos;
  // Clamps the new position into the range and returns the old one.
  s.pos = std::clamp(pos, s.min, s.max);
  return old;
}

int CWnd::GetScrollPos(int bar) const { return scrollInfo(bar).pos; }

BOOL CWnd::EnableScrollBar(int bar, UINT arrows) {
  scrollInfo(bar).enabled = arrows != ESB_DISABLE_BOTH;
  return TRUE;
}

bool CWnd::isScrollBarEnabled(int bar) const { return scrollInfo(bar).enabled; }

int CWnd::AddString(const std::string& text) {
  m_items.push_back(text);
  // Returns the new item's index; duplicate texts are allowed.
  return static_cast<int>(m_items.size()) - 1;
}

int CWnd::SetCurSel(int index) {
  // An out-of-range index, -1 included, clears the selection.
  m_selection = index >= 0 && index < GetCount() ? index : -1;
  return m_selection;
}

std::string CWnd::itemText(int index) const {
  return index >= 0 && index < GetCount() ? m_items[static_cast<std::size_t>(index)] : std::string();
}

// Only marks the top level as invalid; painting happens in UpdateWindow.
void CWnd::Invalidate(BOOL) { topLevel()->m_invalid = true; }

void CWnd::UpdateWindow() {
  CWnd* top = topLevel();
  // Nothing is painted before the top-level window has been created.
  if (!top->m_raster || !top->m_created) return;
  top->m_invalid = false;
  HDC dc = top->m_raster.get();
  // Paints the background first, then the children over it, and tells the backend last.
  top->OnEraseBkgnd(dc);
  top->paintChildren(dc);
  top->notifyBackend();
}

// Every window in a tree draws into its top level's raster.
HDC CWnd::GetDC() { return topLevel()->m_raster.get(); }

const platform::RasterDC* CWnd::raster() const { return const_cast<CWnd*>(this)->topLevel()->m_raster.get(); }

// A plain window handles no commands; FALSE tells the caller the command was not taken.
BOOL CWnd::OnCommand(int) { return FALSE; }

BOOL CWnd::OnEraseBkgnd(HDC dc) {
  RECT c;
  GetClientRect(&c);
  const Brush grey{0xC0C0C0, false};
  FillRect(dc, &c, &grey);
  return TRUE;
}

void CWnd::paintChildren(HDC dc) {
  for (CWnd* c : m_children) {
    // Hidden children are skipped along with their subtrees. Children paint in creation order, so
    // later ones draw over earlier ones.
    if (!(c->m_style & WS_VISIBLE)) continue;
    c->drawControl(dc, c->clientOrigin());
    c->paintChildren(dc);
  }
}

void CWnd::drawControl(HDC dc, POINT o) {
  RECT r{o.x, o.y, o.x + m_rect.right - m_rect.left, o.y + m_rect.bottom - m_rect.top};
  Brush face{0xC0C0C0, false};
  switch (m_atom) {
    case ATOM_EDIT:
    case ATOM_COMBOBOX:
    case ATOM_LISTBOX: face.rgb = 0xFFFFFF; break;
    case ATOM_SCROLLBAR: face.rgb = 0xE0E0E0; break;
    case ATOM_STATIC:
      // A parent handing out the null brush lets what lies behind show.
      if (m_parent) {
        CWnd* owner = m_parent;
        while (owner && (owner->m_style & WS_CHILD)) owner = owner->m_parent;
        if (HBRUSH b = owner ? owner->OnCtlColor(dc, this) : nullptr; b && b->null) face.null = true;
      }
      break;
    default: break;
  }
  FillRect(dc, &r, &face);
  // Static text gets a frame only with WS_BORDER; a disabled control's frame is grey.
  if (m_atom != ATOM_STATIC || (m_style & WS_BORDER)) {
    const Brush frame{m_enabled ? 0x000000u : 0x808080u, false};
    FrameRect(dc, &r, &frame);
  }
  // The low 4 style bits hold the button type. A checked auto-checkbox gets a 5x5 black mark inset
  // by 3 px.
  if (m_atom == ATOM_BUTTON && (m_style & 0xF) == BS_AUTOCHECKBOX && m_check) {
    RECT mark{r.left + 3, r.top + 3, r.left + 8, r.top + 8};
    FillRect(dc, &mark, GetStockObject(BLACK_BRUSH));
  }
}

void CWnd::resizeRaster() {
  RECT c;
  GetClientRect(&c);
  // No screen is larger; drawing outside the raster is clipped.
  constexpr LONG kMaxRaster = 8192;
  c.right = std::min(c.right, kMaxRaster);
  c.bottom = std::min(c.bottom, kMaxRaster);
  // The raster is rebuilt only when its size changes, so a move without a resize keeps its
  // content.
  if (!m_raster || m_raster->width() != c.right || m_raster->height() != c.bottom)
    m_raster = std::make_unique<platform::RasterDC>(c.right, c.bottom);
}

void CWnd::notifyBackend() {
  if (auto* backend = platform::windowBackend()) backend->windowChanged(this);
}

// ---- CToolBarCtrl ----------------------------------------------------------------------

BOOL CToolBarCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, int id) {
  return CreateControl(ATOM_TOOLBAR, "", style, rect, parent, id);
}

int CToolBarCtrl::AddBitmap(int count, unsigned bitmapId) {
  // Keeps a shared reference to the bitmap and treats it as count images of equal width side by
  // side. An unknown id or a count of 0 or less clears it.
  m_images = platform::bitmapResource(bitmapId);
  if (!m_images || count <= 0) {
    m_images.reset();
    return -1;
  }
  m_imageCount = count;
  return 0;
}

BOOL CToolBarCtrl::AddButtons(int count, const TBBUTTON* buttons) {
  if (count < 0 || (count > 0 && !buttons)) return FALSE;
  // Copies the buttons, appending them after those already added.
  m_buttons.insert(m_buttons.end(), buttons, buttons + count);
  return TRUE;
}

void CToolBarCtrl::AutoSize() {
  RECT p{0, 0, 0, 0};
  if (GetParent()) GetParent()->GetClientRect(&p);
  // The toolbar spans the parent's client width at a fixed height along the top.
  MoveWindow(0, 0, p.right, platform::kToolbarHeight, FALSE);
}

BOOL CToolBarCtrl::EnableButton(int id, BOOL enable) {
  for (TBBUTTON& b : m_buttons)
    if (b.idCommand == id && !(b.fsStyle & TBSTYLE_SEP)) {
      b.fsState = enable ? (b.fsState | TBSTATE_ENABLED) : (b.fsState & ~TBSTATE_ENABLED);
      return TRUE;
    }
  return FALSE;
}

BOOL CToolBarCtrl::IsButtonEnabled(int id) const {
  for (const TBBUTTON& b : m_buttons)
    if (b.idCommand == id && !(b.fsStyle & TBSTYLE_SEP)) return (b.fsState & TBSTATE_ENABLED) != 0;
  return FALSE;
}

RECT CToolBarCtrl::buttonRect(int index) const {
  int x = 0;
  // x adds up the widths of the earlier entries. For button, separator, button, the third starts
  // at kButtonWidth + kSeparatorWidth; an index past the end gets a button's width.
  for (int i = 0; i < index && i < buttonCount(); ++i)
    x += (m_buttons[static_cast<std::size_t>(i)].fsStyle & TBSTYLE_SEP) ? kSeparatorWidth : kButtonWidth;
  const int w = index < buttonCount() && (m_buttons[static_cast<std::size_t>(index)].fsStyle & TBSTYLE_SEP)
                    ? kSeparatorWidth
                    : kButtonWidth;
  return {x, 1, x + w, platform::kToolbarHeight - 1};
}

int CToolBarCtrl::toolAt(POINT p) const {
  for (int i = 0; i < buttonCount(); ++i) {
    const RECT r = buttonRect(i);
    if (!(m_buttons[static_cast<std::size_t>(i)].fsStyle & TBSTYLE_SEP) && p.x >= r.left && p.x < r.right &&
        p.y >= r.top && p.y < r.bottom)
      return m_buttons[static_cast<std::size_t>(i)].idCommand;
  }
  // Tools are tried only after buttons; 0 means nothing was hit.
  for (const Tool& t : m_tools)
    if (p.x >= t.rect.left && p.x < t.rect.right && p.y >= t.rect.top && p.y < t.rect.bottom) return t.id;
  return 0;
}

void CToolBarCtrl::drawControl(HDC dc, POINT o) {
  RECT c;
  GetClientRect(&c);
  RECT all{o.x, o.y, o.x + c.right, o.y + c.bottom};
  const Brush face{0xC0C0C0, false};
  FillRect(dc, &all, &face);
  for (int i = 0; i < buttonCount(); ++i) {
    const TBBUTTON& b = m_buttons[static_cast<std::size_t>(i)];
    if (b.fsStyle & TBSTYLE_SEP) continue;
    RECT r = buttonRect(i);
    r = {o.x + r.left, o.y + r.top, o.x + r.right, o.y + r.bottom};
    const bool enabled = (b.fsState & TBSTATE_ENABLED) != 0;
    if (m_images && b.iBitmap >= 0 && b.iBitmap < m_imageCount) {
      // For example, a 160 px wide bitmap with 10 images gives 16 px per image, and image i starts
      // at column i*16.
      const int w = m_images->width() / m_imageCount;
      const int h = std::min<int>(m_images->height(), r.bottom - r.top - 2);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < std::min<int>(w, r.right - r.left - 2); ++x) {
          std::uint32_t px = m_images->pixel(b.iBitmap * w + x, y);
          // Halves each channel: 0xFF8040 becomes 0x7F4020.
          if (!enabled) px = (px >> 1) & 0x7F7F7F; // dimmed
          dc->setPixel(r.left + 1 + x, r.top + 1 + y, px);
        }
    }
    const Brush frame{enabled ? 0x000000u : 0x808080u, false};
    FrameRect(dc, &r, &frame);
  }
}

// ---- dialog data exchange ------------------------------------------------------------

namespace {

// Thrown by Fail and caught only in CDialog::UpdateData, which turns it into FALSE.
struct ExchangeFailure {};

} // namespace

void CDataExchange::Fail() { throw ExchangeFailure{}; }

CWnd* CDataExchange::PrepareCtrl(int id) {
  // Recorded even when the lookup then fails.
  m_idLastControl = id;
  CWnd* c = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(id) : nullptr;
  if (!c) Fail(); // the control is missing: nothing to exchange with
  return c;
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
  CWnd* c = dx->PrepareCtrl(id);
  if (!dx->m_bSaveAndValidate) {
    c->SetWindowText(std::to_string(value));
    return;
  }
  const std::string text = c->GetWindowText();
  const std::size_t b = text.find_first_not_of(" \t");
  const std::size_t e = text.find_last_not_of(" \t");
  bool ok = false;
  // Surrounding spaces and tabs are trimmed, so " 42 " reads 42. Blank or non-numeric text fails
  // after the message box.
  const int v = b == std::string::npos ? 0 : toInt(text.substr(b, e - b + 1), &ok);
  if (!ok) {
    AfxMessageBox("Please enter an integer.", MB_OK | MB_ICONEXCLAMATION);
    // Fail throws, so value keeps its old content when the text is invalid.
    dx->Fail();
  }
  value = v;
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
  CWnd* c = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate)
    value = c->GetWindowText();
  else
    c->SetWindowText(value);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  CWnd* c = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate)
    value = c->GetCheck();
  else
    c->SetCheck(value);
}

void DDX_Scroll(CDataExchange* dx, int id, int& value) {
  CWnd* c = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate)
    value = c->GetScrollPos(SB_CTL);
  else
    c->SetScrollPos(SB_CTL, value);
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
  CWnd* c = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate)
    index = c->GetCurSel();
  else
    c->SetCurSel(index);
}

void DDX_CBString(CDataExchange* dx, int id, std::string& value) {
  CWnd* c = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) {
    // With no selection (-1) the result is an empty string.
    value = c->itemText(c->GetCurSel());
    return;
  }
  int found = -1;
  // The first matching item wins; no match clears the selection.
  for (int i = 0; i < c->GetCount() && found < 0; ++i)
    if (c->itemText(i) == value) found = i;
  c->SetCurSel(found);
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue) {
  // Validates only when saving; a value within range passes silently.
  if (!dx->m_bSaveAndValidate || (value >= minValue && value <= maxValue)) return;
  char text[96];
  std::snprintf(text, sizeof text, "Please enter an integer between %d and %d.", minValue, maxValue);
  AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
  dx->Fail();
}

// ---- CDialog -------------------------------------------------------------------------

CDialog::~CDialog() {
  if (isWindow()) DestroyWindow();
}

BOOL CDialog::build(const void* data, std::size_t size, CWnd* parent) {
  const std::optional<platform::DialogTemplate> t = platform::parseDialogTemplate(data, size);
  if (!t) return FALSE;
  using platform::dialogUnitsToPixelsX;
  using platform::dialogUnitsToPixelsY;
  // The template gives the client size; the frame goes around it.
  const DWORD style = t->style & ~WS_CHILD;
  // The template gives the client size in dialog units; for example, cx 100 becomes 150 px, plus a
  // frame on both sides.
  int w = dialogUnitsToPixelsX(t->cx) + 2 * platform::kFrameWidth + ((style & WS_VSCROLL) ? platform::kScrollBarSize : 0);
  int h = dialogUnitsToPixelsY(t->cy) + 2 * platform::kFrameWidth +
          ((style & WS_CAPTION) == WS_CAPTION ? platform::kCaptionHeight : 0) +
          ((style & WS_HSCROLL) ? platform::kScrollBarSize : 0);
  const int x = dialogUnitsToPixelsX(t->x), y = dialogUnitsToPixelsY(t->y);
  if (!createWindow(0, t->title, style, {x, y, x + w, y + h}, parent, 0)) return FALSE;
  m_controls.clear();
  for (const platform::DialogItemTemplate& item : t->items) {
    auto control = std::make_unique<CWnd>();
    const int cx = dialogUnitsToPixelsX(item.x), cy = dialogUnitsToPixelsY(item.y);
    const RECT r{cx, cy, cx + dialogUnitsToPixelsX(item.cx), cy + dialogUnitsToPixelsY(item.cy)};
    // A control that fails to be created is dropped. m_controls owns the rest, each of which also
    // sits in this dialog's child list.
    if (control->CreateControl(item.atom, item.title, item.style, r, this, item.id))
      m_controls.push_back(std::move(control));
  }
  return TRUE;
}

BOOL CDialog::CreateIndirect(const void* dialogTemplate, std::size_t size, CWnd* parent) {
  if (!build(dialogTemplate, size, parent)) return FALSE;
  m_modal = false;
  m_ended = false;
  // OnInitDialog runs before the first paint, so the values its UpdateData(FALSE) puts in the
  // controls are shown.
  OnInitDialog();
  if (isWindow()) UpdateWindow();
  // OnInitDialog may have destroyed the window, so the result reflects that.
  return isWindow();
}

int CDialog::DoModalIndirect(const void* dialogTemplate, std::size_t size, CWnd* parent) {
  if (!build(dialogTemplate, size, parent)) return -1;
  m_modal = true;
  m_ended = false;
  m_modalResult = -1;
  OnInitDialog();
  if (isWindow()) UpdateWindow();
  CWinThread* thread = AfxGetThread();
  // Each pass handles one action. The loop ends once EndDialog has run or the window has been
  // destroyed.
  while (!m_ended && isWindow()) {
    if (!thread->PumpMessage()) {
      // Nothing more will come: close the window as its close box would.
      OnClose();
      // If OnClose did not end the dialog, it is cancelled here so the loop always ends.
      if (!m_ended) EndDialog(IDCANCEL);
    }
  }
  if (isWindow()) DestroyWindow();
  m_modal = false;
  // -1 if the window was destroyed without EndDialog being called.
  return m_modalResult;
}

void CDialog::EndDialog(int result) {
  m_modalResult = result;
  m_ended = true;
  if (!m_modal && isWindow()) {
    ModifyStyle(WS_VISIBLE, 0); // a modeless dialog is only hidden
    if (auto* backend = platform::windowBackend()) backend->windowChanged(this);
  }
}

BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  try {
    // Any DDX or DDV failure leaves DoDataExchange at once, so later controls are not exchanged.
    DoDataExchange(&dx);
  } catch (const ExchangeFailure&) {
    return FALSE;
  }
  return TRUE;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // The dialog ends only when every value validates; otherwise it stays open with the message
  // already shown.
  if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnClose() { OnCancel(); }

BOOL CDialog::OnCommand(int id) {
  if (id == IDOK) {
    OnOK();
    return TRUE;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

// ---- the message pump ----------------------------------------------------------------

BOOL CWinThread::PumpMessage() {
  std::optional<platform::UserAction> action;
  if (platform::WindowBackend* backend = platform::windowBackend()) {
    // When a backend is set it supplies the actions instead of the script, and a nullopt from it
    // ends the pump.
    action = backend->nextAction();
    if (!action) return FALSE;
  } else {
    const std::optional<std::string> entry = platform::nextScripted();
    if (!entry) return FALSE;
    action = platform::parseUserAction(*entry);
    if (!action) {
      // An entry that does not parse is reported on stderr and skipped, and the pump goes on.
      const std::string warning = "window layer: script entry \"" + *entry + "\" is no window action; skipped\n";
      platform::detail::writeQuietly(STDERR_FILENO, warning.data(), warning.size());
      return TRUE;
    }
  }
  // Quit stops the pump without being dispatched.
  if (action->kind == platform::UserAction::Quit) return FALSE;
  platform::dispatchUserAction(*action);
  return TRUE;
}

CWinThread* AfxGetThread() {
  // One per thread, matching the per-thread list of top-level windows.
  thread_local CWinThread thread;
  return &thread;
}
