// The image-quality calculators on outside bytes. An input that starts with
// "SHM" is an SHM matrix stream (as a calculator cache holds it); any other
// is a profile: the DCT weights are built from its KES2 grid (the last three
// bytes choose strength, order and channel mode), finalised and applied to
// one small block region, and the SHM calculator's tag readers read its
// KES1, KES3 and KES4. Nothing may crash, hang or read outside the data.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "colour/tn_profile.h"
#include "foundation/tn_image.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_status.h"
#include "foundation/tn_tilecache.h"
#include "operators/dct_calculator.h"
#include "operators/dct_weights.h"
#include "operators/shm_calculator.h"
#include "operators/shm_matrix.h"

namespace {

constexpr std::uint32_t kSide = 16;

TNImage* Plane(TNTileCache* cache, std::uint32_t w, std::uint32_t h, std::int32_t type, std::int32_t seed) {
  TNImageDesc d{};
  d.channels = 1;
  d.width = w;
  d.height = h;
  d.precision = BitsPerSample(type);
  d.sampleType = static_cast<std::uint32_t>(type);
  TNImage* image = CreateImageFromDesc(d, cache);
  TNRowWindow window(TN_WINDOW_WRITE, image->GetChannel(0), 0);
  TNRow* rows = window.LockRows(0, h - 1, nullptr);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::int32_t v = static_cast<std::int32_t>((x * 131 + y * 71) % 4096) - 2048 + seed;
      if (type == TN_SAMPLE_INT16) {
        const auto s = static_cast<std::int16_t>(v);
        std::memcpy(rows[y] + 2 * x, &s, 2);
      } else {
        std::memcpy(rows[y] + 4 * x, &v, 4);
      }
    }
  window.Release();
  return image;
}

void ApplyOnce(const TNDctWeights& w, TNTileCache* cache, bool shm) {
  TNImage* in = Plane(cache, kSide, kSide, TN_SAMPLE_INT32, 0);
  TNImage* map = Plane(cache, kSide / 8, kSide / 8, TN_SAMPLE_INT16, 2048);
  TNImage* dc = Plane(cache, kSide / 8, kSide / 8, TN_SAMPLE_INT32, 7);
  TNImageDesc d{};
  d.channels = 1;
  d.width = d.height = kSide;
  d.precision = 32;
  d.sampleType = TN_SAMPLE_INT32;
  TNImage* out = CreateImageFromDesc(d, cache);
  TNShmMatrix* matrix = shm ? new TNShmMatrix : nullptr;
  try {
    TNRowWindow inW(TN_WINDOW_READ, in->GetChannel(0), 0), mapW(TN_WINDOW_READ, map->GetChannel(0), 0),
        dcW(TN_WINDOW_READ, dc->GetChannel(0), 0), outW(TN_WINDOW_WRITE, out->GetChannel(0), 0);
    // The last channel in use; the output's bands can be written once.
    w.Apply(&inW, &dcW, &mapW, &outW, TNRegion(0, 0, kSide, kSide), TNRegion(0, 0, kSide / 8, kSide / 8), matrix,
            w.Channels() - 1, 8.0f);
  } catch (const TNException&) {
  }
  TNRefObject::Release(matrix);
  for (TNImage* image : {in, map, dc, out}) TNRefObject::Release(image);
}

void Profile(const std::uint8_t* data, std::size_t size, TNTileCache* cache) {
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (!stream) return;
  try {
    TNProfile p(stream, "fuzz.icc");  // the profile closes the stream
    const std::uint8_t tail[3] = {size > 0 ? data[size - 1] : std::uint8_t{0}, size > 1 ? data[size - 2] : std::uint8_t{0},
                                  size > 2 ? data[size - 3] : std::uint8_t{0}};
    TNWeightSetRecord record{3, static_cast<std::uint8_t>(tail[2] & 1), 0};
    TNDctWeights* weights[3] = {};
    try {
      TNDctCalculator::BuildWeights(&p, weights, record, static_cast<float>(tail[0] % 17) / 2.0f,
                                    static_cast<float>(tail[1] % 7));
      for (std::uint32_t i = 0; i < record.count; ++i) {
        weights[i]->Finalise((tail[1] & 8) != 0);
        if (i == 0) ApplyOnce(*weights[i], cache, (tail[1] & 16) != 0);
      }
    } catch (const TNException&) {
    }
    for (TNDctWeights* w : weights) TNRefObject::Release(w);
    const auto quietly = [](auto&& fn) {
      try {
        fn();
      } catch (const TNException&) {
      }
    };
    quietly([&] { TNShmCalculator::ReadPitch(&p); });
    quietly([&] { TNShmCalculator::ReadKES1(&p); });
    quietly([&] { TNShmCalculator::ReadKES3(&p); });
  } catch (const TNException&) {
  }
}

void Stream(const std::uint8_t* data, std::size_t size) {
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (!stream) return;
  auto* m = new TNShmMatrix;
  try {
    m->Read(stream);
    char buffer[300];
    std::FILE* sink = fmemopen(buffer, sizeof buffer, "wb");
    if (sink) {
      m->Write(sink);
      std::fclose(sink);
    }
  } catch (const TNException&) {
  }
  TNRefObject::Release(m);
  std::fclose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!TNIsInitialized()) TNCreateLibraryPools();
  static TNTileCache* cache = new TNTileCache(65535, 0, nullptr);
  if (size == 0) return 0;
  if (size >= 3 && std::memcmp(data, "SHM", 3) == 0)
    Stream(data, size);
  else
    Profile(data, size, cache);
  return 0;
}
