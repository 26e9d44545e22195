#include "our_profiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "film_model.h"

namespace iccw {
namespace {

using film::Inverse;
using film::kD50;
using film::kRgbToXyz;
using film::LabToXyz;
using film::Mat3;
using film::Mul;
using film::SrgbDecode;
using film::SrgbEncode;
using film::Vec3;
using film::XyzToLab;

// The colorant tags of a matrix: 16.16 numbers whose rows still add up to
// the 16.16 white (the largest of each row takes the rounding).
std::array<XYZ, 3> Colorants(const Mat3& m, const Vec3& white) {
  std::array<XYZ, 3> tags{};
  for (int r = 0; r < 3; ++r) {
    double q[3];
    int largest = 0;
    for (int c = 0; c < 3; ++c) {
      q[c] = std::round(m[r][c] * 65536.0);
      if (m[r][c] > m[r][largest]) largest = c;
    }
    q[largest] += std::round(white[r] * 65536.0) - (q[0] + q[1] + q[2]);
    for (int c = 0; c < 3; ++c) (r == 0 ? tags[c].X : r == 1 ? tags[c].Y : tags[c].Z) = q[c] / 65536.0;
  }
  return tags;
}

std::uint16_t Clamp16(double v) { return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0))); }

// Version 2 16-bit Lab: L 0..100 -> 0..0xFF00, a and b -128..127 -> 0..0xFF00.
std::array<std::uint16_t, 3> EncodeLab(const Vec3& lab) {
  return {Clamp16(lab[0] * 652.8), Clamp16((lab[1] + 128.0) * 256.0), Clamp16((lab[2] + 128.0) * 256.0)};
}
Vec3 DecodeLab(double l, double a, double b) { return {l / 652.8, a / 256.0 - 128.0, b / 256.0 - 128.0}; }

std::vector<std::uint16_t> IdentityTable(std::uint32_t n) {
  std::vector<std::uint16_t> t(n);
  for (std::uint32_t k = 0; k < n; ++k) t[k] = Clamp16(k * 65535.0 / (n - 1));
  return t;
}

// A 3-in, 3-out "mft2" table sampled from f over the unit cube of grid
// coordinates; identity input and output tables.
template <class F>
Lut SampleLut(std::uint32_t grid, F&& f) {
  Lut lut;
  lut.grid = grid;
  lut.inputTables.assign(3, IdentityTable(256));
  lut.outputTables.assign(3, IdentityTable(256));
  lut.clut.reserve(std::size_t{grid} * grid * grid * 3);
  for (std::uint32_t i = 0; i < grid; ++i)
    for (std::uint32_t j = 0; j < grid; ++j)
      for (std::uint32_t k = 0; k < grid; ++k) {
        const auto out = f(i / double(grid - 1), j / double(grid - 1), k / double(grid - 1));
        lut.clut.insert(lut.clut.end(), out.begin(), out.end());
      }
  return lut;
}

std::array<std::uint16_t, 3> Unit16(const Vec3& v) {
  return {Clamp16(v[0] * 65535.0), Clamp16(v[1] * 65535.0), Clamp16(v[2] * 65535.0)};
}

// The printer's pixel pitch: every profile samples its KES1/KES3 curves at
// f[k] = k / (2 (N - 1) pitch) cycles per millimetre, k = 0 .. N - 1.
constexpr double kPrinterPitchMm = 0.0846667;  // 300 lines per inch
constexpr int kCurveSamples = 65;

double SampleFrequency(int k) { return k / (2.0 * (kCurveSamples - 1) * kPrinterPitchMm); }

// Sharpness: a Gaussian MTF from 1.0 at zero frequency down, `cutoff` in
// cycles per millimetre. The scale lifts 65535 to within 2e-5 of 1.
CurveEntry MtfCurve(double cutoff) {
  CurveEntry c{1, kCurveSamples, 0, 65536.0 / 65535.0, {}};
  for (int k = 0; k < kCurveSamples; ++k) {
    const double f = SampleFrequency(k) / cutoff;
    c.values.push_back(Clamp16(65535.0 * std::exp(-f * f)));
  }
  return c;
}

// Noise power spectrum (mm^2): `peak` at zero frequency falling with
// (f / knee)^2. The smallest scale of the tag's 16.16 form that still holds
// the peak keeps small powers exact.
CurveEntry NoiseCurve(double peak, double knee) {
  const double scale = std::max(1.0, std::ceil(peak * 65536.0)) / 65536.0;
  CurveEntry c{1, kCurveSamples, 0, scale, {}};
  for (int k = 0; k < kCurveSamples; ++k) {
    const double f = SampleFrequency(k) / knee;
    c.values.push_back(Clamp16(65536.0 / scale * peak / (1.0 + f * f)));
  }
  return c;
}

