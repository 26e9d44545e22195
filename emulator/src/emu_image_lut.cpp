// Module 129: look-up tables, printer initialisation and exposure of prints.
#include "emulator/emu_image_lut.h"

#include <memory>

#include "emulator/control_status.h"
#include "emulator/emu_nvram.h"
#include "film_model.h"

namespace emu {

ImageLutModule::ImageLutModule() {
  setByte(kTemperature, 2);
  setByte(kFilmSpeed, 1);
  onButton(kPrinterInit, [this](const Command&, Reply& r) {
    ++m_inits;
    r.setStatus(STATUS_SUCCESS);
  });
  onButton(kPrintImage, [this](const Command&, Reply& r) { print(r); });
}

void ImageLutModule::onDataPhase(const Command& c, const std::vector<std::uint8_t>& data, Reply& r) {
  if (c.code() != kLutData) {
    ImageDataModule::onDataPhase(c, data, r);
    return;
  }
  if (data.empty()) {
    // No table is no table: the old one stays.
    r.setStatus(STATUS_FAILURE);
    return;
  }
  m_lut = data;
  ++m_lutDownloads;
  r.setStatus(STATUS_SUCCESS);
}

namespace {

// The picture of a print, 3 bytes a pixel: f(the line's red, green and blue
// codes, the picture's row) for each image line. Image line 0 is exposed at
// the bottom of the print, as a bottom-up bitmap stores its rows; the
// picture starts with the print's top row. Only a decoded page is whole;
// anything else gives nothing.
template <class F>
std::vector<std::uint8_t> Picture(const PrinterImage& page, F&& f) {
  using P = PrinterImage;
  const std::size_t pixels = static_cast<std::size_t>(P::kWidth) * P::kHeight;
  if (page.red.size() != pixels || page.green.size() != pixels || page.blue.size() != pixels) return {};
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (int row = 0; row < P::kHeight; ++row) {
    const std::size_t from = static_cast<std::size_t>(P::kHeight - 1 - row) * P::kWidth;
    const std::uint8_t* line[3] = {page.red.data() + from, page.green.data() + from, page.blue.data() + from};
    f(line, rgb.data() + static_cast<std::size_t>(row) * P::kWidth * 3);
  }
  return rgb;
}

}  // namespace

std::vector<std::uint8_t> ImageLutModule::expose(const PrinterImage& page, const std::vector<std::uint8_t>& lut) {
  const Levels level = levels(lut);
  return Picture(page, [&](const std::uint8_t* const line[3], std::uint8_t* to) {
    for (int c = 0; c < 3; ++c)
      for (int x = 0; x < PrinterImage::kWidth; ++x) to[3 * x + c] = level[c][line[c][x]];
  });
}

std::vector<std::uint8_t> ImageLutModule::render(const PrinterImage& page, const std::vector<std::uint8_t>& lut) {
  const std::optional<LutFile> table = decodeLut(lut.data(), lut.size());
  const int filmType = table ? film::FilmTypeOfLetter(table->film) : -1;
  if (filmType < 0) return expose(page, lut);
  const film::FilmPrint print(film::FilmOfType(filmType), table->exposure);
  return Picture(page, [&](const std::uint8_t* const line[3], std::uint8_t* to) {
    for (int x = 0; x < PrinterImage::kWidth; ++x) {
      const std::uint8_t code[3] = {line[0][x], line[1][x], line[2][x]};
      print.Render(code, to + 3 * x);
    }
  });
}

std::vector<std::uint8_t> ImageLutModule::codes(const PrinterImage& page) {
  return Picture(page, [](const std::uint8_t* const line[3], std::uint8_t* to) {
    for (int x = 0; x < PrinterImage::kWidth; ++x)
      for (int c = 0; c < 3; ++c) to[3 * x + c] = line[c][x];
  });
}

ImageLutModule::Levels ImageLutModule::levels(const std::vector<std::uint8_t>& lut) {
  const std::optional<LutFile> table = decodeLut(lut.data(), lut.size());
  Levels level;
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < LutFile::kLevels; ++v)
      level[c][v] = table ? static_cast<std::uint8_t>(table->exposure[c][v] >> 8) : static_cast<std::uint8_t>(v);
  return level;
}

void ImageLutModule::print(Reply& r) {
  if (pages().empty()) {
    r.setStatus(STATUS_FAILURE);
    return;
  }
  auto* nvram = printer() ? dynamic_cast<EmuNvRam*>(printer()->module(MODULE_NVRAM)) : nullptr;
  auto* control = printer() ? dynamic_cast<ControlStatusModule*>(printer()->module(MODULE_CONTROL)) : nullptr;
  if (nvram && nvram->frameCounter() == 0) {
    if (printer()->filmRunsOut()) {
      if (control) control->setError1Code(ControlStatusModule::kOutOfFilm);
      r.setStatus(STATUS_FAILURE);
      return;
    }
    // Someone put a new pack in: long jobs and the demo go on printing.
    nvram->loadFilm(EmuNvRam::kFilmPack);
  }
  ++m_prints;
  std::string file;
  if (printer()) {
    const PrinterImage& page = pages().back();
    constexpr int w = PrinterImage::kWidth, h = PrinterImage::kHeight;
    // The film is exposed all the same when the record of it is lost.
    const auto saved = printer()->saveRecord(
        "print", {{".ppm", ppmBytes(w, h, render(page, m_lut))}, {"-codes.ppm", ppmBytes(w, h, codes(page))}});
    if (!saved.empty()) file = saved.front();
  }
  m_printFiles.push_back(file);
  if (nvram) {
    nvram->onFilmExposed();
    // The last sheet is gone: the printer says so before the next print.
    if (nvram->frameCounter() == 0 && printer()->filmRunsOut() && control)
      control->setError1Code(ControlStatusModule::kOutOfFilm);
  }
  r.setStatus(STATUS_SUCCESS);
}

std::string codesFileOf(const std::string& printFile) {
  const std::string suffix = ".ppm";
  const bool ppm = printFile.size() >= suffix.size() &&
                   printFile.compare(printFile.size() - suffix.size(), suffix.size(), suffix) == 0;
  return (ppm ? printFile.substr(0, printFile.size() - suffix.size()) : printFile) + "-codes" + suffix;
}

void installImageLutModule(EmuPrinter& printer) { printer.addModule(std::make_unique<ImageLutModule>()); }

} // namespace emu
