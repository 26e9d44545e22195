// The colour cache of a colour-matching sequence: for 8-bit RGB input it
// remembers the three 12-bit results (a luminance code and two signed colour
// differences) in a set-associative table of 32-byte, 5-way buckets with
// least-recently-used replacement. A row is looked up first; only its misses
// run through the sequence, as one batch, and are then stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/tn_transform.h"

class TNColorCache {
 public:
  static constexpr std::uint32_t kWays = 5;
  static constexpr std::uint32_t kBucketSize = 32;
  static constexpr std::uint32_t kStates = 120;  // orders of five ways

  // An empty table of 2^n bytes, n the current size exponent (TNMainPool).
  TNColorCache();
  ~TNColorCache();
  TNColorCache(const TNColorCache&) = delete;
  TNColorCache& operator=(const TNColorCache&) = delete;

  // Makes room for rows of `rowLength` samples (at least 1, else 188).
  void AllocBatch(std::int32_t rowLength);
  // Looks up one row of capacity samples: hits are written to the output
  // rows at once, misses are queued (see MissCount and the miss rows).
  void Lookup(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue, std::uint16_t* out0,
              std::uint16_t* out1, std::uint16_t* out2);
  // After the miss output rows were computed: writes them to their pixels
  // (the second and third values with their two lowest bits cleared) and
  // stores them in the table.
  void InsertMisses(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                    std::uint16_t* out0, std::uint16_t* out1, std::uint16_t* out2);
  // Frees the table and the batch.
  void Release() noexcept;

  std::int32_t MissCount() const noexcept { return missCount_; }
  std::int32_t Capacity() const noexcept { return capacity_; }
  std::uint32_t TableBytes() const noexcept { return indexMask_ + kBucketSize; }
  // The miss rows in the planar layout of a transform's Run: channel c,
  // row 0. Inputs are unsigned 8-bit, outputs 16-bit; the rows hold the
  // capacity rounded up to a multiple of 4.
  const TNChannelRows* MissInputRows() const noexcept { return inEntries_; }
  const TNChannelRows* MissOutputRows() const noexcept { return outEntries_; }

  // The replacement rule's tables: the state after using way w, and the
  // least recently used way of a state.
  static std::uint8_t NextState(std::uint32_t state, std::uint32_t way);
  static std::uint8_t Victim(std::uint32_t state);

 private:
  void FreeBatch() noexcept;

  std::uint32_t indexMask_ = 0;   // 2^n - 32
  std::int32_t capacity_ = 0;
  std::int32_t missCount_ = 0;
  void* tableBlock_ = nullptr;    // 2^n + 31 bytes
  std::uint8_t* table_ = nullptr; // aligned to 32
  std::uint32_t* missPositions_ = nullptr;
  std::uint8_t** missBuckets_ = nullptr;
  std::uint8_t** missIn_ = nullptr;    // row array: red, green, blue
  std::uint16_t** missOut_ = nullptr;  // row array: three 16-bit rows
  TNChannelRows inEntries_[3] = {nullptr, nullptr, nullptr};
  TNChannelRows outEntries_[3] = {nullptr, nullptr, nullptr};
};
