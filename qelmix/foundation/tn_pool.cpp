/*
 * Wraps the platform memory kit: TNPool owns or borrows a kit pool and turns kit failures into
 * library exceptions. Two global pools, scratch and main, are created and destroyed together, and
 * while they exist an error handler is installed that maps kit error codes through
 * TNHeapErrorStatus and throws; the previous handler comes back when they are destroyed. Free
 * functions allocate, resize, free, lock and unlock blocks and movable handles, each turning a
 * failed result into a throw using the kit's last error. TNBuffer holds one movable block in the
 * main pool sized for a two-dimensional array of samples.
 */
#include "foundation/tn_pool.h"

#include <cstring>

#include "foundation/tn_samples.h"

// Both stay null until TNCreateLibraryPools; TNIsInitialized requires both.
TNPool* TNScratchPool = nullptr;
TNPool* TNMainPool = nullptr;

namespace {

// The library is a client of the kit from load to unload.
struct KitRegistration {
  KitRegistration() { platform::memRegisterClient(); }
  ~KitRegistration() { platform::memUnregisterClient(); }
} gKitRegistration;

platform::MemErrorHandler gPreviousHandler = nullptr;
// Kept separately because the previous handler may itself be null.
bool gHandlerRemembered = false;

[[noreturn]] void ThrowHeapError() { TNThrow(TNHeapErrorStatus(platform::memLastError())); }

}  // namespace

std::uint16_t TNHeapErrorStatus(int memError) {
  switch (memError) {
    case platform::MEM_INTERNAL_ERROR: return 12;
    case platform::MEM_OUT_OF_MEMORY: return 14;
    case platform::MEM_BLOCK_TOO_BIG: return 10;
    // Any code not listed maps to 3.
    case platform::MEM_ALLOC_ZERO: return 4;
    case platform::MEM_RESIZE_FAILED: return 15;
    case platform::MEM_LOCK_ERROR: return 13;
    case platform::MEM_EXCEEDED_CEILING: return 11;
    case platform::MEM_TOO_MANY_PAGES: return 16;
    case platform::MEM_TOO_MANY_TASKS: return 17;
    case platform::MEM_BAD_MEM_POOL: return 9;
    case platform::MEM_BAD_BLOCK: return 5;
    case platform::MEM_BAD_FREE_BLOCK: return 6;
    case platform::MEM_BAD_HANDLE: return 7;
    case platform::MEM_BAD_POINTER: return 8;
    case platform::MEM_WRONG_TASK: return 18;
    default: return 3;
  }
}

void TNMemoryErrorHandler(const platform::MemErrorInfo& info) {
  std::uint16_t status = TNHeapErrorStatus(info.errorCode);
  // The kit is told the error is handled before the throw, because the throw leaves this handler
  // without returning to it.
  platform::memErrorHandled();
  TNThrow(status);
}

// ---- TNPool -----------------------------------------------------------------
TNPool::TNPool(std::uint16_t blockSize, std::uint32_t floor, std::uint32_t ceiling, std::uint16_t pageSize,
               std::uint32_t /*unused*/, std::uint32_t preAllocate, bool useSharedPool) {
  // A shared pool must not be given a block size.
  if (useSharedPool && blockSize != 0) TNThrowStatus(32, TN_DETAIL_POOL_SETTING, nullptr);
  shared_ = useSharedPool;
  pool_ = shared_ ? platform::memDefaultPool() : platform::memPoolCreate(platform::MEM_POOL_DEFAULT);
  if (pool_ == nullptr) ThrowHeapError();
  try {
    bool ok = true;
    // A zero setting keeps the kit's default, and after the first failure the remaining settings
    // are skipped.
    if (pageSize) ok = ok && platform::memPoolSetPageSize(pool_, pageSize);
    if (blockSize) ok = ok && platform::memPoolSetBlockSize(pool_, blockSize);
    if (floor) ok = ok && platform::memPoolSetFloor(pool_, floor);
    if (ceiling) ok = ok && platform::memPoolSetCeiling(pool_, ceiling);
    if (!ok) ThrowHeapError();
    // Preallocating fewer bytes than asked counts as failure.
    if (preAllocate && platform::memPoolPreAllocate(pool_, preAllocate) < preAllocate)
      TNThrowStatus(3, TN_DETAIL_POOL_PREALLOC, nullptr);
  } catch (...) {
    // A pool created here is destroyed on failure; the shared default pool is left alone.
    if (!shared_) platform::memPoolDestroy(pool_);
    throw;
  }
}

