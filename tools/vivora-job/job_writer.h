// Job streams as the printer driver writes them to the language monitor:
// option escapes, the 32-byte "PR" page header and the page's pixel lines,
// per page; with optional faults for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vivora_job {

enum Film : int { FILM_HALCYN = 0, FILM_ZEPHEL = 1, FILM_HALCYN_PLUS = 2 };

struct Page {
  int width = 0;
  int height = 0;
  // The page's pixel rows, top row first (the monitor reverses a landscape
  // page's lines into the printer image and turns a portrait page, so both
  // print upright), blue-green-red, each padded to a multiple of 4 bytes.
  std::vector<std::uint8_t> bits;
  int copies = 1;      // 0 to 99
  bool portrait = false;
  int film = FILM_HALCYN;
  int intensity = 2;   // 0 to 255
  bool tnv = false;    // image-quality processing
  bool preview = false;

  static std::size_t strideOf(int width) { return (3 * static_cast<std::size_t>(width) + 3) & ~std::size_t{3}; }
};

// Faults a test can ask for.
struct Faults {
  bool badHeader = false;          // the first page header begins "PX"
  std::size_t truncate = 0;        // bytes cut from the end of the stream
  bool strayByte = false;          // one byte that is no escape after the first page
  std::size_t splitHeaderChunk = 0; // no-op escapes place every page header
                                    // across a multiple of this many bytes
};

// Reads a 24-bit uncompressed BMP file into `page` (size and pixels only,
// top row first whatever the file's row order).
bool readBmp(const std::string& path, Page* page, std::string* error);

// The whole job: Start Doc, each page, End Doc.
std::vector<std::uint8_t> writeJob(const std::vector<Page>& pages, const Faults& faults = {});

} // namespace vivora_job
