// A test photo made by our own code: a 24-bit bottom-up BMP file with a sky
// gradient, a sun, hills and a row of colour patches, so a print shows at a
// glance whether colours, orientation and the look-up table came through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvtest {

// The whole file; empty when the size is not 1..8192 on each side.
std::vector<std::uint8_t> makeTestPhoto(int width, int height);
// Writes it; false (with errno) when the file cannot be written.
bool writeTestPhoto(const std::string& path, int width, int height);

} // namespace orvtest
