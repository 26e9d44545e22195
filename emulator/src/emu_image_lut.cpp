// Module 129: look-up tables, printer initialisation and exposure of prints.
#include "emulator/emu_image_lut.h"

#include <cstdio>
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

std::vector<std::uint8_t> ImageLutModule::expose(const PrinterImage& page, const std::vector<std::uint8_t>& lut) {
  using P = PrinterImage;
  const std::size_t pixels = static_cast<std::size_t>(P::kWidth) * P::kHeight;
  // Only a decoded page is whole; anything else has nothing to expose.
  if (page.red.size() != pixels || page.green.size() != pixels || page.blue.size() != pixels) return {};
  const Levels exposed = levels(lut);
  std::vector<std::uint8_t> rgb(pixels * 3);
  const std::vector<std::uint8_t>* planes[3] = {&page.red, &page.green, &page.blue};
  for (int c = 0; c < 3; ++c) {
    const std::vector<std::uint8_t>& plane = *planes[c];
    const std::array<std::uint8_t, LutFile::kLevels>& level = exposed[c];
    // Image line 0 is exposed at the bottom of the print, as a bottom-up
    // bitmap stores its rows; the picture starts with the print's top row.
    for (int row = 0; row < P::kHeight; ++row) {
      const std::uint8_t* from = plane.data() + static_cast<std::size_t>(P::kHeight - 1 - row) * P::kWidth;
      std::uint8_t* to = rgb.data() + static_cast<std::size_t>(row) * P::kWidth * 3 + c;
      for (int x = 0; x < P::kWidth; ++x) to[3 * x] = level[from[x]];
    }
  }
  return rgb;
}

std::vector<std::uint8_t> ImageLutModule::render(const PrinterImage& page, const std::vector<std::uint8_t>& lut) {
  using P = PrinterImage;
  const std::optional<LutFile> table = decodeLut(lut.data(), lut.size());
  const int filmType = table ? film::FilmTypeOfLetter(table->film) : -1;
  const std::size_t pixels = static_cast<std::size_t>(P::kWidth) * P::kHeight;
  if (filmType < 0 || page.red.size() != pixels || page.green.size() != pixels || page.blue.size() != pixels)
    return expose(page, lut);
  const film::FilmPrint print(film::FilmOfType(filmType), table->exposure);
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (int row = 0; row < P::kHeight; ++row) {
    // The print's top row is image line 479, as in expose.
    const std::size_t from = static_cast<std::size_t>(P::kHeight - 1 - row) * P::kWidth;
    std::uint8_t* to = rgb.data() + static_cast<std::size_t>(row) * P::kWidth * 3;
    for (int x = 0; x < P::kWidth; ++x) {
      const std::uint8_t code[3] = {page.red[from + x], page.green[from + x], page.blue[from + x]};
      print.Render(code, to + 3 * x);
    }
  }
  return rgb;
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
  if (printer() && !printer()->outputDir().empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "/print%04u.ppm", m_prints);
    file = printer()->outputDir() + name;
    if (!writePpm(file, PrinterImage::kWidth, PrinterImage::kHeight, render(pages().back(), m_lut))) {
      // The film is exposed all the same; only the picture of it is lost.
      file.clear();
    }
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

bool writePpm(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  return f && std::fprintf(f.get(), "P6\n%d %d\n255\n", width, height) > 0 &&
         std::fwrite(rgb.data(), 1, rgb.size(), f.get()) == rgb.size();
}

void installImageLutModule(EmuPrinter& printer) { printer.addModule(std::make_unique<ImageLutModule>()); }

} // namespace emu
