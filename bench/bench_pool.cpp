// Pool blocks against the C heap: the pools are the library's hot allocator.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "foundation/tn_pool.h"

namespace {

// One pool allocation and free per iteration, of 64 or 4096 bytes, with no other work.
void BM_PoolAllocFree(benchmark::State& state) {
  TNPool pool;
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = pool.Alloc(size);
    benchmark::DoNotOptimize(p);
    TNPoolFree(p);
  }
}
BENCHMARK(BM_PoolAllocFree)->Arg(64)->Arg(4096);

void BM_FixedSizePoolAllocFree(benchmark::State& state) {
  // A pool constructed with 64, asked for 48 bytes each iteration.
  TNPool pool(64);
  for (auto _ : state) {
    void* p = pool.Alloc(48);
    benchmark::DoNotOptimize(p);
    TNPoolFree(p);
  }
}
BENCHMARK(BM_FixedSizePoolAllocFree);

// The C heap baseline, at the same sizes as BM_PoolAllocFree.
void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
