/*
 * Tests TNToneRegionOperator, which maps a 16-bit density channel to a 16-bit correction channel
 * and an 8-bit signed grade channel. Reference recomputes the map from the rules. Each pixel is
 * classed dark (negative), neutral (0) or bright (positive) against a lower and an upper level. A
 * mirrored 9×9 window gives a mean excess. The grade is the nearest square ring, 1 to 5, holding a
 * pixel not of the pixel's sign, and 4-connected components of one sign share a mean and a largest
 * grade that clamp and weight the correction. Run connects the operator to an image, a shift link
 * and an optional levels link, and reads both channels back; links made by NoShift live until
 * TearDown.
 */
#include "operators/tone_region_operator.h"

#include <cmath>
#include <deque>

#include "channel0_fixture.h"

namespace {

struct ToneMap {
  Samples corrections, grades;
};

// The map by the rules, one step at a time: 9 x 9 sums and square rings read
// straight from mirrored classes, components by flood fill.
ToneMap Reference(const Samples& in, float lower, float upper, float fraction) {
  const std::int64_t w = in.width, h = in.height;
  // Mirroring repeats the edge pixel: for n = 4, index −1 maps to 0 and index 5 maps to 2.
  auto mirror = [](std::int64_t i, std::int64_t n) { return i < 0 ? -1 - i : i >= n ? 2 * n - 1 - i : i; };
  Samples cls = Filled(in.width, in.height, 0);
  for (std::size_t i = 0; i < in.v.size(); ++i) {
    const float v = static_cast<float>(in.v[i]);
    // Below the lower level the class is trunc(v − lower) − 1, so 1000 against 1285 gives −286 and
    // 1275 gives −11. Above the upper level it is trunc(v − upper) + 1. A value exactly at the
    // lower level is neutral.
    cls.v[i] = v < lower ? static_cast<std::int64_t>(std::trunc(v - lower)) - 1
                         : v - upper > 0 ? static_cast<std::int64_t>(std::trunc(v - upper)) + 1 : 0;
  }
  auto at = [&](std::int64_t x, std::int64_t y) { return cls.At(mirror(x, w), mirror(y, h)); };
  const float scale = 1 - fraction;
  std::vector<float> mean(in.v.size(), 0);
  ToneMap map{Filled(in.width, in.height, 0), Filled(in.width, in.height, 0)};
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      // n and ds count the dark pixels in the window and sum their excesses −c − 1 (285 for class
      // −286); k and bs do the same for bright pixels with c − 1.
      std::uint32_t n = 0, ds = 0, k = 0, bs = 0;
      for (std::int64_t dy = -4; dy <= 4; ++dy)
        for (std::int64_t dx = -4; dx <= 4; ++dx) {
          const std::int64_t c = at(x + dx, y + dy);
          if (c < 0) ++n, ds += static_cast<std::uint32_t>(-c - 1);
          if (c > 0) ++k, bs += static_cast<std::uint32_t>(c - 1);
        }
      const std::int64_t c = cls.At(x, y);
      // Dark means are negative: a lone pixel of class −11 with fraction 0.3 gives −(10/1)·0.7 =
      // −7. The pixel's own sign picks which mean it keeps.
      const float dm = n ? -(static_cast<float>(ds) / static_cast<float>(n)) * scale : 0.0f;
      const float bm = k ? (static_cast<float>(bs) / static_cast<float>(k)) * scale : 0.0f;
      mean[static_cast<std::size_t>(y * w + x)] = c < 0 ? dm : bm;
      // Neutral pixels get neither a grade nor a correction and stay 0.
      if (c == 0) continue;
      std::int64_t grade = 5;
      // Rings are searched outward from 1. The first ring containing a pixel not of the same sign
      // sets the grade, and 5 means none was found within 4.
      for (std::int64_t d = 1; d <= 4 && grade == 5; ++d)
        for (std::int64_t dy = -d; dy <= d; ++dy)
          for (std::int64_t dx = -d; dx <= d; ++dx) {
            if (std::max(std::abs(dx), std::abs(dy)) != d) continue;
            const std::int64_t o = at(x + dx, y + dy);
            // For a dark pixel, a neutral or bright neighbour ends the search; for a bright pixel,
            // a neutral or dark neighbour does.
            if (c < 0 ? o >= 0 : o < 1) grade = std::min(grade, d);
          }
      // Dark grades are stored positive and bright grades negative, which is the sign the flood
      // fill follows.
      map.grades.At(x, y) = c < 0 ? grade : -grade;
    }
  }
  // Flood fill in raster order: numbering follows each component's first pixel.
  std::vector<std::int64_t> component(in.v.size(), -1);
  struct Part { double sum = 0; std::uint32_t count = 0; std::int64_t largest = 0; float mean = 0; };
  std::vector<Part> parts;
  // Starting in raster order numbers components by their first pixel, so part ids are stable.
  for (std::int64_t start = 0; start < w * h; ++start) {
    const std::int64_t sign = map.grades.v[static_cast<std::size_t>(start)] > 0 ? 1 : map.grades.v[static_cast<std::size_t>(start)] < 0 ? -1 : 0;
    if (sign == 0 || component[static_cast<std::size_t>(start)] >= 0) continue;
    const auto id = static_cast<std::int64_t>(parts.size());
    parts.emplace_back();
    std::deque<std::int64_t> todo{start};
    component[static_cast<std::size_t>(start)] = id;
    while (!todo.empty()) {
      const std::int64_t p = todo.front();
      todo.pop_front();
      const std::int64_t px = p % w, py = p / w;
      const std::int64_t next[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
      for (const auto& q : next) {
        // The fill does not mirror: it only joins in-image 4-neighbours of the same grade sign, so
        // touching dark and bright regions never merge.
        if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
        const auto qi = static_cast<std::size_t>(q[1] * w + q[0]);
        const std::int64_t g = map.grades.v[qi];
        if (component[qi] >= 0 || (sign > 0 ? g < 1 : g >= 0)) continue;
        component[qi] = id;
        todo.push_back(static_cast<std::int64_t>(qi));
      }
    }
  }
  for (std::size_t i = 0; i < in.v.size(); ++i) {
    if (component[i] < 0) continue;
    Part& part = parts[static_cast<std::size_t>(component[i])];
    part.sum += mean[i];
    ++part.count;
    // Each component keeps the sum and count of its pixels' means and its largest grade magnitude.
    part.largest = std::max<std::int64_t>(part.largest, std::abs(map.grades.v[i]));
  }
  for (Part& part : parts) part.mean = static_cast<float>(part.sum / part.count);
  // The weight is indexed by largest grade − 1: a component whose deepest pixel has grade 1 uses
  // 0.1, and one reaching grade 5 uses 1.
  const float weights[5] = {0.1f, static_cast<float>(std::pow(0.25, 0.2)), static_cast<float>(std::pow(0.5, 0.2)),
                            static_cast<float>(std::pow(0.75, 0.2)), 1.0f};
  for (std::size_t i = 0; i < in.v.size(); ++i) {
    if (component[i] < 0) continue;
    const Part& part = parts[static_cast<std::size_t>(component[i])];
    float m = mean[i];
    // A pixel's mean is clamped so that its magnitude never exceeds its component's average, in
    // the pixel's own direction.
    if (map.grades.v[i] > 0 ? m < part.mean : m > part.mean) m = part.mean;
    // std::round rounds halves away from zero: the lone dark pixel gives −(0.1·−7) = 0.7, which
    // rounds to 1.
    map.corrections.v[i] = static_cast<std::int64_t>(std::round(static_cast<double>(-(weights[part.largest - 1] * m))));
  }
  return map;
}

