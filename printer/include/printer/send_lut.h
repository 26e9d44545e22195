// The look-up-table download: the module command whose data phase carries a
// whole LUT file, read into memory when the command is made.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "printer/download_file.h"
#include "printer/orvane.h"

class CSendLut : public CCommand {
 public:
  // Larger files are refused: the printer's table memory is far smaller.
  static constexpr DWORD kMaxFileSize = 1u << 20;

  CSendLut(int module, int code, const char* fileName, DWORD blockSize, int sendInOneStep, COrvane* device);
  ~CSendLut() override = default;

  // Null when the file could not be read (its fatal entry is in the log).
  BYTE* getBuffer() { return buffer.get(); }
  DWORD getFileSize() const { return fileSize; }
  BOOL sendCallBack() override;

 private:
  BYTE sendInOneStep;
  int blockIndex = 0;
  int blockCount = 0;
  const BYTE* position = nullptr;
  DownloadBytes buffer;
  DWORD blockSize;
  DWORD fileSize = 0;
  std::string fileName;
};
