// The memory-pool kit on the C heap. Every block carries a header that links
// it into its pool, so a pool can be walked for the bytes in use and freed as
// a whole.

#include "platform/mempool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace platform {

namespace {

// Each magic is compared before a pool, block or handle record is used; GiveBlock, memFreeMovable
// and memPoolDestroy overwrite it on release, so a stale pointer is reported instead of accepted.
constexpr std::uint32_t kPoolMagic = 0x504f4f4c;    // "POOL"
constexpr std::uint32_t kBlockMagic = 0x424c4b21;   // live block
constexpr std::uint32_t kSpareMagic = 0x42535052;   // on a pool's free list
constexpr std::uint32_t kHandleMagic = 0x48444c21;  // live handle

// CheckedHeader accepts only kFixed, so memFree, memRealloc and memSize reject a pointer obtained
// from memLock.
enum BlockKind : std::uint32_t { kFixed = 1, kMovableData = 2 };

// The header sits directly before the caller's data in one malloc'd allocation. While live,
// prev/next link it into its pool's used ring; on the spare list only next is used.
struct BlockHeader {
  MemPool* pool;
  BlockHeader* prev;
  BlockHeader* next;
  std::size_t size;      // bytes asked for
  std::size_t capacity;  // bytes usable after the header
  std::uint32_t magic;
  std::uint32_t kind;
};
// The data pointer is the header address plus sizeof(BlockHeader), so it keeps the header's
// alignment modulo 16; CheckedHeader rejects any pointer that is not 16-aligned.
static_assert(sizeof(BlockHeader) % 16 == 0, "blocks stay 16-byte aligned");

inline void* DataOf(BlockHeader* h) { return h + 1; }
inline BlockHeader* HeaderOf(void* p) { return static_cast<BlockHeader*>(p) - 1; }

// Examples: 1 -> 16, 16 -> 16, 17 -> 32.
std::size_t RoundUp16(std::size_t n) { return (n + 15) & ~std::size_t{15}; }

}  // namespace

// lockCount counts memLock calls not yet matched by memUnlock. While it is nonzero,
// memReallocMovable only resizes in place, so the address memLock returned stays put. prev/next
// link the record into its pool's handles ring.
struct MemHandleRec {
  std::uint32_t magic;
  unsigned lockCount;
  BlockHeader* block;
  MemHandleRec* prev;
  MemHandleRec* next;
};

// bytesInUse sums the requested sizes, not the capacities, of live blocks. blockCount counts them,
// blocks behind handles included.
struct MemPool {
  std::uint32_t magic = kPoolMagic;
  unsigned flags = 0;
  bool isDefault = false;
  std::uint32_t pageSize = kMemDefaultPageSize;
  // A value of 0 turns the free list off, since fixedCapacity is then 0.
  std::uint32_t blockSize = 0;     // fixed-size block setting
  std::size_t fixedCapacity = 0;   // blockSize rounded for the free list
  // floor is only stored here and reported by memPoolInfo; a ceiling of 0 means no limit.
  std::uint32_t floor = 0;
  std::uint32_t ceiling = 0;
  std::size_t reserved = 0;
  std::size_t bytesInUse = 0;
  std::size_t blockCount = 0;
  // The used and handles sentinels point at themselves, so an empty ring has next == sentinel and
  // inserting or unlinking needs no null checks.
  BlockHeader used{nullptr, &used, &used, 0, 0, 0, 0};  // ring sentinel
  // The spare list is singly linked through next, and each block on it carries kSpareMagic.
  BlockHeader* spare = nullptr;                          // free list (next links)
  MemHandleRec handles{0, 0, nullptr, &handles, &handles};
  // PoolLock takes this mutex only for pools created with MEM_POOL_SERIALIZE.
  std::mutex mutex;
};