class ToneRegionTest : public Channel0Test {
 protected:
  // Runs the operator; *op gets it.
  ToneMap Run(const Samples& in, TNLink* shift, TNLink* levels = nullptr, std::uint32_t space = 2,
          TNToneRegionOperator** opOut = nullptr) {
    // Space defaults to 2, the colour space the connect cases accept with built-in levels.
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(in, 1, TN_SAMPLE_INT16, space));
    auto* op = new TNToneRegionOperator(0, nullptr);
    if (opOut) *opOut = op;
    TNImage* out = nullptr;
    EXPECT_EQ(Connect(op, {image.Get(), shift, levels}, &out), TN_OK);
    // On a failed connect an empty map is returned, so the size comparisons that follow fail
    // instead of crashing.
    if (out == nullptr) return {};
    EXPECT_EQ(out->ChannelCount(), 2u);
    EXPECT_EQ(out->GetChannel(0)->SampleType(), TN_SAMPLE_INT16);
    EXPECT_EQ(out->GetChannel(1)->SampleType(), TN_SAMPLE_INT8);
    return ToneMap{Read(out, 0), Read(out, 1)};
  }
  void TearDown() override {
    // The test's shift links are dropped before the fixture's own teardown runs.
    links_.clear();
    Channel0Test::TearDown();
  }
  TNLink* NoShift() {
    links_.push_back(TNRef<TNLink>::Adopt(FixedShiftLink(Shift(0))));
    return links_.back().Get();
  }
  std::vector<TNRef<TNLink>> links_;
};

