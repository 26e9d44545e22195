#include "emulator/emu_nvram.h"

namespace emu {

EmuNvRam::EmuNvRam() : EmuModule(MODULE_NVRAM, "NV Ram", kMemorySize) {
  // A printer fresh from the factory with a full film pack.
  setShort(kRomVersion, 0x0102);
  setShort(kPwmHighTime, 400);
  setShort(kPwmLowTime, 600);
  setByte(kFrameCounter, kFilmPack);
  for (std::size_t colour = 0; colour < 3; ++colour) {
    setByte(kIntensityRef + colour, 200);
    setByte(kIntensityCur + colour, 200);
    setByte(kDetector + colour, 128);
  }
  setByte(kSopLineOffset, 12);
  m_stored = memory();

  onButton(GET, [this](const Command&, Reply& r) {
    const std::uint8_t status = getByte(kFunctionStatus);
    memory() = m_stored;
    setByte(kFunctionStatus, status);
    finish(r, STATUS_SUCCESS);
  });
  onButton(SET, [this](const Command&, Reply& r) {
    m_stored = memory();
    finish(r, STATUS_SUCCESS);
  });
  onButton(TEST, [this](const Command&, Reply& r) { finish(r, STATUS_SUCCESS); });
}

void EmuNvRam::onFilmExposed() {
  // Both copies count the sheet: a working copy the host edited but never
  // stored must not leak into the stored one.
  auto countDown = [](std::uint8_t& films) {
    if (films > 0) --films;
  };
  countDown(memory()[kFrameCounter]);
  countDown(m_stored[kFrameCounter]);
}

void EmuNvRam::loadFilm(std::uint8_t films) {
  setByte(kFrameCounter, films);
  m_stored[kFrameCounter] = films;
}

void EmuNvRam::finish(Reply& r, std::uint8_t status) {
  setByte(kFunctionStatus, status);
  r.setStatus(status);
}

} // namespace emu
