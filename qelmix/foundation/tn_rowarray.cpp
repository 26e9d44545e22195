/*
 * Builds a row array as one zero-filled scratch block: the sizes are checked, the pointer table
 * comes first and the rows follow it, and each table slot points at its row.
 */
#include "foundation/tn_rowarray.h"

#include <limits>

#include "foundation/tn_pool.h"
#include "foundation/tn_status.h"

void** TNAllocRowArray(std::size_t columns, std::size_t rows, std::size_t bytesPerSample) {
  if (columns == 0 || rows == 0 || bytesPerSample == 0) TNThrow(TN_SIZE_ZERO);
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max() / 4;
  if (columns > kMax / bytesPerSample) TNThrow(TN_SIZE_TOO_LARGE);
  // For example, 3 columns of 2-byte samples take 6 bytes, which round up to 8.
  const std::size_t rowBytes = (columns * bytesPerSample + 7) & ~std::size_t{7};
  const std::size_t tableBytes = rows * sizeof(void*);
  // These bounds keep the total under a quarter of size_t's range, so the sum passed to
  // TNPoolAlloc cannot overflow.
  if (rows > kMax / sizeof(void*) || rows > (kMax - tableBytes) / rowBytes) TNThrow(TN_SIZE_TOO_LARGE);
  auto* block = static_cast<std::uint8_t*>(TNPoolAlloc(TNScratchPool, tableBytes + rows * rowBytes, TN_ZERO));
  void** table = reinterpret_cast<void**>(block);
  std::uint8_t* row = block + tableBytes;
  for (std::size_t r = 0; r < rows; ++r, row += rowBytes) table[r] = row;
  return table;
}
