// The parallel-port device: frames on write, the busy/empty retry schedule on
// read, and the mapping of system and printer failures to categories.
#include "printer/orvane.h"

#include <array>
#include <cstring>

#include "platform/platform.h"
#include "printer/log.h"

namespace {

// Time-outs of a normal open and of the fresh handle taken after an empty reply.
constexpr COMMTIMEOUTS kOpenTimeouts = {100, 200, 100, 30, 10};
// In COMMTIMEOUTS order (read interval, read per-byte, read constant, write per-byte, write
// constant), the fresh handle waits 5000 ms per byte read instead of 200, and its write limits
// stay the same.
constexpr COMMTIMEOUTS kReopenTimeouts = {500, 5000, 100, 30, 10};

// Port 1 gives "LPT1".
std::string portName(int port) { return formatString("LPT%d", port); }

} // namespace

COrvane::COrvane(int port) : port(port) {
  theLog.write(LOG_SEQUENCE, "Orvane: started", 0);
}

COrvane::~COrvane() { close(); }

// On failure the invalid handle is returned after logging. Time-outs are set only on a valid
// handle, and SetCommTimeouts' own result is not checked.
HANDLE COrvane::openPort(DWORD disposition, DWORD flags, const COMMTIMEOUTS& timeouts) {
  std::string name = portName(port);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The device or socket tried and the system's reason, so no printer is
    // told apart from a wrong setting.
    const std::string why = platform::lastPortOpenFailure();
    theLog.write(LOG_FATAL,
                 why.empty() ? formatString("CreateFile \"%s\" failed", name.c_str())
                             : formatString("CreateFile \"%s\" failed (%s)", name.c_str(), why.c_str()),
                 ERR_COMMUNICATION);
    return h;
  }
  SetCommTimeouts(h, &timeouts);
  return h;
}

// A held handle is kept and counts as success. The new port number is stored either way, and the
// debug line is written on both outcomes.
BOOL COrvane::open(int n) {
  lastStatus = 0;
  port = n;
  BOOL result = TRUE;
  if (!isOpen()) {
    handle = openPort(OPEN_EXISTING, 0, kOpenTimeouts);
    result = isOpen();
  }
  theLog.write(LOG_DEBUG7, formatString("Opened device \"%s\" ", portName(port).c_str()), 0);
  return result;
}

// Because open keeps a held handle, reopen only opens when the device is closed.
BOOL COrvane::reopen() { return open(port); }

// Always succeeds and leaves the handle invalid, so isOpen reports false afterwards.
BOOL COrvane::close() {
  if (isOpen()) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  return TRUE;
}

// Each frame is a start byte, a two-byte big-endian length, a type byte and length - 1 payload
// bytes, so length + 3 bytes go out. With n = kMaxLength + 10, the first frame carries kMaxLength
// - 1 bytes with the continued type and the second carries 11 with length 12 and the last type.
// The result is n or 0, never a partial count.
int COrvane::write(const void* buffer, int n) {
  lastStatus = 0;
  if (n <= 0 || !buffer) return 0;
  if (!isOpen()) {
    theLog.write(LOG_FATAL, "device not opened", ERR_COMMUNICATION);
    return 0;
  }
  const BYTE* data = static_cast<const BYTE*>(buffer);
  std::array<BYTE, DeviceFrame::kMaxLength + 3> frame;
  int length = n >= DeviceFrame::kMaxLength ? DeviceFrame::kMaxLength : n + 1;
  BYTE type = n >= DeviceFrame::kMaxLength ? DeviceFrame::kTypeContinued : DeviceFrame::kTypeLast;
  // Payloads under 8 bytes go out as one frame that still has the continued type.
  if (n < 8) type = DeviceFrame::kTypeContinued;
  frame[0] = DeviceFrame::kStart;

  int p = 0;
  while (p < n) {
    frame[1] = static_cast<BYTE>(length >> 8);
    frame[2] = static_cast<BYTE>(length & 0xFF);
    frame[3] = type;
    std::memcpy(frame.data() + DeviceFrame::kHeaderSize, data + p, static_cast<size_t>(length - 1));
    const DWORD frameSize = static_cast<DWORD>(length + 3);
    theLog.write(LOG_HARDWARE, formatString("write %d bytes to device", length + 3), 0);
    DWORD written = 0;
    BOOL ok = WriteFile(handle, frame.data(), frameSize, &written, nullptr);
    if (ok && written == frameSize) {
      theLog.write(LOG_HARDWARE, formatString("%d bytes written", static_cast<int>(written)), 0);
    } else {
      // A lost frame leaves the printer with a stream it cannot use; the
      // frames after it would only add to the damage.
      if (ok) SetLastError(0);
      reportError("WRITE", static_cast<int>(written));
      theLog.write(LOG_FATAL, "cannot write into device", ERR_COMMUNICATION);
      return 0;
    }
    p += length - 1;
    // Once the rest fits in less than a full payload, the next frame shrinks to it and becomes the
    // last.
    if (n - p < length - 1) {
      length = n - p + 1;
      type = DeviceFrame::kTypeLast;
    }
  }
  return n;
}

