#include "film_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace film {

namespace {

// Each row scaled so that RGB white lands on `white` exactly.
Mat3 ToWhite(Mat3 m, const Vec3& white) {
  for (int r = 0; r < 3; ++r) {
    const double sum = m[r][0] + m[r][1] + m[r][2];
    for (double& v : m[r]) v *= white[r] / sum;
  }
  return m;
}

double LabF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }
double LabFInv(double t) { return t * t * t > 216.0 / 24389.0 ? t * t * t : (116.0 * t - 16.0) * 27.0 / 24389.0; }

// The smallest reflectance the inverse takes (density 4).
constexpr double kLeastReflectance = 1e-4;

double DyeDensity(const Film& f, double level) {
  return f.dmin + (f.dmax - f.dmin) * std::pow(1.0 - std::clamp(level, 0.0, 1.0), f.gamma);
}

// Layer densities -> reflectance in each band (the monitor's primaries).
Vec3 Reflectance(const Film& f, const Vec3& dye) {
  const Vec3 band = Mul(f.crosstalk, dye);
  return {std::pow(10.0, -band[0]), std::pow(10.0, -band[1]), std::pow(10.0, -band[2])};
}

// What the monitor shows for a band's density: the 8-bit sRGB value of its
// reflectance. It falls as the density rises.
int CodeOfBand(double band) {
  return static_cast<int>(std::lround(255.0 * SrgbEncode(std::clamp(std::pow(10.0, -band), 0.0, 1.0))));
}

}  // namespace

// The densities where a band's 8-bit value steps down, bucketed so that a
// density finds its value with one look-up and one comparison. Each step is
// the least double whose value is below the one before (found among the
// doubles themselves, whose bit patterns rise with them from 0), so the
// values are exactly CodeOfBand's. A bucket is at most half the closest two
// steps wide and holds at most one of them.
struct BandSteps {
  double scale = 0;                // buckets per unit of density
  std::vector<double> step;        // the step inside each bucket, or infinity
  std::vector<std::uint8_t> below; // how many steps lie in the buckets before

  BandSteps() {
    double at[255];  // at[i]: the least density whose value is below 255 - i
    const std::uint64_t top = [] {
      std::uint64_t bits;
      const double all = 64.0;  // a density whose value is 0
      std::memcpy(&bits, &all, sizeof bits);
      return bits;
    }();
    for (int i = 0; i < 255; ++i) {
      std::uint64_t lo = 0, hi = top;  // CodeOfBand(lo) >= 255 - i > CodeOfBand(hi)
      while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        double band;
        std::memcpy(&band, &mid, sizeof band);
        (CodeOfBand(band) < 255 - i ? hi : lo) = mid;
      }
      std::memcpy(&at[i], &hi, sizeof hi);
    }
    double gap = at[0];
    for (int i = 1; i < 255; ++i) gap = std::min(gap, at[i] - at[i - 1]);
    scale = 2.0 / gap;
    const std::size_t buckets = static_cast<std::size_t>(at[254] * scale) + 2;
    step.assign(buckets, std::numeric_limits<double>::infinity());
    below.assign(buckets, 0);
    for (int i = 0; i < 255; ++i) {
      const std::size_t b = Bucket(at[i]);
      step[b] = at[i];
      for (std::size_t later = b + 1; later < buckets; ++later) ++below[later];
    }
  }

  std::size_t Bucket(double band) const {
    return static_cast<std::size_t>(std::clamp(band * scale, 0.0, static_cast<double>(step.size() - 1)));
  }
  // The value of a band's density: 255 less the steps at or below it.
  std::uint8_t Code(double band) const {
    const std::size_t b = Bucket(band);
    return static_cast<std::uint8_t>(255 - below[b] - (band >= step[b]));
  }
};

namespace {

const BandSteps& Steps() {
  static const BandSteps steps;
  return steps;
}

}  // namespace

// sRGB primaries adapted to D50 (linear RGB -> XYZ). The adapted matrix puts
// white at (0.96422, 1, 0.82521); scaled onto the D50 the profiles declare,
// greys stay neutral in the printer's density picture, where the film
// curve's ends magnify a 4e-4 tint of white into ten density codes.
const Mat3 kRgbToXyz = ToWhite({{{0.4360747, 0.3850649, 0.1430804},
                                 {0.2225045, 0.7168786, 0.0606169},
                                 {0.0139322, 0.0971045, 0.7141733}}},
                               kD50);

