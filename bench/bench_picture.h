// What the 12-megapixel image benchmarks share: the picture size, the
// Mpixels/s counter, and a planar 8-bit RGB library image made once from a
// sample function in a cache that never evicts.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "foundation/tn_pool.h"
#include "kit/tn_testkit.h"

namespace benchpic {

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;

inline void Rate(benchmark::State& state) {
  state.counters["Mpix/s"] =
      benchmark::Counter(static_cast<double>(kPixels) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// The library pools and the input image live as long as the program.
struct Picture {
  explicit Picture(const tnkit::PixelFn& fn) {
    TNCreateLibraryPools();
    cache = new TNTileCache(65535, 0, nullptr);
    image = tnkit::ImageFromFunction(tnkit::Desc(3, kWidth, kHeight), cache, fn);
  }
  TNTileCache* cache;
  TNImage* image;
};

}  // namespace benchpic
