// The preview window: the bitmap's print area framed by the white border of
// a print, with Print, Zoom In, Zoom Out, Cancel and the films left. Zooming
// and scrolling choose what is printed: every paint stores the part shown as
// the bitmap's preview rectangle.
#pragma once

#include "platform/window.h"

class CDib;

class CBackDlg : public CDialog {
 public:
  static constexpr int kToolbarId = 33000;
  static constexpr int kPrintId = 33001;
  static constexpr int kCancelId = 33002;
  static constexpr int kZoomInId = 33003;
  static constexpr int kZoomOutId = 33004;
  static constexpr int kFilmCountId = 33005;
  static constexpr unsigned kCaptionString = 600;
  static constexpr unsigned kToolTipStrings = 500;
  static constexpr unsigned kToolbarBitmap = 135;
  static constexpr unsigned kIcon = 128;
  static constexpr float kZoomStep = 0.03f;
  static constexpr int kPageRows = 20;

  struct Modeless {};
  // Runs the window and returns when the user closed it.
  CBackDlg(CDib* dib, int frameHeight, int frameWidth, int flipped, int filmCount, int turned);
  // Returns with the window open.
  CBackDlg(CDib* dib, int frameHeight, int frameWidth, int flipped, int filmCount, int turned, Modeless);
  ~CBackDlg() override;

  int isClosed() const { return m_closed; }
  int printChosen() const { return m_print; }

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnClose() override;
  BOOL OnCommand(int id) override;
  BOOL OnEraseBkgnd(HDC dc) override;
  HBRUSH OnCtlColor(HDC dc, CWnd* control) override;
  void OnLButtonDown(POINT) override {}
  void OnLButtonDblClk(POINT) override { zoomIn(); }
  void OnRButtonDblClk(POINT) override { zoomOut(); }
  void OnVScroll(UINT code, UINT pos, CWnd* scrollBar) override;
  void OnHScroll(UINT code, UINT pos, CWnd* scrollBar) override;
  const char* OnToolTipText(int id) override;

  // What the layout and the user's zoom and scrolling have reached.
  float zoom() const { return m_zoom; }
  SIZE displaySize() const { return {m_displayCx, m_displayCy}; }
  POINT scrollPosition() const { return m_scrollPos; }
  POINT imageOrigin() const { return m_pt; }
  SIZE imageSize() const { return m_size; }
  int scalePercent() const { return m_scalePercent; }
  int frameHeight() const { return m_frameHeight; }
  int frameWidth() const { return m_frameWidth; }
  // side, side, top, bottom, after scaling
  const int* margins() const { return m_margins; }
  RECT frameRect() const { return m_frame; }
  int toolbarHeight() const { return m_toolbarHeight; }
  CToolBarCtrl& toolbar() { return m_toolbar; }

 private:
  void construct(bool modal);
  void zoomIn();
  void zoomOut();
  void logZoom(const char* what);
  void setScrollRanges(int hPos, int vPos);
  void scroll(int bar, UINT code, UINT pos);
  void redrawFrame();
  int sourceYOf(int vPos) const;

  int m_closed = 0;
  int m_print = 0;
  CWnd m_filmCountBox;
  HBRUSH m_nullBrush = nullptr;
  POINT m_pt{0, 0};
  SIZE m_size{0, 0};
  POINT m_scrollPos{0, 0}; // source x, source y from the bitmap's bottom row
  SIZE m_previewSize{0, 0};
  RECT m_top{}, m_bottom{}, m_left{}, m_right{}, m_frame{};
  CDib* m_dib;
  CToolBarCtrl m_toolbar;
  int m_displayCx = 0;
  int m_displayCy = 0;
  float m_zoom = 1.0f;
  int m_frameHeight;
  int m_frameWidth;
  int m_flipped;
  int m_filmCount;
  int m_turned;
  int m_margins[4] = {29, 29, 32, 96};
  int m_thumbTrack = 0;
  int m_toolbarHeight = 0;
  int m_scalePercent = 0;
  bool m_laidOut = false; // paints before the layout must not touch the preview rectangle
  char m_toolTip[80] = {};
};
