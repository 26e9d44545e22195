// Module 129 in full: the image data phase (decoded pages), the look-up table
// download (kept as sent), Printer Init. and Print Image, which exposes the
// last page through the table and renders it to a file in the output folder,
// with the codes it was asked to print beside it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/emu_printer.h"
#include "emulator/lut_file.h"
#include "emulator/printer_image.h"

namespace emu {

class ImageLutModule : public ImageDataModule {
 public:
  static constexpr std::uint8_t kLutData = 2;
  static constexpr std::uint8_t kPrinterInit = 3;
  static constexpr std::uint8_t kPrintImage = 4;
  // Memory addresses of the items the host reads.
  static constexpr std::size_t kEncoderCounts = 2;
  static constexpr std::size_t kTemperature = 8;
  static constexpr std::size_t kFilmSpeed = 9;
  static constexpr std::size_t kSwitches = 11;
  static constexpr std::size_t kFunctionStatus = 13;

  ImageLutModule();
  void onDataPhase(const Command& c, const std::vector<std::uint8_t>& data, Reply& r) override;

  // The last table downloaded, byte for byte.
  const std::vector<std::uint8_t>& lut() const { return m_lut; }
  unsigned lutDownloads() const { return m_lutDownloads; }
  unsigned initialisations() const { return m_inits; }
  unsigned prints() const { return m_prints; }
  // The pictures rendered so far (empty names when there is no output
  // folder or the picture could not be saved); each has its codes beside it
  // (codesFileOf).
  const std::vector<std::string>& printFiles() const { return m_printFiles; }

  // The codes the page asked for, red, green and blue, in the layout of
  // expose: what a print is measured by, since the film picture keeps 8 bits
  // of colours that the film mixes.
  static std::vector<std::uint8_t> codes(const PrinterImage& page);

  // A page exposed through the table: each colour's 8-bit level, rows
  // of 580 pixels, the print's top row (image line 479) first, image line 0
  // last. An unreadable table exposes the levels as they are; a page whose
  // planes are not whole gives nothing.
  static std::vector<std::uint8_t> expose(const PrinterImage& page, const std::vector<std::uint8_t>& lut);
  // The print as it looks: the page exposed through the table onto the film
  // the table is made for (our film model), seen on an sRGB monitor; same
  // layout as expose. Without a readable table, or with one for a film the
  // printer does not know, the levels as expose gives them.
  static std::vector<std::uint8_t> render(const PrinterImage& page, const std::vector<std::uint8_t>& lut);
  // The level each input level of red, green and blue is exposed at: the
  // high byte of the table's exposure, or the input level itself when the
  // table is unreadable.
  using Levels = std::array<std::array<std::uint8_t, LutFile::kLevels>, 3>;
  static Levels levels(const std::vector<std::uint8_t>& lut);

 private:
  void print(Reply& r);

  std::vector<std::uint8_t> m_lut;
  unsigned m_lutDownloads = 0;
  unsigned m_inits = 0;
  unsigned m_prints = 0;
  std::vector<std::string> m_printFiles;
};

// The file that keeps a print's codes: "print0001-codes.ppm" beside
// "print0001.ppm".
std::string codesFileOf(const std::string& printFile);

// Puts ImageLutModule in place of the generic module 129.
void installImageLutModule(EmuPrinter& printer);

} // namespace emu
