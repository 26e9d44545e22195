// One module command: the eight bytes, the optional data phase and the
// replies read until the printer gives a final function status.
#include <cstring>
#include <string>

#include "printer/log.h"
#include "printer/orvane.h"

namespace {

// Prints the label and then all eight bytes as two groups of four, from byte 0 to byte 7.
std::string eightBytes(const char* lead, const BYTE* b) {
  return formatString("%s(0x%2x, 0x%2x, 0x%2x, 0x%2x) (0x%2x, 0x%2x, 0x%2x, 0x%2x)", lead, b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

} // namespace

// This constructor sets only the first three bytes. The overloads below add the item in byte 3 and
// a value in bytes 4 to 7. A null device falls back to the default time budget, and send later
// refuses to run.
CCommand::CCommand(int module, int code, int flags, COrvane* device)
    : device(device), timeBudget(device ? device->getTimeBudget() : COrvane::kDefaultTimeBudget) {
  commandBytes[0] = static_cast<BYTE>(module);
  commandBytes[1] = static_cast<BYTE>(code);
  commandBytes[2] = static_cast<BYTE>(flags);
}

CCommand::CCommand(int module, int code, int flags, int item, COrvane* device)
    : CCommand(module, code, flags, device) {
  commandBytes[3] = static_cast<BYTE>(item);
}

CCommand::CCommand(int module, int code, int flags, int item, BYTE value, COrvane* device)
    : CCommand(module, code, flags, item, device) {
  commandBytes[4] = value;
}

CCommand::CCommand(int module, int code, int flags, int item, WORD value, COrvane* device)
    : CCommand(module, code, flags, item, device) {
  // The value goes out high byte first: 0x1234 puts 0x12 in byte 4 and 0x34 in byte 5.
  commandBytes[4] = static_cast<BYTE>(value >> 8);
  commandBytes[5] = static_cast<BYTE>(value);
}

CCommand::CCommand(int module, int code, int flags, int item, DWORD value, COrvane* device)
    : CCommand(module, code, flags, item, device) {
  // The value is stored big-endian across bytes 4 to 7: 0x11223344 becomes 0x11, 0x22, 0x33, 0x44.
  commandBytes[4] = static_cast<BYTE>(value >> 24);
  commandBytes[5] = static_cast<BYTE>(value >> 16);
  commandBytes[6] = static_cast<BYTE>(value >> 8);
  commandBytes[7] = static_cast<BYTE>(value);
}

// Reads back the byte order the WORD constructor writes. It means something only after replyLoop
// has filled replyBytes.
WORD CCommand::getReplyShort() const {
  return static_cast<WORD>((replyBytes[4] << 8) | replyBytes[5]);
}

DWORD CCommand::getReplyLong() const {
  // Each byte is widened to DWORD before shifting, so the shift by 24 is unsigned rather than an
  // int shift into the sign bit.
  return (DWORD{replyBytes[4]} << 24) | (DWORD{replyBytes[5]} << 16) |
         (DWORD{replyBytes[6]} << 8) | DWORD{replyBytes[7]};
}

int CCommand::commandLength() const {
  // Image-module codes 0 and 2 send only the module and code bytes. Every other command sends all
  // eight.
  return commandBytes[0] == MODULE_IMAGE && (commandBytes[1] == 0 || commandBytes[1] == 2) ? 2 : 8;
}

BOOL CCommand::send() {
  // Any earlier error in the log blocks every later send until that error is cleared.
  if (theLog.getLastError() != 0) {
    theLog.write(LOG_WARNING, "Cannot send when Last Error set", ERR_SOFTWARE);
    return FALSE;
  }
  theLog.write(LOG_COMMAND, eightBytes("sending command: ", commandBytes), 0);
  if (!device) {
    theLog.write(LOG_FATAL, "device not opened", ERR_COMMUNICATION);
    return FALSE;
  }
  if (!device->reopen()) return FALSE;

  BOOL result = FALSE;
  // Any nonzero return from write counts as sent. On zero, neither the data phase nor the replies
  // run and the result stays FALSE.
  if (device->write(commandBytes, commandLength()) != 0) {
    theLog.write(LOG_COMMAND, "calling command callback routine", 0);
    result = sendCallBack();
    // Replies are awaited only when the FLAGS_REPLY bit is set in the flags byte and the device is
    // not reported as disconnected.
    if (device->getStatus() != STATUS_DEVICE_NOT_CONNECTED_NT && (commandBytes[2] & FLAGS_REPLY)) {
      // The replies are read even after a failed data phase to keep the
      // exchange in step, but they cannot undo that failure.
      BOOL replied = replyLoop();
      result = result && replied;
    }
  }
  // The device is closed on every path that got past reopen, whatever the result.
  device->close();
  return result;
}

void CCommand::reportFailure(const char* text) {
  // A failure that follows an earlier error is logged as a warning, not as a second fatal entry.
  unsigned level = theLog.getLastError() != 0 ? LOG_WARNING : LOG_FATAL;
  theLog.write(level, text, ERR_DEVICE_FAILURE);
}

BOOL CCommand::replyLoop() {
  for (;;) {
    // A short or failed read ends the exchange with FALSE. Byte 2 of each reply carries the
    // function status.
    if (device->read(replyBytes, 8, timeBudget) != 8) return FALSE;
    theLog.write(LOG_COMMAND, eightBytes("orvane returned: ", replyBytes), 0);
    switch (replyBytes[2]) {
      case STATUS_SUCCESS:
        theLog.write(LOG_COMMAND, "orvane returned a STATUS_SUCCESS function status", 0);
        return TRUE;
      case STATUS_PEND:
        theLog.write(LOG_COMMAND, "orvane returned a STATUS_PEND function status", 0);
        // PEND and MESSAGE keep the loop reading. Only SUCCESS returns TRUE.
        break;
      case STATUS_MESSAGE: {
        theLog.write(LOG_COMMAND, "orvane returned a STATUS_MESSAGE function status", 0);
        const BYTE* text = replyBytes + 1;
        size_t length = 0;
        while (length < 7 && text[length] != 0) ++length;
        theLog.write(LOG_SEQUENCE, std::string(reinterpret_cast<const char*>(text), length), 0);
        break;
      }
      case STATUS_FAILURE:
        reportFailure("orvane returned a STATUS_FAILURE function status");
        return FALSE;
      case STATUS_FATAL:
        reportFailure("orvane returned a STATUS_FATAL function status");
        return FALSE;
      default:
        reportFailure("orvane returned an unknown function status");
        return FALSE;
    }
  }
}
