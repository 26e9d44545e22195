// CPrintController: the test program's print job and its failure handler.
#include "orvtest/print_controller.h"

#include <memory>
#include <string>

#include "platform/afx.h"
#include "printer/image.h"
#include "printer/log.h"
#include "printer/lut.h"
#include "printer/nvram.h"
#include "printer/plugin_dlg.h"
#include "printer/orvane.h"
#include "printer/slow_scan_motor.h"
#include "printer/spread_motor.h"

namespace orvtest_text {
// One text per failure category; handleError picks the text from the log's last error and shows it
// with Retry and Cancel buttons.
const char* const kCommunication =
    "Vivora Communication Problem.\n\nThe system has detected a communication problem between the "
    "host and the Vivora printer. Please reconnect your cable.\n\nIf this problem persists, contact "
    "Kestrin customer service. (Phone)";
const char* const kFileMissing =
    "Vivora File Missing\n\nOne of the Vivora's printer files is missing. Please re-install the "
    "printer driver. Before reinstalling the software you need to reboot and delete your current "
    "Vivora Printer Icon. Please refer to your manuals for further details.\n\nIf this problem "
    "persists, contact Kestrin customer service. (Phone)";
const char* const kOutOfMemory =
    "Out of Memory\n\nThe system is out of memory. Please close other applications and retry the "
    "operation.  The print job will be terminated";
const char* const kDeviceInternal =
    "Vivora Device Internal Problem\n\nAn internal error has been detected in the Vivora printer "
    "device. Please turn off your Vivora printer, wait a few minutes, and reboot your system "
    "before attempting to print again.\n\nIf this problem persists, contact Kestrin customer "
    "service. (Phone)";
const char* const kTrayOpen =
    "Vivora Tray Opened\n\nThe Vivora tray door is open. Please close the door and press Retry.";
const char* const kOutOfFilm =
    "Vivora Out of Film\n\nThe Vivora is out of film. Please insert a new pack of film and press "
    "RETRY.";
const char* const kFilmJam =
    "Vivora Film Jam\n\nThe film is jammed inside the Vivora Printer. Please open the tray and "
    "remove the film..\n\nIf this problem persists, contact Kestrin customer service. (Phone)";
const char* const kOutOfCalibration =
    "Vivora Out of Calibration\n\nThe Vivora Printer is out of Calibration. If you RETRY printing "
    "you may not get the best results.\n\nIf this problem persists, contact Kestrin customer "
    "service. (Phone)";
const char* const kTemperature =
    "Vivora Internal Temperature Too High/Low\n\nThe internal temperature in the printer is too "
    "high or too low. If you RETRY printing you may not get the best results. Adjusting the room "
    "temperature might resolve this problem.";
const char* const kSoftware =
    "Vivora Internal Software Problem\n\nAn internal error has been detected in the Vivora Printer "
    "Software.\n Please reboot your system.\n\nIf this problem persists, contact Kestrin customer "
    "service. (Phone)";
const char* const kSystem =
    "Window 95 Internal System Problem\n\nAn internal system error has been detected by the Vivora "
    "Printer Software.\n Please reboot your system.\n\nIf this problem persists, contact Kestrin "
    "customer service. (Phone)";
} // namespace orvtest_text

namespace {

// Both box types offer Retry and Cancel; the handler treats any answer but IDRETRY as stop.
constexpr UINT kStopRetry = MB_ICONHAND | MB_RETRYCANCEL | MB_SETFOREGROUND;               // 0x10015
constexpr UINT kExclamationRetry = MB_ICONEXCLAMATION | MB_RETRYCANCEL | MB_SETFOREGROUND; // 0x10035

// A fatal entry whose category must hold even when fatal entries are
// switched off in the registry (the entry then sets nothing).
void fatal(const char* text, int category) {
  theLog.write(LOG_FATAL, text, category);
  // Only an empty category is filled, so a category that the write, or an earlier step, already
  // left in the log is kept.
  if (theLog.getLastError() == ERR_NONE) theLog.setLastError(category);
}

// A step that failed without leaving a category would otherwise be retried
// without a word, or counted as done.
void failedStep() {
  if (theLog.getLastError() == ERR_NONE) theLog.setLastError(ERR_SOFTWARE);
}

} // namespace

