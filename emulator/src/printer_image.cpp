// Decoding the printer image and module 129's image data phase.
#include "emulator/printer_image.h"

#include <algorithm>
#include <cstring>

namespace emu {

std::optional<PrinterImage> decodePrinterImage(const std::uint8_t* data, std::size_t size) {
  using P = PrinterImage;
  if (!data || size != P::kSize) return std::nullopt;
  P page;
  std::vector<std::uint8_t>* planes[3] = {&page.green, &page.red, &page.blue};
  for (int c = 0; c < 3; ++c) {
    std::vector<std::uint8_t>& plane = *planes[c];
    plane.resize(static_cast<std::size_t>(P::kWidth) * P::kHeight);
    for (int line = 0; line < P::kHeight; ++line) {
      // Colour c of line L travels in buffer line L + c.
      const std::uint8_t* from = data + static_cast<std::size_t>(line + c) * P::kLineBytes +
                                 static_cast<std::size_t>(c) * P::kWidth;
      std::memcpy(plane.data() + static_cast<std::size_t>(line) * P::kWidth, from, P::kWidth);
    }
  }
  // Green of buffer lines 480 and 481, red of 0 and 481, blue of 0 and 1.
  static constexpr int kMargins[6][2] = {{480, 0}, {481, 0}, {0, 1}, {481, 1}, {0, 2}, {1, 2}};
  page.marginsClear = true;
  for (const auto& m : kMargins) {
    const std::uint8_t* s = data + static_cast<std::size_t>(m[0]) * P::kLineBytes +
                            static_cast<std::size_t>(m[1]) * P::kWidth;
    page.marginsClear = page.marginsClear && std::all_of(s, s + P::kWidth, [](std::uint8_t b) { return b == 0; });
  }
  return page;
}

ImageDataModule::ImageDataModule() : EmuModule(MODULE_IMAGE, "Image and LUT") {}

void ImageDataModule::onDataPhase(const Command& c, const std::vector<std::uint8_t>& data, Reply& r) {
  if (c.code() != kImageData) {
    EmuModule::onDataPhase(c, data, r);
    return;
  }
  std::optional<PrinterImage> page = decodePrinterImage(data.data(), data.size());
  if (!page) {
    // A page of the wrong size cannot be exposed.
    ++m_refused;
    r.setStatus(STATUS_FAILURE);
    return;
  }
  m_pages.push_back(std::move(*page));
  if (m_pages.size() > kKeptPages) m_pages.erase(m_pages.begin());
  r.setStatus(STATUS_SUCCESS);
}

} // namespace emu