// Reads size + 4 bytes and drops the first four. Waits grow 10, 50, 250, 1250 ms and then stay at
// 1250, and elapsed counts only these waits, so a 500 ms budget allows four attempts. A budget of
// 0 or less makes no attempt and reports a timeout.
int COrvane::read(void* destination, int size, int budgetMs) {
  lastStatus = 0;
  if (size <= 0 || size > kMaxReadSize || !destination) return 0;
  if (!isOpen()) {
    theLog.write(LOG_FATAL, "device is not opened", ERR_COMMUNICATION);
    return 0;
  }
  const DWORD wanted = static_cast<DWORD>(size + 4);
  theLog.write(LOG_HARDWARE, formatString("read %d bytes from device", size + 4), 0);
  std::array<BYTE, kMaxReadSize + 4> buffer{};

  int elapsed = 0;
  DWORD delay = 10;
  DWORD count = 0;
  bool success = false;
  const char* failure = "READ timeout";
  while (elapsed < budgetMs) {
    count = 0;
    BOOL ok = ReadFile(handle, buffer.data(), wanted, &count, nullptr);
    if (!ok) {
      lastStatus = GetLastError();
      theLog.write(LOG_HARDWARE, formatString("orvane.READ failed (0x%x)", lastStatus), 0);
      // A disconnected device ends the retries at once; reportError then closes the handle.
      if (lastStatus == STATUS_DEVICE_NOT_CONNECTED_NT) break;
      Sleep(delay);
    } else if (count == 0) {
      theLog.write(LOG_HARDWARE, formatString("orvane.READ Size failed (%d)", 0), 0);
      Sleep(delay);
      // If this open fails, the handle stays invalid and later attempts take the ReadFile failure
      // branch until the budget runs out.
      close();
      handle = openPort(OPEN_ALWAYS, FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING,
                        kReopenTimeouts);
    } else if (count > 4 && buffer[4] == 0xFE) {
      theLog.write(LOG_HARDWARE, "orvane.READ returned 0xFE", 0);
      Sleep(delay);
    } else {
      theLog.write(LOG_HARDWARE, formatString("%d bytes read", static_cast<int>(count)), 0);
      // Only a reply of at least size + 4 bytes counts, and only size bytes after the prefix are
      // copied.
      if (count >= wanted) {
        std::memcpy(destination, buffer.data() + 4, static_cast<size_t>(size));
        success = true;
      } else {
        // Part of a reply is no reply: its missing bytes would be taken as data.
        SetLastError(0);
        failure = "READ short reply";
      }
      break;
    }
    elapsed += static_cast<int>(delay);
    if (delay <= 1000) delay *= 5;
  }
  if (!success) {
    reportError(failure, static_cast<int>(count));
    return 0;
  }
  return size;
}

