// CSendLut: a LUT file read whole and sent as one data phase.
#include "printer/send_lut.h"

#include "printer/download_file.h"
#include "printer/log.h"

CSendLut::CSendLut(int module, int code, const char* name, DWORD blockSize, int sendInOneStep, COrvane* device)
    : CCommand(module, code, FLAGS_CHANGE, device),
      sendInOneStep(static_cast<BYTE>(sendInOneStep)),
      blockSize(blockSize),
      fileName(name ? name : "") {
  buffer = readDownloadFile(fileName, "CSendLut", "LUT file", kMaxFileSize, fileSize);
}

BOOL CSendLut::sendCallBack() {
  logDownloadStart(buffer.get(), fileSize);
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