namespace {

// ---- process-wide state of the kit -----------------------------------------
std::atomic<MemErrorHandler> gHandler{nullptr};
std::atomic<int> gClients{0};
// ForcedFailure lets gFailSkip requests succeed first, then fails gFailCount requests.
std::atomic<unsigned> gFailSkip{0};
std::atomic<unsigned> gFailCount{0};
thread_local int tLastError = MEM_NO_ERROR;
// A value above 0 means this thread is inside the error handler, so further failures are recorded
// in tLastError but not reported again.
thread_local int tHandlerDepth = 0;

// Function-local statics are built on first use, which keeps them usable from other static
// initialisers.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
// The registry holds every pool memPoolCreate made and memPoolDestroy has not removed; destroy
// looks a pointer up here before touching it.
std::unordered_set<MemPool*>& Registry() {
  static std::unordered_set<MemPool*> pools;
  return pools;
}

// Locks the pool only when it was made serialised.
class PoolLock {
 public:
  // For a null or unserialised pool no mutex is taken, so the caller must keep such a pool to one
  // thread at a time.
  explicit PoolLock(MemPool* pool) : mutex_(pool && (pool->flags & MEM_POOL_SERIALIZE) ? &pool->mutex : nullptr) {
    if (mutex_) mutex_->lock();
  }
  ~PoolLock() {
    if (mutex_) mutex_->unlock();
  }
  // The class cannot be copied, so each lock is released exactly once.
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  std::mutex* mutex_;
};

// Records a failure and tells the handler, which may throw.
void Fail(int error, MemPool* pool, std::size_t size) {
  // The error is set before the handler runs, so both the handler and the caller can read it
  // through memLastError.
  tLastError = error;
  MemErrorHandler handler = gHandler.load();
  // The depth check stops recursion when the handler itself causes a kit failure.
  if (handler == nullptr || tHandlerDepth > 0) return;
  // Depth restores the saved depth on return and also when the handler throws.
  struct Depth {
    int saved;
    Depth() : saved(tHandlerDepth) { tHandlerDepth = saved + 1; }
    ~Depth() { tHandlerDepth = saved; }
  } depth;
  handler(MemErrorInfo{error, pool, size});
}

// Example: memForceFailure(2, 3) lets the next three checks succeed by counting skip down, then
// the next two fail by counting count down. After that the relaxed check at the top returns false.
// On a failed compare, compare_exchange_weak reloads the value, so each decrement happens once
// across threads.
bool ForcedFailure() {
  if (gFailCount.load(std::memory_order_relaxed) == 0) return false;
  unsigned skip = gFailSkip.load();
  while (skip > 0) {
    if (gFailSkip.compare_exchange_weak(skip, skip - 1)) return false;
  }
  unsigned count = gFailCount.load();
  while (count > 0) {
    if (gFailCount.compare_exchange_weak(count, count - 1)) return true;
  }
  return false;
}

// memPoolDestroy zeroes the magic before deleting the pool.
bool ValidPool(MemPool* pool) { return pool != nullptr && pool->magic == kPoolMagic; }

// New blocks go in just after the sentinel, and the counters grow by the requested size.
void LinkUsed(MemPool* pool, BlockHeader* h) {
  h->prev = &pool->used;
  h->next = pool->used.next;
  pool->used.next->prev = h;
  pool->used.next = h;
  pool->bytesInUse += h->size;
  ++pool->blockCount;
}

// bytesInUse must drop by exactly what LinkUsed added; ResizeBlock adjusts bytesInUse whenever it
// changes h->size, which keeps the two balanced.
void UnlinkUsed(MemPool* pool, BlockHeader* h) {
  h->prev->next = h->next;
  h->next->prev = h->prev;
  h->prev = h->next = nullptr;
  pool->bytesInUse -= h->size;
  --pool->blockCount;
}

// Example: with ceiling 1000 and bytesInUse 900, adding 150 gives 1050 and is refused, while
// adding 100 gives 1000 and passes.
bool OverCeiling(const MemPool* pool, std::size_t more) {
  return pool->ceiling != 0 && pool->bytesInUse + more > pool->ceiling;
}

// Takes a block for `size` bytes (pool lock held). Reports failures.
BlockHeader* TakeBlock(MemPool* pool, std::size_t size, unsigned flags, std::uint32_t kind, int& error) {
  if (size == 0) {
    error = MEM_ALLOC_ZERO;
    return nullptr;
  }
  if (size > kMemMaxBlock) {
    error = MEM_BLOCK_TOO_BIG;
    return nullptr;
  }
  if (OverCeiling(pool, size)) {
    error = MEM_EXCEEDED_CEILING;
    return nullptr;
  }
  // The forced-failure check comes after the real checks, so it is used up only by a request that
  // would otherwise have gone ahead.
  if (ForcedFailure()) {
    error = MEM_OUT_OF_MEMORY;
    return nullptr;
  }
  BlockHeader* h = nullptr;
  std::size_t capacity = RoundUp16(size);
  // Example with fixedCapacity 64: a request for 40 gets capacity 64 and reuses a spare block if
  // there is one. A request for 100 gets capacity 112 from malloc and is later freed, not
  // recycled.
  if (pool->fixedCapacity != 0 && size <= pool->fixedCapacity) {
    capacity = pool->fixedCapacity;
    if (pool->spare != nullptr) {
      h = pool->spare;
      pool->spare = h->next;
    }
  }
  if (h == nullptr) {
    h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + capacity));
    if (h == nullptr) {
      error = MEM_OUT_OF_MEMORY;
      return nullptr;
    }
  }
  // Every field is rewritten whether the block is reused or new; LinkUsed sets prev/next.
  h->pool = pool;
  h->size = size;
  h->capacity = capacity;
  h->magic = kBlockMagic;
  h->kind = kind;
  // Only `size` bytes are zeroed. Without MEM_ZEROINIT a reused spare block keeps its old
  // contents.
  if (flags & MEM_ZEROINIT) std::memset(DataOf(h), 0, size);
  LinkUsed(pool, h);
  return h;
}

