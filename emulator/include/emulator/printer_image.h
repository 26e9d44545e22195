// The printer image that module 129 takes with command 0: 482 buffer lines of
// 1740 bytes; buffer line k holds green of image line k, red of line k - 1
// and blue of line k - 2, 580 bytes each. Decoding undoes the displacement
// so a page can be compared with what the host meant to print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/emu_module.h"

namespace emu {

struct PrinterImage {
  static constexpr int kWidth = 580;
  static constexpr int kHeight = 480;
  static constexpr int kBufferLines = 482;
  static constexpr std::size_t kLineBytes = 3 * kWidth;
  static constexpr std::size_t kSize = kBufferLines * kLineBytes; // 838680

  // One byte per pixel, kHeight rows of kWidth, image line 0 first.
  std::vector<std::uint8_t> green;
  std::vector<std::uint8_t> red;
  std::vector<std::uint8_t> blue;
  // The six segments no image line reaches are all 0.
  bool marginsClear = false;

  // Plane by colour index: 0 green, 1 red, 2 blue.
  const std::vector<std::uint8_t>& plane(int colour) const {
    return colour == 0 ? green : colour == 1 ? red : blue;
  }
};

// Nothing unless exactly kSize bytes came.
std::optional<PrinterImage> decodePrinterImage(const std::uint8_t* data, std::size_t size);

// Module 129 with the image data phase decoded; other data phases (look-up
// tables) are accepted as the generic module accepts them. Derive from it to
// add the rest of the module.
class ImageDataModule : public EmuModule {
 public:
  static constexpr std::uint8_t kImageData = 0;

  ImageDataModule();
  void onDataPhase(const Command& c, const std::vector<std::uint8_t>& data, Reply& r) override;

  // The pages received, oldest first (the last kKeptPages).
  static constexpr std::size_t kKeptPages = 4;
  const std::vector<PrinterImage>& pages() const { return m_pages; }
  std::size_t refused() const { return m_refused; }

 private:
  std::vector<PrinterImage> m_pages;
  std::size_t m_refused = 0;
};

} // namespace emu