// The status object works over the same device as the controller, which it neither owns nor
// closes.
CPrintController::CPrintController(COrvane* device, CTestApp* application)
    : device(device), controlStatus(device), app(application) {}

BOOL CPrintController::printBmpFile(int copies, const char* fileName, int preview, int filmType,
                                    int intensity, int tnvEnabled) {
  // A null file name is shown as empty, and copies is cast to unsigned for %u.
  const std::string text =
      formatString("Print .bmp file \"%s\" %u times", fileName ? fileName : "", static_cast<unsigned>(copies));
  AfxMessageBox(text.c_str(), MB_OK, 0);
  // Dialog mode 1 means a requested preview goes through the image's own preview and never through
  // the options panel.
  return printJob(1, copies, fileName, preview, filmType, intensity, tnvEnabled);
}

BOOL CPrintController::ping() {
  for (int i = 0; i < kPingTries; ++i) {
    // Clearing before each try means a failed try's category does not survive a later success;
    // after kPingTries failures the last try's category is left.
    theLog.setLastError(ERR_NONE);
    if (controlStatus.Ping()) return TRUE;
  }
  return FALSE;
}

BOOL CPrintController::openPrinter() {
  // Each port from 1 to kLastPort is opened and closed again at once, only to find one that
  // answers; the category from a failed open is cleared so it cannot outlast a later success.
  for (int n = 1; n <= kLastPort; ++n) {
    if (device->open(n)) {
      device->close();
      return TRUE;
    }
    theLog.setLastError(ERR_NONE);
  }
  // When no port opens, the log ends with the communication category, which sends handleError back
  // to its communication case.
  fatal("Cannot Open Printer", ERR_COMMUNICATION);
  return FALSE;
}

BOOL CPrintController::printJob(int dialogMode, int copies, const char* fileName, int preview,
                                int filmType, int intensity, int tnvEnabled) {
  // remaining counts the copies still to print and printed counts the copies done; the set-up
  // stage runs only while printed is 0.
  int remaining = copies;
  // The set-up runs until a copy has been printed: a Retry before that
  // redoes it, even when the options panel changed the number of copies.
  int printed = 0;
  // Both are reset per job, so eject rounds and progress from an earlier job never count here.
  ejectRetries = 0;
  progressMark = 0;
  std::unique_ptr<CImage> image;

  for (;;) {
    bool failed = false;
    // Example: 3 copies, the second print fails and the user picks Retry; remaining is 2 and
    // printed is 1, so the stage is skipped and the loop prints the last two with the image
    // already sent.
    if (remaining > 0 && printed == 0)
      failed = !firstCopyStage(image, dialogMode, fileName, preview, remaining, filmType, intensity, tnvEnabled);
    while (!failed && remaining > 0) {
      if (!image->printImage()) {
        theLog.write(LOG_WARNING, "Image Send failed", -1);
        failed = true;
        break;
      }
      --remaining;
      ++printed;
      // The first copy gives level 5, the second 6, so each new copy clears the eject-round count.
      madeProgress(kSetUpSteps + printed);
    }
    if (failed) failedStep();
    // The handler runs only while copies remain. When the stage set copies to 0, as after a failed
    // loadFile, the loop ends at once and the result rests on the log's category, which failedStep
    // has filled.
    if (remaining > 0 && handleError() == 0) {
      // What stopped the last try is dealt with; the next try's problem is
      // the one to tell.
      theLog.clearProblem();
      continue;
    }
    break;
  }
  // Copies left unprinted are never a success, whatever the handler cleared.
  return remaining <= 0 && theLog.getLastError() == ERR_NONE;
}

// The print-options panel beside the modeless preview; waits for the preview to close.
bool CPrintController::showOptionsPanel(CImage& image, PrintOptions& options) {
  // The panel starts from the current options; GetImagePrintFlag waits until it is closed.
  CPlugInDlg panel(&image, options.copies, options.filmType, options.intensity, options.tnvEnabled);
  const BOOL print = panel.GetImagePrintFlag(nullptr);
  // The panel's values are copied back even on cancel; only the returned flag decides whether to
  // print.
  options = {panel.m_copies, panel.m_filmType, panel.m_intensity, panel.m_tnvEnabled};
  return print != FALSE;
}

