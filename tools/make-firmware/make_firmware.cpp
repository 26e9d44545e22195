// vivora-make-firmware: writes a printer firmware file in Intel HEX of an
// exact size in bytes, with a known data pattern, for tests and the demo;
// --damage makes it a file that does not decode.
//   vivora-make-firmware [--damage checksum|digit|no-end] SIZE FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/intel_hex.h"
#include "numbers.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "vivora-make-firmware: %s\n"
               "usage: vivora-make-firmware [--damage checksum|digit|no-end] SIZE FILE\n"
               "  SIZE      the file's size in bytes, at least 27\n"
               "  checksum  the first record's checksum is wrong\n"
               "  digit     a character that is no hexadecimal digit in the first record\n"
               "  no-end    the end record is missing\n",
               why);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::string damage;
  int at = 1;
  if (argc > 2 && std::string(argv[1]) == "--damage") {
    damage = argv[2];
    at = 3;
    if (damage != "checksum" && damage != "digit" && damage != "no-end") return usage("unknown damage");
  }
  if (argc - at != 2) return usage("needs SIZE and FILE");
  std::size_t size = 0;
  if (!vivora_tools::parseInteger(argv[at], 0, 16 << 20, &size)) return usage("SIZE is a number of bytes up to 16 MiB");
  std::string text = emu::firmwareHex(static_cast<std::size_t>(size));
  if (text.empty()) return usage("no firmware file of that size can be made");
  // Each damage keeps the size.
  if (damage == "checksum") text[text.find('\r') - 1] ^= 0x01;
  if (damage == "digit") text[9] = 'G';
  if (damage == "no-end") text.replace(text.size() - 13, 13, std::string(13, '\n'));
  std::FILE* f = std::fopen(argv[at + 1], "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::perror(argv[at + 1]);
    return 1;
  }
  return 0;
}
