// The memory-pool kit: pools of blocks with byte accounting, movable blocks
// behind handles, and an error handler that sees every failure. qelmix takes
// all of its data blocks from pools of this kit so that termination can report
// memory still in use.
//
// A pool is used by one thread at a time unless it was created with
// MEM_POOL_SERIALIZE; the kit's own list of pools is always guarded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Error numbers of the kit.
enum MemError : int {
  MEM_NO_ERROR = 0,
  MEM_INTERNAL_ERROR = 1,
  MEM_OUT_OF_MEMORY = 2,
  MEM_BLOCK_TOO_BIG = 3,
  MEM_ALLOC_ZERO = 4,
  MEM_RESIZE_FAILED = 5,
  MEM_LOCK_ERROR = 6,
  MEM_EXCEEDED_CEILING = 7,
  MEM_TOO_MANY_PAGES = 8,
  MEM_TOO_MANY_TASKS = 9,
  MEM_BAD_MEM_POOL = 10,
  MEM_BAD_BLOCK = 11,
  MEM_BAD_FREE_BLOCK = 12,
  MEM_BAD_HANDLE = 13,
  MEM_BAD_POINTER = 14,
  MEM_WRONG_TASK = 15,
};

// Pool creation flags.
constexpr unsigned MEM_POOL_DEFAULT = 0x8000;   // plain pool, no serialisation
constexpr unsigned MEM_POOL_SERIALIZE = 0x0001; // every call on the pool takes its lock

// Allocation flags.
constexpr unsigned MEM_ZEROINIT = 0x0001;
constexpr unsigned MEM_MOVEABLE = 0x0002;
// Resize only where the block is (movable blocks that are locked never move).
constexpr unsigned MEM_RESIZE_IN_PLACE = 0x0004;

// The kit's defaults.
constexpr std::uint32_t kMemDefaultPageSize = 16384;
// Largest block the kit hands out; larger requests fail with MEM_BLOCK_TOO_BIG.
constexpr std::size_t kMemMaxBlock = std::size_t{1} << 40;

struct MemPool;      // a pool
struct MemHandleRec; // a movable block
using MemHandle = MemHandleRec*;

// What the error handler is told.
struct MemErrorInfo {
  int errorCode;       // MemError
  MemPool* pool;       // the pool involved, or null
  std::size_t size;    // the size asked for, where one was
};

// Called for every failure before the failing call returns; it may throw. A
// handler that throws must first call memErrorHandled(). Failures while a
// handler runs do not call it again.
using MemErrorHandler = void (*)(const MemErrorInfo&);
MemErrorHandler memSetErrorHandler(MemErrorHandler handler); // -> previous
void memErrorHandled();
// Error number of the last failure on the calling thread (MEM_NO_ERROR after
// a call that succeeded).
int memLastError();

// Clients (libraries) register at load and unregister at unload; the count
// is informative.
int memRegisterClient();
int memUnregisterClient();

// ---- pools ------------------------------------------------------------------
MemPool* memPoolCreate(unsigned flags);
// Frees the pool and every block still in it. The default pool is never freed.
bool memPoolDestroy(MemPool* pool);
// The process-wide shared pool (serialised, created on first use).
MemPool* memDefaultPool();

// Settings. Each answers false (and reports an error) for a bad pool.
bool memPoolSetPageSize(MemPool* pool, std::uint32_t bytes);
// Blocks up to this size are served from a free list of that size.
bool memPoolSetBlockSize(MemPool* pool, std::uint32_t bytes);
bool memPoolSetFloor(MemPool* pool, std::uint32_t bytes);
// Bytes in use may not exceed the ceiling (0 = none): MEM_EXCEEDED_CEILING.
bool memPoolSetCeiling(MemPool* pool, std::uint32_t bytes);
// Reserves memory for later blocks; answers the bytes actually reserved
// (less than asked when the ceiling or the system refuses).
std::size_t memPoolPreAllocate(MemPool* pool, std::size_t bytes);

struct MemPoolInfo {
  std::uint32_t pageSize;
  std::uint32_t blockSize;
  std::uint32_t floor;
  std::uint32_t ceiling;
  MemPool* pool;
};
bool memPoolInfo(MemPool* pool, MemPoolInfo* info);

// Sum of the sizes of the blocks in use (movable blocks included), found by
// walking the pool.
std::size_t memPoolBytesInUse(MemPool* pool);
std::size_t memPoolBlockCount(MemPool* pool);

// ---- fixed blocks -----------------------------------------------------------
// Blocks are 16-byte aligned. Size 0 is MEM_ALLOC_ZERO.
void* memAlloc(MemPool* pool, std::size_t size, unsigned flags);
bool memFree(void* block);
// Keeps the contents up to the smaller size; new bytes are zero with
// MEM_ZEROINIT. On failure the old block is untouched and null is answered.
void* memRealloc(void* block, std::size_t size, unsigned flags);
std::size_t memSize(void* block);

// ---- movable blocks ---------------------------------------------------------
// A handle stays valid until freed; lock it for a stable address.
MemHandle memAllocMovable(MemPool* pool, unsigned flags, std::size_t size);
void* memLock(MemHandle handle);
unsigned memUnlock(MemHandle handle); // -> lock count after
unsigned memLockCount(MemHandle handle);
bool memFreeMovable(MemHandle handle);
// Resizes an unlocked block (it may move); a locked one only in place.
bool memReallocMovable(MemHandle handle, std::size_t size, unsigned flags);
std::size_t memSizeMovable(MemHandle handle);

// ---- tests ------------------------------------------------------------------
// After `skip` more successful allocations, the next `count` allocations (and
// growing resizes) of any pool fail with MEM_OUT_OF_MEMORY. count 0 disarms.
void memForceFailure(unsigned count, unsigned skip = 0);

} // namespace platform
