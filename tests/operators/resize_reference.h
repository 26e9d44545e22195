// The RESIZE kernel in double precision, derived on its own (the 3-point
// DCT fitted through three samples and evaluated at the phase's position),
// with the operator's positions and edges: the reference that tests and the
// benchmark measure both kernel paths against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace resize_reference {

inline double Weight(int phase, int k) {
  const double pi = 3.14159265358979323846;
  const double t = phase / 100.0;
  double sum = 0;
  for (int j = 0; j < 3; ++j) {
    const double c = std::sqrt((j == 0 ? 1.0 : 2.0) / 3.0);
    sum += c * std::cos((t + 0.5) * j * pi / 3) * c * std::cos((k + 0.5) * j * pi / 3);
  }
  return sum;
}

struct TapPhase {
  int tap, phase;
};

// First tap and phase of output index i: positions exact at both ends.
inline TapPhase At(std::uint32_t i, std::uint32_t in, std::uint32_t out) {
  const double pos = double(i) * (in - 1) / (out - 1);
  const int tap = static_cast<int>(std::trunc(pos + 0.5)) - 1;
  return {tap, static_cast<int>(std::trunc((pos - tap) * 100 + 0.5))};
}

// One output sample, unrounded; sample(column, row) reads the source. Rows
// past the image repeat the edge row, columns past it reflect without
// repeating the edge column.
template <class Source>
double Sample(const Source& sample, std::uint32_t w, std::uint32_t h, std::uint32_t ow, std::uint32_t oh,
              std::uint32_t x, std::uint32_t y) {
  const TapPhase ty = At(y, h, oh), tx = At(x, w, ow);
  double out = 0;
  for (int kx = 0; kx < 3; ++kx) {
    int col = tx.tap + kx;
    if (col < 0) col = -col;
    if (col >= static_cast<int>(w)) col = 2 * (static_cast<int>(w) - 1) - col;
    double v = 0;
    for (int ky = 0; ky < 3; ++ky) {
      const int row = std::clamp(ty.tap + ky, 0, static_cast<int>(h) - 1);
      v += Weight(ty.phase, ky) * sample(col, row);
    }
    out += Weight(tx.phase, kx) * v;
  }
  return out;
}

}  // namespace resize_reference
