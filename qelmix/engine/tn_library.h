// Library-wide pieces behind the exported start, stop and data-file
// functions: the names of the processing-tree files and the check that the
// installed data files are present.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kTNTreeFileCount = 13;  // "t0000000.tre" .. "t0000012.tre"
constexpr int kTNDeltaTreeFileCount = 10;

// "t00000" + two digits of `index` + ".tre" into `name` (at least 13 bytes).
void TNTreeFileName(int index, char* name, std::size_t size);
// The same name with its second letter replaced by 'd' ("td000003.tre").
void TNDeltaTreeFileName(int index, char* name, std::size_t size);

// Checks that the tree files (Toolbox folder), "tnv_stat.txt", "nswtab.dat",
// "redeye.dat" and "cs_ycc_r6.icc" exist. A missing file answers false with
// 65 in the last-error record (detail 202 for a tree file, 204 for the
// others; the name as text). A folder that is not registered throws 79.
bool TNCheckDataFiles();

// The version and build of this library.
constexpr std::uint32_t kTNFileVersionHigh = (1u << 16) | 94u;  // 1.94
constexpr std::uint32_t kTNFileVersionLow = 171u;              // build 171
