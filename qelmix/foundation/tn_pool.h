// Memory pools of the library and pooled buffers.
//
// API:
//   TNScratchPool, TNMainPool            the two library pools (null until created)
//   TNCreateLibraryPools(...) / TNDestroyLibraryPools() -> bytes still in use
//   TNIsInitialized()
//   TNPoolAlloc(pool, bytes, TN_ZERO)    pool block; a heap failure throws its status
//   TNPoolResize(block, bytes, flags)    keeps the contents; may move
//   TNPoolFree(block)                    null does nothing
//   TNPool::AllocMovable / TNLock / TNUnlock / TNLockCount / TNFreeMovable
//   TNBuffer(a, b, sampleType)           reference-counted movable block of a*b samples
// Heap failures are thrown as TNException with the mapped status (3..18, 14 is
// out of memory) without writing the last-error record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/tn_object.h"
#include "platform/mempool.h"

using TNMemHandle = platform::MemHandle;

// Allocation flags.
constexpr unsigned TN_ZERO = platform::MEM_ZEROINIT;

// Pool information: page size, three further settings, the pool handle.
struct TNPoolInfo {
  std::uint32_t pageSize;
  std::uint32_t blockSize;
  std::uint32_t floor;
  std::uint32_t ceiling;
  platform::MemPool* pool;
};

class TNPool : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_POOL;

  // Settings are applied only when non-zero. A fixed block size on the shared
  // pool is 32 (detail 456); a pre-allocation that falls short is 3 (detail 608).
  explicit TNPool(std::uint16_t blockSize = 0, std::uint32_t floor = 0, std::uint32_t ceiling = 0,
                  std::uint16_t pageSize = 0, std::uint32_t unused = 0, std::uint32_t preAllocate = 0,
                  bool useSharedPool = false);
  ~TNPool() override;
  TNPool(const TNPool&) = delete;
  TNPool& operator=(const TNPool&) = delete;

  // A new pool with the same settings (the blocks are not shared).
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  TNPoolInfo GetInfo() const;
  std::size_t BytesInUse() const;
  platform::MemPool* Handle() const { return pool_; }
  bool IsShared() const { return shared_; }

  void* Alloc(std::size_t bytes, unsigned flags = 0);
  TNMemHandle AllocMovable(std::size_t bytes, unsigned flags = 0);

 private:
  platform::MemPool* pool_ = nullptr;
  bool shared_ = false;
};

// The library's pools: scratch for work areas of one call, main for object
// data. Both exist exactly while the library is initialised.
extern TNPool* TNScratchPool;
extern TNPool* TNMainPool;

// Status of a kit error number (heap error map).
std::uint16_t TNHeapErrorStatus(int memError);
// The kit's error handler while the library pools exist: throws the mapped
// status.
void TNMemoryErrorHandler(const platform::MemErrorInfo& info);

// 189 when either pool exists already.
void TNCreateLibraryPools(std::uint16_t blockSize = 0, std::uint32_t floor = 0, std::uint32_t ceiling = 0,
                          std::uint16_t pageSize = 0, std::uint32_t unused = 0, std::uint32_t preAllocate = 0);
// Bytes still in use in both pools; the pools are gone afterwards.
std::size_t TNDestroyLibraryPools() noexcept;
bool TNIsInitialized();

// Block helpers over any pool; failures throw the mapped heap status.
void* TNPoolAlloc(TNPool* pool, std::size_t bytes, unsigned flags = 0);
void* TNPoolResize(void* block, std::size_t bytes, unsigned flags = 0);
void TNPoolFree(void* block) noexcept;
void* TNLock(TNMemHandle handle);
void TNUnlock(TNMemHandle handle);
unsigned TNLockCount(TNMemHandle handle);
void TNFreeMovable(TNMemHandle handle) noexcept;

// Owns one block of a pool; frees it on scope exit.
class TNPoolBlock {
 public:
  TNPoolBlock(TNPool* pool, std::size_t bytes, unsigned flags = 0) : block_(TNPoolAlloc(pool, bytes, flags)) {}
  ~TNPoolBlock() { TNPoolFree(block_); }
  TNPoolBlock(const TNPoolBlock&) = delete;
  TNPoolBlock& operator=(const TNPoolBlock&) = delete;
  void* Get() const { return block_; }
  template <class T>
  T* As() const {
    return static_cast<T*>(block_);
  }

 private:
  void* block_;
};

// A reference-counted movable block of a x b samples of one sample type,
// taken from TNMainPool. Lock it for a pointer while reading or writing.
class TNBuffer : public TNRefObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_BUFFER;

  // 33 for a sample type outside 1..9; heap statuses pass on. Nothing is held
  // after a failure.
  TNBuffer(std::uint32_t a, std::uint32_t b, std::int32_t sampleType);
  ~TNBuffer() override;
  TNBuffer(const TNBuffer&) = delete;
  TNBuffer& operator=(const TNBuffer&) = delete;

  TNObject* Clone() const override;  // a copy of the samples in a new block
  std::uint16_t ClassId() const override { return kClassId; }

  // Unlocks the block fully and frees it.
  void Free() noexcept;

  void* Lock() { return TNLock(handle_); }
  void Unlock() { TNUnlock(handle_); }
  TNMemHandle Handle() const { return handle_; }
  std::int32_t SampleType() const { return sampleType_; }
  std::uint32_t A() const { return a_; }
  std::uint32_t B() const { return b_; }
  std::size_t ByteSize() const;

 private:
  std::int32_t sampleType_;
  TNMemHandle handle_ = nullptr;
  std::uint32_t a_;
  std::uint32_t b_;
};
