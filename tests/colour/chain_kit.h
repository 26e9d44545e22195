// Profiles for the chain and colour-match tests, written by our profile
// writer: a display RGB profile with tables and colorant tags, printer
// profiles whose intents hold different tables, an 8-bit printer, CMYK
// printer and input profiles, and a gray display profile.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "colour_fixture.h"
#include "colour/tn_profilechain.h"
#include "transform_kit.h"

namespace kit {

using iccw::Sig;

// A table of n inputs and m outputs on g points: output k of grid point
// (p0, p1, ..) is f(k, {p/(g-1)}) in 0..1. Tables of identity ramps.
inline iccw::Lut MakeLut(std::uint32_t n, std::uint32_t m, std::uint32_t g, bool wide,
                         const std::function<double(std::uint32_t, const std::vector<double>&)>& f) {
  iccw::Lut lut;
  lut.wide = wide;
  lut.inputs = n;
  lut.outputs = m;
  lut.grid = g;
  const std::uint32_t top = wide ? 65535 : 255;
  std::vector<std::uint16_t> ramp(256);
  for (std::uint32_t i = 0; i < 256; ++i) ramp[i] = static_cast<std::uint16_t>(wide ? i * 257 : i);
  lut.inputTables.assign(n, ramp);
  lut.outputTables.assign(m, ramp);
  std::uint64_t points = 1;
  for (std::uint32_t i = 0; i < n; ++i) points *= g;
  std::vector<double> at(n);
  for (std::uint64_t p = 0; p < points; ++p) {
    std::uint64_t rest = p;
    for (std::uint32_t i = n; i-- > 0;) {
      at[i] = double(rest % g) / (g - 1);
      rest /= g;
    }
    for (std::uint32_t k = 0; k < m; ++k)
      lut.clut.push_back(static_cast<std::uint16_t>(std::lround(std::fmin(1.0, std::fmax(0.0, f(k, at))) * top)));
  }
  return lut;
}

// Output k follows input k (or input 0), raised by `lift`.
inline iccw::Lut RampLut(std::uint32_t n, std::uint32_t m, bool wide, double lift = 0, std::uint32_t g = 9) {
  return MakeLut(n, m, g, wide, [=](std::uint32_t k, const std::vector<double>& p) {
    return (k < n ? p[k] : p[0]) * (1 - lift) + lift;
  });
}

inline void AddColorantTags(std::vector<iccw::Tag>& tags) {
  tags.push_back({Sig("rXYZ"), iccw::EncodeXYZ({0.4361, 0.2225, 0.0139})});
  tags.push_back({Sig("gXYZ"), iccw::EncodeXYZ({0.3851, 0.7169, 0.0971})});
  tags.push_back({Sig("bXYZ"), iccw::EncodeXYZ({0.1431, 0.0606, 0.7141})});
  for (const char* s : {"rTRC", "gTRC", "bTRC"}) tags.push_back({iccw::SigOf(s), iccw::EncodeCurve({0x0233})});
}

struct ProfileShape {
  const char* cls = "mntr";
  const char* space = "RGB ";
  const char* pcs = "XYZ ";
  bool colorants = false;       // rXYZ.. and rTRC..
  int intents = 0;              // A2B0.., B2A0.. for this many intents (0..3)
  bool wide = true;
  bool differ = false;          // intent i raised by i/8
  std::uint32_t devChannels = 3;
  bool kTRC = false;
};

inline iccw::Bytes Build(const ProfileShape& s) {
  iccw::Header h;
  h.deviceClass = iccw::SigOf(s.cls);
  h.colourSpace = iccw::SigOf(s.space);
  h.pcs = iccw::SigOf(s.pcs);
  std::vector<iccw::Tag> tags;
  tags.push_back({Sig("desc"), iccw::EncodeDesc("test")});
  if (s.colorants) AddColorantTags(tags);
  if (s.kTRC) tags.push_back({Sig("kTRC"), iccw::EncodeCurve({0x01cd})});
  for (int i = 0; i < s.intents; ++i) {
    const double lift = s.differ ? i / 8.0 : 0;
    const char a2b[5] = {'A', '2', 'B', char('0' + i), 0}, b2a[5] = {'B', '2', 'A', char('0' + i), 0};
    tags.push_back({iccw::SigOf(a2b), iccw::EncodeLut(RampLut(s.devChannels, 3, s.wide, lift))});
    tags.push_back({iccw::SigOf(b2a), iccw::EncodeLut(RampLut(3, s.devChannels, s.wide, lift))});
  }
  return iccw::AssembleProfile(h, tags);
}

inline std::vector<std::int32_t> Forms(const TNTransformSequence& s) {
  std::vector<std::int32_t> forms;
  for (std::int32_t i = 0; i < s.MemberCount(); ++i) forms.push_back(s.MemberForm(i));
  return forms;
}

constexpr const char* kDebian = "/usr/share/color/icc/";

using Pixels = std::vector<std::array<std::uint16_t, 3>>;

// A 17-point grid of 16-bit codes and a 256-step gray ramp.
inline Pixels GridAndRamp() {
  Pixels px;
  auto code = [](int i) { return static_cast<std::uint16_t>(std::min(65535, i * 4096)); };
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b) px.push_back({code(r), code(g), code(b)});
  for (int v = 0; v < 256; ++v) px.push_back({std::uint16_t(v * 257), std::uint16_t(v * 257), std::uint16_t(v * 257)});
  return px;
}

// Three-channel 16-bit pixels through a transform.
inline Pixels RunPixels(TNTransform& t, const Pixels& px) {
  const int n = static_cast<int>(px.size());
  Planes<std::uint16_t> in(3, 1, n), out(3, 1, n);
  for (int x = 0; x < n; ++x)
    for (int c = 0; c < 3; ++c) in.At(c, 0, x) = px[x][c];
  t.Run(in.Rows(), out.Rows(), 1, n);
  Pixels r(n);
  for (int x = 0; x < n; ++x)
    for (int c = 0; c < 3; ++c) r[x][c] = out.At(c, 0, x);
  return r;
}

}  // namespace kit
