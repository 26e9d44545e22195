// What the 12-megapixel image benchmarks share: the picture size, the
// Mpixels/s counter, and a planar 8-bit RGB library image made once from a
// sample function in a cache that never evicts.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "foundation/tn_link.h"
#include "foundation/tn_objectarray.h"
#include "foundation/tn_operator.h"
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

// Connects `op` to the image and a link carrying one record, makes every
// band of its output and destroys it; false when Connect refuses.
inline bool RunOperator(TNOperator* op, TNImage* image, TNTileCache* cache, std::uint32_t tag, std::uint32_t length,
                        const void* record) {
  auto* inputs = new TNObjectArray;
  inputs->SetAt(image, 0);
  auto* link = new TNLink;
  link->SetAttribute(tag, length, record);
  inputs->SetAt(link, 1);
  TNRefObject::Release(link);
  TNObjectArray* outputs = nullptr;
  const bool connected = op->Connect(&outputs, nullptr, inputs, cache) == 0;
  if (connected) op->Evaluate();
  TNObject::Destroy(op);
  return connected;
}

}  // namespace benchpic
