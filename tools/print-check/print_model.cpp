#include "print_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "operators/layout_calculator.h"
#include "operators/resize_operator.h"

namespace print_model {

namespace {

struct Plane {
  int w = 0, h = 0;
  std::vector<double> v;  // row-major
  double at(int x, int y) const { return v[static_cast<std::size_t>(y) * w + x]; }
};

// The kernel: the 3-point cosine transform fitted through three samples,
// evaluated at the phase's position (100 phases per pixel).
double Weight(int phase, int k) {
  const double pi = 3.14159265358979323846;
  const double t = phase / 100.0;
  double sum = 0;
  for (int j = 0; j < 3; ++j) {
    const double c = std::sqrt((j == 0 ? 1.0 : 2.0) / 3.0);
    sum += c * std::cos((t + 0.5) * j * pi / 3) * c * std::cos((k + 0.5) * j * pi / 3);
  }
  return sum;
}

// First tap and phase of output sample i: both ends meet the input's ends.
void TapPhase(int i, int in, int out, int* tap, int* phase) {
  const double pos = out > 1 ? double(i) * (in - 1) / (out - 1) : 0.0;
  *tap = static_cast<int>(std::trunc(pos + 0.5)) - 1;
  *phase = static_cast<int>(std::trunc((pos - *tap) * 100 + 0.5));
}

// Rows past the image repeat the edge row; columns past it reflect.
Plane Resample(const Plane& p, int ow, int oh) {
  if (ow == p.w && oh == p.h) return p;
  Plane o;
  o.w = ow;
  o.h = oh;
  o.v.resize(static_cast<std::size_t>(ow) * oh);
  for (int y = 0; y < oh; ++y) {
    int ty, py;
    TapPhase(y, p.h, oh, &ty, &py);
    for (int x = 0; x < ow; ++x) {
      int tx, px;
      TapPhase(x, p.w, ow, &tx, &px);
      double out = 0;
      for (int kx = 0; kx < 3; ++kx) {
        int col = tx + kx;
        if (col < 0) col = -col;
        if (col >= p.w) col = 2 * (p.w - 1) - col;
        col = std::clamp(col, 0, p.w - 1);
        double v = 0;
        for (int ky = 0; ky < 3; ++ky) v += Weight(py, ky) * p.at(col, std::clamp(ty + ky, 0, p.h - 1));
        out += Weight(px, kx) * v;
      }
      o.v[static_cast<std::size_t>(y) * ow + x] = out;
    }
  }
  return o;
}

}  // namespace

std::vector<double> Resample(const std::vector<double>& plane, int w, int h, int ow, int oh) {
  Plane p;
  p.w = w;
  p.h = h;
  p.v = plane;
  return Resample(p, ow, oh).v;
}

ModelPage Model(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how) {
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
  auto sample = [&](int x, int m, int b) { return bits[static_cast<std::size_t>(m) * stride + 3 * x + b]; };
  // Turned as the monitor turns: pixel i of memory row j goes to memory row
  // i, column (height - 1 - j).
  const int w = how.turn ? height : width, h = how.turn ? width : height;
  Plane planes[3];  // red, green, blue as handed over, row 0 first
  for (int c = 0; c < 3; ++c) {
    planes[c].w = w;
    planes[c].h = h;
    planes[c].v.resize(static_cast<std::size_t>(w) * h);
    for (int m = 0; m < h; ++m)
      for (int x = 0; x < w; ++x) {
        const int b = 2 - c;
        const int value = how.turn ? sample(m, height - 1 - x, b) : sample(x, m, b);
        const int row = how.topDown ? h - 1 - m : m;
        planes[c].v[static_cast<std::size_t>(row) * w + x] = value;
      }
  }
  // The print's size as the layout asks it: 580 columns, rows in proportion.
  const float factor = TNLayoutCalculator::FitFactor(kPrintWidth, static_cast<std::uint32_t>(w));
  const int oh = static_cast<int>(TNScaleLength(static_cast<std::uint32_t>(h), factor));

  ModelPage page;
  page.width = w;
  page.height = h;
  page.printedLines = std::min(oh, kPrintHeight);
  for (int c = 0; c < 3; ++c) {
    page.planes[c] = Resample(planes[c], kPrintWidth, oh).v;
    page.planes[c].resize(static_cast<std::size_t>(page.printedLines) * kPrintWidth);
  }
  return page;
}

Comparison Compare(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how,
                   const std::vector<std::uint8_t>& print, const std::uint8_t (&levels)[3][256]) {
  const ModelPage model = Model(bits, width, height, how);
  Comparison result;
  result.width = model.width;
  result.height = model.height;
  result.printedLines = model.printedLines;
  for (int c = 0; c < 3; ++c) {
    const std::uint8_t* level = levels[c];
    for (int line = 0; line < result.printedLines; ++line) {
      // Image line 0 is exposed at the print's bottom.
      const std::uint8_t* row = print.data() + static_cast<std::size_t>(kPrintHeight - 1 - line) * kPrintWidth * 3;
      for (int x = 0; x < kPrintWidth; ++x) {
        const int want = std::clamp(static_cast<int>(std::lround(model.at(c, x, line))), 0, 255);
        const int got = row[3 * x + c];
        result.worstAfterTable = std::max(result.worstAfterTable, std::abs(got - level[want]));
        // The nearest code the table turns into what was printed.
        int before = 256;
        for (int v = 0; v < 256; ++v)
          if (level[v] == got) before = std::min(before, std::abs(v - want));
        result.worstBeforeTable = std::max(result.worstBeforeTable, before);
        ++result.samples;
      }
    }
  }
  return result;
}

namespace {

// Calls f(model red-green-blue, printed pixel) for every printed pixel.
template <class F>
ModelPage EachPixel(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how,
                    const std::vector<std::uint8_t>& print, F&& f) {
  ModelPage model = Model(bits, width, height, how);
  for (int line = 0; line < model.printedLines; ++line) {
    // Image line 0 is exposed at the print's bottom.
    const std::uint8_t* row = print.data() + static_cast<std::size_t>(kPrintHeight - 1 - line) * kPrintWidth * 3;
    for (int x = 0; x < kPrintWidth; ++x)
      f(film::Vec3{model.at(0, x, line), model.at(1, x, line), model.at(2, x, line)}, row + 3 * x);
  }
  return model;
}

}  // namespace

Comparison CompareThroughFilm(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how,
                              const std::vector<std::uint8_t>& print, const film::FilmPrint& film) {
  Comparison result;
  auto judge = [&](const film::Vec3& rgb, const std::uint8_t* got) {
    int want[3];
    for (int c = 0; c < 3; ++c) want[c] = std::clamp(static_cast<int>(std::lround(rgb[c])), 0, 255);
    auto shifted = [&](int by, std::uint8_t* out) {
      const std::uint8_t code[3] = {static_cast<std::uint8_t>(std::clamp(want[0] + by, 0, 255)),
                                    static_cast<std::uint8_t>(std::clamp(want[1] + by, 0, 255)),
                                    static_cast<std::uint8_t>(std::clamp(want[2] + by, 0, 255))};
      film.Render(code, out);
    };
    std::uint8_t exact[3];
    shifted(0, exact);
    for (int c = 0; c < 3; ++c) result.worstAfterTable = std::max(result.worstAfterTable, std::abs(got[c] - exact[c]));
    int t = 0;
    for (; t < 256; ++t) {
      std::uint8_t low[3], high[3];
      shifted(-t, low);
      shifted(t, high);
      if (low[0] <= got[0] && got[0] <= high[0] && low[1] <= got[1] && got[1] <= high[1] && low[2] <= got[2] &&
          got[2] <= high[2])
        break;
    }
    result.worstBeforeTable = std::max(result.worstBeforeTable, t);
    result.samples += 3;
  };
  const ModelPage model = EachPixel(bits, width, height, how, print, judge);
  result.width = model.width;
  result.height = model.height;
  result.printedLines = model.printedLines;
  return result;
}

ColourComparison CompareColour(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how,
                               const std::vector<std::uint8_t>& print, const film::FilmPrint& film) {
  ColourComparison result;
  double sum = 0;
  double greySum[256] = {};
  long long greyCount[256] = {};
  EachPixel(bits, width, height, how, print, [&](const film::Vec3& rgb, const std::uint8_t* got) {
    ++result.samples;
    const film::Vec3 page = film::MonitorToLab(rgb);
    bool inGamut = false;
    film.Codes(page, &inGamut);
    if (!inGamut) return;
    const double d = film::DeltaE76(page, film::MonitorToLab({double(got[0]), double(got[1]), double(got[2])}));
    ++result.inGamut;
    sum += d;
    const auto [lo, hi] = std::minmax({rgb[0], rgb[1], rgb[2]});
    if (hi - lo < 0.5) {
      const int level = std::clamp(static_cast<int>(std::lround(rgb[1])), 0, 255);
      greySum[level] += d;
      ++greyCount[level];
    }
  });
  if (result.inGamut > 0) result.meanDeltaE = sum / result.inGamut;
  for (int level = 0; level < 256; ++level)
    if (greyCount[level] >= kGreyArea && greySum[level] / greyCount[level] >= result.worstGrey) {
      result.worstGrey = greySum[level] / greyCount[level];
      result.worstGreyLevel = level;
    }
  return result;
}

}  // namespace print_model
