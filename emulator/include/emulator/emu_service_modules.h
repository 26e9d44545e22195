// The printer's service modules: diagnostics (132), which also takes the
// firmware download, and the factory tests (134). What their commands do
// inside the printer is ours and small; the memory maps are the host's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/emu_module.h"

namespace emu {

// Module 132. Memory (9 bytes): 0-1 dump address, 2-3 dump byte count, 4-5
// "File Size Bytes", 6 intensity uniformity colour, 8 function status.
// Codes 0-6 succeed; code 7 starts a data phase that carries a firmware file.
class EmuDiagnostics : public EmuModule {
 public:
  static constexpr std::uint8_t kId = 132;
  static constexpr std::size_t kMemorySize = 9;
  static constexpr std::size_t kDumpAddress = 0;
  static constexpr std::size_t kDumpByteCount = 2;
  static constexpr std::size_t kFileSize = 4;
  static constexpr std::size_t kUniformityColour = 6;
  static constexpr std::size_t kFunctionStatus = 8;
  static constexpr std::uint8_t kSendFile = 7;

  struct Download {
    std::uint16_t announced = 0;      // "File Size Bytes" when it arrived
    std::vector<std::uint8_t> bytes;  // as received
    std::string file;                 // the saved copy; empty without an output folder
    bool decoded = false;
    std::string error;                // why it did not decode
    std::uint32_t lowest = 0, highest = 0;
    std::uint64_t dataBytes = 0;
  };

  EmuDiagnostics();
  bool startsDataPhase(const Command& c) const override { return c.code() == kSendFile; }
  // Saves the bytes as firmwareNNNN.hex and notes what they hold; bytes that
  // are not Intel HEX are answered with a failure.
  void onDataPhase(const Command& c, const std::vector<std::uint8_t>& data, Reply& r) override;

  const std::vector<Download>& downloads() const { return m_downloads; }

 private:
  void finish(Reply& r, std::uint8_t status);
  std::vector<Download> m_downloads;
};

// Module 134. Memory (14 bytes): 2-3 image fill, 4-5 repeat count, 6-7
// lines to print, 8-9 temperature A/D, 10 LED A/D, 11 sync mode, 13 status.
class EmuFactoryTest : public EmuModule {
 public:
  static constexpr std::uint8_t kId = 134;
  static constexpr std::size_t kMemorySize = 14;
  static constexpr std::size_t kImageFill = 2;
  static constexpr std::size_t kRepeatCount = 4;
  static constexpr std::size_t kLinesToPrint = 6;
  static constexpr std::size_t kTemperature = 8;
  static constexpr std::size_t kLedReading = 10;
  static constexpr std::size_t kSyncMode = 11;
  static constexpr std::size_t kStatus = 13;
  static constexpr std::uint16_t kTemperatureReading = 0x0268;
  // The A/D reading of a lit LED of each colour, and of a dark one.
  static constexpr std::uint8_t kLitReading[3] = {200, 170, 140};
  static constexpr std::uint8_t kDarkReading = 4;
  static constexpr int kWidth = 580, kHeight = 480;

  EmuFactoryTest();

  // Red, green, blue.
  bool lit(int colour) const { return m_lit[colour]; }
  unsigned pulses(int colour) const { return m_pulses[colour]; }
  bool factoryMode() const { return m_factoryMode; }
  std::uint8_t syncMode() const { return m_syncMode; }
  // The test image buffer: one grey level per pixel, kWidth x kHeight.
  const std::vector<std::uint8_t>& buffer() const { return m_buffer; }
  // The prints made (factoryNNNN.ppm; empty names without an output folder or when not saved).
  const std::vector<std::string>& printFiles() const { return m_printFiles; }

 private:
  void finish(Reply& r, std::uint8_t status);
  void light(int colour, bool on);
  void print(int lines, Reply& r);

  bool m_lit[3] = {false, false, false};
  unsigned m_pulses[3] = {0, 0, 0};
  bool m_factoryMode = false;
  std::uint8_t m_syncMode = 0;
  std::vector<std::uint8_t> m_buffer;
  std::vector<std::string> m_printFiles;
};

// Adds modules 132 and 134 to the printer.
void installServiceModules(EmuPrinter& printer);

} // namespace emu
