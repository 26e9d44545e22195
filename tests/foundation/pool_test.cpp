/*
 * Tests the TNPool wrapper over the platform allocator: construction checks, pool info, the
 * mapping of heap errors to statuses, the library's main and scratch pools, resizing, reuse of
 * fixed-size blocks, lockable movable blocks and TNBuffer. Failing calls raise a status that
 * StatusOf returns, some with a detail code in TNLastError. platform::memForceFailure makes the
 * next allocation fail once. The last test drives a serialised platform pool from four threads
 * without the wrapper.
 */
#include <cstring>
#include <thread>
#include <vector>

#include "foundation_fixture.h"

namespace {

using PoolTest = FoundationTest;

TEST_F(PoolTest, SharedPoolRefusesBlockSizeButServesWithDefaults) {
  // Asking for the shared pool (last argument true) with a nonzero block size is refused, and a
  // detail code is left in the last-error record.
  EXPECT_EQ(StatusOf([] { TNPool pool(8, 0, 0, 0, 0, 0, true); }), 32);
  EXPECT_EQ(TNLastError::Detail(), 456);

  // With all sizes zero, the wrapper hands out the platform's default pool instead of making a new
  // one.
  auto* shared = new TNPool(0, 0, 0, 0, 0, 0, true);
  platform::MemPool* handle = shared->Handle();
  EXPECT_EQ(handle, platform::memDefaultPool());
  TNObject::Destroy(shared);
  // The shared pool survives its wrapper.
  void* p = platform::memAlloc(handle, 32, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(platform::memFree(p));
}

TEST_F(PoolTest, PreAllocationBeyondCeilingIs3With608) {
  // The third argument is the ceiling and the sixth the amount allocated up front: 4096 exceeds a
  // ceiling of 1000 but fits within one of 8192.
  EXPECT_EQ(StatusOf([] { TNPool pool(0, 0, 1000, 0, 0, 4096, false); }), 3);
  EXPECT_EQ(TNLastError::Detail(), 608);
  EXPECT_EQ(StatusOf([] { TNPool pool(0, 0, 8192, 0, 0, 4096, false); }), 0);
}

TEST_F(PoolTest, SettingsShowInInfoAndDefaultPageSize) {
  EXPECT_EQ(TNMainPool->GetInfo().pageSize, 16384u);
  TNPool pool(64, 0, 100000, 65535);
  TNPoolInfo info = pool.GetInfo();
  EXPECT_EQ(info.pageSize, 65535u);
  EXPECT_EQ(info.blockSize, 64u);
  EXPECT_EQ(info.ceiling, 100000u);
  EXPECT_EQ(info.pool, pool.Handle());
}

TEST_F(PoolTest, HeapFailuresBecomeMappedStatuses) {
  TNPool pool(0, 0, 256);
  EXPECT_EQ(StatusOf([&] { pool.Alloc(0); }), 4);     // zero size
  EXPECT_EQ(StatusOf([&] { pool.Alloc(300); }), 11);  // over the ceiling
  EXPECT_EQ(StatusOf([&] { pool.Alloc(std::size_t{1} << 50); }), 10);
  platform::memForceFailure(1);
  EXPECT_EQ(StatusOf([] { TNPoolAlloc(TNScratchPool, 16); }), 14);
  // The forced failure is spent; the next one succeeds.
  void* p = TNPoolAlloc(TNScratchPool, 16);
  TNPoolFree(p);
  // Checks that do not raise a heap error leave the last-error record alone.
  EXPECT_EQ(TNLastError::Code(), 0);
}

TEST_F(PoolTest, HeapErrorMap) {
  // The status for heap error code n is entry n; code 16 and code -1 share the status of code 0.
  const int expected[] = {3, 12, 14, 10, 4, 15, 13, 11, 16, 17, 9, 5, 6, 7, 8, 18, 3};
  for (int error = 0; error <= 16; ++error) {
    SCOPED_TRACE(error);
    EXPECT_EQ(TNHeapErrorStatus(error), expected[error]);
  }
  EXPECT_EQ(TNHeapErrorStatus(-1), 3);
}

TEST_F(PoolTest, HandlerReportsEvenWithoutWrapperChecks) {
  // Any failing kit call throws while the library pools exist.
  EXPECT_EQ(StatusOf([] { platform::memAlloc(TNMainPool->Handle(), 0, 0); }), 4);
}

TEST_F(PoolTest, LibraryPoolsTwiceIs189AndHandlerIsRestored) {
  // A second creation is refused but leaves the existing pools working, and destroying them
  // reports 0 bytes still in use.
  EXPECT_EQ(StatusOf([] { TNCreateLibraryPools(); }), 189);
  EXPECT_TRUE(TNIsInitialized());
  EXPECT_EQ(TNDestroyLibraryPools(), 0u);
  EXPECT_FALSE(TNIsInitialized());
  // No handler now: the kit answers null instead of throwing.
  EXPECT_EQ(platform::memAlloc(platform::memDefaultPool(), 0, 0), nullptr);
  EXPECT_EQ(platform::memLastError(), platform::MEM_ALLOC_ZERO);
  // Recreated so that the library pools exist again for the tests that follow.
  TNCreateLibraryPools();
}

TEST_F(PoolTest, LeakedBlockIsReportedAtDestruction) {
  TNPoolAlloc(TNMainPool, 100);
  TNPoolAlloc(TNScratchPool, 28, TN_ZERO);
  TNMemHandle h = TNMainPool->AllocMovable(50);
  (void)h;
  // The main pool counts the 100 plain bytes and the 50 movable ones; the scratch pool's 28 join
  // them in the 178 that destruction reports.
  EXPECT_EQ(TNMainPool->BytesInUse(), 150u);
  EXPECT_EQ(TNDestroyLibraryPools(), 178u);  // freed with the pools all the same
  TNCreateLibraryPools();
}

TEST_F(PoolTest, ResizeKeepsContentsAndZeroFillsGrowth) {
  auto* p = static_cast<unsigned char*>(TNPoolAlloc(TNMainPool, 20));
  std::memset(p, 0xAB, 20);
  p = static_cast<unsigned char*>(TNPoolResize(p, 5000, TN_ZERO));
  EXPECT_EQ(TNMainPool->BytesInUse(), 5000u);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(p[i], 0xAB);
  for (int i = 20; i < 5000; ++i) ASSERT_EQ(p[i], 0);
  p = static_cast<unsigned char*>(TNPoolResize(p, 10));
  EXPECT_EQ(p[9], 0xAB);
  TNPoolFree(p);
  EXPECT_EQ(TNMainPool->BytesInUse(), 0u);
}

TEST_F(PoolTest, FixedBlockSizeRecyclesBlocks) {
  TNPool pool(48);
  void* a = pool.Alloc(40);
  TNPoolFree(a);
  void* b = pool.Alloc(10);
  EXPECT_EQ(a, b);  // taken from the free list
  // BytesInUse counts the 10 bytes asked for, not the 48-byte block.
  EXPECT_EQ(pool.BytesInUse(), 10u);
  // A second free of a recycled block is reported, not a crash.
  TNPoolFree(b);
  EXPECT_EQ(StatusOf([&] { platform::memFree(b); }), 6);
}

TEST_F(PoolTest, MovableBlocksLockAndResize) {
  TNMemHandle h = TNMainPool->AllocMovable(64, TN_ZERO);
  EXPECT_EQ(TNLockCount(h), 0u);
  auto* p = static_cast<unsigned char*>(TNLock(h));
  TNLock(h);
  EXPECT_EQ(TNLockCount(h), 2u);
  EXPECT_EQ(p[63], 0);
  p[0] = 7;
  // Locked: may grow only in place.
  EXPECT_EQ(StatusOf([&] { platform::memReallocMovable(h, 1 << 20, 0); }), 15);
  TNUnlock(h);
  TNUnlock(h);
  // A third unlock finds the count already at zero.
  EXPECT_EQ(StatusOf([&] { TNUnlock(h); }), 13);
  // Once unlocked, the block may move to grow to 1 MiB, and byte 0 keeps the 7 written while it
  // was locked.
  ASSERT_TRUE(platform::memReallocMovable(h, 1 << 20, 0));
  EXPECT_EQ(static_cast<unsigned char*>(TNLock(h))[0], 7);
  TNFreeMovable(h);
  EXPECT_EQ(TNMainPool->BytesInUse(), 0u);
}

TEST_F(PoolTest, BufferSizesAndRefusals) {
  auto* buffer = new TNBuffer(3, 5, 5);
  EXPECT_EQ(buffer->ClassId(), 0x1005);
  // Sample type 5 takes two bytes each, as the uint16 reads below show, so 3 * 5 samples need 30
  // bytes, all taken from the main pool.
  EXPECT_EQ(buffer->ByteSize(), 30u);
  EXPECT_EQ(TNMainPool->BytesInUse(), 30u);
  auto* samples = static_cast<std::uint16_t*>(buffer->Lock());
  samples[14] = 0xBEEF;
  auto* copy = static_cast<TNBuffer*>(buffer->Clone());
  EXPECT_EQ(static_cast<std::uint16_t*>(copy->Lock())[14], 0xBEEF);
  // Released while locked: the block is unlocked and freed.
  TNRefObject::Release(copy);
  TNRefObject::Release(buffer);
  EXPECT_EQ(TNMainPool->BytesInUse(), 0u);

  // The unknown sample type 10 raises 33, the same status BitsPerSample raises for unknown codes.
  EXPECT_EQ(StatusOf([] { delete new TNBuffer(4, 4, 10); }), 33);
  platform::memForceFailure(1);
  EXPECT_EQ(StatusOf([] { delete new TNBuffer(4, 4, 3); }), 14);
  EXPECT_EQ(TNMainPool->BytesInUse(), 0u);
}

TEST(PoolKit, SerialisedPoolAcrossThreads) {
  // Four threads share one serialised pool and free every block straight after allocating it, so
  // nothing is left in use at the end.
  platform::MemPool* pool = platform::memPoolCreate(platform::MEM_POOL_SERIALIZE);
  ASSERT_NE(pool, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([pool] {
      for (int i = 0; i < 1000; ++i) platform::memFree(platform::memAlloc(pool, 16 + i % 64, 0));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(platform::memPoolBytesInUse(pool), 0u);
  EXPECT_TRUE(platform::memPoolDestroy(pool));
  EXPECT_FALSE(platform::memPoolDestroy(platform::memDefaultPool()));
  EXPECT_EQ(platform::memLastError(), platform::MEM_BAD_MEM_POOL);
}

}  // namespace