BOOL COrvane::reset() {
  lastStatus = 0;
  theLog.write(LOG_SEQUENCE, "device reset", 0);
  BOOL ok = isOpen() || reopen();
  if (ok) {
    DWORD returned = 0;
    ok = DeviceIoControl(handle, IOCTL_PAR_RESET, nullptr, 0, nullptr, 0, &returned, nullptr);
  }
  close();
  if (ok) return TRUE;
  lastStatus = GetLastError();
  theLog.write(LOG_WARNING, formatString("orvane.RESET failed (0x%x)", lastStatus), ERR_SOFTWARE);
  return FALSE;
}

// The log level is a warning when the log already holds an error, and fatal otherwise. A
// disconnected device also closes the handle, so later calls fail early at the isOpen check.
void COrvane::reportError(const char* operation, int size) {
  lastStatus = GetLastError();
  int category;
  switch (lastStatus) {
    case STATUS_INVALID_HANDLE_NT: category = ERR_INVALID_HANDLE; break;
    case STATUS_INVALID_PARAMETER_NT: category = ERR_DEVICE_INTERNAL; break;
    case STATUS_NO_MEMORY_NT: category = ERR_OUT_OF_MEMORY; break;
    case STATUS_PIPE_EMPTY_NT: category = ERR_SOFTWARE; break;
    default: category = ERR_COMMUNICATION; break;
  }
  unsigned level = theLog.getLastError() != 0 ? LOG_WARNING : LOG_FATAL;
  theLog.write(level, formatString("orvane.%s failed (0x%x) SIZE: %d", operation, lastStatus, size),
               category);
  if (lastStatus == STATUS_DEVICE_NOT_CONNECTED_NT) close();
}

// Code 158 falls in 155..160 and maps to out of calibration; 161 maps to device internal. Both 133
// and 152 map to out of film.
int COrvane::errorCategory(int code) {
  theLog.write(LOG_WARNING, formatString("Device Error Code = 0x%x", code), ERR_SOFTWARE);
  switch (code) {
    case 129: return ERR_SPREAD_MOTOR;
    case 133:
    case 152: return ERR_OUT_OF_FILM;
    case 148: return ERR_FILM_JAM;
    case 149: return ERR_TEMPERATURE;
    case 150: return ERR_DOOR_OPEN;
    default: return code >= 155 && code <= 160 ? ERR_OUT_OF_CALIBRATION : ERR_DEVICE_INTERNAL;
  }
}

// Single-item writes and reads run under kItemTimeBudget instead of the command's default budget.
BOOL COrvane::writeByte(int module, int item, BYTE value) {
  CCommand command(module, ITEM_WRITE_BYTE, FLAGS_CHANGE, item, value, this);
  command.setTimeBudget(kItemTimeBudget);
  return command.send();
}

BOOL COrvane::writeShort(int module, int item, WORD value) {
  CCommand command(module, ITEM_WRITE_SHORT, FLAGS_CHANGE, item, value, this);
  command.setTimeBudget(kItemTimeBudget);
  return command.send();
}

BOOL COrvane::writeLong(int module, int item, DWORD value) {
  CCommand command(module, ITEM_WRITE_LONG, FLAGS_CHANGE, item, value, this);
  command.setTimeBudget(kItemTimeBudget);
  return command.send();
}

// The destination is written only after a successful send and is not checked for null.
BOOL COrvane::readByte(int module, int item, BYTE* destination) {
  CCommand command(module, ITEM_READ_BYTE, FLAGS_READ, item, this);
  command.setTimeBudget(kItemTimeBudget);
  if (!command.send()) return FALSE;
  *destination = command.getReplyByte();
  return TRUE;
}

BOOL COrvane::readShort(int module, int item, WORD* destination) {
  CCommand command(module, ITEM_READ_SHORT, FLAGS_READ, item, this);
  command.setTimeBudget(kItemTimeBudget);
  if (!command.send()) return FALSE;
  *destination = command.getReplyShort();
  return TRUE;
}

BOOL COrvane::readLong(int module, int item, DWORD* destination) {
  CCommand command(module, ITEM_READ_LONG, FLAGS_READ, item, this);
  command.setTimeBudget(kItemTimeBudget);
  if (!command.send()) return FALSE;
  *destination = command.getReplyLong();
  return TRUE;
}
