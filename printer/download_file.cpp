/*
 * Reads a file whole into one malloc'd buffer for a module command to download, and logs the start
 * of the data phase. readDownloadFile opens the file shared for reading and takes its full 64-bit
 * size. It refuses an empty or oversized file before allocating, then reads the file in a single
 * ReadFile call. Every failure writes one fatal log entry and returns null with size left at 0.
 * The FileHandle guard closes the handle on every return path, and the returned buffer is released
 * with free because it came from malloc.
 */
#include "printer/download_file.h"

#include <cstdint>

#include "printer/log.h"

namespace {

// Owns a Win32 file handle and closes it when destroyed unless it is INVALID_HANDLE_VALUE; copying
// is deleted so the handle is closed by one owner only.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : handle(h) {}
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle; }

 private:
  HANDLE handle;
};

} // namespace

DownloadBytes readDownloadFile(const std::string& name, const char* command, const char* kind, DWORD maxSize,
                               DWORD& size) {
  // Cleared first so that every early return below leaves size at 0.
  size = 0;
  theLog.write(LOG_SEQUENCE, formatString("%s: open and read file \"%s\"", command, name.c_str()), 0);
  FileHandle file(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    theLog.write(LOG_FATAL, formatString("CreateFile \"%s\" failed (%d)", name.c_str(), int(GetLastError())),
                 ERR_FILE_MISSING);
    return nullptr;
  }
  DWORD high = 0;
  const DWORD low = GetFileSize(file.get(), &high);
  // INVALID_FILE_SIZE is also a legal low word for a file whose high word is non-zero, so it
  // counts as failure only when the last error is set.
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
    theLog.write(LOG_FATAL, formatString("GetFileSize failed (%d)", int(GetLastError())), ERR_SYSTEM);
    return nullptr;
  }
  // An empty file would be a download of nothing; the size is taken whole
  // (all 64 bits) so a huge file is refused, never sent cut.
  if (low == 0 && high == 0) {
    theLog.write(LOG_FATAL, formatString("%s \"%s\" is empty", kind, name.c_str()), ERR_SYSTEM);
    return nullptr;
  }
  if (high != 0 || low > maxSize) {
    theLog.write(LOG_FATAL, formatString("%s \"%s\" is too large", kind, name.c_str()), ERR_SYSTEM);
    return nullptr;
  }
  DownloadBytes buffer(static_cast<BYTE*>(std::malloc(low)));
  if (!buffer) {
    theLog.write(LOG_FATAL, "malloc failed", ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  DWORD read = 0;
  if (!ReadFile(file.get(), buffer.get(), low, &read, nullptr)) {
    theLog.write(LOG_FATAL, formatString("ReadFile failed (%d)", int(GetLastError())), ERR_SYSTEM);
    return nullptr;
  }
  // A short read is refused rather than handing back a partly filled buffer.
  if (read != low) {
    theLog.write(LOG_FATAL, formatString("ReadFile Size error (%d)", int(read)), ERR_SYSTEM);
    return nullptr;
  }
  size = low;
  return buffer;
}

void logDownloadStart(const BYTE* buffer, DWORD size) {
  theLog.write(LOG_SEQUENCE,
               formatString("sendCallBack: buffer (0x%lx), size (%d)",
                            static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(buffer)), static_cast<int>(size)),
               0);
}
