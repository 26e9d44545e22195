// The printer on one parallel port (framed writes, timed reads, reset) and
// the eight-byte module command with its reply loop.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "printer/log_init.h"

// Every write to the port is cut into frames: 0xA5, length (payload + type
// byte, high byte first, at most 650), type, payload.
struct DeviceFrame {
  static constexpr BYTE kStart = 0xA5;
  static constexpr int kMaxLength = 650;
  static constexpr int kMaxPayload = kMaxLength - 1;
  static constexpr int kHeaderSize = 4;
  static constexpr BYTE kTypeContinued = 0x60;
  static constexpr BYTE kTypeLast = 0x50;
};

// Byte 2 of a reply.
enum FunctionStatus : int {
  STATUS_FAILURE = 0,
  STATUS_SUCCESS = 1,
  STATUS_PEND = 2,
  STATUS_MESSAGE = 27,
  STATUS_FATAL = 255,
};

enum ModuleId : int {
  MODULE_CONTROL_STATUS = 128,
  MODULE_IMAGE = 129, // image memory and look-up tables
  MODULE_SLOW_SCAN_MOTOR = 130,
  MODULE_SPREAD_MOTOR = 131,
  MODULE_DIAGNOSTICS = 132,
  MODULE_NV_RAM = 133,
  MODULE_FACTORY_TEST = 134,
  MODULE_LOG = 255,
};

enum FilmType : int { FILM_HALCYN = 0, FILM_ZEPHEL = 1, FILM_HALCYN_PLUS = 2 };

// Data-item command codes (byte 1) and their flags (byte 2).
enum ItemCode : int {
  ITEM_WRITE_BYTE = 0x80,
  ITEM_READ_BYTE = 0x81,
  ITEM_WRITE_SHORT = 0x82,
  ITEM_READ_SHORT = 0x83,
  ITEM_WRITE_LONG = 0x84,
  ITEM_READ_LONG = 0x85,
};
constexpr int FLAGS_CHANGE = 0x01; // commands that change something
constexpr int FLAGS_READ = 0x81;   // data reads
constexpr int FLAGS_REPLY = 0x81;  // any of these bits asks for a reply

class COrvane {
 public:
  static constexpr int kDefaultTimeBudget = 15000;
  static constexpr int kItemTimeBudget = 1000;
  static constexpr int kMaxReadSize = 16;

  explicit COrvane(int port = 1);
  ~COrvane();
  COrvane(const COrvane&) = delete;
  COrvane& operator=(const COrvane&) = delete;

  BOOL open(int port);
  BOOL reopen();
  BOOL close();
  BOOL isOpen() const { return handle != INVALID_HANDLE_VALUE; }

  // Returns the length on success, 0 on failure.
  int write(const void* buffer, int length);
  // Reads a reply of `size` (1 to 16) payload bytes within `budgetMs`;
  // returns size on success, 0 on failure.
  int read(void* destination, int size, int budgetMs);
  BOOL reset();

  void reportError(const char* operation, int size);
  static int errorCategory(int deviceErrorCode);

  int getPort() const { return port; }
  DWORD getStatus() const { return lastStatus; }
  int getFilmType() const { return filmType; }
  void setFilmType(int type) { filmType = type; }
  int getTimeBudget() const { return timeBudget; }
  void setTimeBudget(int ms) { timeBudget = ms; }
  int getTransferMode() const { return transferMode; }
  void setTransferMode(int mode) { transferMode = mode; }

  BOOL writeByte(int module, int item, BYTE value);
  BOOL writeShort(int module, int item, WORD value);
  BOOL writeLong(int module, int item, DWORD value);
  BOOL readByte(int module, int item, BYTE* destination);
  BOOL readShort(int module, int item, WORD* destination);
  BOOL readLong(int module, int item, DWORD* destination);

 private:
  HANDLE openPort(DWORD disposition, DWORD flags, const COMMTIMEOUTS& timeouts);

  int port;
  int timeBudget = kDefaultTimeBudget;
  int transferMode = 1;
  int filmType = FILM_HALCYN;
  DWORD lastStatus = 0;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// One module command and its replies; subclasses add a data phase.
class CCommand {
 public:
  CCommand(int module, int code, int flags, COrvane* device);
  CCommand(int module, int code, int flags, int item, COrvane* device);
  CCommand(int module, int code, int flags, int item, BYTE value, COrvane* device);
  CCommand(int module, int code, int flags, int item, WORD value, COrvane* device);
  CCommand(int module, int code, int flags, int item, DWORD value, COrvane* device);
  virtual ~CCommand() = default;

  // TRUE when the exchange ended in STATUS_SUCCESS (or, for a command that
  // asks no reply, when the data phase succeeded).
  virtual BOOL send();
  // The data phase, run after the command bytes went out.
  virtual BOOL sendCallBack() { return TRUE; }

  void setTimeBudget(int ms) { timeBudget = ms; }
  int getTimeBudget() const { return timeBudget; }

  BYTE getReplyByte() const { return replyBytes[4]; }
  WORD getReplyShort() const;
  DWORD getReplyLong() const;
  const BYTE* getCommandBytes() const { return commandBytes; }
  const BYTE* getReplyBytes() const { return replyBytes; }
  // Bytes that go to the port: 2 for the image and LUT data commands.
  int commandLength() const;

 protected:
  COrvane* device;
  int timeBudget;
  BYTE commandBytes[8] = {};
  BYTE replyBytes[8] = {};

 private:
  BOOL replyLoop();
  void reportFailure(const char* text);
};
