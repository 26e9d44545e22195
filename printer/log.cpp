// theLog: filtering, line formatting, repeats, the failure category and the
// level switches read from the printer's registry key.
#include "printer/log.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// The choice list behind each level switch on the log's page: index 0 shows "No", 1 shows "YES",
// and the null entry ends the list, which is where CValueListItem::choiceCount stops counting.
const char* const kNoYes[] = {"No", "YES", nullptr};

// Storage whose address is a constant, so `theLog` is bound before any
// dynamic initialisation; LogInit builds the object in it.
union LogStorage {
  // Activating the char member lets the union be constant-initialised; the CLog member is not
  // constructed here but by the first LogInit's placement new.
  constexpr LogStorage() : unused() {}
  // The union's destructor leaves the log alone; only the last LogInit's destructor destroys it.
  ~LogStorage() {}
  char unused;
  CLog log;
};
LogStorage storage;
// Counts the live LogInit objects: the first one builds the log and the last one destroys it, so
// code that runs during static initialisation can use `theLog` once any LogInit exists.
int initCount = 0;

} // namespace

// Binding a reference to storage that is not constructed yet is allowed; the log may be used only
// between the first LogInit and the last ~LogInit.
CLog& theLog = storage.log;

namespace printer_detail {
LogInit::LogInit() {
  if (initCount++ == 0) new (&storage.log) CLog(255, "The Log");
}
LogInit::~LogInit() {
  if (--initCount == 0) storage.log.~CLog();
}
} // namespace printer_detail

// The caller frees the result with free(); it is null when malloc fails. The text is written into
// one fixed 1024-byte block, passed together with its size.
char* formatAlloc(const char* format, ...) {
  constexpr size_t kSize = 1024;
  char* buffer = static_cast<char*>(std::malloc(kSize));
  if (!buffer) return nullptr;
  va_list args;
  va_start(args, format);
  wvsprintfA(buffer, kSize, format, args);
  va_end(args);
  return buffer;
}

// Formats in at most two passes. The va_copy is needed because the first vsnprintf consumes its
// list, and `args` must stay intact for the second pass. Example: a 300-character result gives n =
// 300, which is at least 256, so `out` gets 301 bytes, the second pass writes 300 characters plus
// the NUL, and the resize drops the NUL.
std::string formatStringV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // A negative count is an encoding failure, which gives an empty string.
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string formatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = formatStringV(format, args);
  va_end(args);
  return out;
}

// Each row holds a level's bit, its registry value name, its switch label, and the row and column
// of that switch. A null label (tally) means the level has no switch on the page.
const CLog::LevelInfo CLog::kLevels[CLog::kLevelCount] = {
    {LOG_FATAL, "fatal", "Fatal", 0, 0},
    {LOG_WARNING, "warning", "Warning", 1, 0},
    {LOG_SEQUENCE, "sequence", "Sequence", 2, 0},
    {LOG_TALLY, "tally", nullptr, 0, 0},
    {LOG_HARDWARE, "hardware", "Hardware", 4, 0},
    {LOG_COMMAND, "command", "Command", 5, 0},
    {LOG_DEBUG, "debug", "Debug", 0, 1},
    {LOG_DEBUG1, "debug1", "Debug", 1, 1},
    {LOG_DEBUG2, "debug2", "Debug", 2, 1},
    {LOG_DEBUG3, "debug3", "Debug", 3, 1},
    {LOG_DEBUG4, "debug4", "Debug", 4, 1},
    {LOG_DEBUG5, "debug5", "Debug", 5, 1},
    {LOG_DEBUG6, "debug6", "Debug", 6, 1},
    {LOG_DEBUG7, "debug7", "Debug", 7, 1},
};

CLog::CLog(int moduleId, const char* name) : CModule(moduleId, name, nullptr, LogModuleTag{}) {
  // Fatal, warning and sequence start on, so "Logging started" below is written before the
  // registry is read.
  levels[0] = levels[1] = levels[2] = 1;
  for (int i = 0; i < kLevelCount; ++i) {
    const LevelInfo& info = kLevels[i];
    if (!info.label) continue;
    addItem(std::make_unique<CValueListItem>(&levels[i], info.label, kNoYes, info.row,
                                             info.column, 70, 32));
  }
  // The tagged CModule constructor neither registers nor writes, so the log registers itself here.
  // Without this, formatLine would leave its own name off its entries.
  registerObject(this);
  // Closing first clears `isOpen`; otherwise open() would return at once without opening the
  // sinks.
  close();
  open();
  write(LOG_SEQUENCE, "Logging started", 0, this);
  // A value missing from the registry keeps the default. Any nonzero value counts as on (1).
  for (int i = 0; i < kLevelCount; ++i)
    levels[i] = readLevel(kLevels[i].registryName, levels[i]) != 0;
}

