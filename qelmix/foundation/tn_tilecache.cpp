#include "foundation/tn_tilecache.h"

#include <algorithm>
#include <cstring>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_delta.h"
#include "foundation/tn_plane.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_swapnames.h"

namespace {

constexpr std::size_t kSwapBufferSize = 32767;
constexpr char kSwapHeader[4] = {'t', 'l', 'c', 'h'};

std::size_t BlockBytes(std::uint32_t byteSize) {
  return (sizeof(TNBandBlock) + std::size_t{byteSize} + 7) & ~std::size_t{7};
}

}  // namespace

TNTileCache::TNTileCache(std::uint16_t pageSize, std::uint32_t evictionRequest, const char* swapName) {
  noEviction_ = swapName == nullptr && evictionRequest == 0;
  try {
    pool_ = new TNPool(0, 0, 0, pageSize);
    if (swapName != nullptr) {
      // A cut name would be another file: refuse it.
      if (std::strlen(swapName) >= kTNSwapNameSize) TNThrowStatus(TN_VALUE_RANGE, TN_DETAIL_TEXT, "swap file name");
      swapName_ = static_cast<char*>(TNPoolAlloc(TNMainPool, kTNSwapNameSize, TN_ZERO));
      std::snprintf(swapName_, kTNSwapNameSize, "%s", swapName);
      std::uint16_t status = TNImagingPath(swapName_, kTNSwapNameSize);
      if (status != 0) TNThrow(status);
      OpenSwapFile();
    }
  } catch (...) {
    DropSwapFile();
    ReleaseAll();
    throw;
  }
}

TNTileCache::~TNTileCache() {
  DropSwapFile();
  ReleaseAll();
}

void TNTileCache::DropSwapFile() noexcept {
  if (swapFile_ == nullptr) return;
  // Deleted before it is closed: while the lock is held no other cache can
  // have taken the name.
  TNRemoveFile(swapName_);
  std::fclose(swapFile_);
  swapFile_ = nullptr;
}

void TNTileCache::ReleaseAll() noexcept {
  spares_.clear();
  // The pool frees every block, spares included.
  TNObject::DestroyQuietly(pool_);
  pool_ = nullptr;
  TNFreeAndNull(swapName_);
}

void TNTileCache::Dispose() {
  try {
    CloseSwapFile();
  } catch (...) {
    ReleaseAll();
    throw;
  }
  ReleaseAll();
}

void TNTileCache::OpenSwapFile() {
  // Exclusive creation: an existing file (another run's, or a planted link)
  // is never truncated or followed.
  swapFile_ = TNOpenFile(swapName_, "w+bx");
  if (swapFile_ == nullptr) TNThrowStatus(TN_FILE_OPEN, TN_DETAIL_MAGIC, swapName_);
  // The lock keeps removals (here and in other processes) off the file while
  // the cache lives. A removal that got in before it has taken the file:
  // the name is not ours to delete any more.
  if (!TNHoldSwapFile(swapFile_)) {
    std::fclose(swapFile_);
    swapFile_ = nullptr;
    TNThrowStatus(TN_FILE_OPEN, TN_DETAIL_MAGIC, swapName_);
  }
  std::setvbuf(swapFile_, nullptr, _IOFBF, kSwapBufferSize);
  if (std::fwrite(kSwapHeader, 1, sizeof kSwapHeader, swapFile_) != sizeof kSwapHeader)
    TNThrowStatus(TN_SWAP_HEADER_WRITE, TN_DETAIL_MAGIC, swapName_);
  lastWasRead_ = false;
  appendPosition_ = currentPosition_ = sizeof kSwapHeader;
}

void TNTileCache::CloseSwapFile() {
  if (swapFile_ == nullptr) return;
  std::FILE* stream = swapFile_;
  swapFile_ = nullptr;
  // Deleted while still locked, as in DropSwapFile.
  const bool removed = TNRemoveFile(swapName_) == 0;
  if (TNCloseFile(stream) != 0) TNThrowStatus(TN_FILE_CLOSE, TN_DETAIL_MAGIC, swapName_);
  if (!removed) TNThrowStatus(TN_SWAP_DELETE, TN_DETAIL_MAGIC, swapName_);
}

std::uint32_t TNTileCache::PageSize() const { return pool_->GetInfo().pageSize; }

std::uint32_t TNTileCache::PaddedRowBytes(std::uint32_t width, std::uint32_t bytesPerSample) noexcept {
  std::uint64_t bytes = std::uint64_t{width} * bytesPerSample;
  return static_cast<std::uint32_t>((bytes + 7) & ~std::uint64_t{7});
}

std::uint32_t TNTileCache::RowsPerBand(std::uint32_t width, std::uint32_t height, std::uint32_t granularity,
                                       std::uint32_t bytesPerSample, std::uint32_t sampleLimit) const {
  std::uint32_t rowBytes = PaddedRowBytes(width, bytesPerSample);
  std::uint32_t quarter = PageSize() / 4;
  std::uint32_t f = (rowBytes == 0 || quarter < 24) ? 0 : (quarter - 24) / rowBytes;
  if (sampleLimit != 0 && width != 0) f = std::min(f, sampleLimit / width);
  if (granularity == 0) granularity = 1;
  f -= f % granularity;
  if (f <= granularity) f = granularity;
  return std::min(f, height);
}

