/*
 * Emulates the slow-scan motor as a head line number. Home sets it to 0, and relative, absolute,
 * end and start-of-page moves set it only when the target lies in 0 to kEndLine. Every button also
 * stores its status in the function status item.
 */
#include "emulator/emu_slow_scan.h"

namespace emu {

EmuSlowScanMotor::EmuSlowScanMotor() : EmuModule(MODULE_SLOW_SCAN, "Slow Scan Motor", kMemorySize) {
  onButton(HOME_HEAD, [this](const Command&, Reply& r) {
    m_headLine = 0;
    ++m_homeCount;
    finish(r, STATUS_SUCCESS);
  });
  onButton(MOVE_REL, [this](const Command&, Reply& r) {
    const auto lines = static_cast<std::int32_t>(getLong(kRelLineCount));
    moveTo(static_cast<long>(m_headLine) + lines, r);
  });
  onButton(MOVE_ABS, [this](const Command&, Reply& r) {
    // The line is signed 16 bits, so values above 0x7FFF are negative and fail.
    moveTo(static_cast<std::int16_t>(getShort(kAbsLineNumber)), r);
  });
  onButton(MOVE_END, [this](const Command&, Reply& r) { moveTo(kEndLine, r); });
  onButton(MOVE_SOP, [this](const Command&, Reply& r) { moveTo(kSopLine, r); });
  onButton(TEST, [this](const Command&, Reply& r) { finish(r, STATUS_SUCCESS); });
}

void EmuSlowScanMotor::moveTo(long line, Reply& r) {
  // An out-of-range target fails and leaves the head where it was.
  if (line < 0 || line > kEndLine) {
    finish(r, STATUS_FAILURE);
    return;
  }
  m_headLine = static_cast<int>(line);
  finish(r, STATUS_SUCCESS);
}

void EmuSlowScanMotor::finish(Reply& r, std::uint8_t status) {
  setByte(kFunctionStatus, status);
  r.setStatus(status);
}

} // namespace emu
