// CPlugInDlg: the options panel's template, data exchange and the wait for
// the preview's decision.
#include "printer/plugin_dlg.h"

#include "printer/back_dlg.h"
#include "printer/image.h"
#include "printer/log.h"
#include "printer/rt_dlg_temp.h"

namespace {

const char* const kFilmTypeNames[CPlugInDlg::kFilmTypes] = {"Film type 0", "Film type 1", "Film type 2"};

void logRect(const char* label, const RECT& r) {
  theLog.write(LOG_DEBUG7,
               formatString("%s l, r, t, b  = %d, %d, %d, %d", label, static_cast<int>(r.left),
                            static_cast<int>(r.right), static_cast<int>(r.top), static_cast<int>(r.bottom)),
               0);
}

// Template 101: labels on the left, the five controls on the right.
void buildTemplate(CRtDlgTemp& t) {
  t.addStatic("Copies", 7, 9, 50, 10, -1);
  t.addEdit(62, 7, 40, 12, CPlugInDlg::kCopiesId);
  t.addStatic("Intensity", 7, 27, 50, 10, -1);
  t.addItem(ATOM_SCROLLBAR, WS_CHILD | WS_VISIBLE | SBS_HORZ, nullptr, 62, 27, 50, 10,
            CPlugInDlg::kIntensityBarId);
  t.addEdit(116, 25, 20, 12, CPlugInDlg::kIntensityId);
  t.addStatic("Film type", 7, 45, 50, 10, -1);
  t.addComboBox(62, 43, 74, 60, CPlugInDlg::kFilmTypeId);
  t.addItem(ATOM_BUTTON, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, "Image quality processing", 7, 63,
            129, 10, CPlugInDlg::kTnvId);
}

} // namespace

CPlugInDlg::CPlugInDlg(CImage* image, int copies, int filmType, int intensity, int tnvEnabled)
    : m_copies(copies), m_tnvEnabled(tnvEnabled), m_intensityPos(intensity), m_filmType(filmType),
      m_intensity(intensity), m_image(image) {
  theLog.write(LOG_SEQUENCE, "CPlugInDlg: Started", 0);
  CRtDlgTemp dialogTemplate("Print Options", 0, 0, 143, 80);
  if (!dialogTemplate.getTemplate()) return; // no panel: the caller's values stand
  buildTemplate(dialogTemplate);
  CreateIndirect(dialogTemplate.getTemplate(), dialogTemplate.size(), preview());
}

CBackDlg* CPlugInDlg::preview() const { return m_image ? m_image->getPreviewWindow() : nullptr; }

BOOL CPlugInDlg::OnInitDialog() {
  theLog.write(LOG_DEBUG7, "CPlugInDlg:OnInitDialog", 0);
  if (CWnd* combo = GetDlgItem(kFilmTypeId))
    for (const char* name : kFilmTypeNames) combo->AddString(name);
  if (CWnd* bar = GetDlgItem(kIntensityBarId)) bar->SetScrollRange(SB_CTL, kMinIntensity, kMaxIntensity);
  CDialog::OnInitDialog();
  RECT own, parent{0, 0, 0, 0};
  GetWindowRect(&own);
  if (CBackDlg* p = preview(); p && p->isWindow()) p->GetWindowRect(&parent);
  logRect("win rect", own);
  logRect("preview window rect", parent);
  const RECT moved{parent.right, parent.top, parent.right + (own.right - own.left),
                   parent.top + (own.bottom - own.top)};
  logRect("MoveWindow", moved);
  MoveWindow(moved, TRUE);
  return TRUE;
}

void CPlugInDlg::DoDataExchange(CDataExchange* dx) {
  theLog.write(LOG_DEBUG7, "CPlugInDlg: DoDataExchange", 0);
  // Each value is stored only once it passed its range, so a refused entry
  // leaves the member as it was.
  int copies = m_copies;
  DDX_Text(dx, kCopiesId, copies);
  DDV_MinMaxInt(dx, copies, kMinCopies, kMaxCopies);
  m_copies = copies;
  DDX_Check(dx, kTnvId, m_tnvEnabled);
  DDX_Scroll(dx, kIntensityBarId, m_intensityPos);
  int filmType = m_filmType;
  DDX_CBIndex(dx, kFilmTypeId, filmType);
  // No selection keeps the film type: the printer knows types 0 to 2 only.
  if (filmType >= 0 && filmType < kFilmTypes) m_filmType = filmType;
  int intensity = m_intensity;
  DDX_Text(dx, kIntensityId, intensity);
  DDV_MinMaxInt(dx, intensity, kMinIntensity, kMaxIntensity);
  m_intensity = intensity;
}

BOOL CPlugInDlg::GetImagePrintFlag(CWinThread* thread) {
  theLog.write(LOG_SEQUENCE, "CPlugInDlg: GetImagePrintFlag", 0);
  if (!thread) thread = AfxGetThread();
  // A quit, or a script that has nothing more to say, ends the wait.
  for (CBackDlg* p = preview(); p && !p->isClosed(); p = preview())
    if (!thread->PumpMessage()) break;
  if (!UpdateData(TRUE)) theLog.write(LOG_SEQUENCE, "CPlugInDlg::GetImagePrintFlag UpdateData failed.", 0);
  DestroyWindow();
  theLog.write(LOG_SEQUENCE,
               formatString("CPlugInDlg::GetImagePrintFlag \nCopies = %d Intensity = %d FilmType = %d TNV = %d",
                            m_copies, m_intensity, m_filmType, m_tnvEnabled),
               0);
  CBackDlg* p = preview();
  return p && p->printChosen() ? TRUE : FALSE;
}
