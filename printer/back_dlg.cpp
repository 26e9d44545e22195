// CBackDlg: layout and scale from the screen, drawing with the print border,
// zoom, scrolling, Print and Cancel.
#include "printer/back_dlg.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/afx.h"
#include "printer/dib.h"
#include "printer/log.h"
#include "printer/rt_dlg_temp.h"

namespace {

// Writes the rectangle in the order left, right, top, bottom, not the RECT field order.
void logRect(const char* label, const RECT& r) {
  theLog.write(LOG_DEBUG7,
               formatString("%s l, r, t, b  = %d, %d, %d, %d", label, static_cast<int>(r.left),
                            static_cast<int>(r.right), static_cast<int>(r.top), static_cast<int>(r.bottom)),
               0);
}

// Rounds halves up, toward larger values: 2.5 gives 3, -2.5 gives -2.
int roundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

} // namespace

CBackDlg::CBackDlg(CDib* dib, int frameHeight, int frameWidth, int flipped, int filmCount, int turned)
    : m_dib(dib), m_frameHeight(frameHeight), m_frameWidth(frameWidth), m_flipped(flipped),
      m_filmCount(filmCount), m_turned(turned) {
  // Both constructors build the dialog at once; only this one runs it modally.
  construct(true);
}

CBackDlg::CBackDlg(CDib* dib, int frameHeight, int frameWidth, int flipped, int filmCount, int turned, Modeless)
    : m_dib(dib), m_frameHeight(frameHeight), m_frameWidth(frameWidth), m_flipped(flipped),
      m_filmCount(filmCount), m_turned(turned) {
  construct(false);
}

CBackDlg::~CBackDlg() {
  // Child controls are destroyed before the dialog window that holds them.
  m_filmCountBox.DestroyWindow();
  m_toolbar.DestroyWindow();
  DestroyWindow();
}

void CBackDlg::construct(bool modal) {
  theLog.write(LOG_DEBUG7, formatString("input w,h = %d,%d", m_frameWidth, m_frameHeight), 0);
  // A zoom of 1 shows the whole preview rectangle; zoomIn lowers it and zoomOut raises it back
  // toward 1.
  m_zoom = 1.0f;
  char caption[CRtDlgTemp::kMaxTitle + 1] = {};
  AfxLoadString(kCaptionString, caption, CRtDlgTemp::kMaxTitle);
  // The template uses the frame size as given, before the scale is applied; OnInitDialog later
  // scales and resizes the window.
  CRtDlgTemp dialogTemplate(caption, 0, 0, m_frameWidth, m_frameHeight);
  // Without a template the failure is logged and no dialog is made at all.
  if (!dialogTemplate.getTemplate()) {
    theLog.write(LOG_FATAL, "Out of memory for Preview Template", ERR_OUT_OF_MEMORY);
    return;
  }
  dialogTemplate.addStyle(WS_VSCROLL | WS_HSCROLL | DS_SYSMODAL);
  if (modal)
    DoModalIndirect(dialogTemplate.getTemplate(), dialogTemplate.size(), nullptr);
  else
    CreateIndirect(dialogTemplate.getTemplate(), dialogTemplate.size(), nullptr);
}

