// The printer's diagnostics module (132, "Diagnostics"): seven diagnostic
// commands and the firmware download from a HEX file, which CSendDiag sends
// unchanged as the data phase of one command, in blocks.
#pragma once

#include <string>

#include "printer/download_file.h"
#include "printer/module.h"
#include "printer/orvane.h"

class CDiag : public CModule {
 public:
  static constexpr const char* kFileFilter = "HEX files (*.HEX, *.LML)|*.hex;*.LML|All files (*.*)|*.*||";
  static constexpr const char* kDefaultFile = "\\KesViv.hex";
  static constexpr const char* kFallbackSystemFolder = "C:\\WINDOWS\\SYSTEM";

  // Callers pass MODULE_DIAGNOSTICS and "Diagnostics". Reads the function
  // status from the printer before returning.
  CDiag(int moduleId, const char* name, COrvane* device);
  ~CDiag() override = default;

  const std::string& getFileName() const { return hexFileName; }
  void setFileName(const std::string& name);

  // Codes 0-6: write the four settings, send the code, read the status.
  BOOL uploadMemory();
  BOOL ledCalibrate();
  BOOL powerOnTests();
  BOOL intensityUniformity();
  BOOL beamProfile();
  BOOL setBrightness();
  BOOL contrastRatio();
  // Asks for the HEX file (no traffic).
  BOOL browse();
  // Downloads "\KesViv.hex" from the system folder.
  BOOL send();
  // Downloads the named file, asking for one when none is named.
  BOOL sendFile();
  // The download of the named file.
  BOOL receiveHEX();

  WORD getDumpAddress() const { return dumpAddress; }
  void setDumpAddress(WORD v) { dumpAddress = v; }
  WORD getDumpByteCount() const { return dumpByteCount; }
  void setDumpByteCount(WORD v) { dumpByteCount = v; }
  WORD getFileSizeItem() const { return fileSize; }
  BYTE getUniformityColour() const { return uniformityColour; }
  void setUniformityColour(BYTE v) { uniformityColour = v; }
  BYTE getFunctionStatus() const { return functionStatus; }

 private:
  // The module's memory: 0-1, 2-3, 4-5, 6 and 8. The settings start at 0.
  WORD dumpAddress = 0;
  WORD dumpByteCount = 0;
  WORD fileSize = 0;
  BYTE uniformityColour = 0;
  BYTE functionStatus = 0;
  DWORD blockSize = 1024;
  std::string hexFileName;
};

class CSendDiag : public CCommand {
 public:
  // What the printer's data phase takes.
  static constexpr DWORD kMaxFileSize = 16u << 20;

  // Reads the file (fatal entry and no data when it cannot be read, is
  // empty or is larger than kMaxFileSize).
  CSendDiag(int module, int code, const char* fileName, DWORD blockSize, COrvane* device);
  ~CSendDiag() override = default;

  BOOL hasData() const { return buffer != nullptr; }
  // The low 16 bits of the file's size, as "File Size Bytes" holds it.
  WORD getFileSize() const { return static_cast<WORD>(fileSize); }
  DWORD getWholeFileSize() const { return fileSize; }
  // The data phase: whole blocks, then the rest.
  BOOL sendCallBack() override;

 private:
  BOOL sendBlock();

  int blockNumber = 1;
  int wholeBlocks = 0; // -1 once the last piece went
  const BYTE* cursor = nullptr;
  DownloadBytes buffer;
  DWORD blockSize;
  DWORD fileSize = 0;
  std::string fileName;
};
