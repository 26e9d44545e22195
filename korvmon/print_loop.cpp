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
  if (!lut.SendLut()) {
    theLog.write(LOG_WARNING, "SendLut failed", ERR_SOFTWARE);
    return FALSE;
  }
  port->image->setTnvEnabled((port->JobFlags & JOB_TNV) ? 1 : 0);
  if (!port->image->send()) {
    theLog.write(LOG_WARNING, "Image Send failed", ERR_SOFTWARE);
    return FALSE;
  }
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
  return theLog.getLastError() == 0 && motor.homeHead();
}

BOOL PrintPageCopies(IniPort* port) {
  const int requested = port->copyCount;
  int remaining = requested;
  port->ejects = 0;
  for (;;) {
    bool failed = false;
    while (remaining > 0 && !failed) {
      if (!port->image || !port->device || !port->global) {
        theLog.write(LOG_FATAL, "No page to print", ERR_SOFTWARE);
        failed = true;
        break;
      }
      // The first page without preview was checked when the job started.
      const bool checkedAtStart = (port->JobFlags & JOB_FIRST_PAGE) && !(port->JobFlags & JOB_PREVIEW);
      if (!checkedAtStart && !CheckDeviceReady(port)) {
        failed = true;
        break;
      }
      if (remaining == requested && !SetUpPage(port)) {
        failed = true;
        break;
      }
      if (port->image->printImage()) {
        --remaining;
      } else {
        theLog.write(LOG_WARNING, "Image Print failed", ERR_SOFTWARE);
        failed = true;
      }
      failed = failed || theLog.getLastError() != 0;
    }
    // A failed step that left no category would print a blank film or loop.
    if (failed && theLog.getLastError() == 0) theLog.setLastError(ERR_SOFTWARE);
    if (HandlePrintError(port, TRUE) == HANDLER_RETRY) continue;
    return theLog.getLastError() == 0;
  }
}