BOOL CBackDlg::OnInitDialog() {
  // Fetched before the base init so OnCtlColor already has a brush for controls drawn during it.
  m_nullBrush = GetStockObject(NULL_BRUSH);
  CDialog::OnInitDialog();

  m_toolbar.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | CCS_TOP | CCS_NODIVIDER | TBSTYLE_TOOLTIPS,
                   {0, 0, 0, 0}, this, kToolbarId);
  m_toolbar.AddBitmap(4, kToolbarBitmap);
  std::vector<TBBUTTON> buttons;
  auto separators = [&](int n) {
    for (int i = 0; i < n; ++i) buttons.push_back({0, 0, TBSTATE_ENABLED, TBSTYLE_SEP});
  };
  // Separators only space out the four buttons; images 0 to 3 of the four-image bitmap are print,
  // cancel, zoom in and zoom out.
  separators(10);
  buttons.push_back({0, kPrintId, TBSTATE_ENABLED, TBSTYLE_BUTTON});
  separators(5);
  buttons.push_back({2, kZoomInId, TBSTATE_ENABLED, TBSTYLE_BUTTON});
  separators(5);
  buttons.push_back({3, kZoomOutId, TBSTATE_ENABLED, TBSTYLE_BUTTON});
  separators(5);
  buttons.push_back({1, kCancelId, TBSTATE_ENABLED, TBSTYLE_BUTTON});
  m_toolbar.AddButtons(static_cast<int>(buttons.size()), buttons.data());
  m_toolbar.AutoSize();
  RECT bar;
  m_toolbar.GetClientRect(&bar);
  // The toolbar band is one pixel taller than the bar's client area; every layout step below
  // starts under it.
  m_toolbarHeight = bar.bottom + 1;
  theLog.write(LOG_DEBUG7, formatString("toolbarSize (w,h) = %d,%d", static_cast<int>(bar.right), m_toolbarHeight), 0);

  m_filmCountBox.CreateControl(ATOM_STATIC, std::to_string(m_filmCount),
                               WS_CHILD | WS_VISIBLE | WS_BORDER | SS_CENTER,
                               {bar.left + 10, bar.top + 2, 50, 24}, &m_toolbar, kFilmCountId);

  RECT client, window;
  GetClientRect(&client);
  GetWindowRect(&window);
  logRect("rect", client);
  logRect("win rect", window);
  // The difference between window and client size is the frame and caption, added back later so
  // the client area fits the content.
  const int extraWidth = (window.right - window.left) - (client.right - client.left);
  const int extraHeight = (window.bottom - window.top) - (client.bottom - client.top);
  const int screenWidth = GetDeviceCaps(nullptr, HORZRES);
  const int screenHeight = GetDeviceCaps(nullptr, VERTRES);
  theLog.write(LOG_DEBUG7, formatString("screen w,h = %d,%d", screenWidth, screenHeight), 0);

  // 70 % of the screen height, in tenths; never 0, or nothing would show.
  const int extent = m_frameHeight + m_toolbarHeight + (m_turned ? m_margins[0] + m_margins[1] : m_margins[2] + m_margins[3]);
  // Turned, the side margins run vertically, so they count toward the height. Example: screen
  // height 1080 and extent 900 give 0.84, floored to 0.8, and m_scalePercent becomes 80.
  double scale = extent > 0 ? 0.7 * screenHeight / extent : 1.0;
  scale = std::max(std::floor(10.0 * scale) / 10.0, 0.1);
  m_scalePercent = static_cast<int>(std::lround(scale * 100));
  theLog.write(LOG_DEBUG7, formatString("scaleFactor = %d", m_scalePercent), 0);
  m_frameWidth = static_cast<int>(m_frameWidth * scale);
  m_frameHeight = static_cast<int>(m_frameHeight * scale);
  // Frame size and margins are scaled by truncation, so each can be up to a pixel smaller than the
  // exact product.
  for (int& m : m_margins) m = static_cast<int>(m * scale);
  const int side = m_margins[0] + m_margins[1];
  const int topBottom = m_margins[2] + m_margins[3];

  int width, height;
  // Turned, the margin pairs swap axes: the top and bottom margins add to the width and the side
  // margins to the height.
  if (!m_turned) {
    width = m_frameWidth + side;
    height = m_margins[2] + m_frameHeight + m_margins[3] + m_toolbarHeight;
  } else {
    width = topBottom + m_frameWidth;
    height = m_frameHeight + side + m_toolbarHeight;
  }
  width += extraWidth;
  height += extraHeight;
  // The window is centred on the screen; if it is larger than the screen, x or y becomes negative.
  const int x = (screenWidth - width) / 2;
  const int y = (screenHeight - height) / 2;
  theLog.write(LOG_DEBUG7, formatString("MoveWindow l, r, t, b  = %d, %d, %d, %d", x, x + width, y, y + height), 0);
  MoveWindow(x, y, width, height, TRUE);
  // The toolbar is sized again so it spans the new window width.
  m_toolbar.AutoSize();
  GetClientRect(&client);
  GetWindowRect(&window);
  logRect("rect", client);
  logRect("win rect", window);

  int left, right, top, bottom;
  if (!m_turned) {
    // The margins are split unevenly: for 40 pixels of top and bottom margin, 10 go above the
    // image and 30 below; turned, the same quarter and three quarters go left and right.
    left = right = roundHalfUp(0.5 * side);
    top = roundHalfUp(0.25 * topBottom);
    bottom = roundHalfUp(0.75 * topBottom);
  } else {
    left = roundHalfUp(0.25 * topBottom);
    right = roundHalfUp(0.75 * topBottom);
    top = bottom = roundHalfUp(0.5 * side);
  }
  const int t = m_toolbarHeight;
  // The image area is what remains of the client area after the toolbar and the four margins.
  m_size = {client.right - right - left, client.bottom - bottom - top - t};
  const LONG imageLeft = client.left + left;
  const LONG imageTop = client.top + t + top;
  const LONG imageRight = imageLeft + m_size.cx;
  const LONG imageBottom = imageTop + m_size.cy;
  // The four bands are the white margins around the image; m_frame sits one pixel outside the
  // image so its black border does not cover any image pixel.
  m_top = {client.left, client.top + t, client.right, imageTop};
  m_bottom = {client.left, imageBottom, client.right, client.bottom};
  m_left = {client.left, imageTop, imageLeft, imageBottom};
  m_right = {imageRight, imageTop, client.right, imageBottom};
  m_frame = {imageLeft - 1, imageTop - 1, imageRight + 1, imageBottom + 1};
  m_pt = {imageLeft, imageTop};
  // A flipped image is handed to DrawPreviewRect with its origin on the last image row and a
  // negative height.
  if (m_flipped) {
    m_pt.y = imageBottom - 1;
    m_size.cy = -m_size.cy;
  }
  theLog.write(LOG_DEBUG7,
               formatString("m_size.cx,cy = %d,%d, m_pt.x,y = %d,%d", static_cast<int>(m_size.cx),
                            static_cast<int>(m_size.cy), static_cast<int>(m_pt.x), static_cast<int>(m_pt.y)),
               0);

  if (m_dib) {
    const RECT preview = m_dib->GetPreviewRect(); // x, y, cx, cy
    m_previewSize = {preview.right, preview.bottom};
    m_displayCx = static_cast<int>(m_previewSize.cx * m_zoom);
    m_displayCy = static_cast<int>(m_previewSize.cy * m_zoom);
    // At zoom 1 the whole preview already shows, so there is nothing to zoom out to.
    if (m_displayCx == m_previewSize.cx) m_toolbar.EnableButton(kZoomOutId, FALSE);
    // The bars count rows from the top; the preview rectangle from the bottom.
    setScrollRanges(preview.left, m_flipped ? preview.top : m_dib->GetHeight() - m_displayCy - preview.top);
  }
  theLog.write(LOG_DEBUG7,
               formatString("START   displayCx, displayCy = %d, %d Scroll position x, y = %d, %d", m_displayCx,
                            m_displayCy, static_cast<int>(m_scrollPos.x), static_cast<int>(m_scrollPos.y)),
               0);
  // Adds a tooltip region under the film count box; its id is within the range OnToolTipText
  // answers.
  m_toolbar.addToolRegion({25, 3, 70, 23}, kFilmCountId);
  // Set only once all rectangles exist; before that, OnEraseBkgnd leaves painting to the base
  // dialog.
  m_laidOut = true;
  RedrawWindow();
  return TRUE;
}

