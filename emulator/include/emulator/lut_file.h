// Our look-up-table file: for each colour the exposure the printer gives each
// input level. 8 header bytes ("VLUT", version 1, film letter, temperature
// digit, intensity digit), then red, green and blue, 256 unsigned 16-bit
// exposures each, most significant byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct LutFile {
  static constexpr std::size_t kLevels = 256;
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kSize = kHeaderSize + 3 * kLevels * 2; // 1544
  static constexpr std::uint8_t kVersion = 1;

  char film = 'H';      // 'H', 'Z' or 'P'
  int temperature = 2;  // 0..9
  int intensity = 2;    // 0..9
  std::array<std::array<std::uint16_t, kLevels>, 3> exposure{}; // red, green, blue
};

std::vector<std::uint8_t> encodeLut(const LutFile& lut);
// Nothing unless the bytes are exactly one LUT file of this version.
std::optional<LutFile> decodeLut(const std::uint8_t* data, std::size_t size);

// The curves of one film, temperature and intensity: what the film needs
// (its speed per colour and exposure gamma, emulator/film), a gain by intensity,
// a small correction by temperature.
LutFile makeLut(char film, int temperature, int intensity);
// "HlutT2I2.lut" and the like.
std::string lutFileName(char film, int temperature, int intensity);

} // namespace emu