TNBandBlock* TNTileCache::GetBlock(TNPlane* plane, std::uint32_t index, std::uint32_t byteSize) {
  TNBandBlock* block = nullptr;
  for (SpareList& list : spares_) {
    if (list.byteSize != byteSize || list.head == nullptr) continue;
    block = list.head;
    list.head = block->nextSpare;
    break;
  }
  if (block == nullptr) {
    // Bands of other sizes keep one spare each; the rest go back first, so
    // recycling never holds more than the bands once in use.
    TrimSpares();
    try {
      block = static_cast<TNBandBlock*>(pool_->Alloc(BlockBytes(byteSize)));
    } catch (const TNException&) {
      TNThrowStatus(TN_OUT_OF_MEMORY, TN_DETAIL_NONE, nullptr);
    }
  }
  block->handle = block;
  block->plane = plane;
  block->bandIndex = index;
  block->lockCount = 0;
  block->state = TN_BAND_PINNED;
  block->nextSpare = nullptr;
  TNBandEntry& entry = plane->Entry(index);
  if (swapFile_ != nullptr && entry.swapOffset != 0) {
    try {
      ReadBack(block, entry, plane->SampleType());
    } catch (...) {
      FreeBlock(block, byteSize);
      throw;
    }
  }
  return block;
}

void TNTileCache::ReadBack(TNBandBlock* block, TNBandEntry& entry, std::int32_t sampleType) {
  if (!(lastWasRead_ && currentPosition_ == entry.swapOffset)) {
    TNSeekChecked(swapFile_, static_cast<std::int64_t>(entry.swapOffset), SEEK_SET);
    lastWasRead_ = true;
  }
  std::size_t consumed;
  if (sampleType == TN_SAMPLE_INT16) {
    consumed = ReadDelta16(swapFile_, reinterpret_cast<std::int16_t*>(block->Bytes()), entry.byteSize / 2);
  } else {
    consumed = TNReadChecked(block->Bytes(), 1, entry.byteSize, swapFile_);
  }
  currentPosition_ = entry.swapOffset + consumed;
  block->state |= TN_BAND_READY;
}

void TNTileCache::WriteOut(TNBandBlock* block, TNBandEntry& entry, std::int32_t sampleType) {
  if (!(!lastWasRead_ && currentPosition_ == appendPosition_)) {
    TNSeekChecked(swapFile_, static_cast<std::int64_t>(appendPosition_), SEEK_SET);
    lastWasRead_ = false;
  }
  std::size_t written;
  if (sampleType == TN_SAMPLE_INT16) {
    written = WriteDelta16(swapFile_, reinterpret_cast<const std::int16_t*>(block->Bytes()), entry.byteSize / 2);
  } else {
    written = TNWriteChecked(block->Bytes(), 1, entry.byteSize, swapFile_);
  }
  entry.swapOffset = appendPosition_;
  appendPosition_ += written;
  currentPosition_ = appendPosition_;
}

void TNTileCache::Evict(TNBandBlock* block) {
  if (block == nullptr) return;
  TNPlane* plane = block->plane;
  TNBandEntry& entry = plane->Entry(block->bandIndex);
  const std::uint32_t byteSize = entry.byteSize;
  entry.block = nullptr;
  try {
    // Only a band that holds its rows is worth a record.
    if (swapFile_ != nullptr && !closing_ && entry.swapOffset == 0 && block->Ready()) {
      WriteOut(block, entry, plane->SampleType());
    }
  } catch (...) {
    // The stream's position is unknown now; seek before the next use.
    currentPosition_ = ~std::uint64_t{0};
    entry.swapOffset = 0;
    entry.writtenOnce = 0;
    FreeBlock(block, byteSize);
    throw;
  }
  if (entry.swapOffset == 0) entry.writtenOnce = 0;
  FreeBlock(block, byteSize);
}

void TNTileCache::FreeBlock(TNBandBlock* block, std::uint32_t byteSize) noexcept {
  block->plane = nullptr;
  for (SpareList& list : spares_) {
    if (list.byteSize != byteSize) continue;
    block->nextSpare = list.head;
    list.head = block;
    return;
  }
  try {
    block->nextSpare = nullptr;
    spares_.push_back(SpareList{byteSize, block});
    return;
  } catch (...) {
    // No room to list it: give it back to the pool instead.
  }
  TNPoolFree(block);
}

void TNTileCache::TrimSpares() noexcept {
  for (SpareList& list : spares_) {
    if (list.head == nullptr) continue;
    TNBandBlock* extra = list.head->nextSpare;
    list.head->nextSpare = nullptr;
    while (extra != nullptr) {
      TNBandBlock* next = extra->nextSpare;
      TNPoolFree(extra);
      extra = next;
    }
  }
}

void TNTileCache::LockBlock(std::uint8_t mode, TNBandBlock* block) {
  if (block == nullptr) return;
  if (mode & 0x10) block->state = (block->state & ~TN_BAND_PINNED) | (mode & 0x01 ? TN_BAND_PINNED : 0);
  if (mode & 0x20) block->state = (block->state & ~TN_BAND_READY) | (mode & 0x02 ? TN_BAND_READY : 0);
  if (mode & 0x40) {
    if (mode & 0x04) {
      ++block->lockCount;
      block->state |= TN_BAND_LOCKED;
    } else if (block->lockCount > 0) {
      if (--block->lockCount == 0) block->state &= ~TN_BAND_LOCKED;
    }
  }
  if (block->lockCount == 0 && !(block->state & TN_BAND_PINNED) && !noEviction_ && Evictable(block)) Evict(block);
}

bool TNTileCache::Evictable(const TNBandBlock* block) const noexcept {
  // Without a swap file a dropped band is made again by its producer; a
  // plane without one (a caller's input image) would lose its rows.
  return swapFile_ != nullptr || block->plane == nullptr || block->plane->Source() != nullptr;
}
