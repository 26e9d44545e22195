// Module 128, Control and Status, as the printer keeps it: the status bytes
// the host reads, the device error code ("Error1 Code") and the Initialize,
// Ping, Download Code and Abort buttons. Setting an error code puts the
// printer in that fault: Ping and Initialize fail until it is cleared.
#pragma once

#include <cstdint>

#include "emulator/emu_module.h"
#include "emulator/fault.h"

namespace emu {

class ControlStatusModule : public EmuModule {
 public:
  // Memory map (11 bytes, shorts most significant byte first).
  static constexpr std::size_t kSystemErrors = 0;   // short: faults pending
  static constexpr std::size_t kSystemStatus = 2;   // short: status bits below
  static constexpr std::size_t kSystemState = 4;
  static constexpr std::size_t kFunctionStatus = 5; // status of the last button
  static constexpr std::size_t kPcaStatus = 6;
  static constexpr std::size_t kEncStatus = 7;
  static constexpr std::size_t kSpreadStatus = 8;
  static constexpr std::size_t kDownloadStatus = 9;
  static constexpr std::size_t kError1Code = 10;
  static constexpr std::size_t kMemorySize = 11;

  static constexpr std::uint16_t kStatusPowered = 0x0001;
  static constexpr std::uint16_t kStatusFault = 0x0002;
  static constexpr std::uint8_t kStateReady = 1;
  static constexpr std::uint8_t kStateFault = 2;

  // Button codes.
  static constexpr std::uint8_t kInitialize = 135;
  static constexpr std::uint8_t kPing = 136;
  static constexpr std::uint8_t kDownloadCode = 137;
  static constexpr std::uint8_t kAbort = 138;

  // Device error codes of the faults a person can clear or live with.
  static constexpr std::uint8_t kSpreadMotor = kErrorSpreadMotor;
  static constexpr std::uint8_t kOutOfFilm = kErrorOutOfFilm;
  static constexpr std::uint8_t kFilmJam = kErrorFilmJam;
  static constexpr std::uint8_t kTemperature = kErrorTemperature;
  static constexpr std::uint8_t kDoorOpen = kErrorDoorOpen;
  static constexpr std::uint8_t kOutOfFilmPack = 152;
  static constexpr std::uint8_t kCalibrationFirst = kErrorOutOfCalibration;
  static constexpr std::uint8_t kCalibrationLast = 160;

  ControlStatusModule();

  // 0 = no fault. The "error1" fault of the emulator sets the same byte.
  void setError1Code(std::uint8_t code);
  std::uint8_t error1Code() const { return getByte(kError1Code); }

  void onItemRead(std::size_t address, std::size_t size) override;

  // A printer with a fault still answers Ping when this is on, so the host
  // learns the fault from "Error1 Code" after a successful ping; Initialize
  // fails either way. Off by default.
  void setPingWhileFaulted(bool on) { m_pingWhileFaulted = on; }

 private:
  // The derived bytes follow the error code whoever set it.
  void refresh();
  void finish(Reply& r, std::uint8_t status);

  bool m_pingWhileFaulted = false;
};

} // namespace emu
