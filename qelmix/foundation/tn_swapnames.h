// Names of the tile cache's swap files: "cache<n>.dat", n = 0..31, in the
// Imaging folder. The tree picks the first free name, termination and the
// data-removal functions remove all 32.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kTNSwapFileCount = 32;
constexpr std::size_t kTNSwapNameSize = 256;

// "cache<n>.dat" into `name` (at least 16 bytes).
void TNSwapFileName(std::uint32_t n, char* name, std::size_t size);
// The first name whose file in the Imaging folder cannot be opened for
// update, as a bare name. A folder that cannot be read passes its status on;
// a probed file that cannot be closed is 192 (detail 203, path); all 32 taken
// is 21 (detail 203, the last path).
void NextSwapFileName(char* name, std::size_t size);
// Removes the 32 swap files from the Imaging folder, ignoring the outcome;
// nothing when the folder cannot be read. Never throws.
void RemoveSwapFiles() noexcept;
