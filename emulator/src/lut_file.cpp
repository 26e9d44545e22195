// Encoding, decoding and making our look-up-table files.
#include "emulator/lut_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "film_model.h"

namespace emu {

// Layout: "VLUT", the version, the film letter, then temperature and intensity cut to one byte
// each. After that come the exposures, colour by colour, as big-endian 16-bit values.
std::vector<std::uint8_t> encodeLut(const LutFile& lut) {
  std::vector<std::uint8_t> out = {'V', 'L', 'U', 'T', LutFile::kVersion, static_cast<std::uint8_t>(lut.film),
                                   static_cast<std::uint8_t>(lut.temperature),
                                   static_cast<std::uint8_t>(lut.intensity)};
  out.reserve(LutFile::kSize);
  for (const auto& colour : lut.exposure)
    for (std::uint16_t v : colour) {
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    }
  return out;
}

// Only the size, magic and version are checked; the film letter and other header bytes are taken
// as they are.
std::optional<LutFile> decodeLut(const std::uint8_t* data, std::size_t size) {
  if (!data || size != LutFile::kSize) return std::nullopt;
  if (data[0] != 'V' || data[1] != 'L' || data[2] != 'U' || data[3] != 'T' || data[4] != LutFile::kVersion)
    return std::nullopt;
  LutFile lut;
  lut.film = static_cast<char>(data[5]);
  lut.temperature = data[6];
  lut.intensity = data[7];
  const std::uint8_t* p = data + LutFile::kHeaderSize;
  for (auto& colour : lut.exposure)
    for (std::uint16_t& v : colour) {
      v = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
      p += 2;
    }
  return lut;
}

LutFile makeLut(char film, int temperature, int intensity) {
  LutFile lut;
  lut.film = film;
  lut.temperature = temperature;
  lut.intensity = intensity;
  // Made for the film: at the middle temperature and intensity each code
  // gives the exposure that brings the layer to the code's own level.
  const film::Film stock = film::FilmOfType(film::FilmTypeOfLetter(film));
  // At intensity 2 and temperature 2 both factors are 1.0. Intensity 4 gives a gain of 1.2, and
  // temperature 0 gives a warmth of 0.96; the result is clamped to 0..65535.
  const double gain = 0.8 + 0.1 * intensity;
  const double warmth = 1.0 + 0.02 * (temperature - 2);
  for (int c = 0; c < 3; ++c)
    for (std::size_t level = 0; level < LutFile::kLevels; ++level) {
      // x runs from 0 at the first level to 1 at the last.
      const double x = static_cast<double>(level) / (LutFile::kLevels - 1);
      const double e = 65535.0 * film::ExposureOfLevel(stock, c, x) * gain * warmth;
      lut.exposure[c][level] = static_cast<std::uint16_t>(std::clamp(std::lround(e), 0L, 65535L));
    }
  return lut;
}

// For example, film 'A', temperature 2 and intensity 3 give "AlutT2I3.lut"; snprintf cuts any name
// longer than 31 characters.
std::string lutFileName(char film, int temperature, int intensity) {
  char name[32];
  std::snprintf(name, sizeof name, "%clutT%dI%d.lut", film, temperature, intensity);
  return name;
}

} // namespace emu
