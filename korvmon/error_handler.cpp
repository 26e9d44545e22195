// The user-message error handler: one table from failure category to
// message, buttons, system error and recovery.
#include "monitor_strings.h"
#include "port_record.h"
#include "print_loop.h"
#include "printer/global.h"
#include "printer/log.h"
#include "printer/orvane.h"
#include "printer/spread_motor.h"

namespace {

constexpr UINT kStopBox = MB_SETFOREGROUND | MB_ICONHAND | MB_OK;              // 0x10010
constexpr UINT kWarningBox = MB_SETFOREGROUND | MB_ICONEXCLAMATION | MB_OK;    // 0x10030
constexpr UINT kRetryBox = MB_SETFOREGROUND | MB_ICONEXCLAMATION | MB_RETRYCANCEL; // 0x10035

constexpr DWORD ERROR_GEN_FAILURE = 31;

void resetDevice(IniPort* port) {
  if (port->global) port->global->reset();
}

// Stop with a message and a system error.
int stopWith(UINT message, UINT type, DWORD systemError) {
  ShowMessage(message, type);
  SetLastError(systemError);
  return HANDLER_STOP;
}

// The same, resetting the port device before the error is left for the
// spooler (the reset's own calls would overwrite it).
int stopAndReset(IniPort* port, UINT message, UINT type, DWORD systemError) {
  ShowMessage(message, type);
  resetDevice(port);
  SetLastError(systemError);
  return HANDLER_STOP;
}

// A message with Retry and Cancel: Retry lets `recover` decide.
template <class Recover>
int askRetry(UINT message, Recover recover) {
  if (ShowMessage(message, kRetryBox) == IDRETRY) {
    SetLastError(ERROR_SUCCESS);
    return recover();
  }
  SetLastError(ERROR_CANCELLED);
  return HANDLER_STOP;
}

// A printer failure status: ask the printer what went wrong and leave that
// as the category.
void resolveDeviceFailure(IniPort* port) {
  theLog.setLastError(0);
  int category = ERR_COMMUNICATION;
  if (!port->global || !port->global->Ping()) {
    theLog.write(LOG_FATAL, "Global.Ping failed", category);
  } else if (const int code = port->global->getError1Code(); code != 0) {
    category = COrvane::errorCategory(code);
    theLog.write(LOG_FATAL, "Device error detected", category);
  } else {
    theLog.write(LOG_FATAL, "Device returned failure without setting Error1", category);
  }
  // Fatal entries may be switched off; the category must change all the same.
  theLog.setLastError(category);
}

} // namespace

int HandlePrintError(IniPort* port, BOOL interactive) {
  port->JobFlags |= JOB_ABORTED;
  const int category = theLog.getLastError();
  switch (category) {
    case ERR_NONE:
      SetLastError(ERROR_SUCCESS);
      port->JobFlags &= ~JOB_ABORTED;
      return HANDLER_STOP;
    case ERR_DISK_FULL: return stopWith(IDS_DISK_FULL, kStopBox, ERROR_DISK_FULL);
    case ERR_FILE_MISSING: return stopWith(IDS_FILE_MISSING, kStopBox, ERROR_FILE_NOT_FOUND);
    case ERR_OUT_OF_MEMORY: return stopWith(IDS_OUT_OF_MEMORY, kWarningBox, ERROR_OUTOFMEMORY);
    case ERR_COMMUNICATION:
    case ERR_CONNECTION:
      if (interactive) {
        return askRetry(IDS_COMMUNICATION, [&] {
          if (!OpenPortDevice(port)) {
            if (theLog.getLastError() == 0) theLog.setLastError(ERR_COMMUNICATION);
            return HandlePrintError(port, FALSE);
          }
          port->JobFlags &= ~JOB_ABORTED;
          if (port->device->getStatus() != STATUS_DEVICE_NOT_CONNECTED_NT) resetDevice(port);
          theLog.setLastError(0);
          return HANDLER_RETRY;
        });
      }
      return stopAndReset(port, IDS_COMMUNICATION, kWarningBox, ERROR_GEN_FAILURE);
    case ERR_DEVICE_FAILURE:
      resolveDeviceFailure(port);
      return HandlePrintError(port, interactive);
    case ERR_DEVICE_INTERNAL:
      return stopAndReset(port, IDS_DEVICE_INTERNAL, kStopBox, ERROR_GEN_FAILURE);
    case ERR_SPREAD_MOTOR: {
      if (!interactive) return HANDLER_STOP;
      theLog.setLastError(0);
      if (++port->ejects > kMaxEjectsWithoutProgress) {
        // The fault outlives every eject: stop asking the motor.
        theLog.write(LOG_WARNING, "Spread motor fault not cleared by ejecting the film",
                     ERR_SOFTWARE);
        theLog.setLastError(ERR_DEVICE_INTERNAL);
        return HandlePrintError(port, interactive);
      }
      CSpreadMotor motor(MODULE_SPREAD_MOTOR, "Spread Motor", port->device.get());
      if (theLog.getLastError() == 0 && motor.ejectFilm()) {
        SetLastError(ERROR_SUCCESS);
        port->JobFlags &= ~JOB_ABORTED;
        return HANDLER_RETRY;
      }
      if (theLog.getLastError() == 0) theLog.setLastError(ERR_SOFTWARE);
      return HandlePrintError(port, interactive);
    }
    case ERR_DOOR_OPEN:
    case ERR_OUT_OF_FILM:
    case ERR_FILM_JAM:
    case ERR_OUT_OF_CALIBRATION:
    case ERR_TEMPERATURE: {
      const UINT message = IDS_DOOR_OPEN + static_cast<UINT>(category - ERR_DOOR_OPEN);
      if (!interactive) return stopWith(message, kWarningBox, ERROR_GEN_FAILURE);
      return askRetry(message, [&] {
        theLog.setLastError(0);
        port->JobFlags &= ~JOB_ABORTED;
        return HANDLER_RETRY;
      });
    }
    case ERR_SOFTWARE: return stopWith(IDS_SOFTWARE_PROBLEM, kStopBox, ERROR_GEN_FAILURE);
    case ERR_SYSTEM: return stopWith(IDS_SYSTEM_PROBLEM, kStopBox, ERROR_GEN_FAILURE);
    case ERR_PORT_NOT_SUPPORTED:
      ShowOwnMessage(IDS_PORT_NOT_SUPPORTED, kStopBox);
      return HANDLER_STOP;
    case ERR_INVALID_HANDLE: return stopWith(IDS_INVALID_HANDLE, kStopBox, ERROR_GEN_FAILURE);
    default: return HANDLER_STOP;
  }
}
