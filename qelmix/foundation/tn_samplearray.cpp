/*
 * Allocates and frees the two work arrays. A sample array takes its rows in blocks sized by
 * RowsPerBlock and fills a table of pointers into them, so row i is reached without knowing the
 * blocks. A value array is reallocated only when its count or range changes, with SetRange
 * choosing the element width.
 */
#include "foundation/tn_samplearray.h"

#include <algorithm>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_samples.h"

std::uint32_t TNSampleArray::RowsPerBlock(std::uint32_t columns, std::int32_t type) {
  const std::uint64_t rowBytes = std::uint64_t{columns} * BytesPerSample(type);
  const std::uint64_t quarter = TNMainPool ? TNMainPool->GetInfo().pageSize / 4 : platform::kMemDefaultPageSize / 4;
  // Example: with a 4096-byte page the quarter is 1024; 100 two-byte samples make 200 bytes, so 5
  // rows share a block. A 0-byte row (bit type) gives 1.
  return rowBytes != 0 && rowBytes < quarter ? static_cast<std::uint32_t>(quarter / rowBytes) : 1;
}

TNSampleArray::TNSampleArray(std::uint32_t rowsIn, std::uint32_t columns, std::int32_t type, TNPool* pool,
                             bool zeroFill)
    : rowCount(rowsIn), columnCount(columns), sampleType(type) {
  if (rowsIn == 0 || columns == 0 || type == 1 || type >= 10) TNThrow(TN_VALUE_RANGE);
  const std::size_t rowBytes = std::size_t{columns} * BytesPerSample(type);
  if (pool == nullptr) pool = TNMainPool;
  const std::uint32_t perBlock = std::min(RowsPerBlock(columns, type), rowsIn);
  // Rounds up: 7 rows at 5 per block give 2 blocks, the last holding the 2 left over.
  blockCount = rowsIn / perBlock + (rowsIn % perBlock ? 1 : 0);
  try {
    // Zeroed so blocks not yet allocated stay null for FreeAll if a later allocation throws.
    blocks = static_cast<void**>(TNPoolAlloc(pool, sizeof(void*) * blockCount, TN_ZERO));
    for (std::uint32_t b = 0; b < blockCount; ++b) {
      const std::uint32_t n = (b + 1 == blockCount && rowsIn % perBlock) ? rowsIn % perBlock : perBlock;
      blocks[b] = TNPoolAlloc(pool, rowBytes * n, zeroFill ? TN_ZERO : 0);
    }
    rows = static_cast<void**>(TNPoolAlloc(pool, sizeof(void*) * rowsIn));
    for (std::uint32_t i = 0; i < rowsIn; ++i)
      rows[i] = static_cast<std::uint8_t*>(blocks[i / perBlock]) + rowBytes * (i % perBlock);
  } catch (...) {
    FreeAll();
    throw;
  }
}

TNSampleArray::~TNSampleArray() { FreeAll(); }

void TNSampleArray::FreeAll() noexcept {
  // The blocks check covers a failure in allocating the block table itself.
  for (std::uint32_t b = 0; blocks && b < blockCount; ++b) TNFreeAndNull(blocks[b]);
  TNFreeAndNull(blocks);
  TNFreeAndNull(rows);
}

TNValueArray::~TNValueArray() { TNFreeAndNull(elements); }

void TNValueArray::SetRange(std::int32_t min, std::int32_t max) noexcept {
  width = (min < 0 || max > 65535) ? 4 : (max >= 256 ? 2 : 1);
}

void TNValueArray::Allocate(std::uint32_t n, std::int32_t min, std::int32_t max) {
  if (allocated && n == count && min == minimum && max == maximum) return;
  TNFreeAndNull(elements);
  // Cleared before the allocation so a throw leaves the array empty.
  count = 0;
  allocated = 0;
  SetRange(min, max);
  if (n != 0) elements = TNPoolAlloc(TNMainPool, std::size_t{n} * width);
  count = n;
  minimum = min;
  maximum = max;
  allocated = 1;
}