CLog::~CLog() {
  close();
  unregisterObject(this);
}

int CLog::readLevel(const char* valueName, int defaultValue) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kRegistryKey, &key) != ERROR_SUCCESS) return defaultValue;
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  LONG err = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                              &size);
  RegCloseKey(key);
  if (err == ERROR_SUCCESS) return static_cast<int>(value);
  // This entry appears only when debug7 is already on at this point; early in the loop it is still
  // off.
  write(LOG_DEBUG7,
        formatString("Could not find log key %s (err=%d, size=%d)", valueName,
                     static_cast<int>(err), static_cast<int>(size)),
        0, this);
  return defaultValue;
}

BOOL CLog::open() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // A second open() returns 0 and leaves the sinks as they are until close().
  if (isOpen == 1) return 0;
  BOOL result = errorLog.open();
  // `failure` names the first sink that failed; the sinks after it are not tried.
  const char* failure = "failed to open error log";
  if (result) {
    result = sequenceLog.open();
    failure = "failed to open sequence log";
  }
  if (result) {
    result = screenLog.open();
    failure = "failed to open screen log";
  }
  // `isOpen` is set even on failure, so the next open() also returns 0 until close() is called.
  isOpen = 1;
  if (!result) write(LOG_WARNING, failure, ERR_SOFTWARE, this);
  return result;
}

BOOL CLog::close() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  errorLog.close();
  sequenceLog.close();
  screenLog.close();
  isOpen = 0;
  return TRUE;
}

BOOL CLog::isLevelEnabled(unsigned mask) const {
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (int i = 0; i < kLevelCount; ++i)
    if ((mask & kLevels[i].bit) && levels[i]) return TRUE;
  return FALSE;
}

void CLog::setLevel(unsigned bit, bool on) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (int i = 0; i < kLevelCount; ++i)
    if (kLevels[i].bit == bit) levels[i] = on ? 1 : 0;
}

int CLog::getLastError() const {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return lastError;
}

void CLog::setLastError(int value) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  lastError = value;
}

void CLog::registerObject(const CModule* object) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Duplicates are refused, so one unregister removes the object completely.
  if (!isRegistered(object)) objects.push_back(object);
}

BOOL CLog::isRegistered(const CModule* object) const {
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (const CModule* registered : objects)
    if (registered == object) return TRUE;
  return FALSE;
}

void CLog::unregisterObject(const CModule* object) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (auto it = objects.begin(); it != objects.end();)
    it = (*it == object) ? objects.erase(it) : it + 1;
}

std::string CLog::formatLine(unsigned level, const char* text, int code,
                             const CModule* object) const {
  // Example: a fatal entry with code 12 from a registered module named "LUT" reads "FATAL ERROR -
  // (12) LUT: text".
  const char* prefix = level == LOG_FATAL ? "FATAL ERROR - " : level == LOG_WARNING ? "Warning - " : "";
  // The name text, not the module's copy: a module's "started" entry is
  // written before the copy is taken.
  std::string name;
  // A null or unregistered object gives a line with no name part.
  if (object && isRegistered(object)) name = object->name();
  std::string line = prefix;
  if (level == LOG_FATAL) line += "(" + std::to_string(code) + ") ";
  if (!name.empty()) line += name + ": ";
  line += text ? text : "";
  return line;
}

std::string CLog::firstProblem() const {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return problem;
}

void CLog::clearProblem() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  problem.clear();
}

BOOL CLog::write(unsigned level, const char* text, int code, const CModule* object) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Only the first fatal or warning since clearProblem is kept. It is kept before the level
  // filter, so it is recorded even when that level is switched off.
  if ((level & (LOG_FATAL | LOG_WARNING)) && problem.empty()) problem = formatLine(level, text, code, object);
  if (!isLevelEnabled(level)) return TRUE;
  std::string line = formatLine(level, text, code, object);
  // An exact repeat of the last written line becomes "."; append writes "." with no new stamp, so
  // repeats show as dots after the line they repeat.
  if (line == previousLine)
    line = ".";
  else
    previousLine = line;

  if (level & (LOG_FATAL | LOG_WARNING)) {
    // Only fatal entries set lastError; warnings leave it unchanged.
    if (level & LOG_FATAL) lastError = code;
    if (errorLog.write(line.c_str(), level) != TRUE) {
      screenLog.write("WARNING, error writing to event log\n", 0);
      // After close(), every file append returns FALSE until open() is called again. The lock is
      // recursive, so calling close() while holding it is allowed.
      close();
    }
  }
  if (sequenceLog.write(line.c_str(), level) != TRUE) {
    screenLog.write("WARNING, error writing to sequence log\n", 0);
    close();
  }
  screenLog.write(line.c_str(), level);
  return TRUE;
}
