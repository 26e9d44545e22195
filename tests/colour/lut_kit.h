// Look-up table transforms for tests: tables from functions or values, and a
// double-precision trilinear reference on the built grid.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "colour/tn_luttransform.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"
#include "transform_kit.h"

// A TNMainPool table of d^3 16-bit values, value(a, b, c) at each point.
inline TNTableRecord* TableOf(std::uint32_t d, const std::function<std::uint16_t(int, int, int)>& value,
                              std::uint32_t type = TN_SAMPLE_UINT16) {
  TNTableRecord* t = TNNewTable(d, d, d, type);
  std::size_t n = 0;
  for (std::uint32_t a = 0; a < d; ++a)
    for (std::uint32_t b = 0; b < d; ++b)
      for (std::uint32_t c = 0; c < d; ++c, ++n) {
        const std::uint16_t v = value(int(a), int(b), int(c));
        if (type == TN_SAMPLE_UINT8) static_cast<std::uint8_t*>(t->data)[n] = static_cast<std::uint8_t>(v);
        else static_cast<std::uint16_t*>(t->data)[n] = v;
      }
  return t;
}

// A transform with one table per output from `value(o, a, b, c)` on d points.
inline TNRef<TNLutTransform> MakeLut(const TNTransformDesc& desc, std::uint32_t d,
                                     const std::function<std::uint16_t(int, int, int, int)>& value,
                                     std::uint32_t type = TN_SAMPLE_UINT16) {
  auto lut = TNRef<TNLutTransform>::Adopt(new TNLutTransform(&desc));
  for (int o = 0; o < desc.outChannels; ++o)
    lut->SetTable(TableOf(d, [&](int a, int b, int c) { return value(o, a, b, c); }, type), o);
  return lut;
}

// Output o for inputs (v0, v1, v2) by trilinear interpolation in double
// precision on the built grid; positions are exact fractions of a cell.
// A halved cube's values are doubled back.
inline double ReferenceOutput(const TNLutTransform& lut, int o, std::uint32_t v0, std::uint32_t v1,
                              std::uint32_t v2) {
  const int bits = lut.Desc().inBits;
  const int g = lut.Grid();
  const double c = double(1u << bits) / double(g - 1);
  const double scale = lut.IsHalved() ? 2.0 : 1.0;
  const std::uint32_t v[3] = {v0, v1, v2};
  std::uint32_t cell[3];
  double f[3];
  for (int a = 0; a < 3; ++a) {
    cell[a] = lut.CellOf(v[a]);
    f[a] = double(lut.PositionOf(v[a])) / c;
  }
  double sum = 0;
  for (int da = 0; da < 2; ++da)
    for (int db = 0; db < 2; ++db)
      for (int dc = 0; dc < 2; ++dc) {
        const double w = (da ? f[0] : 1 - f[0]) * (db ? f[1] : 1 - f[1]) * (dc ? f[2] : 1 - f[2]);
        sum += w * scale * lut.GridValue(o, cell[0] + da, cell[1] + db, cell[2] + dc);
      }
  return sum;
}