TEST_F(ToneRegionTest, ConnectAndDefaults) {
  const Samples s = Filled(8, 8, 2000);
  TNRef<TNImage> density = TNRef<TNImage>::Adopt(Density(s));
  TNRef<TNImage> space0 = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_INT16, 0));
  TNRef<TNImage> space1 = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_INT16, 1));
  TNRef<TNImage> bytes = TNRef<TNImage>::Adopt(Density(s, 1, TN_SAMPLE_UINT8));
  TNRef<TNLink> levels = TNRef<TNLink>::Adopt(Thresholds(300, 200, 0.5f));
  TNRef<TNLink> empty = TNRef<TNLink>::Adopt(new TNLink);
  const struct {
    const char* what;
    std::initializer_list<TNRefObject*> items;
    std::int32_t status;
    TNToneThresholds levels;
  } cases[] = {
      {"density defaults", {density.Get(), NoShift()}, TN_OK, kTNToneDefaultsDensity},
      {"space 0 defaults", {space0.Get(), NoShift()}, TN_OK, kTNToneDefaultsSpace0},
      {"thresholds without attribute", {density.Get(), NoShift(), empty.Get()}, TN_OK, kTNToneDefaultsDensity},
      {"given levels", {space1.Get(), NoShift(), levels.Get()}, TN_OK, {300, 200, 0.5f}},
      {"space 1 without levels", {space1.Get(), NoShift()}, TN_COLOUR_SPACE, {}},
      {"8-bit image", {bytes.Get(), NoShift()}, TN_PARAM_RANGE, {}},
      {"no shift link", {density.Get()}, TN_MISSING, {}},
      {"image as shift link", {density.Get(), density.Get()}, TN_WRONG_CLASS, {}},
  };
  for (const auto& c : cases) {
    auto* op = new TNToneRegionOperator(0, nullptr);
    EXPECT_EQ(Connect(op, c.items), c.status) << c.what;
    // Levels are only inspected after a successful connect.
    if (c.status != TN_OK) continue;
    EXPECT_EQ(op->Levels().upperLevel, c.levels.upperLevel) << c.what;
    EXPECT_EQ(op->Levels().lowerLevel, c.levels.lowerLevel) << c.what;
    EXPECT_EQ(op->Levels().residualFraction, c.levels.residualFraction) << c.what;
  }
  // A link without a shift descriptor fails the processing with 69.
  auto* op = new TNToneRegionOperator(0, nullptr);
  ASSERT_EQ(Connect(op, {density.Get(), empty.Get()}), TN_OK);
  // A link with no shift descriptor is accepted at connect time, and the failure only shows when
  // Process reads it.
  EXPECT_EQ(StatusOf([&] { op->Process(TNRegion(0, 0, 8, 8), 0); }), 69);
  auto* unconnected = new TNToneRegionOperator(0, nullptr);
  ops_.push_back(unconnected);
  // Process on an operator that was never connected reports not ready.
  EXPECT_EQ(StatusOf([&] { unconnected->Process(TNRegion(0, 0, 8, 8), 0); }), TN_NOT_READY);
}

TEST_F(ToneRegionTest, TheRulesCases) {
  // One dark pixel 10 below the lower level: class -11, mean -7, weight 0.1.
  Samples one = Filled(12, 12, 2000);
  // 1275 is 10 below the default lower level 1285.
  one.At(5, 6) = 1275;
  ToneMap map = Run(one, NoShift());
  // Every ring-1 neighbour is neutral, so the grade is 1; the component's largest grade is
  // therefore 1 and its weight 0.1.
  EXPECT_EQ(map.grades.At(5, 6), 1);
  EXPECT_EQ(map.corrections.At(5, 6), 1);
  // The other 143 of the 144 pixels are neutral and uncorrected.
  EXPECT_EQ(std::count(map.corrections.v.begin(), map.corrections.v.end(), 0), 143);

  // A 20-wide dark plateau: grade 5 inside, 1 on its border, weight 1 for all.
  Samples plateau = Filled(30, 30, 2000);
  for (std::uint32_t y = 5; y < 25; ++y)
    for (std::uint32_t x = 5; x < 25; ++x) plateau.At(x, y) = 1000;
  map = Run(plateau, NoShift());
  // (15, 15) is 10 pixels from every plateau edge, beyond ring 4, so it gets 5. (5, 15) touches x
  // = 4 at ring 1, and (7, 15) reaches x = 4 at ring 3.
  EXPECT_EQ(map.grades.At(15, 15), 5);
  EXPECT_EQ(map.grades.At(5, 15), 1);
  EXPECT_EQ(map.grades.At(7, 15), 3);
  EXPECT_EQ(map.corrections.At(15, 15), 200) << "(1285 - 1000) x 0.7, rounded";
  EXPECT_EQ(map.corrections.v, Reference(plateau, 1285, 2774, 0.3f).corrections.v);

  // At the lower level: not dark; half a value above the upper: class 1, no excess.
  TNRef<TNLink> levels = TNRef<TNLink>::Adopt(Thresholds(2773.5f, 1285, 0.3f));
  Samples edges = Filled(10, 10, 2000);
  edges.At(2, 2) = 1285;
  edges.At(7, 7) = 2774;
  map = Run(edges, NoShift(), levels.Get());
  EXPECT_EQ(map.grades.At(2, 2), 0);
  // 2774 − 2773.5 = 0.5 truncates to 0, giving class 1: bright, with an excess of 0 and so a
  // correction of 0.
  EXPECT_EQ(map.grades.At(7, 7), -1);
  EXPECT_EQ(map.corrections.At(7, 7), 0);

  // An image smaller than the margins maps without reading outside them.
  map = Run(Filled(2, 3, 1000), NoShift());
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_GE(map.grades.v[i], 1);
    EXPECT_GT(map.corrections.v[i], 0);
  }

  // An exposure shift of 300 lowers both levels.
  links_.push_back(TNRef<TNLink>::Adopt(FixedShiftLink(Shift(300))));
  Samples shifted = Filled(10, 10, 2000);
  shifted.At(1, 1) = 1100;  // dark at 1285, not at 985
  shifted.At(8, 8) = 2600;  // bright at 2474 only
  map = Run(shifted, links_.back().Get());
  EXPECT_EQ(map.grades.At(1, 1), 0);
  EXPECT_EQ(map.grades.At(8, 8), -1);
  // Class trunc(2600 − 2474) + 1 = 127 gives an excess of 126 and a mean of 88.2. A lone bright
  // pixel has grade 1, so its weight is 0.1.
  EXPECT_EQ(map.corrections.At(8, 8), -9) << "-(0.1 x 126 x 0.7), rounded away from zero";
}

