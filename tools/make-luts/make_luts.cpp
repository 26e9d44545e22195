// vivora-make-luts: writes the look-up-table files for every film type, printer
// temperature digit and intensity digit into a folder.
// Exit codes: 0 written, 1 a file could not be written, 2 usage error.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "emulator/lut_file.h"

namespace {

// Shown on stdout with exit 0 for --help or -h, and on stderr with exit 2 after a usage error.
const char kUsage[] =
    "usage: vivora-make-luts FOLDER\n"
    "\n"
    "Writes HlutT<t>I<i>.lut, ZlutT<t>I<i>.lut and PlutT<t>I<i>.lut for temperature and\n"
    "intensity digits 0 to 4 into FOLDER (created when missing).\n"
    "Exit codes: 0 written, 1 a file could not be written, 2 usage error.\n";

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  // Any single argument starting with '-' is refused as a folder, so a mistyped option never
  // creates a folder of that name.
  if (argc != 2 || argv[1][0] == '-') {
    std::cerr << "vivora-make-luts: one output folder is needed\n" << kUsage;
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code ec;
  // The error_code form reports failure without throwing; a folder that already exists is not an
  // error.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::cerr << "vivora-make-luts: cannot create \"" << folder << "\": " << ec.message() << "\n";
    return 1;
  }
  // Writes 3 films x 5 temperatures x 5 intensities = 75 files; the first failure ends the run and
  // leaves the files already written.
  for (char film : {'H', 'Z', 'P'})
    for (int temperature = 0; temperature <= 4; ++temperature)
      for (int intensity = 0; intensity <= 4; ++intensity) {
        const std::string path = folder + "/" + emu::lutFileName(film, temperature, intensity);
        const auto bytes = emu::encodeLut(emu::makeLut(film, temperature, intensity));
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // Close is checked too, since buffered bytes may fail only then; a failed close nulls f so
        // one test covers both failures.
        if (f && std::fclose(f) != 0) f = nullptr;
        if (!written || !f) {
          std::cerr << "vivora-make-luts: cannot write \"" << path << "\"\n";
          return 1;
        }
      }
  return 0;
}
