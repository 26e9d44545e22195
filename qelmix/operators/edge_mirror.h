// Fills the margins of padded work rows in place by mirroring the samples
// next to them; the edge sample is repeated (column k - 1 copies column k on
// the left, the first right margin column copies the last inside column).
// Rows come as row pointers, lengths in samples. k = 0 does nothing, and so
// does a k whose mirror would reach past the other edge (2k more than the
// row length for columns, or the row count for rows), so no call reads or
// writes outside the rows it is given.
#pragma once

#include <cstdint>

// In every row: column m := column 2k - 1 - m, m = 0..k-1.
void MirrorLeftColumns16(std::int16_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k);
void MirrorLeftColumns32(std::int32_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k);
// In every row: column N - k + m := column N - k - 1 - m.
void MirrorRightColumns16(std::int16_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k);
void MirrorRightColumns32(std::int32_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k);
// Row m := copy of row 2k - 1 - m (N samples).
void MirrorTopRows16(std::int16_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k);
// Row R - k + m := copy of row R - k - 1 - m.
void MirrorBottomRows16(std::int16_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k);