BOOL CPrintController::firstCopyStage(std::unique_ptr<CImage>& image, int dialogMode, const char* fileName, int& preview,
                                      int& copies, int& filmType, int& intensity, int& tnvEnabled) {
  // A ping that answers can still report a device error code, which is turned into a failure
  // category and logged.
  if (!ping()) return FALSE;
  if (const BYTE code = controlStatus.getError1Code(); code != 0) {
    fatal("Device error detected", COrvane::errorCategory(code));
    return FALSE;
  }

  // The modules are built again on each try, but the image is built only once and kept, so a retry
  // reuses it.
  CSlowScanMotor slowScan(MODULE_SLOW_SCAN_MOTOR, "Slow Scan Motor", device);
  CLut lut(MODULE_IMAGE, "LUT", device);
  if (!image) image = std::make_unique<CImage>(MODULE_IMAGE, "Image", device);
  // A category left while the modules were built ends the stage before the file is loaded.
  if (theLog.getLastError() != ERR_NONE) return FALSE;

  image->setFileName(fileName ? fileName : "");
  if (!image->loadFile()) {
    theLog.write(LOG_WARNING, "Image loadFile Failed", -1);
    // Zero copies stops printJob from offering a retry, since reloading the same file cannot help.
    copies = 0;
    return FALSE;
  }

  {
    // The frame counter is read on each try and handed to the image before it is previewed or
    // sent.
    CNvRam nvRam(MODULE_NV_RAM, "NV Ram", device);
    if (theLog.getLastError() != ERR_NONE) return FALSE;
    const int filmCount = nvRam.getFrameCounter();
    theLog.write(LOG_DEBUG7, formatString("filmCount = %d", filmCount), 0);
    image->setFilmCount(filmCount);
  }

  if (preview) {
    // preview is printJob's own variable, so a retry after a failed set-up does not show the
    // preview again.
    preview = 0; // once per job
    if (dialogMode != 0) {
      // A preview answered with no print ends the job with no copies and no failure.
      if (!image->preview()) {
        copies = 0;
        return TRUE;
      }
    } else {
      image->setModeless();
      image->preview();
      PrintOptions options{copies, filmType, intensity, tnvEnabled};
      // An installed options panel replaces the built-in dialog, which lets the job run without
      // the plug-in dialog.
      if (!(optionsPanel ? optionsPanel(*image, options) : showOptionsPanel(*image, options))) {
        copies = 0;
        return TRUE;
      }
      theLog.write(LOG_SEQUENCE,
                   formatString("CPlugInDlg::GetImagePrintFlag \nCopies = %d Intensity = %d FilmType = %d TNV = %d",
                                options.copies, options.intensity, options.filmType, options.tnvEnabled),
                   0);
      // The choices are written back into printJob's variables, so a retry before the first copy
      // uses them.
      copies = options.copies;
      filmType = options.filmType;
      intensity = options.intensity;
      tnvEnabled = options.tnvEnabled;
      // Zero or fewer copies chosen in the panel ends the job without printing and without a
      // failure.
      if (copies <= 0) return TRUE;
    }
  }

  // The film type, brightness and image processing flag are set before the head is homed and the
  // table sent; intensity is cut to a byte.
  device->setFilmType(filmType);
  lut.setBrightness(static_cast<BYTE>(intensity));
  image->setTnvEnabled(tnvEnabled);

  if (!slowScan.homeHead()) return FALSE;
  // Levels 1 to 4 mark homing, print set-up, table sent and image sent; a retry that gets further
  // than before resets the eject rounds.
  madeProgress(1);
  if (!lut.printInit()) return FALSE;
  madeProgress(2);
  if (!lut.SendLut()) {
    theLog.write(LOG_WARNING, "SendLut failed", -1);
    return FALSE;
  }
  madeProgress(3);
  if (!image->send()) {
    theLog.write(LOG_WARNING, "Image Send failed", -1);
    // A bitmap too small to print is refused like one that does not load:
    // no retry can help.
    if (image->bitmapRefused()) copies = 0;
    return FALSE;
  }
  madeProgress(kSetUpSteps);
  return TRUE;
}

void CPrintController::madeProgress(int level) {
  // Only a step never passed before in this job counts: a retry that passes
  // the same steps again and fails where it failed before is no progress.
  if (level <= progressMark) return;
  progressMark = level;
  ejectRetries = 0;
}