Vec3 Mul(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 Inverse(const Mat3& m) {
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
               h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
           {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
           {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

Vec3 XyzToLab(const Vec3& xyz) {
  const double fx = LabF(xyz[0] / kD50[0]), fy = LabF(xyz[1] / kD50[1]), fz = LabF(xyz[2] / kD50[2]);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

Vec3 LabToXyz(const Vec3& lab) {
  const double fy = (lab[0] + 16.0) / 116.0, fx = fy + lab[1] / 500.0, fz = fy - lab[2] / 200.0;
  return {kD50[0] * LabFInv(fx), kD50[1] * LabFInv(fy), kD50[2] * LabFInv(fz)};
}

double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double SrgbEncode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

Vec3 MonitorToLab(const Vec3& rgb) {
  Vec3 linear;
  for (int k = 0; k < 3; ++k) linear[k] = SrgbDecode(std::clamp(rgb[k], 0.0, 255.0) / 255.0);
  return XyzToLab(Mul(kRgbToXyz, linear));
}

double DeltaE76(const Vec3& a, const Vec3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

Film FilmOfType(int filmType) {
  const double t = filmType >= 0 && filmType < kFilmTypes ? filmType : 0;
  // The dyes answer a little differently per colour.
  return {0.08 + 0.01 * t,
          2.1 + 0.1 * t,
          1.15 + 0.1 * t,
          {{{1.0, 0.08 + 0.01 * t, 0.03}, {0.06, 1.0, 0.10 + 0.01 * t}, {0.02, 0.07, 1.0}}},
          {1.0, 0.97, 1.03},
          t == 1 ? 1.1 : t == 2 ? 0.9 : 1.0};
}

int FilmTypeOfLetter(char letter) {
  for (int t = 0; t < kFilmTypes; ++t)
    if (kFilmLetters[t] == letter) return t;
  return -1;
}

double LevelOfExposure(const Film& f, int layer, double exposure) {
  return std::clamp(std::pow(std::max(exposure, 0.0) / f.speed[layer], 1.0 / f.exposureGamma), 0.0, 1.0);
}

double ExposureOfLevel(const Film& f, int layer, double level) {
  return f.speed[layer] * std::pow(std::clamp(level, 0.0, 1.0), f.exposureGamma);
}

Vec3 FilmToLab(const Film& f, const Vec3& level) {
  const Vec3 dye{DyeDensity(f, level[0]), DyeDensity(f, level[1]), DyeDensity(f, level[2])};
  return XyzToLab(Mul(kRgbToXyz, Reflectance(f, dye)));
}

Vec3 LabToFilm(const Film& f, const Vec3& lab, bool* inGamut) {
  static const Mat3 xyzToRgb = Inverse(kRgbToXyz);
  const Vec3 refl = Mul(xyzToRgb, LabToXyz(lab));
  bool inside = true;
  Vec3 band;
  for (int k = 0; k < 3; ++k) {
    const double r = std::clamp(refl[k], kLeastReflectance, 1.0);
    inside = inside && r == refl[k];
    band[k] = -std::log10(r);
  }
  const Vec3 dye = Mul(Inverse(f.crosstalk), band);
  Vec3 level;
  for (int k = 0; k < 3; ++k) {
    const double raw = (dye[k] - f.dmin) / (f.dmax - f.dmin);
    const double t = std::clamp(raw, 0.0, 1.0);
    inside = inside && t == raw;
    level[k] = 1.0 - std::pow(t, 1.0 / f.gamma);
  }
  if (inGamut) *inGamut = inside;
  return level;
}

FilmPrint::FilmPrint(const Film& film, const Table& exposure)
    : m_film(film), m_exposure(exposure), m_steps(&Steps()) {
  // The same products, added in the same order, as Mul(crosstalk, dye).
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      const double dye = DyeDensity(film, LevelOfExposure(film, c, exposure[c][v] / 65535.0));
      for (int k = 0; k < 3; ++k) m_band[k][c][v] = film.crosstalk[k][c] * dye;
    }
}

void FilmPrint::Render(const std::uint8_t code[3], std::uint8_t rgb[3]) const {
  for (int k = 0; k < 3; ++k) {
    const double band = m_band[k][0][code[0]] + m_band[k][1][code[1]] + m_band[k][2][code[2]];
    rgb[k] = m_steps->Code(band);
  }
}

Vec3 FilmPrint::Lab(const Vec3& code) const {
  Vec3 level;
  for (int c = 0; c < 3; ++c) {
    const double at = std::clamp(code[c], 0.0, 255.0);
    const int lo = std::min(static_cast<int>(at), 254);
    const double t = at - lo;
    level[c] = LevelOfExposure(m_film, c, ((1.0 - t) * m_exposure[c][lo] + t * m_exposure[c][lo + 1]) / 65535.0);
  }
  return FilmToLab(m_film, level);
}

Vec3 FilmPrint::Codes(const Vec3& lab, bool* inGamut) const {
  bool inside = true;
  const Vec3 level = LabToFilm(m_film, lab, &inside);
  Vec3 code;
  for (int c = 0; c < 3; ++c) {
    // The table rises with the code; the first code whose exposure reaches
    // the wanted one, interpolated back between it and the one before.
    const auto& t = m_exposure[c];
    const double want = ExposureOfLevel(m_film, c, level[c]) * 65535.0;
    const auto above = std::lower_bound(t.begin(), t.end(), want);
    if (above == t.end()) {
      inside = inside && want <= t.back();
      code[c] = 255.0;
    } else if (above == t.begin()) {
      inside = inside && want >= t.front();
      code[c] = 0.0;
    } else {
      const int hi = static_cast<int>(above - t.begin());
      const double span = t[hi] - t[hi - 1];
      code[c] = hi - (span > 0 ? (t[hi] - want) / span : 0.0);
    }
  }
  if (inGamut) *inGamut = inside;
  return code;
}

}  // namespace film