// DCT weighting grid, rows = noise levels 1..3, columns = channels: the
// 8 x 8 table is the relative noise amplitude by DCT frequency (the square
// root of the noise spectrum's shape, `knee` as in NoiseCurve), the curve
// the coefficient noise in 12-bit codes by signal level, falling toward
// high levels; chroma channels carry half the noise.
std::vector<GridEntry> WeightGrid(double noiseCodes, double knee) {
  std::vector<GridEntry> grid;
  const double nyquist = 1.0 / (2.0 * kPrinterPitchMm);
  for (int s = 0; s < 3; ++s) {
    for (int ch = 0; ch < 3; ++ch) {
      const double sigma = noiseCodes * (1.0 + 0.5 * s) * (ch == 0 ? 1.0 : 0.5);
      GridEntry e{8, 1.0, sigma, {}, {}};
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          const double fr = r / 8.0 * nyquist / knee, fc = c / 8.0 * nyquist / knee;
          e.table.push_back(Clamp16(65535.0 / std::sqrt((1.0 + fr * fr) * (1.0 + fc * fc))));
        }
      // Levels rise to distinct curve indexes (255 x level / 4095) and end at 4095.
      for (const int level : {0, 1024, 2048, 3072, 4095}) {
        e.breakPoints.push_back(static_cast<std::uint16_t>(level));
        e.breakPoints.push_back(Clamp16(65535.0 * (1.0 - 0.5 * level / 4095.0)));
      }
      grid.push_back(std::move(e));
    }
  }
  return grid;
}

void AddPrivate(ProfileContent& p, double mtfCutoff, double noisePeak, double noiseCodes) {
  p.hasPrivate = true;
  p.sharpness = {MtfCurve(mtfCutoff)};
  p.noise = {NoiseCurve(noisePeak, 3.0)};
  p.gridRows = 3;
  p.gridColumns = 3;
  p.grid = WeightGrid(noiseCodes, 3.0);
}

Header BaseHeader(std::uint32_t deviceClass, std::uint32_t space, std::uint32_t pcs) {
  Header h;
  h.deviceClass = deviceClass;
  h.colourSpace = space;
  h.pcs = pcs;
  h.date = {2026, 12, 1, 12, 0, 0};
  return h;
}

}  // namespace

ProfileContent PrinterProfileContent(int filmType) {
  const film::Film film = film::FilmOfType(filmType);
  ProfileContent p;
  char name[32];
  std::snprintf(name, sizeof name, "Orv_%3.3d.icc", filmType);
  p.fileName = name;
  p.header = BaseHeader(Sig("prtr"), Sig("RGB "), Sig("Lab "));
  p.header.model = static_cast<std::uint32_t>(filmType);
  p.description = "Vivora film type " + std::to_string(filmType);
  p.copyright = "Generated by the Vivora profile writer; free to use.";
  p.whitePoint = {kD50[0], kD50[1], kD50[2]};
  p.calibration = {2026, 12, 1, 12, static_cast<std::uint16_t>(filmType), 0};
  p.tables = true;
  p.a2b = SampleLut(17, [&](double r, double g, double b) { return EncodeLab(film::FilmToLab(film, {r, g, b})); });
  p.b2a = SampleLut(17, [&](double l, double a, double bb) {
    return Unit16(film::LabToFilm(film, DecodeLab(l * 65535.0, a * 65535.0, bb * 65535.0)));
  });
  AddPrivate(p, 3.5 + 0.3 * filmType, 1e-8 * (1 + filmType), 2.0 + 0.5 * filmType);
  p.modelName = "Vivora printer, film " + std::to_string(filmType);
  p.pitchMm[0] = kPrinterPitchMm;
  p.pitchMm[1] = kPrinterPitchMm;
  p.density = {film.dmin, film.dmax, 1.0, 1.35};  // density1, density2, saturation, contrast
  p.privateText = "Vivora film " + std::to_string(filmType) + "\r\nsynthetic model\rrev 1";
  p.maskedText = filmType != 1;
  p.maskKey = {static_cast<std::uint8_t>(0x11 * (filmType + 1)), 0x42, 0x99, 0x07};
  p.version[0] = 1;
  p.version[1] = filmType;
  return p;
}