// Gives a block back (pool lock held): to the free list when it has the
// fixed size, else to the system.
void GiveBlock(MemPool* pool, BlockHeader* h) {
  UnlinkUsed(pool, h);
  // Recycling depends on capacity, so a block resized in place within 64 bytes still goes back to
  // a 64-byte free list.
  if (pool->fixedCapacity != 0 && h->capacity == pool->fixedCapacity) {
    h->magic = kSpareMagic;
    h->next = pool->spare;
    pool->spare = h;
    return;
  }
  h->magic = 0;
  std::free(h);
}

// Grows or shrinks a block's data (pool lock held); may move it. Answers the
// new header or null with `error` set, leaving the old block as it was.
BlockHeader* ResizeBlock(MemPool* pool, BlockHeader* h, std::size_t size, unsigned flags, int& error) {
  if (size == 0) {
    error = MEM_ALLOC_ZERO;
    return nullptr;
  }
  if (size > kMemMaxBlock) {
    error = MEM_BLOCK_TOO_BIG;
    return nullptr;
  }
  std::size_t old = h->size;
  // The ceiling is checked only against growth, so shrinking always passes this check.
  if (size > old && OverCeiling(pool, size - old)) {
    error = MEM_EXCEEDED_CEILING;
    return nullptr;
  }
  // Example: a block of size 20 with capacity 32 grows to 30 in place, and bytesInUse rises by 10.
  if (size <= h->capacity) {
    // Only the newly exposed tail is zeroed.
    if (size > old && (flags & MEM_ZEROINIT)) std::memset(static_cast<char*>(DataOf(h)) + old, 0, size - old);
    pool->bytesInUse = pool->bytesInUse - old + size;
    h->size = size;
    return h;
  }
  // There is no room and moving is forbidden, so the call fails and the block stays untouched.
  if (flags & MEM_RESIZE_IN_PLACE) {
    error = MEM_RESIZE_FAILED;
    return nullptr;
  }
  // TakeBlock checks the full new size against the ceiling while the old block still counts, so a
  // move needs room for both at once. It gets flags 0 because the tail is zeroed after the copy.
  BlockHeader* fresh = TakeBlock(pool, size, 0, h->kind, error);
  if (fresh == nullptr) return nullptr;
  std::memcpy(DataOf(fresh), DataOf(h), old);
  if (flags & MEM_ZEROINIT) std::memset(static_cast<char*>(DataOf(fresh)) + old, 0, size - old);
  // The old block is released only after the copy, so every failure above leaves it as it was.
  GiveBlock(pool, h);
  return fresh;
}

// A pointer handed out by memAlloc, or null (reports the error).
BlockHeader* CheckedHeader(void* block) {
  if (block == nullptr) {
    Fail(MEM_BAD_POINTER, nullptr, 0);
    return nullptr;
  }
  // The alignment test rejects pointers that cannot be data pointers before the header in front of
  // them is read.
  if (reinterpret_cast<std::uintptr_t>(block) % 16 != 0) {
    Fail(MEM_BAD_POINTER, nullptr, 0);
    return nullptr;
  }
  BlockHeader* h = HeaderOf(block);
  // A pointer whose block sits on a free list is reported with its pool as MEM_BAD_FREE_BLOCK.
  if (h->magic == kSpareMagic) {
    Fail(MEM_BAD_FREE_BLOCK, h->pool, 0);
    return nullptr;
  }
  if (h->magic != kBlockMagic || h->kind != kFixed || !ValidPool(h->pool)) {
    Fail(MEM_BAD_POINTER, nullptr, 0);
    return nullptr;
  }
  return h;
}

