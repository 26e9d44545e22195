// The band store behind channel planes: one pool block per band, recycled by
// size (freed blocks wait for the next band of their size, so a new image
// reuses pages already touched), given up the moment its last lock goes while it is unpinned, and (for
// a swap-file cache) written once to the swap file and read back on demand.
//
// API: TNTileCache(pageSize, evictionRequest, swapName or null),
// StorageMode, RowsPerBand, PaddedRowBytes, GetBlock, LockBlock(mode, block),
// Evict(block), SetClosing. Destroy it with TNObject::Destroy so that a
// failure to close or delete the swap file is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/tn_object.h"
#include "foundation/tn_pool.h"

class TNPlane;

// State bits of a band block.
enum : std::uint8_t {
  TN_BAND_PINNED = 0x01,
  TN_BAND_READY = 0x02,
  TN_BAND_LOCKED = 0x04,
};

// Lock-mode bytes: 0x10 sets the pin to bit 0x01, 0x20 the ready bit to bit
// 0x02, 0x40 changes the lock count (+1 with bit 0x04, else -1).
enum : std::uint8_t {
  TN_LOCK = 0x44,
  TN_UNLOCK = 0x40,
  TN_UNLOCK_UNPIN = 0x50,
  TN_MARK_READY = 0x22,
};

// Header of a band's memory; the band's bytes follow it. Blocks never move,
// so row pointers into a locked band stay valid.
struct alignas(16) TNBandBlock {
  TNBandBlock* handle;
  TNPlane* plane;
  std::uint32_t bandIndex;
  std::uint16_t lockCount;
  std::uint8_t state;
  TNBandBlock* nextSpare;  // while on the cache's spare list

  std::uint8_t* Bytes() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
  bool Ready() const noexcept { return (state & TN_BAND_READY) != 0; }
};
static_assert(sizeof(TNBandBlock) == 32, "band bytes start 16-byte aligned");

// One entry of a plane's band table.
struct TNBandEntry {
  TNBandBlock* block;        // null while the band has no memory
  std::uint32_t byteSize;    // rows per band x padded row bytes (the last band too)
  std::uint32_t firstRow;
  std::uint32_t rowCount;    // the last band holds the remainder
  std::uint64_t swapOffset;  // 0 = never written to the swap file
  std::uint8_t writtenOnce;  // completed by a writer or a copy
};

class TNTileCache : public TNObject {
 public:
  // Without a swap name and with eviction request 0 the cache keeps every
  // band in memory. A swap name is prefixed with the Imaging folder and the
  // file created exclusively: 21 (detail 203, path) when it exists or cannot
  // be created, 20 when its header cannot be written.
  TNTileCache(std::uint16_t pageSize, std::uint32_t evictionRequest, const char* swapName);
  ~TNTileCache() override;
  TNTileCache(const TNTileCache&) = delete;
  TNTileCache& operator=(const TNTileCache&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }

  // 0 keeps bands, 1 drops evicted bands, 2 writes them to the swap file.
  int StorageMode() const noexcept { return noEviction_ ? 0 : (swapFile_ ? 2 : 1); }
  std::uint32_t PageSize() const;
  static std::uint32_t PaddedRowBytes(std::uint32_t width, std::uint32_t bytesPerSample) noexcept;
  std::uint32_t RowsPerBand(std::uint32_t width, std::uint32_t height, std::uint32_t granularity,
                            std::uint32_t bytesPerSample, std::uint32_t sampleLimit) const;

  // A pinned block for band `index` of the plane, read back (and ready) when
  // the band was written to the swap file. 14 when no memory can be had.
  TNBandBlock* GetBlock(TNPlane* plane, std::uint32_t index, std::uint32_t byteSize);
  // Applies a lock-mode byte; evicts the block at once when it ends up
  // unlocked and unpinned in an evicting cache. Null is ignored.
  void LockBlock(std::uint8_t mode, TNBandBlock* block);
  // Gives the block up: written to the swap file when it has no record yet
  // (unless closing), then listed as a spare of its size. A band
  // that leaves without a record loses its written-once mark, so that its
  // producer may make it again.
  void Evict(TNBandBlock* block);
  // A band may leave when it can come back: from the swap file or from its
  // plane's producer.
  bool Evictable(const TNBandBlock* block) const noexcept;

  // While closing, evicted bands are dropped instead of written.
  void SetClosing(bool closing) noexcept { closing_ = closing; }
  bool Closing() const noexcept { return closing_; }
  // Full path of the swap file, or null.
  const char* SwapFilePath() const noexcept { return swapName_; }
  std::uint64_t AppendPosition() const noexcept { return appendPosition_; }
  // Bytes of band blocks held, spares included.
  std::size_t BytesInUse() const { return pool_->BytesInUse(); }

 protected:
  // Closes and deletes the swap file: 192 / 191 (detail 203, path).
  void Dispose() override;

 private:
  void OpenSwapFile();
  void CloseSwapFile();
  // Deletes and closes the swap file, ignoring the outcome.
  void DropSwapFile() noexcept;
  void ReadBack(TNBandBlock* block, TNBandEntry& entry, std::int32_t sampleType);
  void WriteOut(TNBandBlock* block, TNBandEntry& entry, std::int32_t sampleType);
  void FreeBlock(TNBandBlock* block, std::uint32_t byteSize) noexcept;
  void TrimSpares() noexcept;
  void ReleaseAll() noexcept;

  // Spare blocks of one band size, chained through nextSpare.
  struct SpareList {
    std::uint32_t byteSize;
    TNBandBlock* head;
  };

  TNPool* pool_ = nullptr;
  char* swapName_ = nullptr;
  std::FILE* swapFile_ = nullptr;
  std::vector<SpareList> spares_;
  std::uint64_t appendPosition_ = 0;
  std::uint64_t currentPosition_ = 0;
  bool lastWasRead_ = false;
  bool noEviction_ = false;
  bool closing_ = false;
};
