// The emulated module 129 takes any bytes as a look-up table or a page and
// still exposes a print: decoding never reads past what came, and a table
// that is not ours exposes the levels unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/emu_image_lut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)emu::decodeLut(data, size);
  emu::ImageLutModule module;
  emu::Command lut;
  lut.bytes[0] = emu::MODULE_IMAGE;
  lut.bytes[1] = emu::ImageLutModule::kLutData;
  lut.twoByte = true;
  emu::Reply reply(lut);
  const std::vector<std::uint8_t> bytes(data, data + size);
  module.onDataPhase(lut, bytes, reply);
  // Any table over one page of every level.
  static const std::optional<emu::PrinterImage> page = [] {
    std::vector<std::uint8_t> bytes(emu::PrinterImage::kSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return emu::decodePrinterImage(bytes.data(), bytes.size());
  }();
  if (page) (void)emu::ImageLutModule::expose(*page, module.lut());
  return 0;
}