TEST_F(ToneRegionTest, TouchingDarkAndBrightRegionsStaySeparate) {
  Samples s = Filled(16, 8, 2000);
  for (std::uint32_t y = 0; y < 8; ++y) {
    // Columns 4–7 are dark and 8–11 bright, so the two bands touch along x = 7 | 8.
    for (std::uint32_t x = 4; x < 8; ++x) s.At(x, y) = 1000;
    for (std::uint32_t x = 8; x < 12; ++x) s.At(x, y) = 3000;
  }
  const ToneMap map = Run(s, NoShift());
  EXPECT_GT(map.corrections.At(7, 3), 0);
  EXPECT_LT(map.corrections.At(8, 3), 0);
  const ToneMap want = Reference(s, 1285, 2774, 0.3f);
  EXPECT_EQ(map.grades.v, want.grades.v);
  EXPECT_EQ(map.corrections.v, want.corrections.v);
}

// Random images: noise around the levels (many small regions) and smooth
// blobs (deep regions), against the reference.
TEST_F(ToneRegionTest, MatchesTheRulesOnRandomImages) {
  // Explicit levels of 100 and 200 put the noise range across both, giving dark, neutral and
  // bright pixels.
  TNRef<TNLink> levels = TNRef<TNLink>::Adopt(Thresholds(200, 100, 0.25f));
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    Samples s = RandomSamples(17 + seed * 3, 13 + seed, seed, 40, 260);
    // Even seeds replace the noise with a smooth wave around 150 with amplitude 120, plus a tenth
    // of the noise, which gives larger and deeper regions.
    if (seed % 2 == 0) {
      for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x)
          s.At(x, y) = static_cast<std::int64_t>(150 + 120 * std::sin(x * 0.4 + seed) * std::cos(y * 0.3) +
                                                 s.At(x, y) / 10);
    }
    // Colour space 0 is used with the given levels.
    const ToneMap map = Run(s, NoShift(), levels.Get(), 0);
    const ToneMap want = Reference(s, 100, 200, 0.25f);
    EXPECT_EQ(map.grades.v, want.grades.v) << seed;
    EXPECT_EQ(map.corrections.v, want.corrections.v) << seed;
  }
}

TEST_F(ToneRegionTest, TooManyLabelsOfOneSignAre188) {
  // 32768 isolated dark pixels: a checkerboard of 256 x 256.
  Samples s = Filled(256, 256, 2000);
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = (y & 1); x < 256; x += 2) s.At(x, y) = 1000;
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Density(s));
  auto* op = new TNToneRegionOperator(0, nullptr);
  ASSERT_EQ(Connect(op, {image.Get(), NoShift()}), TN_OK);
  // One sign with 32768 components exceeds what the operator accepts, and processing reports the
  // value-range status.
  EXPECT_EQ(StatusOf([&] { op->Process(TNRegion(0, 0, 256, 256), 0); }), TN_VALUE_RANGE);
}

}  // namespace