ProfileContent MonitorProfileContent() {
  ProfileContent p;
  p.fileName = "monitor generic PC.icc";
  p.header = BaseHeader(Sig("mntr"), Sig("RGB "), Sig("XYZ "));
  p.description = "Generic PC monitor (sRGB-like)";
  p.copyright = "Generated by the Vivora profile writer; free to use.";
  p.whitePoint = {kD50[0], kD50[1], kD50[2]};
  p.calibration = {2026, 12, 1, 12, 0, 0};
  p.matrixTrc = true;
  const std::array<XYZ, 3> colorants = Colorants(kRgbToXyz, kD50);
  for (int c = 0; c < 3; ++c) p.colorants[c] = colorants[c];
  for (int k = 0; k < 1024; ++k) p.trc.push_back(Clamp16(65535.0 * SrgbDecode(k / 1023.0)));
  // The source side stands for a photo from a consumer camera, whose grain
  // shows: the sharpness calculator's visual-noise term starts to count it
  // at a spectrum peak of about 0.02 mm^2, so this one makes it hold the
  // sharpening back and ask for noise reduction; the weighting grid gives
  // the same grain as coefficient noise in density codes.
  AddPrivate(p, 4.0, 0.04, 60.0);
  p.modelName = "Generic PC monitor";
  p.pitchMm[0] = 0.28;
  p.pitchMm[1] = 0.28;
  p.density = {0.0, 2.3, 1.0, 1.35};
  p.privateText = "Monitor source side\nsRGB-like";
  p.maskedText = false;
  p.version[0] = 1;
  p.version[1] = 0;
  return p;
}

ProfileContent YccProfileContent() {
  ProfileContent p;
  p.fileName = "cs_ycc_r6.icc";
  p.header = BaseHeader(Sig("spac"), Sig("YCbr"), Sig("Lab "));
  p.description = "YCC colour space";
  p.copyright = "Generated by the Vivora profile writer; free to use.";
  p.whitePoint = {kD50[0], kD50[1], kD50[2]};
  p.calibration = {2026, 12, 1, 12, 0, 0};
  p.tables = true;
  static const Mat3 xyzToRgb = Inverse(kRgbToXyz);
  p.a2b = SampleLut(17, [](double y, double cb, double cr) {
    const Vec3 rgb{y + 1.402 * (cr - 0.5), y - 0.344136 * (cb - 0.5) - 0.714136 * (cr - 0.5),
                   y + 1.772 * (cb - 0.5)};
    Vec3 lin;
    for (int k = 0; k < 3; ++k) lin[k] = SrgbDecode(std::clamp(rgb[k], 0.0, 1.0));
    return EncodeLab(XyzToLab(Mul(kRgbToXyz, lin)));
  });
  p.b2a = SampleLut(17, [](double l, double a, double b) {
    const Vec3 lin = Mul(xyzToRgb, LabToXyz(DecodeLab(l * 65535.0, a * 65535.0, b * 65535.0)));
    Vec3 rgb;
    for (int k = 0; k < 3; ++k) rgb[k] = SrgbEncode(std::clamp(lin[k], 0.0, 1.0));
    const double y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    return Unit16({y, std::clamp((rgb[2] - y) / 1.772 + 0.5, 0.0, 1.0),
                   std::clamp((rgb[0] - y) / 1.402 + 0.5, 0.0, 1.0)});
  });
  return p;
}

std::vector<ProfileContent> AllProfileContents() {
  // The YCC profile first: the build checks the others' times against it.
  return {YccProfileContent(), PrinterProfileContent(0), PrinterProfileContent(1), PrinterProfileContent(2),
          MonitorProfileContent()};
}

