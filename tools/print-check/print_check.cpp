// vivora-print-check: compares a print the emulator rendered with what the
// page should look like: the page as the printer side hands it to the
// image-quality library, resampled to the print's 580 columns by a
// double-precision model of the RESIZE stage, through the look-up table.
//
//   vivora-print-check [--top-down] [--turn] [--tolerance N] PAGE.bmp PRINT.ppm LUTFILE
//
//   --top-down   the page's top row goes first (the language monitor);
//                without it its bottom row (orvtest hands the bitmap over
//                as it is stored)
//   --turn       the page is turned a quarter first, as the monitor turns
//                a portrait page
//   --tolerance  largest difference allowed, in codes before the table (2:
//                the resize stage's fixed-point kernel stays within that)
//
// Prints the largest difference before and after the table; exit codes 0
// within the tolerance, 1 above it, 2 bad usage, 3 a file problem.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/lut_file.h"
#include "job_writer.h"
#include "operators/layout_calculator.h"
#include "operators/resize_operator.h"

namespace {

constexpr int kPrintWidth = 580;
constexpr int kPrintHeight = 480;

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

bool ReadPpm(const std::string& path, int* w, int* h, std::vector<std::uint8_t>* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> *w >> *h >> maxval) || magic != "P6" || maxval != 255 || *w <= 0 || *h <= 0) return false;
  in.get();
  rgb->resize(static_cast<std::size_t>(*w) * *h * 3);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size())));
}

int Usage(std::ostream& out, int code) {
  out << "usage: vivora-print-check [--top-down] [--turn] [--tolerance N] PAGE.bmp PRINT.ppm LUTFILE\n"
         "Compares a rendered print with the page resampled to 580 columns by a double-precision\n"
         "model of the resize stage, through the look-up table. Exit 0 within the tolerance\n"
         "(codes before the table, default 2), 1 above it, 2 bad usage, 3 a file problem.\n";
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  bool topDown = false, turn = false;
  int tolerance = 2;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return Usage(std::cout, 0);
    if (a == "--top-down") {
      topDown = true;
    } else if (a == "--turn") {
      turn = true;
    } else if (a == "--tolerance" && i + 1 < argc) {
      tolerance = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] == '-') {
      return Usage(std::cerr, 2);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 3) return Usage(std::cerr, 2);

  vivora_job::Page page;
  std::string error;
  if (!vivora_job::readBmp(files[0], &page, &error)) {
    std::cerr << "vivora-print-check: " << files[0] << ": " << error << "\n";
    return 3;
  }
  int pw = 0, ph = 0;
  std::vector<std::uint8_t> print;
  if (!ReadPpm(files[1], &pw, &ph, &print) || pw != kPrintWidth || ph != kPrintHeight) {
    std::cerr << "vivora-print-check: " << files[1] << ": not a 580 x 480 print\n";
    return 3;
  }
  std::ifstream lutIn(files[2], std::ios::binary);
  const std::vector<std::uint8_t> lutBytes((std::istreambuf_iterator<char>(lutIn)), std::istreambuf_iterator<char>());
  const std::optional<emu::LutFile> lut = emu::decodeLut(lutBytes.data(), lutBytes.size());
  if (!lut) {
    std::cerr << "vivora-print-check: " << files[2] << ": not a look-up table\n";
    return 3;
  }

  // Memory rows of the bitmap (bottom row first), blue-green-red; turned as
  // the monitor turns: pixel i of memory row j goes to memory row i,
  // column (height - 1 - j).
  int w = page.width, h = page.height;
  const std::size_t stride = vivora_job::Page::strideOf(w);
  auto sample = [&](int x, int m, int b) { return page.bits[static_cast<std::size_t>(m) * stride + 3 * x + b]; };
  Plane planes[3];  // red, green, blue as handed over: row 0 first
  const int tw = turn ? h : w, th = turn ? w : h;
  for (int c = 0; c < 3; ++c) {
    planes[c].w = tw;
    planes[c].h = th;
    planes[c].v.resize(static_cast<std::size_t>(tw) * th);
    for (int m = 0; m < th; ++m)
      for (int x = 0; x < tw; ++x) {
        // Memory row m, pixel x of the (turned) bitmap.
        const int b = 2 - c;
        const int value = turn ? sample(m, h - 1 - x, b) : sample(x, m, b);
        const int row = topDown ? th - 1 - m : m;
        planes[c].v[static_cast<std::size_t>(row) * tw + x] = value;
      }
  }
  w = tw;
  h = th;

  // The print's size as the layout asks it: 580 columns, the rows in
  // proportion.
  const float factor = TNLayoutCalculator::FitFactor(kPrintWidth, static_cast<std::uint32_t>(w));
  const int ow = kPrintWidth;
  const int oh = static_cast<int>(TNScaleLength(static_cast<std::uint32_t>(h), factor));
  const int lines = std::min(oh, kPrintHeight);

  int worstBefore = 0, worstAfter = 0;
  long long counted = 0;
  for (int c = 0; c < 3; ++c) {
    const Plane model = Resample(planes[c], ow, oh);
    std::uint8_t level[256];
    for (int v = 0; v < 256; ++v) level[v] = static_cast<std::uint8_t>(lut->exposure[c][v] >> 8);
    for (int line = 0; line < lines; ++line) {
      // Image line 0 is exposed at the print's bottom.
      const std::uint8_t* row = print.data() + static_cast<std::size_t>(kPrintHeight - 1 - line) * kPrintWidth * 3;
      for (int x = 0; x < ow; ++x) {
        const int want = std::clamp(static_cast<int>(std::lround(model.at(x, line))), 0, 255);
        const int got = row[3 * x + c];
        worstAfter = std::max(worstAfter, std::abs(got - level[want]));
        // The nearest code the table turns into what was printed.
        int before = 256;
        for (int v = 0; v < 256; ++v)
          if (level[v] == got) before = std::min(before, std::abs(v - want));
        worstBefore = std::max(worstBefore, before);
        ++counted;
      }
    }
  }
  std::cout << files[1] << ": " << ow << " x " << oh << " from " << w << " x " << h
            << (turn ? " (turned)" : "") << ", " << counted << " samples: largest difference " << worstBefore
            << " codes before the table, " << worstAfter << " after it; tolerance " << tolerance
            << " before the table\n";
  return worstBefore <= tolerance ? 0 : 1;
}
