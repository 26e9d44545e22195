#include "print_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "operators/layout_calculator.h"
#include "nodes/resize_node.h"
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
  // Each column's taps and weights, worked out once for every row.
  struct Taps {
    int at[3];
    double weight[3];
  };
  std::vector<Taps> columns(static_cast<std::size_t>(ow));
  for (int x = 0; x < ow; ++x) {
    int tx, px;
    TapPhase(x, p.w, ow, &tx, &px);
    for (int kx = 0; kx < 3; ++kx) {
      int col = tx + kx;
      if (col < 0) col = -col;
      if (col >= p.w) col = 2 * (p.w - 1) - col;
      columns[x].at[kx] = std::clamp(col, 0, p.w - 1);
      columns[x].weight[kx] = Weight(px, kx);
    }
  }
  for (int y = 0; y < oh; ++y) {
    int ty, py;
    TapPhase(y, p.h, oh, &ty, &py);
    Taps rows;
    for (int ky = 0; ky < 3; ++ky) {
      rows.at[ky] = std::clamp(ty + ky, 0, p.h - 1);
      rows.weight[ky] = Weight(py, ky);
    }
    for (int x = 0; x < ow; ++x) {
      const Taps& column = columns[x];
      double out = 0;
      for (int kx = 0; kx < 3; ++kx) {
        double v = 0;
        for (int ky = 0; ky < 3; ++ky) v += rows.weight[ky] * p.at(column.at[kx], rows.at[ky]);
        out += column.weight[kx] * v;
      }
      o.v[static_cast<std::size_t>(y) * ow + x] = out;
    }
  }
  return o;
}

// Whole blocks of the 8-bit samples averaged to ow x oh, as the scale node
// does: block i starts at floor(i x w / ow), each block is ceil(w / ow) wide
// and as many rows high as ceil(h / oh), the mean truncated.
Plane AverageBlocks(const Plane& p, int ow, int oh) {
  const int bw = (p.w + ow - 1) / ow, bh = (p.h + oh - 1) / oh;
  Plane o;
  o.w = ow;
  o.h = oh;
  o.v.resize(static_cast<std::size_t>(ow) * oh);
  for (int y = 0; y < oh; ++y) {
    const int top = static_cast<int>(std::min<long long>(1LL * y * p.h / oh, p.h - bh));
    for (int x = 0; x < ow; ++x) {
      const int left = static_cast<int>(std::min<long long>(1LL * x * p.w / ow, p.w - bw));
      long long sum = 0;
      for (int r = 0; r < bh; ++r)
        for (int k = 0; k < bw; ++k) sum += std::clamp(std::lround(p.at(left + k, top + r)), 0L, 255L);
      o.v[static_cast<std::size_t>(y) * ow + x] = static_cast<double>(sum / (bw * bh));
    }
  }
  return o;
}

// A page plane brought to the print's width by the resize stage.
Plane ToPrintWidth(const Plane& p) {
  const float factor = TNLayoutCalculator::FitFactor(kPrintWidth, static_cast<std::uint32_t>(p.w));
  const int ow = static_cast<int>(TNScaleLength(static_cast<std::uint32_t>(p.w), factor));
  const int oh = static_cast<int>(TNScaleLength(static_cast<std::uint32_t>(p.h), factor));
  if (!(factor < 1.0f)) return Resample(p, ow, oh);
  const TNReduction r = TNSplitReduction(factor, factor, static_cast<std::uint32_t>(p.w), static_cast<std::uint32_t>(p.h));
  const Plane up = Resample(p, static_cast<int>(TNScaleLength(static_cast<std::uint32_t>(p.w), r.resampleX)),
                            static_cast<int>(TNScaleLength(static_cast<std::uint32_t>(p.h), r.resampleY)));
  return AverageBlocks(up, static_cast<int>(TNScaleLength(static_cast<std::uint32_t>(up.w), r.blockX)),
                       static_cast<int>(TNScaleLength(static_cast<std::uint32_t>(up.h), r.blockY)));
}

