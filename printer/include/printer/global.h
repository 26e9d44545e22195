// The printer's Control and Status module (id 128): its status bytes, the
// device error code ("Error1 Code") and the Reset, Initialize, Ping,
// Download Code and Abort buttons by which the print flows check the printer.
#pragma once

#include "printer/module.h"

class CGlobal : public CModule {
 public:
  static constexpr int kModuleId = 128;
  static constexpr const char* kName = "Control and Status";
  // Button codes; Reset acts on the port device only.
  static constexpr int kReset = 134;
  static constexpr int kInitialize = 135;
  static constexpr int kPing = 136;
  static constexpr int kDownloadCode = 137;
  static constexpr int kAbort = 138;

  // Builds the module and reads its items from the printer; a failed read
  // leaves its fatal entry in the log and the module is built all the same.
  explicit CGlobal(COrvane* device);

  BOOL reset();
  BOOL initialize();
  BOOL Ping();
  BOOL downloadCode();
  BOOL abort();

  // The printer's device error code as last read.
  BYTE getError1Code() const { return memory.error1Code; }

  // The module's memory as last read; byte addresses in the comments.
  struct Memory {
    WORD systemErrors = 0;    // 0
    WORD systemStatus = 0;    // 2
    BYTE systemState = 0;     // 4
    BYTE functionStatus = 0;  // 5
    BYTE pcaStatus = 0;       // 6
    BYTE encStatus = 0;       // 7
    BYTE spreadStatus = 0;    // 8
    BYTE downloadStatus = 0;  // 9
    BYTE error1Code = 0;      // 10
  };
  const Memory& getMemory() const { return memory; }

 private:
  Memory memory;
};
