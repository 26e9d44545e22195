// CDiag and CSendDiag: diagnostic commands and the firmware download.
#include "printer/diag.h"

#include <new>

#include "printer/file_prompt.h"
#include "printer/log.h"

// Each item is bound to a member field. The first argument is the offset passed to addItem, and
// the module data is read only after every item is registered.
CDiag::CDiag(int moduleId, const char* name, COrvane* device) : CModule(moduleId, name, device) {
  addItem(std::make_unique<CShortItem>(0, &dumpAddress, "Dump Address", 3, 1, ACCESS_WRITE));
  addItem(std::make_unique<CShortItem>(2, &dumpByteCount, "Dump Byte Count", 4, 1, ACCESS_WRITE));
  addItem(std::make_unique<CShortItem>(4, &fileSize, "File Size Bytes", 2, 1, ACCESS_WRITE));
  addItem(std::make_unique<CByteItem>(6, &uniformityColour, "Int. Uniform. Color", 5, 1, ACCESS_WRITE));
  addItem(std::make_unique<CByteItem>(8, &functionStatus, "Function Status", 9, 1, ACCESS_READ));
  addItem(std::make_unique<CTextItem>(&hexFileName, "HEX File", 0, 1));

  addButton(0, "Upload Memory", 0, 0, &CDiag::uploadMemory);
  addButton(1, "LED Calibrate", 1, 0, &CDiag::ledCalibrate);
  addButton(2, "Power On Tests", 2, 0, &CDiag::powerOnTests);
  addButton(3, "Intensity Uniformity", 3, 0, &CDiag::intensityUniformity);
  addButton(4, "Beam Profile", 4, 0, &CDiag::beamProfile);
  addButton(5, "Set Brightness", 5, 0, &CDiag::setBrightness);
  addButton(6, "Contrast Ratio", 6, 0, &CDiag::contrastRatio);
  // Browse and Send both pass 255, where the other buttons pass 0 to 7.
  addButton(255, "Browse", 7, 0, &CDiag::browse);
  addButton(255, "Send", 8, 0, &CDiag::send);
  addButton(7, "Send File", 9, 0, &CDiag::sendFile);

  readModuleData();
}

void CDiag::setFileName(const std::string& name) {
  // An allocation failure is logged instead of thrown out of the button handlers.
  try {
    hexFileName = name;
  } catch (const std::bad_alloc&) {
    theLog.write(LOG_FATAL, "Filename allocation", ERR_OUT_OF_MEMORY, this);
  }
}

// Each button hands its own member pointer to runButtonCommand, which looks up that button's
// command.
BOOL CDiag::uploadMemory() { return runButtonCommand(&CDiag::uploadMemory); }
BOOL CDiag::ledCalibrate() { return runButtonCommand(&CDiag::ledCalibrate); }
BOOL CDiag::powerOnTests() { return runButtonCommand(&CDiag::powerOnTests); }
BOOL CDiag::intensityUniformity() { return runButtonCommand(&CDiag::intensityUniformity); }
BOOL CDiag::beamProfile() { return runButtonCommand(&CDiag::beamProfile); }
BOOL CDiag::setBrightness() { return runButtonCommand(&CDiag::setBrightness); }
BOOL CDiag::contrastRatio() { return runButtonCommand(&CDiag::contrastRatio); }

BOOL CDiag::browse() {
  theLog.write(LOG_SEQUENCE, commandLabel(&CDiag::browse), 0, this);
  std::string chosen;
  // A cancelled dialog returns FALSE and leaves the current file name unchanged.
  if (!askOpenFileName(kFileFilter, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, chosen)) return FALSE;
  setFileName(chosen);
  return TRUE;
}

BOOL CDiag::send() {
  theLog.write(LOG_SEQUENCE, commandLabel(&CDiag::send), 0, this);
  char folder[MAX_PATH];
  // GetSystemDirectoryA returns 0 on failure, and when the buffer is too small it returns the size
  // it needs.
  const UINT length = GetSystemDirectoryA(folder, sizeof folder);
  // A folder that does not fit the buffer is no answer either.
  const std::string system = length > 0 && length < sizeof folder ? std::string(folder, length) : kFallbackSystemFolder;
  // Always replaces any browsed name with the default file in the system folder.
  setFileName(system + kDefaultFile);
  return receiveHEX();
}

BOOL CDiag::sendFile() {
  theLog.write(LOG_SEQUENCE, commandLabel(&CDiag::sendFile), 0, this);
  // The dialog opens only when no file has been chosen yet.
  if (hexFileName.empty()) {
    std::string chosen;
    if (!askOpenFileName(kFileFilter, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, chosen)) return FALSE;
    setFileName(chosen);
  }
  return receiveHEX();
}

BOOL CDiag::receiveHEX() {
  theLog.write(LOG_SEQUENCE, "receiveHEX", 0, this);
  // The download uses the command code of the Send File button.
  const int code = commandCode(&CDiag::sendFile);
  // The constructor reads the whole file, so fileSize and hasData are known right after this line.
  CSendDiag command(moduleId, code, hexFileName.c_str(), blockSize, device);
  // Written before it is known whether the file was read: a failed read has
  // left its fatal entry, which refuses these writes as well.
  fileSize = command.getFileSize();
  writeModuleData();
  BOOL result = FALSE;
  // With no data read, nothing is sent and the result is FALSE.
  if (command.hasData()) {
    result = command.send();
    if (result) theLog.write(LOG_SEQUENCE, "Hex send success", 0, this);
  }
  return result;
}

CSendDiag::CSendDiag(int module, int code, const char* name, DWORD blockSize, COrvane* device)
    : CCommand(module, code, FLAGS_CHANGE, device), blockSize(blockSize ? blockSize : 1), fileName(name ? name : "") {
  buffer = readDownloadFile(fileName, "CSendDiag", "HEX file", kMaxFileSize, fileSize);
}

BOOL CSendDiag::sendCallBack() {
  // The start is logged even when no buffer was read.
  logDownloadStart(buffer.get(), fileSize);
  if (!buffer) return FALSE;
  blockNumber = 1;
  // Example: 1000 bytes in 256-byte blocks gives 3 whole blocks (768 bytes). The fourth sendBlock
  // call then sends the last 232 bytes.
  wholeBlocks = static_cast<int>(fileSize / blockSize);
  cursor = buffer.get();
  BOOL result;
  do {
    result = sendBlock();
  } while (result && wholeBlocks != -1);
  return result;
}

BOOL CSendDiag::sendBlock() {
  if (wholeBlocks == -1) return FALSE;
  if (blockNumber <= wholeBlocks) {
    // A short write fails the download without moving the cursor.
    if (device->write(cursor, static_cast<int>(blockSize)) != static_cast<int>(blockSize)) return FALSE;
    cursor += blockSize;
    ++blockNumber;
    return TRUE;
  }
  // The end is marked before the remainder is written, so a failed remainder also stops the loop.
  wholeBlocks = -1;
  const DWORD rest = fileSize % blockSize;
  // A file that is an exact multiple of the block size has no remainder to write.
  if (rest == 0) return TRUE;
  return device->write(cursor, static_cast<int>(rest)) == static_cast<int>(rest);
}
