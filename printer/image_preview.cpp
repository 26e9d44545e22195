// CImage::preview. The preview window comes with the preview dialog; until
// then a preview request fails with a fatal entry, so no flow waits for an
// answer that never comes.
#include "printer/image.h"
#include "printer/log.h"

BOOL CImage::preview() {
  theLog.write(LOG_SEQUENCE, "preview", 0, this);
  if (!dib) {
    dib = loadDib();
    return dib ? preview() : FALSE;
  }
  theLog.write(LOG_FATAL, "Preview window not available", ERR_SOFTWARE, this);
  return FALSE;
}
