// The emulated module 129 takes any bytes as a look-up table and still
// exposes a print: decoding never reads past what came, and a table that is
// not ours exposes the levels unchanged. Each input's table is turned into
// the exposure levels; a whole page (580 x 480 pixels) is exposed through the
// first input's table only, as the page loop does the same for any levels
// and takes hundreds of times as long as the rest. A table for a film we know
// is rendered onto that film, every code of each layer once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "emulator/emu_image_lut.h"
#include "film_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<emu::LutFile> table = emu::decodeLut(data, size);
  emu::ImageLutModule module;
  emu::Command lut;
  lut.bytes[0] = emu::MODULE_IMAGE;
  lut.bytes[1] = emu::ImageLutModule::kLutData;
  lut.twoByte = true;
  emu::Reply reply(lut);
  const std::vector<std::uint8_t> bytes(data, data + size);
  module.onDataPhase(lut, bytes, reply);
  const emu::ImageLutModule::Levels levels = emu::ImageLutModule::levels(module.lut());
  if (!table)
    for (const auto& plane : levels)
      for (std::size_t v = 0; v < plane.size(); ++v)
        if (plane[v] != v) std::abort();
  if (table) {
    const int filmType = film::FilmTypeOfLetter(table->film);
    if (filmType >= 0) {
      const film::FilmPrint print(film::FilmOfType(filmType), table->exposure);
      std::uint8_t rgb[3];
      for (int v = 0; v < 256; ++v) {
        const std::uint8_t code[3] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                                      static_cast<std::uint8_t>(v * 7)};
        print.Render(code, rgb);
      }
    }
  }
  static bool exposed = false;
  if (!exposed) {
    exposed = true;
    std::vector<std::uint8_t> raw(emu::PrinterImage::kSize);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
    const std::optional<emu::PrinterImage> page = emu::decodePrinterImage(raw.data(), raw.size());
    if (!page) std::abort();
    const std::size_t pixels = std::size_t{emu::PrinterImage::kWidth} * emu::PrinterImage::kHeight;
    if (emu::ImageLutModule::expose(*page, module.lut()).size() != pixels * 3) std::abort();
  }
  return 0;
}
