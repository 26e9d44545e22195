// CSendLut: a LUT file read whole and sent as one data phase.
#include "printer/send_lut.h"

#include <cstdint>

#include "printer/log.h"

namespace {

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

CSendLut::CSendLut(int module, int code, const char* name, DWORD blockSize, int sendInOneStep, COrvane* device)
    : CCommand(module, code, FLAGS_CHANGE, device),
      sendInOneStep(static_cast<BYTE>(sendInOneStep)),
      blockSize(blockSize),
      fileName(name ? name : "") {
  theLog.write(LOG_SEQUENCE, formatString("CSendLut: open and read file \"%s\"", fileName.c_str()), 0);
  FileHandle file(CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    theLog.write(LOG_FATAL, formatString("CreateFile \"%s\" failed (%d)", fileName.c_str(), int(GetLastError())),
                 ERR_FILE_MISSING);
    return;
  }
  DWORD high = 0;
  const DWORD size = GetFileSize(file.get(), &high);
  if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
    theLog.write(LOG_FATAL, formatString("GetFileSize failed (%d)", int(GetLastError())), ERR_SYSTEM);
    return;
  }
  // An empty table would be a download of nothing that the printer then
  // prints with; one past any table's size is not a table either.
  if (size == 0 && high == 0) {
    theLog.write(LOG_FATAL, formatString("LUT file \"%s\" is empty", fileName.c_str()), ERR_SYSTEM);
    return;
  }
  if (high != 0 || size > kMaxFileSize) {
    theLog.write(LOG_FATAL, formatString("LUT file \"%s\" is too large", fileName.c_str()), ERR_SYSTEM);
    return;
  }
  buffer.reset(static_cast<BYTE*>(std::malloc(size)));
  if (!buffer) {
    theLog.write(LOG_FATAL, "malloc failed", ERR_OUT_OF_MEMORY);
    return;
  }
  DWORD read = 0;
  if (!ReadFile(file.get(), buffer.get(), size, &read, nullptr)) {
    theLog.write(LOG_FATAL, formatString("ReadFile failed (%d)", int(GetLastError())), ERR_SYSTEM);
    buffer.reset();
    return;
  }
  if (read != size) {
    theLog.write(LOG_FATAL, formatString("ReadFile Size error (%d)", int(read)), ERR_SYSTEM);
    buffer.reset();
    return;
  }
  fileSize = size;
}

BOOL CSendLut::sendCallBack() {
  theLog.write(LOG_SEQUENCE,
               formatString("sendCallBack: buffer (0x%lx), size (%d)",
                            static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(buffer.get())),
                            static_cast<int>(fileSize)),
               0);
  if (!buffer || fileSize == 0) return FALSE;
  // The whole file in one block: one device write, which the device frames.
  blockIndex = 1;
  blockSize = fileSize;
  blockCount = 1;
  position = buffer.get();
  for (; blockIndex <= blockCount; ++blockIndex) {
    if (device->write(position, static_cast<int>(blockSize)) != static_cast<int>(blockSize)) return FALSE;
    position += blockSize;
    if (sendInOneStep) return TRUE;
  }
  return TRUE;
}
