// The printer's non-volatile memory (module 133): counters, light-source
// intensities and detector readings, calibration and timing values. The print
// flows build it to learn the film count (the "Frame Counter" byte).
#pragma once

#include <vector>

#include "printer/module.h"

class CNvRam : public CModule {
 public:
  // Callers pass MODULE_NV_RAM and "NV Ram". Reads every item from the
  // printer in list order, up to the first failed read.
  CNvRam(int moduleId, const char* name, COrvane* device);
  ~CNvRam() override = default;

  // The film count as last read or set; no device I/O.
  BYTE getFrameCounter() const { return m_frameCounter; }
  void setFrameCounter(BYTE count) { m_frameCounter = count; }

  // Each writes the items already read from the printer, sends its button's
  // code and reads every item back; TRUE only on STATUS_SUCCESS.
  BOOL get();
  BOOL set();
  BOOL test();

  // Reads the items in list order up to the first failure; an item becomes
  // writable once the printer has given its value.
  BOOL readModuleData();
  // True when the item at that list position holds the printer's value.
  bool wasRead(size_t index) const { return index < m_read.size() && m_read[index]; }

 private:
  class CReadFirst;
  template <class Item>
  class CReadFirstItem;
  template <class Item, class T>
  void addReadFirst(int itemId, T* value, const char* label, int row, int column);
  BOOL runCommand(Handler handler);

  // Unread items stay out of every write pass, so neither zeros nor stale
  // values reach the printer's non-volatile memory.
  std::vector<CReadFirst*> m_grant; // per item; null for read-only items
  std::vector<bool> m_read;

  // The module's memory by address; bytes 12-29, 32-43, 54, 56 and 58 are
  // not mirrored.
  WORD m_filmCycles = 0;        // 0
  WORD m_resetCycles = 0;       // 2
  WORD m_ledRefAdjCycles = 0;   // 4
  WORD m_checksum = 0;          // 6
  WORD m_pwmHighTime = 0;       // 8
  WORD m_pwmLowTime = 0;        // 10
  WORD m_romVersion = 0;        // 30
  BYTE m_frameCounter = 0;      // 44
  BYTE m_redIntensityRef = 0;   // 45; the colour groups are stored red, blue, green
  BYTE m_blueIntensityRef = 0;  // 46
  BYTE m_greenIntensityRef = 0; // 47
  BYTE m_redIntensityCur = 0;   // 48
  BYTE m_blueIntensityCur = 0;  // 49
  BYTE m_greenIntensityCur = 0; // 50
  BYTE m_redDetector = 0;       // 51
  BYTE m_blueDetector = 0;      // 52
  BYTE m_greenDetector = 0;     // 53
  BYTE m_sopLineOffset = 0;     // 55
  BYTE m_error1 = 0;            // 57
  BYTE m_functionStatus = 0;    // 59
  BYTE m_switchState = 0;       // 60
};
