/*
 * Adds the slow-scan motor, spread motor and NV Ram modules, each replacing any module already
 * under its id.
 */
#include "emulator/emu_motors.h"

#include "emulator/emu_nvram.h"
#include "emulator/emu_slow_scan.h"
#include "emulator/emu_spread.h"

namespace emu {

void installMotorModules(EmuPrinter& printer) {
  printer.addModule(std::make_unique<EmuSlowScanMotor>());
  printer.addModule(std::make_unique<EmuSpreadMotor>());
  printer.addModule(std::make_unique<EmuNvRam>());
}

} // namespace emu
