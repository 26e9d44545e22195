/*
 * Implements two service modules. The diagnostics module accepts buttons 0 to 6 and takes a
 * firmware file by data phase, which it decodes as Intel HEX, saves and records as a Download. The
 * factory test module drives three LED flags, per-colour pulse counters and a grey-level buffer of
 * kWidth by kHeight. It also answers A/D readings and prints the buffer through the lit LEDs as a
 * PPM record. Both keep each button's status in their own status item. With no printer attached,
 * they note nothing and save nothing.
 */
#include "emulator/emu_service_modules.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "emulator/emu_image_lut.h"
#include "emulator/emu_printer.h"
#include "emulator/intel_hex.h"

namespace emu {

namespace {

// Without a printer the note is discarded.
void noteOn(EmuModule& module, const std::string& text) {
  if (!module.printer()) return;
  Event e;
  e.kind = EventKind::Note;
  e.text = text;
  module.printer()->transcript().add(std::move(e));
}

// The record's one file, or empty when it is not saved.
std::string saveFile(EmuModule& module, const char* stem, const char* suffix, std::vector<std::uint8_t> bytes) {
  if (!module.printer()) return {};
  const auto saved = module.printer()->saveRecord(stem, {{suffix, std::move(bytes)}});
  return saved.empty() ? std::string() : saved.front();
}

} // namespace

EmuDiagnostics::EmuDiagnostics() : EmuModule(kId, "Diagnostics", kMemorySize) {
  for (std::uint8_t code = 0; code <= 6; ++code)
    onButton(code, [this](const Command&, Reply& r) { finish(r, STATUS_SUCCESS); });
}

void EmuDiagnostics::finish(Reply& r, std::uint8_t status) {
  setByte(kFunctionStatus, status);
  r.setStatus(status);
}

// Any data phase other than kSendFile fails.
void EmuDiagnostics::onDataPhase(const Command& c, const std::vector<std::uint8_t>& data, Reply& r) {
  if (c.code() != kSendFile) {
    finish(r, STATUS_FAILURE);
    return;
  }
  Download d;
  // The announced size is whatever the host last wrote to the file size item; it is only reported,
  // never checked against the received count.
  d.announced = getShort(kFileSize);
  d.bytes = data;
  std::string error;
  const auto image = decodeIntelHex(data.data(), data.size(), &error);
  d.decoded = image.has_value();
  if (image) {
    d.lowest = image->lowest;
    d.highest = image->highest;
    d.dataBytes = image->dataBytes;
  } else {
    d.error = error;
  }
  // The file is saved whether or not it decoded.
  d.file = saveFile(*this, "firmware", ".hex", data);
  char summary[200];
  if (d.decoded)
    std::snprintf(summary, sizeof summary,
                  "firmware: announced %u bytes, received %zu, data %llu bytes at 0x%08X-0x%08X, decoded",
                  d.announced, data.size(), static_cast<unsigned long long>(d.dataBytes), d.lowest, d.highest);
  else
    std::snprintf(summary, sizeof summary, "firmware: announced %u bytes, received %zu, not Intel HEX (%s)",
                  d.announced, data.size(), d.error.c_str());
  noteOn(*this, summary + (d.file.empty() ? std::string() : ", saved as " + d.file));
  // The flag is read before d is moved into the list.
  const bool decoded = d.decoded;
  m_downloads.push_back(std::move(d));
  finish(r, decoded ? STATUS_SUCCESS : STATUS_FAILURE);
}

EmuFactoryTest::EmuFactoryTest()
    : EmuModule(kId, "Factory Test", kMemorySize), m_buffer(static_cast<std::size_t>(kWidth) * kHeight, 0) {
  // Each action registered through on runs and then reports success.
  auto on = [this](std::uint8_t code, std::function<void()> act) {
    onButton(code, [this, act](const Command&, Reply& r) {
      act();
      finish(r, STATUS_SUCCESS);
    });
  };
  on(0, [this] { for (int c = 0; c < 3; ++c) light(c, true); });
  on(1, [this] { for (int c = 0; c < 3; ++c) light(c, false); });
  // A/D readings: all LEDs together, or one colour.
  on(2, [this] {
    unsigned sum = 0;
    // With only red lit, the reading is (kLitReading[0] + 2 × kDarkReading) / 3.
    for (int c = 0; c < 3; ++c) sum += m_lit[c] ? kLitReading[c] : kDarkReading;
    setByte(kLedReading, static_cast<std::uint8_t>(sum / 3));
  });
  for (int c = 0; c < 3; ++c)
    on(static_cast<std::uint8_t>(20 + c), [this, c] { setByte(kLedReading, m_lit[c] ? kLitReading[c] : kDarkReading); });
  on(3, [this] { setShort(kTemperature, kTemperatureReading); });
  // Fill Img: a ramp across the lines; Fill Img Val: the "Image Fill" level.
  on(6, [this] {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) m_buffer[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(x * 255 / (kWidth - 1));
  });
  // The fill level is the low byte of the Image Fill short.
  on(7, [this] { std::fill(m_buffer.begin(), m_buffer.end(), static_cast<std::uint8_t>(getShort(kImageFill))); });
  on(8, [this] { for (int c = 0; c < 3; ++c) light(c, false); });
  for (int c = 0; c < 3; ++c) on(static_cast<std::uint8_t>(9 + c), [this, c] { light(c, true); });
  on(12, [this] { m_syncMode = getByte(kSyncMode); });
  // Codes 15 to 17 each count a pulse for one colour; code 18 counts one for all three.
  for (int c = 0; c < 3; ++c) on(static_cast<std::uint8_t>(15 + c), [this, c] { ++m_pulses[c]; });
  on(18, [this] { for (unsigned& p : m_pulses) ++p; });
  on(23, [this] { m_factoryMode = true; });
  // Code 19 prints the whole buffer. Code 13 prints the requested line count, read as signed 16
  // bits, so values above 0x7FFF become negative and fail.
  onButton(19, [this](const Command&, Reply& r) { print(kHeight, r); });
  onButton(13, [this](const Command&, Reply& r) { print(static_cast<std::int16_t>(getShort(kLinesToPrint)), r); });
  // Codes 4, 5 and 14 are no commands of this module.
  for (std::uint8_t code : {4, 5, 14}) onButton(code, [this](const Command&, Reply& r) { finish(r, STATUS_FAILURE); });
}

void EmuFactoryTest::finish(Reply& r, std::uint8_t status) {
  setByte(kStatus, status);
  r.setStatus(status);
}

void EmuFactoryTest::light(int colour, bool on) { m_lit[colour] = on; }

void EmuFactoryTest::print(int lines, Reply& r) {
  // Only 1 to kHeight lines can be printed.
  if (lines < 1 || lines > kHeight) {
    finish(r, STATUS_FAILURE);
    return;
  }
  // The buffer's grey levels through the lit LEDs, top line first.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * lines * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * lines; ++i)
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = m_lit[c] || !(m_lit[0] || m_lit[1] || m_lit[2]) ? m_buffer[i] : 0;
  // An unsaved print adds an empty name, so the list keeps one entry per print.
  m_printFiles.push_back(saveFile(*this, "factory", ".ppm", ppmBytes(kWidth, lines, rgb)));
  finish(r, STATUS_SUCCESS);
}

void installServiceModules(EmuPrinter& printer) {
  printer.addModule(std::make_unique<EmuDiagnostics>());
  printer.addModule(std::make_unique<EmuFactoryTest>());
}

} // namespace emu
