// The emulated printer in full: Control and Status (128, answering Ping while
// it reports a fault in "Error1 Code"), image and look-up tables (129), the
// slow-scan and spread motors (130, 131), the NV Ram (133) and the service
// modules, diagnostics with the firmware download (132) and factory tests (134).
#pragma once

#include "emulator/emu_printer.h"

namespace emu {

// Puts the full modules in place of whatever modules of those ids exist.
void installVivoraPrinterModules(EmuPrinter& printer);

} // namespace emu
