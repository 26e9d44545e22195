#include "emulator/emu_spread.h"

#include "emulator/emu_printer.h"

namespace emu {

EmuSpreadMotor::EmuSpreadMotor() : EmuModule(MODULE_SPREAD, "Spread Motor", kMemorySize) {
  setByte(kPickOpenTimeout, 3);
  onButton(TEST, [this](const Command&, Reply& r) { finish(r, STATUS_SUCCESS); });
  onButton(EJECT_FILM, [this](const Command&, Reply& r) {
    ++m_ejectCount;
    if (getByte(kSpreadEnable) == 0) ++m_spreadCount;
    clearSpreadFault();
    finish(r, STATUS_SUCCESS);
  });
  onButton(ON, [this](const Command&, Reply& r) {
    m_running = true;
    finish(r, STATUS_SUCCESS);
  });
  onButton(OFF, [this](const Command&, Reply& r) {
    m_running = false;
    finish(r, STATUS_SUCCESS);
  });
}

void EmuSpreadMotor::finish(Reply& r, std::uint8_t status) {
  setByte(kFunctionStatus, status);
  r.setStatus(status);
}

// The sheet that stalled the rollers is out: the printer reports no error any
// more. Other device errors are not the spread motor's to clear.
void EmuSpreadMotor::clearSpreadFault() {
  EmuModule* control = printer() ? printer()->module(MODULE_CONTROL) : nullptr;
  if (control && control->getByte(kError1Address) == kSpreadMotorFault) control->setByte(kError1Address, 0);
}

} // namespace emu
