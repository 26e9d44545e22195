// Fixture of the channel-0 operator tests (convolution, morphology, block
// tone, tone region): density images from a table of samples, parameter
// links, connecting an operator and reading its output back.
#pragma once

#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "balance_chain_fixture.h"
#include "foundation/tn_processor.h"
#include "operators/tone_thresholds.h"

// Samples of channel 0, row by row.
struct Samples {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::int64_t> v;
  std::int64_t At(std::int64_t x, std::int64_t y) const { return v[static_cast<std::size_t>(y * width + x)]; }
  std::int64_t& At(std::int64_t x, std::int64_t y) { return v[static_cast<std::size_t>(y * width + x)]; }
};

inline Samples Filled(std::uint32_t w, std::uint32_t h, std::int64_t value) {
  return Samples{w, h, std::vector<std::int64_t>(std::size_t{w} * h, value)};
}

inline Samples RandomSamples(std::uint32_t w, std::uint32_t h, std::uint32_t seed, int lo = -32768, int hi = 32767) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  Samples s = Filled(w, h, 0);
  for (auto& v : s.v) v = dist(rng);
  // The extremes appear for sure.
  s.v[0] = lo;
  s.v.back() = hi;
  return s;
}

// Turns MMX on or off for a scope and restores the detected state after.
class MMXScope {
 public:
  explicit MMXScope(bool on) { TNSetMMX(on); }
  ~MMXScope() { TNSetMMX(true); }
};

class Channel0Test : public BalanceChainTest {
 protected:
  void TearDown() override {
    for (TNObject* op : ops_) TNObject::Destroy(op);
    ops_.clear();
    BalanceChainTest::TearDown();
  }

  // A density image whose channel 0 holds `s` and channels 1.. hold x - y.
  TNImage* Density(const Samples& s, std::uint32_t channels = 1, std::int32_t type = TN_SAMPLE_INT16,
                   std::uint32_t space = 2, std::uint32_t rowsPerTile = 7) {
    Samples copy = s;
    return Image(channels, s.width, s.height,
                 [copy](std::uint32_t x, std::uint32_t y, std::uint32_t c) -> std::int64_t {
                   return c == 0 ? copy.At(x, y) : static_cast<std::int64_t>(x) - y;
                 },
                 type, space, rowsPerTile);
  }

  template <class T>
  static TNLink* Link(std::uint32_t tag, const T& record) {
    auto* link = new TNLink;
    link->SetAttribute(tag, sizeof(T), &record);
    return link;
  }
  static TNLink* LinkBytes(std::uint32_t tag, const std::uint8_t* bytes, std::uint32_t length) {
    auto* link = new TNLink;
    link->SetAttribute(tag, length, bytes);
    return link;
  }

  // Connects op (kept until the test ends); answers the status and sets
  // *output to its image on success.
  std::int32_t Connect(TNOperator* op, std::initializer_list<TNRefObject*> items, TNImage** output = nullptr) {
    ops_.push_back(op);
    TNObjectArray* outputs = nullptr;
    const std::int32_t status = op->Connect(&outputs, nullptr, Inputs(items), cache_);
    if (output) *output = status == 0 ? outputs->GetAtAs<TNImage>(0) : nullptr;
    return status;
  }

  // A block map as the tone region writes it: channel 0 16-bit signed
  // values, channel 1 8-bit signed grades.
  TNImage* Map(const Samples& values, const Samples& grades, std::uint32_t space = 2) {
    EXPECT_TRUE(values.width == grades.width && values.height == grades.height);
    return tnkit::BlockMapImage(
        values.width, values.height, space, 4, cache_,
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t) { return values.At(x, y); },
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t) { return grades.At(x, y); });
  }

  static TNLink* Thresholds(float upper, float lower, float fraction) {
    return Link(TN_TAG_TONE_THRESHOLDS, TNToneThresholds{upper, lower, fraction});
  }

  static Samples Read(TNImage* image, std::uint32_t channel = 0) {
    TNPlane* plane = image->GetChannel(channel);
    return Samples{plane->Width(), plane->Height(), tnkit::ReadChannel(image, channel)};
  }

  std::vector<TNObject*> ops_;
};