// Turns a vertical scroll-bar position into the source row used for drawing. Unflipped with height
// 1000 and displayCy 400, position 0 gives row 600, so the top of the bar shows the top of the
// bottom-up bitmap. Applied twice, it gives the first value back.
int CBackDlg::sourceYOf(int vPos) const {
  return m_flipped ? vPos : (m_dib ? m_dib->GetHeight() : 0) - m_displayCy - vPos;
}

// Each bar runs from 0 to the bitmap size minus the shown size and is disabled when the whole side
// already shows: width 800 with displayCx 500 gives 0 to 300. The bars keep bar positions, while
// m_scrollPos keeps bitmap coordinates.
void CBackDlg::setScrollRanges(int hPos, int vPos) {
  const int width = m_dib ? m_dib->GetWidth() : 0;
  const int height = m_dib ? m_dib->GetHeight() : 0;
  const int hMax = std::max(width - m_displayCx, 0);
  const int vMax = std::max(height - m_displayCy, 0);
  SetScrollRange(SB_HORZ, 0, hMax);
  EnableScrollBar(SB_HORZ, hMax > 0 ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
  SetScrollRange(SB_VERT, 0, vMax);
  EnableScrollBar(SB_VERT, vMax > 0 ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
  hPos = std::clamp(hPos, 0, hMax);
  vPos = std::clamp(vPos, 0, vMax);
  m_scrollPos = {hPos, sourceYOf(vPos)};
  SetScrollPos(SB_HORZ, hPos);
  SetScrollPos(SB_VERT, vPos);
}

// All drawing happens in the erase pass: grey toolbar band, white margins, black border, then the
// preview; returning TRUE keeps the default erase from painting over it.
BOOL CBackDlg::OnEraseBkgnd(HDC dc) {
  if (!m_laidOut) return CDialog::OnEraseBkgnd(dc);
  RECT client;
  GetClientRect(&client);
  const Brush grey{0xC0C0C0, false};
  const RECT band{client.left, client.top, client.right, client.top + m_toolbarHeight};
  FillRect(dc, &band, &grey);
  HBRUSH white = GetStockObject(WHITE_BRUSH);
  for (const RECT* r : {&m_top, &m_bottom, &m_left, &m_right}) FillRect(dc, r, white);
  FrameRect(dc, &m_frame, GetStockObject(BLACK_BRUSH));
  if (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) {
    // No palette devices here: the raster is true colour.
  }
  SetStretchBltMode(dc, HALFTONE);
  // The brush origin is reset after choosing HALFTONE, as Win32 requires for that stretch mode.
  SetBrushOrgEx(dc, 0, 0, nullptr);
  if (m_dib && m_displayCx > 0 && m_displayCy > 0) {
    // What is stored as the print area always lies inside the bitmap.
    const int cx = std::min(m_displayCx, m_dib->GetWidth());
    const int cy = std::min(m_displayCy, m_dib->GetHeight());
    // The shown size and origin are clamped once more so the source rectangle never reaches
    // outside the bitmap.
    const int x = std::clamp<int>(m_scrollPos.x, 0, m_dib->GetWidth() - cx);
    const int y = std::clamp<int>(m_scrollPos.y, 0, m_dib->GetHeight() - cy);
    m_dib->DrawPreviewRect(dc, m_pt.x, m_pt.y, m_size.cx, m_size.cy, x, y, cx, cy);
  }
  return TRUE;
}

// Controls such as the film count box draw with a transparent background and a null brush, so the
// toolbar shows through behind their text.
HBRUSH CBackDlg::OnCtlColor(HDC dc, CWnd*) {
  SetBkMode(dc, TRANSPARENT);
  return m_nullBrush;
}

const char* CBackDlg::OnToolTipText(int id) {
  // Tooltip strings follow one another in the order of the ids from kPrintId to kFilmCountId;
  // other ids get no tip.
  if (id < kPrintId || id > kFilmCountId) return nullptr;
  // Cleared first so a string that fails to load gives an empty tip.
  m_toolTip[0] = 0;
  AfxLoadString(kToolTipStrings + static_cast<unsigned>(id - kPrintId), m_toolTip, sizeof m_toolTip);
  return m_toolTip;
}

void CBackDlg::redrawFrame() {
  // Erasing is requested on purpose, since OnEraseBkgnd does the drawing; UpdateWindow then paints
  // at once.
  Invalidate(TRUE);
  UpdateWindow();
}

void CBackDlg::OnVScroll(UINT code, UINT pos, CWnd*) { scroll(SB_VERT, code, pos); }
void CBackDlg::OnHScroll(UINT code, UINT pos, CWnd*) { scroll(SB_HORZ, code, pos); }

// Moves one bar by one row or column per line step and kPageRows per page, clamped to the bar
// range; when nothing changes, nothing is redrawn.
void CBackDlg::scroll(int bar, UINT code, UINT pos) {
  if (!m_dib) return;
  const int size = bar == SB_VERT ? m_dib->GetHeight() : m_dib->GetWidth();
  const int display = bar == SB_VERT ? m_displayCy : m_displayCx;
  // When the shown part covers the whole bitmap on this axis, there is nothing to scroll.
  if (display >= size) return;
  const int current = GetScrollPos(bar);
  int next = current;
  switch (code) {
    case SB_LINEUP: next -= 1; break;
    case SB_LINEDOWN: next += 1; break;
    case SB_PAGEUP: next -= kPageRows; break;
    case SB_PAGEDOWN: next += kPageRows; break;
    // Drag steps are also counted in m_thumbTrack.
    case SB_THUMBTRACK: ++m_thumbTrack; next = static_cast<int>(pos); break;
    case SB_THUMBPOSITION: next = static_cast<int>(pos); break;
    case SB_TOP: next = 0; break;
    case SB_BOTTOM: next = size - display; break;
    default: return;
  }
  next = std::clamp(next, 0, size - display);
  if (next == current) return;
  if (bar == SB_VERT)
    m_scrollPos.y = sourceYOf(next);
  else
    m_scrollPos.x = next;
  theLog.write(LOG_DEBUG7,
               formatString("NEW                                   Scroll position x, y = %d, %d",
                            static_cast<int>(m_scrollPos.x), static_cast<int>(m_scrollPos.y)),
               0);
  SetScrollPos(bar, next);
  redrawFrame();
}

// Logs the bar positions, not the bitmap coordinates kept in m_scrollPos.
void CBackDlg::logZoom(const char* what) {
  theLog.write(LOG_DEBUG7,
               formatString("%s displayCx, displayCy = %d, %d Scroll position x, y = %d, %d", what, m_displayCx,
                            m_displayCy, GetScrollPos(SB_HORZ), GetScrollPos(SB_VERT)),
               0);
}

// Shows more of the preview by raising m_zoom one step, up to the whole preview, keeping the
// middle of the view where it was.
void CBackDlg::zoomOut() {
  logZoom("Current");
  if (!m_dib || !(m_zoom < 1.0f)) return;
  const int pw = m_previewSize.cx;
  const int ph = m_previewSize.cy;
  m_zoom += kZoomStep;
  int dx = static_cast<int>(pw * m_zoom) - m_displayCx;
  int dy = static_cast<int>(ph * m_zoom) - m_displayCy;
  // Rounding of the steps must not grow the view past the preview size.
  if (m_displayCx + dx >= pw || m_displayCy + dy >= ph) {
    dx = pw - m_displayCx;
    dy = ph - m_displayCy;
    m_zoom = 1.0f;
    m_toolbar.EnableButton(kZoomOutId, FALSE);
  }
  // A step out can always be taken back.
  m_toolbar.EnableButton(kZoomInId, TRUE);
  // The bars move back by half the growth so the view grows around its centre, or go to 0 or to
  // the far edge when that half does not fit. Example: preview 1000, shown 500 at position 200,
  // growth 100: 200 + 500 + 50 is not past 1000 and 50 is less than 200, so the position becomes
  // 150 and 150 to 750 has the same centre as 200 to 700.
  int h = GetScrollPos(SB_HORZ);
  int v = GetScrollPos(SB_VERT);
  h = h + m_displayCx + dx / 2 > pw ? pw - dx - m_displayCx : (dx / 2 < h ? h - dx / 2 : 0);
  v = v + m_displayCy + dy / 2 > ph ? ph - dy - m_displayCy : (dy / 2 < v ? v - dy / 2 : 0);
  m_displayCx += dx;
  m_displayCy += dy;
  setScrollRanges(h, v);
  logZoom("NEW    ");
  redrawFrame();
}

// Shows less of the preview by lowering m_zoom one step; the guard keeps m_zoom above zero.
void CBackDlg::zoomIn() {
  logZoom("Current");
  if (!m_dib || !(m_zoom > kZoomStep)) return;
  const int pw = m_previewSize.cx;
  const int ph = m_previewSize.cy;
  m_zoom -= kZoomStep;
  // c and f are how much the shown width and height would shrink at the new zoom.
  const int c = m_displayCx - static_cast<int>(pw * m_zoom);
  const int f = m_displayCy - static_cast<int>(ph * m_zoom);
  int h = GetScrollPos(SB_HORZ);
  int v = GetScrollPos(SB_VERT);
  // The step is taken only if one and a half times the shrink still fits in the shown size;
  // otherwise m_zoom goes back and only the scroll ranges are set again.
  if (c + c / 2 < m_displayCx && f + f / 2 < m_displayCy) {
    if (m_displayCx == pw) m_toolbar.EnableButton(kZoomOutId, TRUE);
    // Zoom in is turned off when the next step would no longer pass the check above.
    if (c + c / 2 >= m_displayCx - c || f + f / 2 >= m_displayCy - f) m_toolbar.EnableButton(kZoomInId, FALSE);
    m_displayCx -= c;
    m_displayCy -= f;
    // Moving by half the shrink keeps the view centred: shown 1000 at position 0, shrinking by
    // 100, becomes 900 at position 50.
    h += c / 2;
    v += f / 2;
  } else {
    m_zoom += kZoomStep;
  }
  setScrollRanges(h, v);
  logZoom("NEW    ");
  redrawFrame();
}

BOOL CBackDlg::OnCommand(int id) {
  switch (id) {
    case kPrintId:
    // IDOK is what the Return key sends, so it prints like the toolbar button.
    case IDOK:
      OnOK();
      return TRUE;
    case kCancelId:
    case IDCANCEL: // the Escape key: the same as Cancel, or a waiting panel never sees the close
      theLog.write(LOG_DEBUG7, "Toolbar Cancel", 0);
      // m_print 0 with m_closed 1 marks a cancel; OnOK sets m_print to 1 instead.
      m_print = 0;
      m_closed = 1;
      EndDialog(IDCANCEL);
      return TRUE;
    case kZoomInId:
      theLog.write(LOG_DEBUG7, "Toolbar ZoomIn", 0);
      zoomIn();
      return TRUE;
    case kZoomOutId:
      theLog.write(LOG_DEBUG7, "Toolbar ZoomOut", 0);
      zoomOut();
      return TRUE;
    // Unknown ids return FALSE, as not handled.
    default:
      return FALSE;
  }
}

void CBackDlg::OnOK() {
  theLog.write(LOG_DEBUG7, "Toolbar Print", 0);
  m_print = 1;
  m_closed = 1;
  EndDialog(IDOK);
}

// A window close marks the dialog closed but leaves m_print as it was.
void CBackDlg::OnClose() {
  theLog.write(LOG_DEBUG7, "OnClose", 0);
  m_closed = 1;
  CDialog::OnClose();
}