Bytes EncodeProfile(const ProfileContent& p) {
  std::vector<Tag> tags;
  tags.push_back({Sig("desc"), EncodeDesc(p.description)});
  tags.push_back({Sig("cprt"), EncodeText(p.copyright)});
  tags.push_back({Sig("wtpt"), EncodeXYZ(p.whitePoint)});
  tags.push_back({Sig("calt"), EncodeDateTime(p.calibration)});
  if (p.matrixTrc) {
    const char* xyz[] = {"rXYZ", "gXYZ", "bXYZ"};
    const char* trc[] = {"rTRC", "gTRC", "bTRC"};
    for (int c = 0; c < 3; ++c) tags.push_back({SigOf(xyz[c]), EncodeXYZ(p.colorants[c])});
    for (int c = 0; c < 3; ++c) tags.push_back({SigOf(trc[c]), EncodeCurve(p.trc)});
  }
  if (p.tables) {
    const Bytes a2b = EncodeLut(p.a2b), b2a = EncodeLut(p.b2a);
    for (auto s : {Sig("A2B0"), Sig("A2B1"), Sig("A2B2")}) tags.push_back({s, a2b});
    for (auto s : {Sig("B2A0"), Sig("B2A1"), Sig("B2A2")}) tags.push_back({s, b2a});
  }
  if (p.hasPrivate) {
    tags.push_back({Sig("K007"), EncodeDesc(p.modelName)});
    tags.push_back({Sig("KES1"), EncodeCurveSet(p.sharpness)});
    tags.push_back({Sig("KES2"), EncodeTableGrid(p.gridRows, p.gridColumns, p.grid)});
    tags.push_back({Sig("KES3"), EncodeCurveSet(p.noise)});
    tags.push_back({Sig("KES4"), EncodePitch(p.pitchMm[0], p.pitchMm[1])});
    tags.push_back({Sig("KES7"), EncodeQuad(p.density)});
    tags.push_back({Sig("KES8"), p.maskedText ? EncodeMaskedText(p.privateText, p.maskKey)
                                              : EncodeRotText(p.privateText)});
    tags.push_back({Sig("KES9"), EncodeVersion(p.version[0], p.version[1])});
  }
  return AssembleProfile(p.header, tags);
}

namespace {

void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (at + 4 > b.size()) return;
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

std::uint32_t GetU32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
         b[at + 3];
}

// Offset of a tag's data in a well-formed profile, 0 when absent.
std::size_t TagOffset(const Bytes& b, std::uint32_t sig) {
  const std::uint32_t count = GetU32(b, 128);
  for (std::uint32_t i = 0; i < count; ++i)
    if (GetU32(b, 132 + 12 * i) == sig) return GetU32(b, 132 + 12 * i + 4);
  return 0;
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> CorruptedVariants(const std::string& stem, const Bytes& good) {
  std::vector<std::pair<std::string, Bytes>> out;
  auto add = [&](const char* what, Bytes b) { out.emplace_back(stem + "-" + what + ".icc", std::move(b)); };

  add("short131", Bytes(good.begin(), good.begin() + 131));
  add("half", Bytes(good.begin(), good.begin() + good.size() / 2));
  {
    Bytes b = good;
    PutU32(b, 128, 0x7FFFFFFF);
    add("tagcount", b);
  }
  {
    Bytes b = good;
    PutU32(b, 132 + 4, 140);  // first tag's data inside the table
    add("intotable", b);
  }
  {
    Bytes b = good;
    PutU32(b, 132 + 8, static_cast<std::uint32_t>(good.size()));  // first tag runs past the end
    add("pastend", b);
  }
  {
    Bytes b = good;
    b[36] = 'A';
    add("signature", b);
  }
  // Counts inside tags that promise more than the tag holds.
  const struct {
    const char* tag;
    std::size_t field;
    std::uint32_t value;
    const char* what;
  } fields[] = {
      {"desc", 8, 0xFFFFFFF0u, "desccount"},   {"A2B0", 8, 0xFF0F0F00u, "lutgrid"},
      {"rTRC", 8, 0x40000000u, "curvcount"},  {"KES1", 12, 0xC8000000u, "curvesetcount"},
      {"KES2", 12, 0xFFFF0000u, "gridsize"},  {"KES2", 16, 0x7FFFFFFFu, "gridentry"},
      {"KES8", 0, Sig("KESg"), "maskedtype"}, {"KES4", 4, 0, "pitchreserved"},
  };
  for (const auto& f : fields) {
    const std::size_t at = TagOffset(good, SigOf(f.tag));
    if (at == 0) continue;
    Bytes b = good;
    PutU32(b, at + f.field, f.value);
    add(f.what, b);
  }
  // Deterministic byte flips across the whole file.
  std::uint32_t state = 0x1234567u;
  for (int v = 0; v < 4; ++v) {
    Bytes b = good;
    for (int k = 0; k < 24; ++k) {
      state = state * 1664525u + 1013904223u;
      b[state % b.size()] ^= static_cast<std::uint8_t>(state >> 24);
    }
    add(("flip" + std::to_string(v)).c_str(), b);
  }
  return out;
}

}  // namespace iccw