TNPool::~TNPool() {
  // A borrowed shared pool is never destroyed here.
  if (shared_ || pool_ == nullptr) return;
  try {
    platform::memPoolDestroy(pool_);
  } catch (...) {
    // Only a corrupted pool fails here; a destructor has no one to tell.
  }
}

TNObject* TNPool::Clone() const {
  TNPoolInfo info = GetInfo();
  // Settings beyond 16 bits do not fit the constructor and are set afterwards.
  auto* copy = new TNPool(0, info.floor, info.ceiling, 0, 0, 0, shared_);
  // The shared pool is left as it is, since the constructor refuses a block size for it.
  if (!shared_) {
    platform::memPoolSetPageSize(copy->pool_, info.pageSize);
    platform::memPoolSetBlockSize(copy->pool_, info.blockSize);
  }
  return copy;
}

TNPoolInfo TNPool::GetInfo() const {
  platform::MemPoolInfo info{};
  if (!platform::memPoolInfo(pool_, &info)) ThrowHeapError();
  return TNPoolInfo{info.pageSize, info.blockSize, info.floor, info.ceiling, info.pool};
}

std::size_t TNPool::BytesInUse() const { return platform::memPoolBytesInUse(pool_); }

void* TNPool::Alloc(std::size_t bytes, unsigned flags) {
  void* block = platform::memAlloc(pool_, bytes, flags);
  if (block == nullptr) ThrowHeapError();
  return block;
}

TNMemHandle TNPool::AllocMovable(std::size_t bytes, unsigned flags) {
  // The movable flag is always added, and this call takes flags before size.
  TNMemHandle handle = platform::memAllocMovable(pool_, flags | platform::MEM_MOVEABLE, bytes);
  if (handle == nullptr) ThrowHeapError();
  return handle;
}

// ---- library pools ----------------------------------------------------------
void TNCreateLibraryPools(std::uint16_t blockSize, std::uint32_t floor, std::uint32_t ceiling,
                          std::uint16_t pageSize, std::uint32_t unused, std::uint32_t preAllocate) {
  if (TNScratchPool != nullptr || TNMainPool != nullptr) TNThrow(TN_EXISTS_OR_MISSING);
  // The handler goes in before the pools so that failures while creating them pass through it.
  gPreviousHandler = platform::memSetErrorHandler(&TNMemoryErrorHandler);
  gHandlerRemembered = true;
  try {
    TNScratchPool = new TNPool(blockSize, floor, ceiling, pageSize, unused, preAllocate, false);
    TNMainPool = new TNPool(blockSize, floor, ceiling, pageSize, unused, preAllocate, false);
  } catch (...) {
    // Undoes whichever pool was created and puts the previous handler back.
    TNDestroyLibraryPools();
    throw;
  }
}

std::size_t TNDestroyLibraryPools() noexcept {
  std::size_t inUse = 0;
  if (TNScratchPool) {
    // Bytes still in use are summed across both pools before they go; with neither pool nor a
    // remembered handler the result is 0.
    inUse += TNScratchPool->BytesInUse();
    TNObject::DestroyQuietly(TNScratchPool);
    TNScratchPool = nullptr;
  }
  if (TNMainPool) {
    inUse += TNMainPool->BytesInUse();
    TNObject::DestroyQuietly(TNMainPool);
    TNMainPool = nullptr;
  }
  if (gHandlerRemembered) {
    platform::memSetErrorHandler(gPreviousHandler);
    gPreviousHandler = nullptr;
    gHandlerRemembered = false;
  }
  return inUse;
}