MemHandleRec* CheckedHandle(MemHandle handle) {
  if (handle == nullptr || handle->magic != kHandleMagic) {
    Fail(MEM_BAD_HANDLE, nullptr, 0);
    return nullptr;
  }
  return handle;
}

}  // namespace

// ---- errors and clients -----------------------------------------------------
MemErrorHandler memSetErrorHandler(MemErrorHandler handler) { return gHandler.exchange(handler); }

// This lets a handler turn reporting back on for this thread before it returns; the Depth
// destructor in Fail still restores the saved depth afterwards.
void memErrorHandled() {
  if (tHandlerDepth > 0) --tHandlerDepth;
}

int memLastError() { return tLastError; }

int memRegisterClient() { return ++gClients; }
int memUnregisterClient() { return --gClients; }

// Count is cleared first, so a concurrent ForcedFailure sees no pending failures while skip is
// replaced.
void memForceFailure(unsigned count, unsigned skip) {
  gFailCount = 0;
  gFailSkip = skip;
  gFailCount = count;
}

// ---- pools ------------------------------------------------------------------
MemPool* memPoolCreate(unsigned flags) {
  tLastError = MEM_NO_ERROR;
  // nothrow new reports failure as null. Registry insertion can still throw, so the pool is
  // deleted in the catch.
  MemPool* pool = new (std::nothrow) MemPool;
  if (pool == nullptr) {
    Fail(MEM_OUT_OF_MEMORY, nullptr, sizeof(MemPool));
    return nullptr;
  }
  pool->flags = flags;
  try {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().insert(pool);
  } catch (...) {
    delete pool;
    Fail(MEM_OUT_OF_MEMORY, nullptr, sizeof(MemPool));
    return nullptr;
  }
  return pool;
}

// The pool is made once, serialised because it is shared, and marked isDefault so memPoolDestroy
// refuses it. If creation fails, every later call returns null.
MemPool* memDefaultPool() {
  static MemPool* pool = [] {
    MemPool* p = memPoolCreate(MEM_POOL_SERIALIZE);
    if (p) p->isDefault = true;
    return p;
  }();
  return pool;
}

bool memPoolDestroy(MemPool* pool) {
  tLastError = MEM_NO_ERROR;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(pool);
    // isDefault is read only after the pointer has been found in the registry.
    if (it == Registry().end() || pool->isDefault) {
      it = Registry().end();
      pool = nullptr;
    } else {
      Registry().erase(it);
    }
  }
  if (pool == nullptr) {
    Fail(MEM_BAD_MEM_POOL, nullptr, 0);
    return false;
  }
  // Blocks are freed without taking the pool lock. Blocks behind handles are in the used ring too,
  // so they go here, and their records are deleted below.
  for (BlockHeader* h = pool->used.next; h != &pool->used;) {
    BlockHeader* next = h->next;
    h->magic = 0;
    std::free(h);
    h = next;
  }
  while (pool->spare) {
    BlockHeader* next = pool->spare->next;
    pool->spare->magic = 0;
    std::free(pool->spare);
    pool->spare = next;
  }
  for (MemHandleRec* r = pool->handles.next; r != &pool->handles;) {
    MemHandleRec* next = r->next;
    r->magic = 0;
    delete r;
    r = next;
  }
  pool->magic = 0;
  delete pool;
  return true;
}

namespace {
// Validates the pool, runs fn under the pool lock, and returns false only for an invalid pool.
template <class Fn>
bool WithPool(MemPool* pool, Fn fn) {
  tLastError = MEM_NO_ERROR;
  if (!ValidPool(pool)) {
    Fail(MEM_BAD_MEM_POOL, pool, 0);
    return false;
  }
  PoolLock lock(pool);
  fn(pool);
  return true;
}
}  // namespace

