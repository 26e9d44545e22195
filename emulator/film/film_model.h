// Our film, the one model the printer emulator renders prints through and
// the profile writer samples the Orv_NNN profiles from: each dye layer's
// density follows a power law of its exposure, unwanted absorptions couple
// the layers, and the reflectances go through the monitor's sRGB-like
// primaries (adapted to D50) to XYZ. Also the colour arithmetic both need:
// CIELAB, the monitor's primaries and the sRGB curve.
#pragma once

#include <array>
#include <cstdint>

namespace film {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr Vec3 kD50{0.9642, 1.0, 0.8249};
// The monitor's linear RGB -> XYZ (D50), white exactly on kD50.
extern const Mat3 kRgbToXyz;

Vec3 Mul(const Mat3& m, const Vec3& v);
Mat3 Inverse(const Mat3& m);
Vec3 XyzToLab(const Vec3& xyz);
Vec3 LabToXyz(const Vec3& lab);
double SrgbDecode(double v);  // 0..1 code -> linear
double SrgbEncode(double v);  // linear -> 0..1 code
// A colour on the monitor (codes 0..255) as CIELAB (D50).
Vec3 MonitorToLab(const Vec3& rgb);
double DeltaE76(const Vec3& a, const Vec3& b);

struct Film {
  double dmin, dmax, gamma;
  Mat3 crosstalk;  // band density = crosstalk x dye density
  // What each layer needs: the exposure (0..1) that gives the layer its
  // nominal level n (0 unexposed .. 1 full) is speed x n^exposureGamma. The
  // printer's tables are made to give that at the middle temperature and
  // intensity, so there code/255 exposes each layer to level code/255.
  Vec3 speed;
  double exposureGamma;
};

constexpr int kFilmTypes = 3;
// The letter of each film type's look-up tables.
constexpr char kFilmLetters[kFilmTypes + 1] = "HZP";
// Film types 0 to 2; others give type 0's film.
Film FilmOfType(int filmType);
// The film type a look-up table's letter names; -1 for an unknown letter.
int FilmTypeOfLetter(char letter);

// A layer's nominal level (0..1) for an exposure (0..1), and back.
double LevelOfExposure(const Film& film, int layer, double exposure);
double ExposureOfLevel(const Film& film, int layer, double level);

// Each layer's nominal level (red, green, blue) -> CIELAB: the film's
// colours as the profiles describe them.
Vec3 FilmToLab(const Film& film, const Vec3& level);
// CIELAB -> the levels that give it, clamped to what the film can do;
// `inGamut` (when given) says whether nothing had to be clamped.
Vec3 LabToFilm(const Film& film, const Vec3& lab, bool* inGamut = nullptr);

struct BandSteps;  // a band's density -> its 8-bit sRGB value (film_model.cpp)

// A film exposed through a look-up table (16-bit exposure per colour and
// code), seen on the monitor: codes in, 8-bit sRGB out. The film's
// reflectances are in the monitor's primaries, so its linear RGB is their
// reflectance. Each layer's share of each band's density is worked out once
// per code, and a band's 8-bit value is looked up from its density: a pixel
// is table look-ups and three sums, no allocation.
class FilmPrint {
 public:
  using Table = std::array<std::array<std::uint16_t, 256>, 3>;
  FilmPrint(const Film& film, const Table& exposure);
  void Render(const std::uint8_t code[3], std::uint8_t rgb[3]) const;
  // The film's colour for codes 0..255 (between codes the table's
  // exposures are interpolated).
  Vec3 Lab(const Vec3& code) const;
  // The codes (0..255) that print `lab`, clamped to what the film and the
  // table can do; `inGamut` (when given) says whether nothing was clamped.
  Vec3 Codes(const Vec3& lab, bool* inGamut = nullptr) const;

 private:
  Film m_film;
  Table m_exposure;
  double m_band[3][3][256];  // band, layer, code: crosstalk x dye density
  const BandSteps* m_steps;  // a band's density -> its 8-bit value
};

}  // namespace film
