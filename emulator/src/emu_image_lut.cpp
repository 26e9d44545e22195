// Module 129: look-up tables, printer initialisation and exposure of prints.
#include "emulator/emu_image_lut.h"

#include <cstdio>
#include <memory>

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
  const std::optional<LutFile> table = decodeLut(lut.data(), lut.size());
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(PrinterImage::kWidth) * PrinterImage::kHeight * 3);
  const std::vector<std::uint8_t>* planes[3] = {&page.red, &page.green, &page.blue};
  for (int c = 0; c < 3; ++c) {
    const std::vector<std::uint8_t>& plane = *planes[c];
    std::uint8_t level[LutFile::kLevels];
    for (std::size_t v = 0; v < LutFile::kLevels; ++v)
      level[v] = table ? static_cast<std::uint8_t>(table->exposure[c][v] >> 8) : static_cast<std::uint8_t>(v);
    for (std::size_t i = 0; i < plane.size(); ++i) rgb[3 * i + c] = level[plane[i]];
  }
  return rgb;
}

void ImageLutModule::print(Reply& r) {
  if (pages().empty()) {
    r.setStatus(STATUS_FAILURE);
    return;
  }
  ++m_prints;
  std::string file;
  if (printer() && !printer()->outputDir().empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "/print%04u.ppm", m_prints);
    file = printer()->outputDir() + name;
    const std::vector<std::uint8_t> rgb = expose(pages().back(), m_lut);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "wb"), &std::fclose);
    const bool written = f && std::fprintf(f.get(), "P6\n%d %d\n255\n", PrinterImage::kWidth, PrinterImage::kHeight) > 0 &&
                         std::fwrite(rgb.data(), 1, rgb.size(), f.get()) == rgb.size();
    if (!written) {
      // The film is exposed all the same; only the picture of it is lost.
      file.clear();
    }
  }
  m_printFiles.push_back(file);
  r.setStatus(STATUS_SUCCESS);
}

void installImageLutModule(EmuPrinter& printer) { printer.addModule(std::make_unique<ImageLutModule>()); }

} // namespace emu
