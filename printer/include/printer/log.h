// The process's one log, `theLog`: level-filtered entries to the sequence and
// error files and a screen sink, and the failure category of the last fatal
// entry, which the print flows read and every device command checks.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/win32.h"
#include "printer/log_init.h"
#include "printer/module.h"

// Level bits; an entry's level is a mask of these.
enum LogLevel : unsigned {
  LOG_FATAL = 0x00000001,
  LOG_WARNING = 0x00000002,
  LOG_SEQUENCE = 0x00000004,
  LOG_TALLY = 0x00000008,
  LOG_HARDWARE = 0x00000100,
  LOG_COMMAND = 0x00000200,
  LOG_DEBUG = 0x01000000,
  LOG_DEBUG1 = 0x02000000,
  LOG_DEBUG2 = 0x04000000,
  LOG_DEBUG3 = 0x08000000,
  LOG_DEBUG4 = 0x10000000,
  LOG_DEBUG5 = 0x20000000,
  LOG_DEBUG6 = 0x40000000,
  LOG_DEBUG7 = 0x80000000,
};

// The failure category kept by the log; the print flows interpret it.
enum ErrorCategory : int {
  ERR_INVALID_HANDLE = -5,
  ERR_PORT_NOT_SUPPORTED = -4,
  ERR_CONNECTION = -3,
  ERR_SYSTEM = -2,
  ERR_SOFTWARE = -1,
  ERR_NONE = 0,
  ERR_DISK_FULL = 1,
  ERR_FILE_MISSING = 2,
  ERR_OUT_OF_MEMORY = 3,
  ERR_COMMUNICATION = 4,
  ERR_DEVICE_FAILURE = 5,
  ERR_DEVICE_INTERNAL = 6,
  ERR_SPREAD_MOTOR = 7,
  ERR_DOOR_OPEN = 8,
  ERR_OUT_OF_FILM = 9,
  ERR_FILM_JAM = 10,
  ERR_OUT_OF_CALIBRATION = 11,
  ERR_TEMPERATURE = 12,
};

// printf-style formatting into a newly allocated 1024-byte buffer (longer
// output is cut); the caller frees it with free(). Null when out of memory.
char* formatAlloc(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same formatting, owned by a string.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list args);

// The application's screen hook; no display is attached in this system.
void showScreenLog(void* target, const char* text);

class CLogSink {
 public:
  virtual ~CLogSink() = default;
  virtual BOOL open() = 0;
  virtual BOOL close() = 0;
  virtual BOOL write(const char* text, unsigned level) = 0;
};

class CScreenLog : public CLogSink {
 public:
  BOOL open() override { return TRUE; }
  BOOL close() override { return TRUE; }
  BOOL write(const char* text, unsigned level) override;
};

// Shared by the two file sinks: every entry opens, appends and closes.
class CFileLog : public CLogSink {
 public:
  BOOL close() override;
  int getFileNumber() const { return fileNumber; }
  bool isOpen() const { return openMarker; }
  const std::string& getPath() const { return path; }

 protected:
  explicit CFileLog(int number) : fileNumber(number) {}
  static std::string folder();
  static std::string pathOf(const char* pattern, int number);
  BOOL append(const char* text, bool withDate);

  int fileNumber;
  bool openMarker = false;
  std::string path;
};

// "seq000.txt" to "seq009.txt": a new file at each opening.
class CSequenceLog : public CFileLog {
 public:
  CSequenceLog();
  BOOL open() override;
  BOOL write(const char* text, unsigned level) override;
};

// "err000.txt": fatal entries and warnings, across runs.
class CErrorLog : public CFileLog {
 public:
  static constexpr long kMaxSize = 500000;
  CErrorLog() : CFileLog(0) {}
  BOOL open() override;
  BOOL write(const char* text, unsigned level) override;
};

class CLog : public CModule {
 public:
  static constexpr int kLevelCount = 14;
  static constexpr const char* kRegistryKey =
      "System\\CurrentControlSet\\Control\\Print\\Printers\\Kestrin Vivora\\PrinterDriverData";

  CLog(int moduleId, const char* name);
  ~CLog() override;

  // Always TRUE. The object names the writer when it is a registered module.
  BOOL write(unsigned level, const char* text, int code, const CModule* object = nullptr);
  BOOL write(unsigned level, const std::string& text, int code, const CModule* object = nullptr) {
    return write(level, text.c_str(), code, object);
  }
  // Writers that are not modules never carry a name.
  template <class T, class = std::enable_if_t<!std::is_base_of_v<CModule, T>>>
  BOOL write(unsigned level, const char* text, int code, const T*) {
    return write(level, text, code, static_cast<const CModule*>(nullptr));
  }
  template <class T, class = std::enable_if_t<!std::is_base_of_v<CModule, T>>>
  BOOL write(unsigned level, const std::string& text, int code, const T*) {
    return write(level, text.c_str(), code, static_cast<const CModule*>(nullptr));
  }

  BOOL open();
  BOOL close();
  BOOL isLevelEnabled(unsigned mask) const;
  int getLastError() const;
  void setLastError(int value);

  void registerObject(const CModule* object);
  BOOL isRegistered(const CModule* object) const;
  void unregisterObject(const CModule* object);

  int readLevel(const char* valueName, int defaultValue);

  // Level switches by bit (tests and settings pages); unknown bits are ignored.
  void setLevel(unsigned bit, bool on);
  int getSequenceFileNumber() const { return sequenceLog.getFileNumber(); }
  const std::string& getPreviousLine() const { return previousLine; }
  // The first fatal entry or warning since clearProblem, in the log's words,
  // kept even when its level is switched off: what a program that gives up
  // tells its user. Empty when there was none.
  std::string firstProblem() const;
  void clearProblem();

 private:
  struct LevelInfo {
    unsigned bit;
    const char* registryName;
    const char* label; // null: no item
    int row;
    int column;
  };
  static const LevelInfo kLevels[kLevelCount];

  std::string formatLine(unsigned level, const char* text, int code, const CModule* object) const;

  int lastError = 0;
  CScreenLog screenLog;
  CSequenceLog sequenceLog;
  CErrorLog errorLog;
  int levels[kLevelCount] = {};
  int isOpen = 0;
  std::string previousLine; // grows with the entry, so no length is lost
  std::string problem;
  mutable std::recursive_mutex lock;
};

// The process's log (see log_init.h for when it is built).
extern CLog& theLog;
