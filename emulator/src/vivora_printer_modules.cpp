// The full set of the emulated printer's modules.
#include "emulator/vivora_printer_modules.h"

#include <memory>

#include "emulator/control_status.h"
#include "emulator/emu_image_lut.h"
#include "emulator/emu_motors.h"
#include "emulator/emu_service_modules.h"

namespace emu {

void installVivoraPrinterModules(EmuPrinter& printer) {
  auto control = std::make_unique<ControlStatusModule>();
  // The print flows ping first and then read the fault's code.
  control->setPingWhileFaulted(true);
  printer.addModule(std::move(control));
  installImageLutModule(printer);
  installMotorModules(printer);
  installServiceModules(printer);
}

} // namespace emu