int CPrintController::askRetry(const char* text, UINT type) {
  // On Cancel the category stays in the log, so printJob returns FALSE.
  if (AfxMessageBox(text, type, 0) != IDRETRY) return 1;
  theLog.setLastError(ERR_NONE);
  return 0;
}

int CPrintController::retryAfterReset(const char* text) {
  if (AfxMessageBox(text, kStopRetry, 0) != IDRETRY) return 1;
  // The device is reset before the category is cleared, so a failing reset can leave its own
  // category for the next try.
  controlStatus.reset();
  theLog.setLastError(ERR_NONE);
  return 0;
}

int CPrintController::handleError() {
  using namespace orvtest_text;
  // The handler returns 0 with the category cleared to retry, and 1 to stop. Where a recovery step
  // leaves a new category, it calls itself to deal with that one.
  switch (theLog.getLastError()) {
    case ERR_NONE: return 0;
    case ERR_FILE_MISSING: return askRetry(kFileMissing, kStopRetry);
    case ERR_OUT_OF_MEMORY: return askRetry(kOutOfMemory, kStopRetry);
    case ERR_COMMUNICATION:
      if (AfxMessageBox(kCommunication, kStopRetry, 0) != IDRETRY) return 1;
      // A failed openPrinter sets the communication category again, so the same box comes back
      // until the user cancels or a port opens.
      if (!openPrinter()) return handleError();
      // The status object is reset unless the device reports it is not connected.
      if (device->getStatus() != STATUS_DEVICE_NOT_CONNECTED_NT) controlStatus.reset();
      theLog.setLastError(ERR_NONE);
      return 0;
    case ERR_DEVICE_FAILURE:
      // The category is cleared before pinging again, so whatever the ping or the error code
      // leaves is what gets handled next.
      theLog.setLastError(ERR_NONE);
      if (!controlStatus.Ping()) return retryAfterReset(kCommunication);
      if (const BYTE code = controlStatus.getError1Code(); code != 0) {
        fatal("Device error detected", COrvane::errorCategory(code));
        return handleError();
      }
      // With no new fault found the job stops with the category clear; printJob still returns
      // FALSE because copies remain.
      return 1;
    case ERR_DEVICE_INTERNAL: return retryAfterReset(kDeviceInternal);
    case ERR_SPREAD_MOTOR: {
      // A fault that ejecting never clears is no longer the spread motor's
      // alone; one that clears lets the job go on, however often it comes.
      if (ejectRetries >= kMaxEjectRetries) {
        // fatal fills only an empty category and the spread-motor one is still set, so the next
        // line replaces it; the device-internal case then offers a reset.
        fatal("Spread motor fault persists", ERR_DEVICE_INTERNAL);
        theLog.setLastError(ERR_DEVICE_INTERNAL);
        return handleError();
      }
      ++ejectRetries;
      // The category is cleared before ejecting. A failed eject that leaves no category reaches
      // ERR_NONE in the recursive call and is retried.
      theLog.setLastError(ERR_NONE);
      CSpreadMotor spread(MODULE_SPREAD_MOTOR, "Spread Motor", device);
      if (spread.ejectFilm()) return 0;
      return handleError();
    }
    case ERR_DOOR_OPEN:
      if (AfxMessageBox(kTrayOpen, kExclamationRetry, 0) == IDRETRY) {
        theLog.setLastError(ERR_NONE);
        return 0;
      }
      // This sets the thread's system error code; the log still holds the door-open category, so
      // the job fails.
      SetLastError(ERROR_CANCELLED);
      return 1;
    case ERR_OUT_OF_FILM: return askRetry(kOutOfFilm, kExclamationRetry);
    case ERR_FILM_JAM: return askRetry(kFilmJam, kStopRetry);
    case ERR_OUT_OF_CALIBRATION: return askRetry(kOutOfCalibration, kExclamationRetry);
    case ERR_TEMPERATURE: return askRetry(kTemperature, kExclamationRetry);
    case ERR_SOFTWARE: return askRetry(kSoftware, kStopRetry);
    case ERR_SYSTEM: return askRetry(kSystem, kStopRetry);
    default: return 1; // disk full, the port categories and anything unknown: no message
  }
}
