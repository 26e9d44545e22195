// The output folder's numbered records (print0003.ppm with print0003-codes.ppm,
// firmware0002.hex, ...): a new record takes the number after every record of
// its kind already there, so a second run never overwrites the first's, and a
// record is on disk whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// One file of a record: named stem, number (4 digits or more), suffix.
struct OutputFile {
  std::string suffix; // e.g. ".ppm" or "-codes.ppm"
  std::vector<std::uint8_t> bytes;
};

// The highest number of a file named stem, digits, anything, in dir; 0 when
// there is none.
unsigned highestNumber(const std::string& dir, const std::string& stem);

// Saves the files under one new number above highestNumber, never replacing a
// file. Returns their paths in order; on any failure nothing of the record is
// left, the result is empty and *error says which file and why.
std::vector<std::string> saveNumbered(const std::string& dir, const std::string& stem,
                                      const std::vector<OutputFile>& files, std::string* error);

// A binary PPM of 8-bit RGB rows.
std::vector<std::uint8_t> ppmBytes(int width, int height, const std::vector<std::uint8_t>& rgb);

} // namespace emu
