// Module 133, the non-volatile memory: 61 bytes of counters, intensities,
// detector readings, calibration and timing values. The data items address a
// working copy; Set stores it, Get reloads it from the stored copy. The film
// counter ("Frame Counter", byte 44) goes down with every exposed print.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/emu_module.h"

namespace emu {

class EmuNvRam : public EmuModule {
 public:
  static constexpr std::size_t kMemorySize = 61;
  static constexpr std::size_t kFilmCycles = 0;
  static constexpr std::size_t kResetCycles = 2;
  static constexpr std::size_t kLedRefAdjCycles = 4;
  static constexpr std::size_t kChecksum = 6;
  static constexpr std::size_t kPwmHighTime = 8;
  static constexpr std::size_t kPwmLowTime = 10;
  static constexpr std::size_t kRomVersion = 30;
  static constexpr std::size_t kFrameCounter = 44;
  static constexpr std::size_t kIntensityRef = 45; // red, blue, green
  static constexpr std::size_t kIntensityCur = 48; // red, blue, green
  static constexpr std::size_t kDetector = 51;     // red, blue, green
  static constexpr std::size_t kSopLineOffset = 55;
  static constexpr std::size_t kError1 = 57;
  static constexpr std::size_t kFunctionStatus = 59;
  static constexpr std::size_t kSwitchState = 60;
  static constexpr std::uint8_t kFilmPack = 10;

  enum Code : std::uint8_t { GET = 0, SET = 1, TEST = 2 };

  EmuNvRam();

  // One sheet exposed: the film counter goes down (never below 0) in the
  // working and the stored copy. Module 129's Print Image calls it.
  void onFilmExposed();
  std::uint8_t frameCounter() const { return getByte(kFrameCounter); }
  // A fresh pack of `films` sheets, in both copies.
  void loadFilm(std::uint8_t films);
  const std::vector<std::uint8_t>& stored() const { return m_stored; }

 private:
  void finish(Reply& r, std::uint8_t status);

  std::vector<std::uint8_t> m_stored;
};

} // namespace emu
