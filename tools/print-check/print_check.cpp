// vivora-print-check: compares a print the emulator rendered with what the
// page should look like: the page as the printer side hands it to the
// image-quality library, brought to the print's 580 columns by a
// double-precision model of the resize stage, through the look-up table.
// orvtest's prints and the monitor's are checked alike.
//
//   vivora-print-check [--turn] [--tolerance N | --orientation] PAGE.bmp PRINT.ppm LUTFILE
//
//   --turn         the page is turned a quarter first, as the monitor turns
//                  a portrait page
//   --tolerance    largest difference allowed, in codes before the table (2:
//                  the resize stage's fixed-point kernel stays within that)
//   --orientation  only that the print shows its page the right way round
//                  (colour-matched prints): the correlation of its luminance
//                  with the model's above 0.9 and above that of any mirror
//                  image or the half turn
//
// Prints the largest difference before and after the table, or the
// correlations; exit codes 0 within the tolerance (the right way round), 1
// above it (the wrong way round), 2 bad usage, 3 a file problem.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/lut_file.h"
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
  out << "usage: vivora-print-check [--turn] [--tolerance N | --orientation] PAGE.bmp PRINT.ppm LUTFILE\n"
         "Compares a rendered print with the page brought to 580 columns by a double-precision\n"
         "model of the resize stage, through the look-up table. Exit 0 within the tolerance\n"
         "(codes before the table, default 2), 1 above it, 2 bad usage, 3 a file problem.\n"
         "--orientation checks only that the print shows its page the right way round.\n";
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  print_model::HandOver how;
  int tolerance = 2;
  bool orientationOnly = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return Usage(std::cout, 0);
    if (a == "--turn") {
      how.turn = true;
    } else if (a == "--orientation") {
      orientationOnly = true;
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
  if (orientationOnly) {
    const print_model::Orientation o = print_model::CheckOrientation(page.bits, page.width, page.height, how, print);
    const bool right = o.upright > 0.9 && o.upright > o.mirrored;
    std::cout << files[1] << ": luminance correlation with the page " << o.upright << (how.turn ? " (turned)" : "")
              << ", with its mirror images and half turn at most " << o.mirrored << ": "
              << (right ? "the right way round" : "NOT the right way round") << "\n";
    return right ? 0 : 1;
  }
  std::uint8_t levels[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) levels[c][v] = static_cast<std::uint8_t>(lut->exposure[c][v] >> 8);

  const print_model::Comparison r = print_model::Compare(page.bits, page.width, page.height, how, print, levels);
  std::cout << files[1] << ": " << print_model::kPrintWidth << " x " << r.printedLines << " from " << r.width << " x "
            << r.height << (how.turn ? " (turned)" : "") << ", " << r.samples << " samples: largest difference "
            << r.worstBeforeTable << " codes before the table, " << r.worstAfterTable << " after it; tolerance "
            << tolerance << " before the table\n";
  return r.worstBeforeTable <= tolerance ? 0 : 1;
}