bool memPoolSetPageSize(MemPool* pool, std::uint32_t bytes) {
  return WithPool(pool, [&](MemPool* p) { p->pageSize = bytes ? bytes : kMemDefaultPageSize; });
}

bool memPoolSetBlockSize(MemPool* pool, std::uint32_t bytes) {
  return WithPool(pool, [&](MemPool* p) {
    // Spare blocks of the old size go back to the system.
    while (p->spare) {
      BlockHeader* next = p->spare->next;
      std::free(p->spare);
      p->spare = next;
    }
    p->blockSize = bytes;
    p->fixedCapacity = RoundUp16(bytes);
  });
}

bool memPoolSetFloor(MemPool* pool, std::uint32_t bytes) {
  return WithPool(pool, [&](MemPool* p) { p->floor = bytes; });
}

bool memPoolSetCeiling(MemPool* pool, std::uint32_t bytes) {
  return WithPool(pool, [&](MemPool* p) { p->ceiling = bytes; });
}

// Example: with ceiling 4096, a request for 10000 reserves and returns 4096. An invalid pool
// returns 0 because `got` is never set.
std::size_t memPoolPreAllocate(MemPool* pool, std::size_t bytes) {
  std::size_t got = 0;
  WithPool(pool, [&](MemPool* p) {
    std::size_t want = bytes;
    if (p->ceiling != 0) want = std::min<std::size_t>(want, p->ceiling);
    if (want > kMemMaxBlock || ForcedFailure()) {
      want = 0;
    } else if (want > 0) {
      // Ask the system once so a refusal shows now rather than later.
      void* probe = std::malloc(want);
      if (probe == nullptr) want = 0;
      std::free(probe);
    }
    p->reserved = want;
    got = want;
  });
  return got;
}

bool memPoolInfo(MemPool* pool, MemPoolInfo* info) {
  // `info` is checked before the pool, so Fail receives the pool pointer unchecked.
  if (info == nullptr) {
    Fail(MEM_BAD_POINTER, pool, 0);
    return false;
  }
  return WithPool(pool, [&](MemPool* p) { *info = MemPoolInfo{p->pageSize, p->blockSize, p->floor, p->ceiling, p}; });
}

// An invalid pool also returns 0; only memLastError tells this apart from an empty pool.
std::size_t memPoolBytesInUse(MemPool* pool) {
  std::size_t bytes = 0;
  WithPool(pool, [&](MemPool* p) { bytes = p->bytesInUse; });
  return bytes;
}

std::size_t memPoolBlockCount(MemPool* pool) {
  std::size_t n = 0;
  WithPool(pool, [&](MemPool* p) { n = p->blockCount; });
  return n;
}

// ---- fixed blocks -----------------------------------------------------------
void* memAlloc(MemPool* pool, std::size_t size, unsigned flags) {
  tLastError = MEM_NO_ERROR;
  if (!ValidPool(pool)) {
    Fail(MEM_BAD_MEM_POOL, pool, size);
    return nullptr;
  }
  int error = MEM_NO_ERROR;
  BlockHeader* h;
  {
    PoolLock lock(pool);
    h = TakeBlock(pool, size, flags, kFixed, error);
  }
  // Fail runs after the lock scope has ended, so the handler runs without the pool mutex.
  if (h == nullptr) {
    Fail(error, pool, size);
    return nullptr;
  }
  return DataOf(h);
}

bool memFree(void* block) {
  tLastError = MEM_NO_ERROR;
  BlockHeader* h = CheckedHeader(block);
  if (h == nullptr) return false;
  // The header was checked without the lock; the pool lock covers only the release.
  MemPool* pool = h->pool;
  PoolLock lock(pool);
  GiveBlock(pool, h);
  return true;
}

void* memRealloc(void* block, std::size_t size, unsigned flags) {
  tLastError = MEM_NO_ERROR;
  BlockHeader* h = CheckedHeader(block);
  if (h == nullptr) return nullptr;
  MemPool* pool = h->pool;
  int error = MEM_NO_ERROR;
  BlockHeader* fresh;
  {
    PoolLock lock(pool);
    fresh = ResizeBlock(pool, h, size, flags, error);
  }
  // On failure the old pointer stays valid and unchanged.
  if (fresh == nullptr) {
    Fail(error, pool, size);
    return nullptr;
  }
  return DataOf(fresh);
}

