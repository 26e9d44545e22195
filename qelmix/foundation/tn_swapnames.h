// Names of the tile cache's swap files: "cache<n>.dat", n = 0..31, in the
// Imaging folder. The tree picks the first free name, termination and the
// data-removal functions remove all 32 but those a live cache holds: a
// cache keeps an advisory lock on its open swap file, so that a removal in
// this process or in another one sharing the folder passes it by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
// nothing when the folder cannot be read. Files in use stay. Never throws.
void RemoveSwapFiles() noexcept;
// Deletes folder + name unless a live cache holds it: 0 when it is gone (or
// was never there), 1 when it stays. Never throws.
int TNDeleteSwapFileIn(const char* folder, const char* name) noexcept;
// The same for the 32 swap file names in `folder`: how many stay.
int TNDeleteSwapFilesIn(const char* folder) noexcept;
// Marks an open swap file as in use, waiting out a removal that is looking
// at it; false when the file is no longer in its folder (a removal took it
// first) or cannot be locked.
bool TNHoldSwapFile(std::FILE* stream) noexcept;
