// vivora-print-check: compares a print the emulator made with what the page
// should give: the page as the printer side hands it to the image-quality
// library, brought to the print's 580 columns by a double-precision model of
// the resize stage. A print with image quality off is measured by the codes
// the printer was asked to print, which the emulator keeps beside its film
// picture (PRINT-codes.ppm beside PRINT.ppm): every colour of every pixel
// against the model's code, exactly; and its film picture must be those
// codes exposed through LUTFILE onto the table's film (the emulator's film
// model), every pixel exactly, so a print exposed through another table or a
// film rendered wrong fails. orvtest's prints and the monitor's are checked
// alike.
//
//   vivora-print-check [--turn] [--tolerance N | --orientation --colour] PAGE.bmp PRINT.ppm LUTFILE
//
//   --turn         the page is turned a quarter first, as the monitor turns
//                  a portrait page
//   --tolerance    largest difference allowed, in codes before the table (2:
//                  the resize stage's fixed-point kernel stays within that),
//                  a whole number from 0 to 255
//   --orientation  only that the film picture shows its page the right way
//                  round (colour-matched prints): the correlation of its
//                  luminance with the model's above 0.9 and above that of
//                  any mirror image or the half turn
//   --colour       the print was made with image quality on (colour matched
//                  from the monitor to the film): its film picture is judged
//                  instead by its mean CIE76 difference from the page as the
//                  monitor shows it, over the pixels the film can print (at
//                  most 5), and by its worst grey (at most 2)
//
// --orientation and --colour may go together; either replaces the check
// against the tolerance and of the film. Prints the largest difference
// before the table and after it (in the table's 8-bit levels) and the film
// picture's pixels that differ from the codes' render, or the correlations
// and colour figures; exit codes 0 within the tolerance with the film
// picture the codes' render (the right way round, within the colour limits),
// 1 above it or a film picture that is not (the wrong way round, beyond a
// limit), 2 bad usage, 3 a file problem (a print without its codes file
// too), told with its cause.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emu_image_lut.h"
#include "emulator/lut_file.h"
#include "film_model.h"
#include "job_writer.h"
#include "numbers.h"
#include "platform/open_path.h"
#include "print_model.h"

namespace {

// Reads up to `limit` bytes of the regular file `path` through one
// descriptor, opened without waiting so that a FIFO named by mistake is
// refused rather than waited on. "" or why not; `size` receives the file's
// size.
std::string ReadFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>* bytes,
                     std::uintmax_t* size) {
  const int fd = platform::openPath(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) why = std::strerror(errno);
  else if (S_ISDIR(st.st_mode)) why = "a directory, not a file";
  else if (!S_ISREG(st.st_mode)) why = "not a regular file";
  if (why.empty()) {
    *size = static_cast<std::uintmax_t>(st.st_size);
    bytes->resize(static_cast<std::size_t>(std::min<std::uintmax_t>(*size, limit)));
    std::size_t got = 0;
    while (got < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) why = std::strerror(errno);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes->resize(got);
  }
  ::close(fd);
  return why;
}

// A binary PPM of 580 x 480, a print's film picture or its codes; no more
// than such a print is read. "" or why not.
std::string ReadPrint(const std::string& path, std::vector<std::uint8_t>* rgb) {
  constexpr std::size_t kPixelBytes = std::size_t{print_model::kPrintWidth} * print_model::kPrintHeight * 3;
  std::vector<std::uint8_t> bytes;
  std::uintmax_t size = 0;
  if (std::string why = ReadFile(path, kPixelBytes + 64, &bytes, &size); !why.empty()) return why;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255) return "not a binary PPM of 8-bit colours";
  if (w != print_model::kPrintWidth || h != print_model::kPrintHeight)
    return std::to_string(w) + " x " + std::to_string(h) + ", not a 580 x 480 print";
  const auto start = static_cast<std::size_t>(in.tellg()) + 1;  // after the one white space
  if (bytes.size() < start + kPixelBytes) return "its pixels end early";
  rgb->assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
              bytes.begin() + static_cast<std::ptrdiff_t>(start + kPixelBytes));
  return "";
}

// A look-up-table file's bytes, read only when it has a table's size. "" or
// why not.
std::string ReadLut(const std::string& path, std::vector<std::uint8_t>* bytes) {
  std::uintmax_t size = 0;
  if (std::string why = ReadFile(path, emu::LutFile::kSize, bytes, &size); !why.empty()) return why;
  if (size != emu::LutFile::kSize)
    return std::to_string(size) + " bytes, not a look-up table of " + std::to_string(emu::LutFile::kSize);
  if (bytes->size() != emu::LutFile::kSize) return "cannot be read whole";
  return "";
}

int FileProblem(const std::string& path, const std::string& why) {
  std::cerr << "vivora-print-check: " << path << ": " << why << "\n";
  return 3;
}

// The film picture the emulator renders from these codes (a print's codes
// file, top row first) through the table: ImageLutModule::render, with the
// codes put back into the page's planes, image line 0 at the print's bottom.
std::vector<std::uint8_t> FilmOf(const std::vector<std::uint8_t>& codes, const std::vector<std::uint8_t>& lut) {
  using P = emu::PrinterImage;
  emu::PrinterImage page;
  std::vector<std::uint8_t>* planes[3] = {&page.red, &page.green, &page.blue};
  for (auto* plane : planes) plane->resize(static_cast<std::size_t>(P::kWidth) * P::kHeight);
  for (int line = 0; line < P::kHeight; ++line) {
    const std::uint8_t* row = codes.data() + static_cast<std::size_t>(P::kHeight - 1 - line) * P::kWidth * 3;
    for (int c = 0; c < 3; ++c) {
      std::uint8_t* to = planes[c]->data() + static_cast<std::size_t>(line) * P::kWidth;
      for (int x = 0; x < P::kWidth; ++x) to[x] = row[3 * x + c];
    }
  }
  return emu::ImageLutModule::render(page, lut);
}

