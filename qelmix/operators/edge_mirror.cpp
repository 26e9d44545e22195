/*
 * Fills the outer k columns or rows of a 2-D array of 16- or 32-bit samples with a mirror image of
 * the k next to them, reflected about the line between the margin and the interior.
 */
#include "operators/edge_mirror.h"

#include <cstring>

namespace {

// A margin of k needs 2k samples or rows to mirror from; anything shorter
// is left alone rather than read out of bounds.
bool Fits(std::uint32_t extent, std::uint32_t k) { return k != 0 && std::uint64_t{k} * 2 <= extent; }

// With k = 2, columns 0 and 1 take the values of columns 3 and 2.
template <class T>
void Left(T* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k) {
  if (!Fits(length, k)) return;
  for (std::uint32_t r = 0; r < rowCount; ++r)
    for (std::uint32_t m = 0; m < k; ++m) rows[r][m] = rows[r][2 * k - 1 - m];
}

// With length 10 and k = 2, columns 8 and 9 take the values of columns 7 and 6.
template <class T>
void Right(T* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k) {
  if (!Fits(length, k)) return;
  for (std::uint32_t r = 0; r < rowCount; ++r)
    for (std::uint32_t m = 0; m < k; ++m) rows[r][length - k + m] = rows[r][length - k - 1 - m];
}

}  // namespace

void MirrorLeftColumns16(std::int16_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k) {
  Left(rows, length, rowCount, k);
}
void MirrorLeftColumns32(std::int32_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k) {
  Left(rows, length, rowCount, k);
}
void MirrorRightColumns16(std::int16_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k) {
  Right(rows, length, rowCount, k);
}
void MirrorRightColumns32(std::int32_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k) {
  Right(rows, length, rowCount, k);
}

// Whole rows are copied, length samples of 2 bytes each.
void MirrorTopRows16(std::int16_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k) {
  if (!Fits(rowCount, k)) return;
  for (std::uint32_t m = 0; m < k; ++m) std::memcpy(rows[m], rows[2 * k - 1 - m], std::size_t{length} * 2);
}

// With 10 rows and k = 2, rows 8 and 9 take the values of rows 7 and 6.
void MirrorBottomRows16(std::int16_t* const* rows, std::uint32_t length, std::uint32_t rowCount, std::uint32_t k) {
  if (!Fits(rowCount, k)) return;
  for (std::uint32_t m = 0; m < k; ++m)
    std::memcpy(rows[rowCount - k + m], rows[rowCount - k - 1 - m], std::size_t{length} * 2);
}
