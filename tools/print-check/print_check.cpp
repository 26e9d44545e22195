// vivora-print-check: compares a print the emulator rendered with what the
// page should look like: the page as the printer side hands it to the
// image-quality library, brought to the print's 580 columns by a
// double-precision model of the resize stage, through the look-up table and,
// when the table names one of our films, onto that film as the emulator
// renders it. orvtest's prints and the monitor's are checked alike.
//
//   vivora-print-check [--turn] [--tolerance N | --orientation --colour] PAGE.bmp PRINT.ppm LUTFILE
//
//   --turn         the page is turned a quarter first, as the monitor turns
//                  a portrait page
//   --tolerance    largest difference allowed, in codes before the table (2:
//                  the resize stage's fixed-point kernel stays within that)
//   --orientation  only that the print shows its page the right way round
//                  (colour-matched prints): the correlation of its luminance
//                  with the model's above 0.9 and above that of any mirror
//                  image or the half turn
//   --colour       the print was made with image quality on (colour matched
//                  from the monitor to the film): judged instead by its mean
//                  CIE76 difference from the page as the monitor shows it,
//                  over the pixels the film can print (at most 5), and by
//                  its worst grey (at most 2)
//
// --orientation and --colour may go together; either replaces the check
// against the tolerance. Prints the largest difference before and after the
// table, or the correlations and colour figures; exit codes 0 within the
// tolerance (the right way round, within the colour limits), 1 above it
// (the wrong way round, beyond a limit), 2 bad usage, 3 a file problem.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/lut_file.h"
#include "film_model.h"
#include "job_writer.h"
#include "print_model.h"

namespace {

bool ReadPpm(const std::string& path, int* w, int* h, std::vector<std::uint8_t>* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> *w >> *h >> maxval) || magic != "P6" || maxval != 255 || *w <= 0 || *h <= 0) return false;
  if (*w > 100000 || *h > 100000) return false;
  in.get();
  rgb->resize(static_cast<std::size_t>(*w) * *h * 3);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size())));
}

int Usage(std::ostream& out, int code) {
  out << "usage: vivora-print-check [--turn] [--tolerance N | --orientation --colour] PAGE.bmp PRINT.ppm LUTFILE\n"
         "Compares a rendered print with the page brought to 580 columns by a double-precision\n"
         "model of the resize stage, through the look-up table and the table's film. Exit 0 within\n"
         "the tolerance (codes before the table, default 2), 1 above it, 2 bad usage, 3 a file problem.\n"
         "--orientation: only that the print shows its page the right way round.\n"
         "--colour: an image-quality-on print, judged by its mean CIE76 difference from the page as\n"
         "the monitor shows it over the film's gamut (at most 5) and its worst grey (at most 2).\n";
  return code;
}

constexpr double kMeanLimit = 5.0, kGreyLimit = 2.0;

int ColourCheck(const std::string& file, const print_model::ColourComparison& r) {
  std::printf("%s: mean colour difference %.2f over %lld of %lld pixels in the film's gamut; worst grey ", file.c_str(),
              r.meanDeltaE, r.inGamut, r.samples);
  if (r.worstGreyLevel >= 0)
    std::printf("%.2f (level %d)", r.worstGrey, r.worstGreyLevel);
  else
    std::printf("none in gamut");
  std::printf("; limits %.0f and %.0f\n", kMeanLimit, kGreyLimit);
  return r.inGamut > 0 && r.meanDeltaE <= kMeanLimit && r.worstGrey <= kGreyLimit ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  print_model::HandOver how;
  int tolerance = 2;
  bool orientation = false, colour = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return Usage(std::cout, 0);
    if (a == "--turn") {
      how.turn = true;
    } else if (a == "--orientation") {
      orientation = true;
    } else if (a == "--colour") {
      colour = true;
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
  if (!ReadPpm(files[1], &pw, &ph, &print) || pw != print_model::kPrintWidth || ph != print_model::kPrintHeight) {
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
  int verdict = 0;
  if (orientation) {
    const print_model::Orientation o = print_model::CheckOrientation(page.bits, page.width, page.height, how, print);
    const bool right = o.upright > 0.9 && o.upright > o.mirrored;
    std::cout << files[1] << ": luminance correlation with the page " << o.upright << (how.turn ? " (turned)" : "")
              << ", with its mirror images and half turn at most " << o.mirrored << ": "
              << (right ? "the right way round" : "NOT the right way round") << "\n";
    if (!right) verdict = 1;
  }
  std::uint8_t levels[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) levels[c][v] = static_cast<std::uint8_t>(lut->exposure[c][v] >> 8);

  const int filmType = film::FilmTypeOfLetter(lut->film);
  const film::FilmPrint onFilm(film::FilmOfType(filmType), lut->exposure);
  if (colour && filmType < 0) {
    std::cerr << "vivora-print-check: " << files[2] << ": the table is for no film we know\n";
    return 3;
  }
  if (colour && ColourCheck(files[1], print_model::CompareColour(page.bits, page.width, page.height, how, print, onFilm)))
    verdict = 1;
  if (orientation || colour) return verdict;
  const print_model::Comparison r =
      filmType >= 0 ? print_model::CompareThroughFilm(page.bits, page.width, page.height, how, print, onFilm)
                    : print_model::Compare(page.bits, page.width, page.height, how, print, levels);
  std::cout << files[1] << ": " << print_model::kPrintWidth << " x " << r.printedLines << " from " << r.width << " x "
            << r.height << (how.turn ? " (turned)" : "") << ", " << r.samples << " samples: largest difference "
            << r.worstBeforeTable << " codes before the table, " << r.worstAfterTable << " after it; tolerance "
            << tolerance << " before the table\n";
  return r.worstBeforeTable <= tolerance ? 0 : 1;
}
