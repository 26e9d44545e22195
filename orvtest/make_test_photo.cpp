// vivora-make-photo: writes the test photo as a 24-bit BMP file.
// Exit codes: 0 written, 1 the file could not be written, 2 usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "numbers.h"
#include "orvtest/test_photo.h"

namespace {

// The usage text goes to standard output for --help and to standard error, after the message, on a
// usage error.
const char kUsage[] =
    "usage: vivora-make-photo [--size WIDTHxHEIGHT] FILE\n"
    "\n"
    "Writes a 24-bit test photo (sky, sun, hills, colour patches) to FILE;\n"
    "the default size is 580x480.\n"
    "Exit codes: 0 written, 1 the file could not be written, 2 usage error.\n";

} // namespace

int main(int argc, char** argv) {
  int width = 580, height = 480;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // "--size" takes the next argument only when there is one; as the last argument it falls
    // through to the final branch, which reports it as unexpected and exits 2.
    if (arg == "--size" && i + 1 < argc) {
      const std::string_view size = argv[++i];
      const auto x = size.find('x');
      // The text splits at the first 'x', so "640x480" gives width 640 and height 480; each side
      // must parse within 1 to 8192.
      if (x == std::string_view::npos || !vivora_tools::parseInteger(size.substr(0, x), 1, 8192, &width) ||
          !vivora_tools::parseInteger(size.substr(x + 1), 1, 8192, &height)) {
        std::cerr << "vivora-make-photo: a size is WIDTHxHEIGHT, each 1 to 8192\n";
        return 2;
      }
    } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
      file = arg;
    } else {
      std::cerr << "vivora-make-photo: unexpected \"" << arg << "\"\n" << kUsage;
      return 2;
    }
  }
  if (file.empty()) {
    std::cerr << "vivora-make-photo: a file name is needed\n" << kUsage;
    return 2;
  }
  // The size is already checked here, so a false result comes from opening, writing or closing the
  // file, and errno describes it.
  if (!orvtest::writeTestPhoto(file, width, height)) {
    std::cerr << "vivora-make-photo: cannot write \"" << file << "\": " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}