int Usage(std::ostream& out, int code) {
  out << "usage: vivora-print-check [--turn] [--tolerance N | --orientation --colour] PAGE.bmp PRINT.ppm LUTFILE\n"
         "Measures the codes an image-quality-off print was asked to print (PRINT-codes.ppm, beside\n"
         "the print) against the page brought to 580 columns by a double-precision model of the\n"
         "resize stage, each colour exactly, and its film picture against those codes exposed through\n"
         "LUTFILE onto the table's film, each pixel exactly. Exit 0 within the tolerance (codes before\n"
         "the table, a whole number from 0 to 255, default 2) with the film picture their render, 1\n"
         "otherwise, 2 bad usage, 3 a file problem.\n"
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
    } else if (a == "--tolerance") {
      const char* value = i + 1 < argc ? argv[++i] : nullptr;
      if (!value || !vivora_tools::parseInteger(value, 0, 255, &tolerance)) {
        std::cerr << "vivora-print-check: --tolerance takes a whole number of codes from 0 to 255"
                  << (value ? std::string(", not '") + value + "'" : std::string()) << "\n";
        return 2;
      }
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
    std::cerr << "vivora-print-check: " << error << "\n"; // the reader's words name the file
    return 3;
  }
  std::vector<std::uint8_t> print;
  if (std::string why = ReadPrint(files[1], &print); !why.empty()) return FileProblem(files[1], why);
  std::vector<std::uint8_t> lutBytes;
  if (std::string why = ReadLut(files[2], &lutBytes); !why.empty()) return FileProblem(files[2], why);
  const std::optional<emu::LutFile> lut = emu::decodeLut(lutBytes.data(), lutBytes.size());
  if (!lut) return FileProblem(files[2], "not a look-up table");
  int verdict = 0;
  if (orientation) {
    const print_model::Orientation o = print_model::CheckOrientation(page.bits, page.width, page.height, how, print);
    const bool right = o.upright > 0.9 && o.upright > o.mirrored;
    std::cout << files[1] << ": luminance correlation with the page " << o.upright << (how.turn ? " (turned)" : "")
              << ", with its mirror images and half turn at most " << o.mirrored << ": "
              << (right ? "the right way round" : "NOT the right way round") << "\n";
    if (!right) verdict = 1;
  }
  if (colour) {
    const int filmType = film::FilmTypeOfLetter(lut->film);
    if (filmType < 0) return FileProblem(files[2], "the table is for no film we know");
    const film::FilmPrint onFilm(film::FilmOfType(filmType), lut->exposure);
    if (ColourCheck(files[1], print_model::CompareColour(page.bits, page.width, page.height, how, print, onFilm)))
      verdict = 1;
  }
  if (orientation || colour) return verdict;

  // The film mixes the colours and its 8-bit picture loses steps: only the
  // codes tell each colour's difference.
  const std::string codesFile = emu::codesFileOf(files[1]);
  std::vector<std::uint8_t> codes;
  if (std::string why = ReadPrint(codesFile, &codes); !why.empty())
    return FileProblem(codesFile, why + " (the codes of " + files[1] + ")");
  std::uint8_t levels[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) levels[c][v] = static_cast<std::uint8_t>(lut->exposure[c][v] >> 8);
  const print_model::Comparison r = print_model::Compare(page.bits, page.width, page.height, how, codes, levels);
  std::cout << files[1] << ": " << print_model::kPrintWidth << " x " << r.printedLines << " from " << r.width << " x "
            << r.height << (how.turn ? " (turned)" : "") << ", " << r.samples << " codes of "
            << std::filesystem::path(codesFile).filename().string() << ": largest difference " << r.worstBeforeTable
            << " codes before the table, " << r.worstAfterTable << " levels after it; tolerance " << tolerance
            << " before the table\n";

  // The film picture must be what the film shows of those codes through the
  // table: a print exposed through another table, or a film rendered wrong,
  // does not pass on its codes alone.
  const std::vector<std::uint8_t> rendered = FilmOf(codes, lutBytes);
  long long differing = 0;
  int worstFilm = 0;
  for (std::size_t i = 0; i < rendered.size(); i += 3) {
    int worst = 0;
    for (std::size_t c = i; c < i + 3; ++c) worst = std::max(worst, std::abs(rendered[c] - print[c]));
    differing += worst > 0;
    worstFilm = std::max(worstFilm, worst);
  }
  std::cout << files[1] << ": film picture against its codes exposed through "
            << std::filesystem::path(files[2]).filename().string() << " onto the film: ";
  if (differing == 0)
    std::cout << "all " << rendered.size() / 3 << " pixels exactly\n";
  else
    std::cout << differing << " of " << rendered.size() / 3 << " pixels differ, by up to " << worstFilm
              << " levels: NOT the film of those codes\n";
  return r.worstBeforeTable <= tolerance && differing == 0 ? 0 : 1;
}
