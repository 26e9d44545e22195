// ConvertRows for the common sample-type pairs, in samples per second, next
// to memcpy of the same source bytes. Pairs with a SIMD path run with the
// switch on and off.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"

namespace {

constexpr std::size_t kWidth = 4096;
constexpr std::size_t kRows = 32;

struct Rows {
  std::vector<std::uint8_t> data;
  std::vector<void*> ptrs;
  Rows(std::int32_t type, std::uint8_t fill) : data(kWidth * kRows * BytesPerSample(type), fill) {
    for (std::size_t r = 0; r < kRows; ++r)
      ptrs.push_back(data.data() + r * kWidth * BytesPerSample(type));
  }
};

void Convert(benchmark::State& state) {
  const auto src = static_cast<std::int32_t>(state.range(0));
  const auto dst = static_cast<std::int32_t>(state.range(1));
  TNSetMMX(state.range(2) != 0);
  Rows in(src, 0x41), out(dst, 0);
  // Floats hold 12.06..., a value every conversion keeps in range.
  const void* const* srcRows = const_cast<const void* const*>(in.ptrs.data());
  for (auto _ : state) {
    ConvertRows(srcRows, src, out.ptrs.data(), dst, kWidth, kRows);
    benchmark::ClobberMemory();
  }
  TNSetMMX(true);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWidth * kRows));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * kWidth * kRows * BytesPerSample(src)));
}

void Memcpy(benchmark::State& state) {
  const std::size_t bytes = kWidth * kRows * static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> in(bytes, 1), out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWidth * kRows));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Arguments: source type, destination type, SIMD switch.
BENCHMARK(Convert)
    ->ArgNames({"src", "dst", "simd"})
    ->Args({TN_SAMPLE_UINT8, TN_SAMPLE_INT16, 1})
    ->Args({TN_SAMPLE_INT16, TN_SAMPLE_UINT8, 1})
    ->Args({TN_SAMPLE_UINT8, TN_SAMPLE_FLOAT, 1})
    ->Args({TN_SAMPLE_FLOAT, TN_SAMPLE_UINT8, 1})
    ->Args({TN_SAMPLE_UINT16, TN_SAMPLE_UINT8, 1})
    ->Args({TN_SAMPLE_INT16, TN_SAMPLE_FLOAT, 1})
    ->Args({TN_SAMPLE_INT32, TN_SAMPLE_INT16, 1})
    ->Args({TN_SAMPLE_INT16, TN_SAMPLE_INT32, 1})
    ->Args({TN_SAMPLE_INT16, TN_SAMPLE_INT32, 0})
    ->Args({TN_SAMPLE_FLOAT, TN_SAMPLE_INT16, 1})
    ->Args({TN_SAMPLE_FLOAT, TN_SAMPLE_INT16, 0})
    ->Args({TN_SAMPLE_DOUBLE, TN_SAMPLE_UINT16, 1});
// Bytes per source sample.
BENCHMARK(Memcpy)->ArgName("bytes")->Arg(1)->Arg(2)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
