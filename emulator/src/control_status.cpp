// The Control and Status module of the emulated printer.
#include "emulator/control_status.h"

namespace emu {

// The base constructor zero-fills memory, so this first refresh derives the status items from an
// Error1 Code of 0: no system errors, powered, ready.
ControlStatusModule::ControlStatusModule()
    : EmuModule(MODULE_CONTROL, "Control and Status", kMemorySize) {
  refresh();
  // Initialize fails whenever any Error1 Code is set, and refresh runs first so the status items
  // agree with the code that decided the reply.
  auto failsOnFault = [this](const Command&, Reply& r) {
    refresh();
    finish(r, error1Code() ? STATUS_FAILURE : STATUS_SUCCESS);
  };
  onButton(kInitialize, failsOnFault);
  onButton(kPing, [this](const Command&, Reply& r) {
    refresh();
    // Ping fails on a fault only while m_pingWhileFaulted is false.
    finish(r, error1Code() && !m_pingWhileFaulted ? STATUS_FAILURE : STATUS_SUCCESS);
  });
  onButton(kDownloadCode, [this](const Command&, Reply& r) {
    // Download Code only sets the download status item to 1 and succeeds.
    setByte(kDownloadStatus, 1);
    finish(r, STATUS_SUCCESS);
  });
  onButton(kAbort, [this](const Command&, Reply& r) { finish(r, STATUS_SUCCESS); });
}

void ControlStatusModule::setError1Code(std::uint8_t code) {
  setByte(kError1Code, code);
  refresh();
}

// Every item read refreshes first, so an Error1 Code stored by plain setByte without refresh still
// shows in the derived items the host reads.
void ControlStatusModule::onItemRead(std::size_t, std::size_t) { refresh(); }

// Each status item is derived from Error1 Code. For example, code kSpreadMotor gives system errors
// 1, status powered plus fault, state fault and spread status 1, while code 0 clears them all.
void ControlStatusModule::refresh() {
  const std::uint8_t code = error1Code();
  setShort(kSystemErrors, code ? 1 : 0);
  setShort(kSystemStatus, static_cast<std::uint16_t>(kStatusPowered | (code ? kStatusFault : 0)));
  setByte(kSystemState, code ? kStateFault : kStateReady);
  setByte(kSpreadStatus, code == kSpreadMotor ? 1 : 0);
}

// The status goes into both the function status item and the reply.
void ControlStatusModule::finish(Reply& r, std::uint8_t status) {
  setByte(kFunctionStatus, status);
  r.setStatus(status);
}

} // namespace emu
