// Module 131, the spread motor: ejects an exposed sheet through the spread
// rollers. Memory: 0 pick open timeout, 1 spread enable (0 spreads, 1 does
// not), 2 function status. Eject Film clears a spread-motor fault (device
// error 129) on the Control and Status module.
#pragma once

#include <cstdint>

#include "emulator/control_status.h"
#include "emulator/emu_module.h"

namespace emu {

class EmuSpreadMotor : public EmuModule {
 public:
  static constexpr std::size_t kMemorySize = 3;
  static constexpr std::size_t kPickOpenTimeout = 0;
  static constexpr std::size_t kSpreadEnable = 1;
  static constexpr std::size_t kFunctionStatus = 2;
  // Where module 128 keeps its "Error1 Code", and the spread-motor fault.
  static constexpr std::size_t kError1Address = ControlStatusModule::kError1Code;
  static constexpr std::uint8_t kSpreadMotorFault = ControlStatusModule::kSpreadMotor;

  enum Code : std::uint8_t { TEST = 0, EJECT_FILM = 1, ON = 2, OFF = 3 };

  EmuSpreadMotor();

  bool running() const { return m_running; }
  int ejectCount() const { return m_ejectCount; }
  // Sheets ejected with spread enable at 0.
  int spreadCount() const { return m_spreadCount; }

 private:
  void finish(Reply& r, std::uint8_t status);
  void clearSpreadFault();

  bool m_running = false;
  int m_ejectCount = 0;
  int m_spreadCount = 0;
};

} // namespace emu
