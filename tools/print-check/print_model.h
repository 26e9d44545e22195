// The print a page should give: the page as the printer side hands it to
// the image-quality library, resampled to the print's 580 columns by a
// double-precision model of the RESIZE stage, and exposed through the look-up
// table (image line 0 at the print's bottom). Used by vivora-print-check and
// the tests that print through the real library.
#pragma once

#include <cstdint>
#include <vector>

namespace print_model {

constexpr int kPrintWidth = 580;
constexpr int kPrintHeight = 480;

// How the printer side hands a bitmap over.
struct HandOver {
  bool topDown = false;  // its top row first (the language monitor); else its bottom row
  bool turn = false;     // turned a quarter first, as the monitor turns a portrait page
};

struct Comparison {
  int width = 0, height = 0;     // the image handed over
  int printedLines = 0;          // its lines on the print
  long long samples = 0;
  int worstBeforeTable = 0;      // codes before the look-up table
  int worstAfterTable = 0;       // codes on the print
};

// One plane (row-major, w x h) resampled to ow x oh by the double-precision
// model of the RESIZE stage.
std::vector<double> Resample(const std::vector<double>& plane, int w, int h, int ow, int oh);

// `bits`: the bitmap's memory rows, bottom row first, blue-green-red, rows
// padded to 4 bytes. `print`: 580 x 480 RGB, top row first. `levels`: the
// table's 8-bit level per colour (red, green, blue) and code.
Comparison Compare(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how,
                   const std::vector<std::uint8_t>& print, const std::uint8_t (&levels)[3][256]);

}  // namespace print_model
