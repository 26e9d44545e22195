// The print a page should give: the page as the printer side hands it to
// the image-quality library, brought to the print's 580 columns by a
// double-precision model of the resize stage (image line 0 at the print's
// bottom), as codes, and the measures of a print against it. Used by
// vivora-print-check and the tests that print through the real library.
#pragma once

#include <cstdint>
#include <vector>

#include "film_model.h"

namespace print_model {

constexpr int kPrintWidth = 580;
constexpr int kPrintHeight = 480;

// How the printer side hands a page over. orvtest gives the library the
// page's bottom row first and the monitor its top row first (the job's
// order), reversing a landscape page's lines into the printer image: both
// print the page upright, and the model takes the bottom row first for both.
struct HandOver {
  bool turn = false;     // turned a quarter first, as the monitor turns a portrait page
};

struct Comparison {
  int width = 0, height = 0;     // the image handed over
  int printedLines = 0;          // its lines on the print
  long long samples = 0;
  int worstBeforeTable = 0;      // codes before the look-up table
  int worstAfterTable = 0;       // the table's 8-bit levels
};

// Correlations of the print's luminance with the model's (through no table):
// as the page should print, and its mirror images and half turn, which a
// print in the wrong row or column order matches instead.
struct Orientation {
  double upright = 0;
  double mirrored = 0;           // the largest of the three wrong ways round
};

// One plane (row-major, w x h) resampled to ow x oh by the double-precision
// model of the RESIZE stage.
std::vector<double> Resample(const std::vector<double>& plane, int w, int h, int ow, int oh);

// One plane brought to the print's width as the resize stage does it: a
// reduction in two stages (resampled up to an exact multiple of the print's
// size, then whole blocks averaged as 8-bit samples) where the factor is
// below 1, else resampled. `*oh` receives the height.
std::vector<double> ToPrintWidth(const std::vector<double>& plane, int w, int h, int* oh);

// The page as the library should hand it to the printer, before the table:
// red, green and blue brought to 580 columns (ToPrintWidth) from the part
// of the page the preview rectangle keeps, `printedLines` rows each, image
// line 0 first. `bits`: the page's rows, top row first, blue-green-red, rows
// padded to 4 bytes (vivora_job::readBmp).
struct ModelPage {
  int width = 0, height = 0;  // the image handed over (the cropped page)
  int printedLines = 0;
  std::vector<double> planes[3];
  double at(int c, int x, int line) const { return planes[c][static_cast<std::size_t>(line) * kPrintWidth + x]; }
};
ModelPage Model(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how);

// An image-quality-off print measured by the codes the printer was asked to
// print (`codes`: 580 x 480 RGB, top row first, as the emulator keeps them
// beside the print), each colour exactly against the model's code. `levels`:
// the table's 8-bit level per colour (red, green, blue) and code, for the
// difference after the table.
Comparison Compare(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how,
                   const std::vector<std::uint8_t>& codes, const std::uint8_t (&levels)[3][256]);

// An image-quality-on print against the page as the monitor shows it:
// CIE76 differences over the pixels whose colour the film (through its
// table) can print; greys are the pixels the model has neutral, judged by
// the mean over each grey level that covers at least kGreyArea pixels.
struct ColourComparison {
  long long samples = 0, inGamut = 0;
  double meanDeltaE = 0;   // over the in-gamut pixels
  double worstGrey = 0;    // the grey level with the largest mean difference
  int worstGreyLevel = -1; // its code; -1 when no grey is in gamut
};
constexpr long long kGreyArea = 1000;
ColourComparison CompareColour(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how,
                               const std::vector<std::uint8_t>& print, const film::FilmPrint& film);

// Pearson correlation of the luminance of two RGB prints of one size.
double LuminanceCorrelation(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// Which way round the print shows its page, for prints the library also
// colour-matches (the table and the colours change, the picture does not).
Orientation CheckOrientation(const std::vector<std::uint8_t>& bits, int width, int height, HandOver how,
                             const std::vector<std::uint8_t>& print);

}  // namespace print_model
