// CImage::preview: the preview window, modal (the answer is the user's
// choice) or modeless (kept open for the options panel; the answer is FALSE).
#include "printer/back_dlg.h"
#include "printer/image.h"
#include "printer/log.h"

BOOL CImage::preview() {
  theLog.write(LOG_SEQUENCE, "preview", 0, this);
  if (!dib) {
    dib = loadDib();
    return dib ? preview() : FALSE;
  }
  const int flipped = portrait ? 0 : 1;
  if (modalPreview) {
    CBackDlg window(dib.get(), frameHeight, frameWidth, flipped, filmCount, turnBeforeSending);
    return window.printChosen() ? TRUE : FALSE;
  }
  previewWindow.reset(); // one preview window at a time
  previewWindow = std::make_unique<CBackDlg>(dib.get(), frameHeight, frameWidth, flipped, filmCount,
                                             turnBeforeSending, CBackDlg::Modeless{});
  return FALSE;
}