std::size_t memSize(void* block) {
  tLastError = MEM_NO_ERROR;
  BlockHeader* h = CheckedHeader(block);
  // Returns the size asked for, not the capacity, and 0 for a rejected pointer.
  return h ? h->size : 0;
}

// ---- movable blocks ---------------------------------------------------------
MemHandle memAllocMovable(MemPool* pool, unsigned flags, std::size_t size) {
  tLastError = MEM_NO_ERROR;
  if (!ValidPool(pool)) {
    Fail(MEM_BAD_MEM_POOL, pool, size);
    return nullptr;
  }
  // The record is allocated outside the pool lock; it joins the handles ring only once its block
  // exists.
  MemHandleRec* rec = new (std::nothrow) MemHandleRec{kHandleMagic, 0, nullptr, nullptr, nullptr};
  int error = rec ? MEM_NO_ERROR : MEM_OUT_OF_MEMORY;
  if (rec) {
    PoolLock lock(pool);
    rec->block = TakeBlock(pool, size, flags, kMovableData, error);
    if (rec->block) {
      rec->prev = &pool->handles;
      rec->next = pool->handles.next;
      pool->handles.next->prev = rec;
      pool->handles.next = rec;
    }
  }
  // Deleting null is harmless. The error is MEM_OUT_OF_MEMORY for a missing record, otherwise
  // TakeBlock's error.
  if (rec == nullptr || rec->block == nullptr) {
    delete rec;
    Fail(error, pool, size);
    return nullptr;
  }
  return rec;
}

void* memLock(MemHandle handle) {
  tLastError = MEM_NO_ERROR;
  MemHandleRec* rec = CheckedHandle(handle);
  if (rec == nullptr) return nullptr;
  PoolLock lock(rec->block->pool);
  // Refuses to count past the largest unsigned value.
  if (rec->lockCount == ~0u) {
    Fail(MEM_LOCK_ERROR, rec->block->pool, 0);
    return nullptr;
  }
  ++rec->lockCount;
  return DataOf(rec->block);
}

unsigned memUnlock(MemHandle handle) {
  tLastError = MEM_NO_ERROR;
  MemHandleRec* rec = CheckedHandle(handle);
  if (rec == nullptr) return 0;
  PoolLock lock(rec->block->pool);
  if (rec->lockCount == 0) {
    Fail(MEM_LOCK_ERROR, rec->block->pool, 0);
    return 0;
  }
  // Returns the remaining count. 0 is also the result on error, so memLastError tells the two
  // apart.
  return --rec->lockCount;
}

unsigned memLockCount(MemHandle handle) {
  tLastError = MEM_NO_ERROR;
  MemHandleRec* rec = CheckedHandle(handle);
  return rec ? rec->lockCount : 0;
}

bool memFreeMovable(MemHandle handle) {
  tLastError = MEM_NO_ERROR;
  MemHandleRec* rec = CheckedHandle(handle);
  if (rec == nullptr) return false;
  MemPool* pool = rec->block->pool;
  {
    PoolLock lock(pool);
    // The block, the ring link and the magic are all handled under the pool lock; the record is
    // deleted after the lock is released.
    GiveBlock(pool, rec->block);
    rec->prev->next = rec->next;
    rec->next->prev = rec->prev;
    rec->magic = 0;
  }
  delete rec;
  return true;
}

bool memReallocMovable(MemHandle handle, std::size_t size, unsigned flags) {
  tLastError = MEM_NO_ERROR;
  MemHandleRec* rec = CheckedHandle(handle);
  if (rec == nullptr) return false;
  MemPool* pool = rec->block->pool;
  int error = MEM_NO_ERROR;
  BlockHeader* fresh;
  {
    PoolLock lock(pool);
    // A locked handle may only be resized in place, because memLock handed out its data address.
    if (rec->lockCount > 0) flags |= MEM_RESIZE_IN_PLACE;
    fresh = ResizeBlock(pool, rec->block, size, flags, error);
    // The handle is moved to the new block only on success.
    if (fresh) rec->block = fresh;
  }
  if (fresh == nullptr) {
    Fail(error, pool, size);
    return false;
  }
  return true;
}

std::size_t memSizeMovable(MemHandle handle) {
  tLastError = MEM_NO_ERROR;
  MemHandleRec* rec = CheckedHandle(handle);
  return rec ? rec->block->size : 0;
}

}  // namespace platform
