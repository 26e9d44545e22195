// The page print loop: readiness, first-copy set-up, one print per copy.
#include "print_loop.h"

#include "port_record.h"
#include "printer/global.h"
#include "printer/image.h"
#include "printer/log.h"
#include "printer/lut.h"
#include "printer/orvane.h"
#include "printer/slow_scan_motor.h"

void ImageDeleter::operator()(CImage* image) const { delete image; }

namespace {

constexpr int kPingTries = 5;
constexpr int kIgnoredUnderDebug3 = 152;

// Progress levels of a page: home head, printer init, table, image, then one
// more per copy printed.
enum Progress { kHeadHomed = 1, kPrinterReady, kTableSent, kImageSent };

// Only a step the page never passed before counts: a retry that passes the
// same steps again and fails where it failed before is no progress.
void madeProgress(IniPort* port, int level) {
  if (level <= port->progressMark) return;
  port->progressMark = level;
  port->ejects = 0;
}

// Film type, intensity, printer init, LUT and image for the first copy;
// each step only after the one before succeeded.
BOOL SetUpPage(IniPort* port) {
  port->JobFlags &= ~JOB_FIRST_PAGE;
  port->device->setFilmType(port->filmType);
  CLut lut(MODULE_IMAGE, "LUT", port->device.get());
  if (theLog.getLastError() != 0) {
    theLog.write(LOG_WARNING, "CLut::Clut failed", ERR_SOFTWARE);
    return FALSE;
  }
  lut.setBrightness(static_cast<BYTE>(port->intensity));
  if (!lut.printInit()) {
    theLog.write(LOG_WARNING, "printInit failed", ERR_SOFTWARE);
    return FALSE;
  }
  madeProgress(port, kPrinterReady);
  if (!lut.SendLut()) {
    theLog.write(LOG_WARNING, "SendLut failed", ERR_SOFTWARE);
    return FALSE;
  }
  madeProgress(port, kTableSent);
  port->image->setTnvEnabled((port->JobFlags & JOB_TNV) ? 1 : 0);
  if (!port->image->send()) {
    theLog.write(LOG_WARNING, "Image Send failed", ERR_SOFTWARE);
    return FALSE;
  }
  madeProgress(port, kImageSent);
  return TRUE;
}

} // namespace

BOOL PingGlobal(CGlobal* global) {
  if (!global) return FALSE;
  for (int i = 0; i < kPingTries; ++i) {
    theLog.setLastError(0);
    if (global->Ping()) return TRUE;
  }
  return FALSE;
}

BOOL CheckDeviceReady(IniPort* port) {
  if (!PingGlobal(port->global.get())) return FALSE;
  int code = port->global->getError1Code();
  if (code == kIgnoredUnderDebug3 && theLog.isLevelEnabled(LOG_DEBUG3)) code = 0;
  if (code != 0) {
    const int category = COrvane::errorCategory(code);
    theLog.write(LOG_FATAL, "Device error detected", category);
    return FALSE;
  }
  CSlowScanMotor motor(MODULE_SLOW_SCAN_MOTOR, "Slow Scan Motor", port->device.get());
  if (theLog.getLastError() != 0 || !motor.homeHead()) return FALSE;
  madeProgress(port, kHeadHomed);
  return TRUE;
}

namespace {

// Prints copies until none remain (true) or a step fails (false).
bool printRemainingCopies(IniPort* port, int requested, int& remaining) {
  while (remaining > 0) {
    if (!port->image || !port->device || !port->global) {
      theLog.write(LOG_FATAL, "No page to print", ERR_SOFTWARE);
      return false;
    }
    // The first page without preview was checked when the job started.
    const bool checkedAtStart = (port->JobFlags & JOB_FIRST_PAGE) && !(port->JobFlags & JOB_PREVIEW);
    if (!checkedAtStart && !CheckDeviceReady(port)) return false;
    if (remaining == requested && !SetUpPage(port)) return false;
    if (!port->image->printImage()) {
      theLog.write(LOG_WARNING, "Image Print failed", ERR_SOFTWARE);
      return false;
    }
    --remaining;
    madeProgress(port, kImageSent + (requested - remaining));
    if (theLog.getLastError() != 0) return false;
  }
  return true;
}

} // namespace

BOOL PrintPageCopies(IniPort* port) {
  const int requested = port->copyCount;
  int remaining = requested;
  port->ejects = 0;
  port->progressMark = 0;
  for (;;) {
    const bool failed = !printRemainingCopies(port, requested, remaining);
    // A failed step that left no category would print a blank film or loop.
    if (failed && theLog.getLastError() == 0) theLog.setLastError(ERR_SOFTWARE);
    if (HandlePrintError(port, TRUE) != HANDLER_RETRY) return theLog.getLastError() == 0;
  }
}