bool TNIsInitialized() { return TNScratchPool != nullptr && TNMainPool != nullptr; }

// ---- blocks -----------------------------------------------------------------
void* TNPoolAlloc(TNPool* pool, std::size_t bytes, unsigned flags) {
  // No pool means the library pools were never created.
  if (pool == nullptr) TNThrow(TN_NOT_INITIALISED_DATA);
  return pool->Alloc(bytes, flags);
}

void* TNPoolResize(void* block, std::size_t bytes, unsigned flags) {
  // The block may move; callers must use the returned address.
  void* moved = platform::memRealloc(block, bytes, flags);
  if (moved == nullptr) ThrowHeapError();
  return moved;
}

void TNPoolFree(void* block) noexcept {
  if (block == nullptr) return;
  try {
    platform::memFree(block);
  } catch (...) {
    // A bad pointer is reported through the handler; freeing cannot fail
    // usefully for the caller.
  }
}

void* TNLock(TNMemHandle handle) {
  void* p = platform::memLock(handle);
  if (p == nullptr) ThrowHeapError();
  return p;
}

void TNUnlock(TNMemHandle handle) {
  platform::memUnlock(handle);
  // memUnlock returns nothing, so failure is read from the kit's last error.
  if (platform::memLastError() != platform::MEM_NO_ERROR) ThrowHeapError();
}

unsigned TNLockCount(TNMemHandle handle) { return platform::memLockCount(handle); }

void TNFreeMovable(TNMemHandle handle) noexcept {
  if (handle == nullptr) return;
  try {
    platform::memFreeMovable(handle);
  } catch (...) {
  }
}

// ---- TNBuffer ---------------------------------------------------------------
namespace {
std::size_t BufferBytes(std::uint32_t a, std::uint32_t b, std::int32_t sampleType) {
  // 64-bit product; one-bit samples are packed so they still take space.
  std::uint64_t bits = std::uint64_t{a} * b * BitsPerSample(sampleType);
  // Bits are rounded up to whole bytes: 3 x 5 samples of 1 bit each make 15 bits, stored in 2
  // bytes.
  return static_cast<std::size_t>((bits + 7) / 8);
}
}  // namespace

TNBuffer::TNBuffer(std::uint32_t a, std::uint32_t b, std::int32_t sampleType)
    : sampleType_(sampleType), a_(a), b_(b) {
  // Nothing is held before the block exists, so a failure leaves nothing.
  std::size_t bytes = BufferBytes(a, b, sampleType);
  // The size is computed before the pool check; the block comes from the main pool.
  if (TNMainPool == nullptr) TNThrow(TN_NOT_INITIALISED_DATA);
  handle_ = TNMainPool->AllocMovable(bytes);
}

TNBuffer::~TNBuffer() { Free(); }

std::size_t TNBuffer::ByteSize() const { return BufferBytes(a_, b_, sampleType_); }

void TNBuffer::Free() noexcept {
  if (handle_ == nullptr) return;
  try {
    while (platform::memLockCount(handle_) > 0) platform::memUnlock(handle_);
  } catch (...) {
  }
  TNFreeMovable(handle_);
  // Nulling the handle makes a second call do nothing.
  handle_ = nullptr;
}

TNObject* TNBuffer::Clone() const {
  auto* copy = new TNBuffer(a_, b_, sampleType_);
  if (handle_ && copy->handle_) {
    std::size_t n = ByteSize();
    void* from = platform::memLock(handle_);
    void* to = platform::memLock(copy->handle_);
    // Bytes are copied only when both handles exist and both locks succeed; the copy has the same
    // dimensions and sample type.
    if (from && to) std::memcpy(to, from, n);
    platform::memUnlock(copy->handle_);
    platform::memUnlock(handle_);
  }
  return copy;
}