// The page's red, green and blue planes as the model resamples them: row 0
// the bottom row of what is printed; turned, as the monitor turns the job's
// rows (pixel i of stream row j to memory row i, column height - 1 - j).
// Only the middle part in the print frame's proportions goes (the bitmap's
// preview rectangle); the monitor counts its rows from the other end, so its
// crop may lie a row off this one.
std::vector<Plane> HandedOver(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how) {
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
  auto sample = [&](int x, int row, int b) { return bits[static_cast<std::size_t>(row) * stride + 3 * x + b]; };
  const int w = how.turn ? height : width, h = how.turn ? width : height;
  int cx = static_cast<int>(static_cast<double>(h) / kPrintHeight * kPrintWidth);
  int cy = static_cast<int>(static_cast<double>(w) / kPrintWidth * kPrintHeight);
  if (cx > w)
    cx = w;
  else
    cy = h;
  const int left = (w - cx) / 2, bottom = h - cy - (h - cy) / 2;
  std::vector<Plane> planes(3);
  for (int c = 0; c < 3; ++c) {
    planes[c].w = cx;
    planes[c].h = cy;
    planes[c].v.resize(static_cast<std::size_t>(cx) * cy);
    const int b = 2 - c;
    for (int k = 0; k < cy; ++k)
      for (int i = 0; i < cx; ++i) {
        const int x = left + i, m = bottom + k;
        planes[c].v[static_cast<std::size_t>(k) * cx + i] =
            how.turn ? sample(width - 1 - m, height - 1 - x, b) : sample(x, height - 1 - m, b);
      }
  }
  return planes;
}

// Pearson correlation of two equally long series.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double sa = 0, sb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sa += a[i], sb += b[i];
  const double ma = sa / n, mb = sb / n;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

double Luminance(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

}  // namespace

std::vector<double> Resample(const std::vector<double>& plane, int w, int h, int ow, int oh) {
  return Resample(Plane{w, h, plane}, ow, oh).v;
}

std::vector<double> ToPrintWidth(const std::vector<double>& plane, int w, int h, int* oh) {
  Plane o = ToPrintWidth(Plane{w, h, plane});
  *oh = o.h;
  return std::move(o.v);
}

ModelPage Model(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how) {
  const std::vector<Plane> planes = HandedOver(bits, width, height, how);
  ModelPage page;
  page.width = planes[0].w;
  page.height = planes[0].h;
  for (int c = 0; c < 3; ++c) {
    Plane model = ToPrintWidth(planes[c]);
    page.printedLines = std::min(model.h, kPrintHeight);
    page.planes[c] = std::move(model.v);
    page.planes[c].resize(static_cast<std::size_t>(page.printedLines) * kPrintWidth);
  }
  return page;
}

namespace {

// Calls f(model red-green-blue, printed pixel) for every printed pixel, image
// line 0 (the print's bottom row) first.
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

// The model's value as the code the printer side would send.
int CodeOf(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

}  // namespace

Comparison Compare(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how,
                   const std::vector<std::uint8_t>& codes, const std::uint8_t (&levels)[3][256]) {
  Comparison result;
  const ModelPage model = EachPixel(bits, width, height, how, codes, [&](const film::Vec3& rgb, const std::uint8_t* got) {
    for (int c = 0; c < 3; ++c) {
      const int want = CodeOf(rgb[c]);
      result.worstBeforeTable = std::max(result.worstBeforeTable, std::abs(got[c] - want));
      result.worstAfterTable = std::max(result.worstAfterTable, std::abs(levels[c][got[c]] - levels[c][want]));
      ++result.samples;
    }
  });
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
      const int level = CodeOf(rgb[1]);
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

double LuminanceCorrelation(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::vector<double> la, lb;
  for (std::size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3) {
    la.push_back(Luminance(a[i], a[i + 1], a[i + 2]));
    lb.push_back(Luminance(b[i], b[i + 1], b[i + 2]));
  }
  return la.empty() ? 0.0 : Correlation(la, lb);
}

Orientation CheckOrientation(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how,
                             const std::vector<std::uint8_t>& print) {
  std::vector<double> model, printed;
  const ModelPage page = EachPixel(bits, width, height, how, print, [&](const film::Vec3& rgb, const std::uint8_t* got) {
    model.push_back(Luminance(rgb[0], rgb[1], rgb[2]));
    printed.push_back(Luminance(got[0], got[1], got[2]));
  });
  const int lines = page.printedLines;
  Orientation o;
  o.upright = Correlation(model, printed);
  // Upside down, left for right, and both (a half turn).
  for (int flip = 1; flip <= 3; ++flip) {
    std::vector<double> other(model.size());
    for (int y = 0; y < lines; ++y)
      for (int x = 0; x < kPrintWidth; ++x) {
        const int sy = flip & 1 ? lines - 1 - y : y, sx = flip & 2 ? kPrintWidth - 1 - x : x;
        other[static_cast<std::size_t>(y) * kPrintWidth + x] = model[static_cast<std::size_t>(sy) * kPrintWidth + sx];
      }
    o.mirrored = std::max(o.mirrored, Correlation(other, printed));
  }
  return o;
}

}  // namespace print_model
