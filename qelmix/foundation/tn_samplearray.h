// Work areas of the operators and calculators: a two-dimensional sample
// array allocated in blocks of rows with a precomputed row table, and a
// one-dimensional integer array whose element width follows its range.
#pragma once

#include <cstdint>

#include "foundation/tn_object.h"
#include "foundation/tn_pool.h"

class TNSampleArray : public TNRefObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_SAMPLE_ARRAY;

  // Null pool: TNMainPool. 188 for 0 rows or columns or a sample type of 1
  // or 10 and above; 33 for other unknown types; heap statuses pass on.
  TNSampleArray(std::uint32_t rows, std::uint32_t columns, std::int32_t sampleType, TNPool* pool, bool zeroFill);
  ~TNSampleArray() override;
  TNSampleArray(const TNSampleArray&) = delete;
  TNSampleArray& operator=(const TNSampleArray&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }
  // Rows that share one block: a quarter page of TNMainPool divided by the
  // row's bytes, at least 1.
  static std::uint32_t RowsPerBlock(std::uint32_t columns, std::int32_t sampleType);

  std::uint32_t rowCount = 0;
  std::uint32_t columnCount = 0;
  std::uint32_t blockCount = 0;
  std::int32_t sampleType = 0;
  void** rows = nullptr;    // one pointer per row
  void** blocks = nullptr;  // one pointer per block

 private:
  void FreeAll() noexcept;
};

class TNValueArray {
 public:
  TNValueArray() noexcept = default;
  virtual ~TNValueArray();
  TNValueArray(const TNValueArray&) = delete;
  TNValueArray& operator=(const TNValueArray&) = delete;

  // Room for count elements wide enough for the range; nothing changes when
  // count and range are the same as before. On a heap failure the array is
  // left empty (count 0, not allocated) and the status passes on.
  void Allocate(std::uint32_t count, std::int32_t minimum, std::int32_t maximum);
  // Element width: 4 for a negative minimum or a maximum above 65535, else 2
  // from 256 on, else 1.
  void SetRange(std::int32_t minimum, std::int32_t maximum) noexcept;

  std::uint32_t width = 0;
  void* elements = nullptr;
  std::uint32_t count = 0;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::uint8_t allocated = 0;
};
