// Module 130, the slow-scan motor: moves the print head along the film.
// Memory: 0-3 relative line count (signed), 4-5 absolute line number
// (signed), 6 pulse tolerance, 7 stall timeout, 8 function status.
#pragma once

#include <cstdint>

#include "emulator/emu_module.h"

namespace emu {

class EmuSlowScanMotor : public EmuModule {
 public:
  static constexpr std::size_t kMemorySize = 9;
  static constexpr std::size_t kRelLineCount = 0;
  static constexpr std::size_t kAbsLineNumber = 4;
  static constexpr std::size_t kPulseTolerance = 6;
  static constexpr std::size_t kStallTimeout = 7;
  static constexpr std::size_t kFunctionStatus = 8;
  // Head travel in lines: home is 0, the start of print and the far end.
  static constexpr int kSopLine = 64;
  static constexpr int kEndLine = 2047;

  enum Code : std::uint8_t { HOME_HEAD = 0, MOVE_REL = 1, MOVE_ABS = 2, MOVE_END = 3, MOVE_SOP = 4, TEST = 5 };

  EmuSlowScanMotor();

  // Where the head stands; 0 after Home Head.
  int headLine() const { return m_headLine; }
  int homeCount() const { return m_homeCount; }

 private:
  // Moves to a line within the travel, or fails and stays.
  void moveTo(long line, Reply& r);
  void finish(Reply& r, std::uint8_t status);

  int m_headLine = 0;
  int m_homeCount = 0;
};

} // namespace emu
