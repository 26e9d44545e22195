// Installs the full modules 130 (slow-scan motor), 131 (spread motor) and
// 133 (NV Ram) in place of the generic memories of the default set.
#pragma once

#include "emulator/emu_printer.h"

namespace emu {

void installMotorModules(EmuPrinter& printer);

} // namespace emu
