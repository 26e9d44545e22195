/*
 * Checks the red-eye operator against Expected, a plain rewrite of its search and correction, on a
 * synthetic scene. The scene holds pupils at the size limits, a field too large to accept and a
 * non-candidate pixel. Each test connects a TNRedEyeOperator through the fixture, which writes the
 * tuning file before any Connect and feeds the Planes through a fake producer; every output
 * channel is then compared with Expected. Regions reach the operator encoded in a link: automatic
 * search over the image or a clipped rectangle, or growth from up to ten seeds. Further tests
 * cover tuning parsing, refused inputs and the independence of two operators.
 */
#include "operators/redeye_operator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data_root_fixture.h"
#include "foundation/tn_link.h"
#include "foundation/tn_objectarray.h"
#include "kit/tn_testkit.h"

namespace {

// Four lines of tuning text, written as redeye.dat in SetUp. TuningLines shows that the first line
// gives hues in degrees, the second chroma, the third lightness and the last the minimum and
// maximum pupil size, here 3 and 40.
const char kDefaults[] = "8 35 15 -5 49 25\n10 255 30 60 2500 250\n50 220 50 1800 2600 280\n3 40\n";

// Three channels of samples (8-bit or signed 16-bit), row by row.
struct Planes {
  std::uint32_t w = 0, h = 0;
  // True for signed 16-bit samples in colour space 2, false for 8-bit; it selects the feature
  // function, the windows depth and the correction formula.
  bool density = false;
  // Each vector holds w * h samples row by row, so pixel (x, y) sits at index y * w + x.
  std::vector<std::int64_t> c[3];
  // There is no bounds check, so callers must keep x in 0..w-1 and y in 0..h-1.
  void Set(std::int64_t x, std::int64_t y, std::int64_t a, std::int64_t b, std::int64_t d) {
    const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
    c[0][i] = a, c[1][i] = b, c[2][i] = d;
  }
  // Covers the half-open box from x0 to x0 + bw - 1 and from y0 to y0 + bh - 1.
  void Fill(std::int64_t x0, std::int64_t y0, std::int64_t bw, std::int64_t bh, std::int64_t a, std::int64_t b,
            std::int64_t d) {
    for (std::int64_t y = y0; y < y0 + bh; ++y)
      for (std::int64_t x = x0; x < x0 + bw; ++x) Set(x, y, a, b, d);
  }
};

// Red pupils of every size the search must judge on a neutral ground: too
// small, too wide, too flat, ordinary, the largest, one with a hole and a
// touching pair; a red field whose generations pass 1024 pixels (entered
// at a one-pixel neck so a generation grows as a half diamond); a green
// pixel for a seed that is no candidate.
Planes Scene(bool density) {
  Planes p;
  p.w = 1100, p.h = 640, p.density = density;
  // The density ground has lightness 2200 and no chroma; the 8-bit ground is a mid grey of 128 in
  // every channel.
  const std::int64_t ground[3] = {density ? 2200 : 128, density ? 0 : 128, density ? 0 : 128};
  for (auto& ch : p.c) ch.assign(std::size_t{p.w} * p.h, 0);
  p.Fill(0, 0, p.w, p.h, ground[0], ground[1], ground[2]);
  const auto red = [&](std::int64_t x, std::int64_t y, std::int64_t bw, std::int64_t bh) {
    for (std::int64_t j = y; j < y + bh; ++j)
      for (std::int64_t i = x; i < x + bw; ++i) {
        // k runs from 0 to 4 across the pupil: (1, 1) gives 10 % 5 = 0 and (1, 2) gives 13 % 5 =
        // 3, so neighbouring pixels differ while staying near one colour.
        const std::int64_t k = (i * 7 + j * 3) % 5;  // some spread in the pupil
        if (density)
          p.Set(i, j, 2150 + 20 * k, 1000 - 30 * k, 500 + 10 * k);
        else
          p.Set(i, j, 195 + 2 * k, 40 + k, 38 + k);
      }
  };
  // The one-pixel neck sits just above the field's top row at y = 10, and the raster scan reaches
  // it first. Growth therefore enters the field there, and generation g holds 2g - 1 pixels, first
  // reaching 1024 at g = 513 while still inside the 1061 x 540 field.
  red(550, 9, 1, 1);
  red(20, 10, 1061, 540);
  const std::int64_t y = 570;
  // Along y = 570: a 2 x 2 pupil below minSize 3, one 41 wide above maxSize 40, a 10 x 3 one
  // failing the 2:1 limit (10 > 2 * 3), then 5 x 5, 12 x 9 and 40 x 40 pupils inside the limits.
  red(10, y, 2, 2);
  red(30, y, 41, 25);
  red(90, y, 10, 3);
  red(120, y, 5, 5);
  red(140, y, 12, 9);
  red(170, y, 40, 40);
  red(230, y, 9, 9);
  // Resetting the centre pixel (234, 574) to ground leaves a hole. Growth runs around it and the
  // box still covers it, but the hole never gets bit 1, so it stays uncorrected.
  p.Set(234, y + 4, ground[0], ground[1], ground[2]);
  red(260, y, 6, 6);
  // This 4 x 4 pupil starts at x = 266, next to the 6 x 6 one ending at 265, so the two grow as
  // one region with a 10 x 7 box (x 260..269, y 570..576).
  red(266, y + 3, 4, 4);
  // In the 8-bit scene this is the green pixel that PixelFeaturesAndDefaults shows is refused;
  // used as a seed, its own features set the windows.
  p.Set(300, y, density ? 2200 : 40, density ? -800 : 200, density ? 300 : 40);
  return p;
}

// The casts narrow to the depth's sample type, so values outside int16 or uint8 wrap as they would
// once stored in the image.
TNRedEyeFeatures FeaturesOf(const Planes& p, std::size_t i) {
  if (p.density)
    return TNRedEyeFeatures16(static_cast<std::int16_t>(p.c[0][i]), static_cast<std::int16_t>(p.c[1][i]),
                              static_cast<std::int16_t>(p.c[2][i]));
  return TNRedEyeFeatures8(static_cast<std::uint8_t>(p.c[0][i]), static_cast<std::uint8_t>(p.c[1][i]),
                           static_cast<std::uint8_t>(p.c[2][i]));
}

// The detection and correction written from the rules, plainly: whole
// generations as lists, the box swept afterwards.
Planes Expected(const Planes& in, const TNRedEyeRegion& r, const TNRedEyeTuning& t) {
  // The search covers the full image unless mode 1 asks for a rectangle. The rectangle is clipped
  // to the image, and a box that is empty after clipping returns the input unchanged, matching the
  // operator's pass-through.
  std::int64_t x0 = 0, y0 = 0, x1 = in.w - 1, y1 = in.h - 1;
  if (r.mode == 1) {
    x0 = std::max<std::int64_t>(r.left, 0), y0 = std::max<std::int64_t>(r.top, 0);
    x1 = std::min<std::int64_t>(r.right, in.w - 1), y1 = std::min<std::int64_t>(r.bottom, in.h - 1);
    if (x1 < x0 || y1 < y0) return in;
  }
  // Depth is 3 for density and 0 for 8-bit, the same values TNRedEyeWindows::From gets in
  // PixelFeaturesAndDefaults.
  const int depth = in.density ? 3 : 0;
  TNRedEyeWindows win = TNRedEyeWindows::From(t, depth);
  // Mask 0 means untouched. Bit 1 means the pixel will be corrected, and bit 4 marks the region
  // now being grown. The value 8 marks rejected pixels, so no later growth or scan takes them.
  std::vector<int> mask(in.w * std::size_t{in.h}, 0);
  const auto at = [&](std::int64_t x, std::int64_t y) { return static_cast<std::size_t>(y) * in.w + x; };
  const auto inside = [&](std::int64_t x, std::int64_t y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
  // Grows breadth-first, one generation at a time, over the 4-neighbours inside the box, and
  // tracks the bounding box of everything grown.
  const auto grow = [&](std::int64_t sx, std::int64_t sy, bool sizeTest) {
    std::vector<std::pair<std::int64_t, std::int64_t>> generation{{sx, sy}};
    // The seed is marked without the candidate test, so a seed on an already grown pixel only sets
    // bit 4 again and yields a one-pixel box.
    mask[at(sx, sy)] |= 7;
    std::int64_t bl = sx, br = sx, bt = sy, bb = sy;
    bool big = false;
    while (!generation.empty()) {
      std::vector<std::pair<std::int64_t, std::int64_t>> next;
      for (const auto& [x, y] : generation) {
        // Once the next generation holds 1024 pixels, the rest of this generation is skipped,
        // since the region is already too big.
        if (next.size() >= 1024) break;
        const std::pair<std::int64_t, std::int64_t> around[] = {{x + 1, y}, {x, y + 1}, {x, y - 1}, {x - 1, y}};
        for (const auto& [nx, ny] : around) {
          if (!inside(nx, ny) || mask[at(nx, ny)] != 0 || !win.Candidate(FeaturesOf(in, at(nx, ny)))) continue;
          mask[at(nx, ny)] |= 7;
          next.emplace_back(nx, ny);
          bl = std::min(bl, nx), br = std::max(br, nx), bt = std::min(bt, ny), bb = std::max(bb, ny);
        }
      }
      // A generation of 1024 or more ends the growth and drops the region, whatever the size rules
      // would say.
      if (next.size() >= 1024) big = true;
      generation = big ? decltype(next){} : next;
    }
    const std::int64_t w = br - bl + 1, h = bb - bt + 1;
    bool keep = !big;
    // Only automatic search applies the size rules: each side must lie within minSize..maxSize and
    // neither side may exceed twice the other. For example, 10 x 3 fails since 10 > 6, while 40 x
    // 40 passes with maxSize 40.
    if (sizeTest && (w < t.minSize || h < t.minSize || w > t.maxSize || h > t.maxSize || w > 2 * h || h > 2 * w))
      keep = false;
    // The whole bounding box is swept, not only the grown pixels. Keeping clears bit 4 and leaves
    // 3; rejecting turns this region's pixels into 8, while pixels of regions kept earlier keep
    // their marks.
    for (std::int64_t y = bt; y <= bb; ++y)
      for (std::int64_t x = bl; x <= br; ++x) {
        int& m = mask[at(x, y)];
        if (keep) m &= ~4;
        else if (m & 4) m = 8;
      }
  };
  if (r.seedCount > 0) {
    // Seeds past the tenth are ignored and seeds outside the box are skipped. Each seed rebuilds
    // the windows around its own pixel's features and grows without the size rules.
    for (int k = 0; k < std::min<int>(r.seedCount, 10); ++k) {
      const std::int64_t sx = r.seeds[k][0], sy = r.seeds[k][1];
      if (!inside(sx, sy)) continue;
      const TNRedEyeFeatures f = FeaturesOf(in, at(sx, sy));
      win = TNRedEyeWindows::Around(f, t, depth);
      grow(sx, sy, false);
    }
  } else {
    // Scans rows from the top-left. Each unmarked candidate starts a region, and grown or rejected
    // pixels never start one again.
    for (std::int64_t y = y0; y <= y1; ++y)
      for (std::int64_t x = x0; x <= x1; ++x)
        if (mask[at(x, y)] == 0 && win.Candidate(FeaturesOf(in, at(x, y)))) grow(x, y, true);
  }
  Planes out = in;
  // Correction runs once after all growth, so a pixel reached from two seeds changes only once.
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if ((mask[i] & 1) == 0) continue;
    if (in.density) {
      // For density, lightness drops by the truncated chroma and both chroma channels become 0.
      // For example, 2150, 1000, 500 gives chroma sqrt(1250000) = 1118 and lightness 1032.
      const auto chroma = static_cast<std::int64_t>(std::sqrt(double(in.c[1][i] * in.c[1][i] + in.c[2][i] * in.c[2][i])));
      out.c[0][i] = static_cast<std::int16_t>(in.c[0][i] - chroma);
      out.c[1][i] = out.c[2][i] = 0;
    } else {
      // For 8-bit, every channel takes the smallest of the three, so 195, 40, 38 becomes 38, 38,
      // 38.
      out.c[0][i] = out.c[1][i] = out.c[2][i] = std::min({in.c[0][i], in.c[1][i], in.c[2][i]});
    }
  }
  return out;
}

// Sets mode 1 with inclusive corners; no clipping happens here, since Expected and the operator
// both clip.
TNRedEyeRegion Rectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  TNRedEyeRegion r;
  r.mode = 1, r.left = left, r.top = top, r.right = right, r.bottom = bottom;
  return r;
}

// Seeds are appended in the given order, and Expected grows them in that order.
TNRedEyeRegion Seeds(std::initializer_list<std::pair<std::int32_t, std::int32_t>> points) {
  TNRedEyeRegion r;
  for (const auto& [x, y] : points) {
    r.seeds[r.seedCount][0] = x, r.seeds[r.seedCount][1] = y;
    ++r.seedCount;
  }
  return r;
}

class RedEyeTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The tuning file must exist before Connect, which reads it.
    WriteFile(std::string(kImaging) + "redeye.dat", kDefaults);
    cache_ = new TNTileCache(65535, 0, nullptr);
  }
  void TearDown() override {
    // Operators are freed first, then the fake producers feeding the inputs, then the images, and
    // the cache last, since every image was created on it.
    for (TNOperator* op : ops_) TNObject::DestroyQuietly(op);
    producers_.clear();
    for (TNImage* image : images_) TNRefObject::Release(image);
    TNObject::DestroyQuietly(cache_);
    DataRootTest::TearDown();
  }

  TNImage* Input(const Planes& p, std::uint32_t rowsPerTile = 16) {
    TNImageDesc desc = tnkit::Desc(3, p.w, p.h, p.density ? TN_SAMPLE_INT16 : TN_SAMPLE_UINT8, rowsPerTile);
    desc.colourSpace = p.density ? 2 : 0;
    // The pixel function reads p by reference, so the Planes must outlive every pull of the image.
    return Input(desc, [&p](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
      return p.c[c][std::size_t{y} * p.w + x];
    });
  }
  TNImage* Input(const TNImageDesc& desc, const tnkit::PixelFn& fn) {
    TNImage* image = CreateImageFromDesc(desc, cache_);
    images_.push_back(image);
    producers_.push_back(std::make_unique<tnkit::FakeProducer>(image, fn));
    return image;
  }

  // Connects a new operator (no link when region is null); the status, the
  // output in *out.
  std::int32_t Connect(TNImage* input, const TNRedEyeRegion* region, TNImage** out = nullptr,
                       TNRedEyeOperator** opOut = nullptr) {
    // Slot 0 of the inputs holds the image; slot 1 holds a link with the encoded region under
    // kTNRedEyeRegionTag, but only when a region is given.
    auto* op = new TNRedEyeOperator(0, nullptr);
    ops_.push_back(op);
    auto* inputs = new TNObjectArray;
    inputs->SetAt(input, 0);
    if (region) {
      auto* link = new TNLink;
      std::uint8_t bytes[kTNRedEyeRegionLength];
      region->Encode(bytes);
      link->SetAttribute(kTNRedEyeRegionTag, sizeof bytes, bytes);
      inputs->SetAt(link, 1);
      TNRefObject::Release(link);
    }
    TNObjectArray* outputs = nullptr;
    const std::int32_t status = op->Connect(&outputs, nullptr, inputs, cache_);
    // Output slot 0 is read only on success; on failure *out is set to null.
    if (out) *out = status == 0 ? outputs->GetAtAs<TNImage>(0) : nullptr;
    if (opOut) *opOut = op;
    return status;
  }

  static void ExpectPlanes(TNImage* out, const Planes& want) {
    ASSERT_NE(out, nullptr);
    for (std::uint32_t c = 0; c < 3; ++c) {
      // Each channel is read whole. The check stops at the first channel that differs and reports
      // how many samples differ and where the first one lies.
      const std::vector<std::int64_t> got = tnkit::ReadChannel(out, c);
      ASSERT_EQ(got.size(), want.c[c].size());
      std::size_t bad = 0, first = got.size();
      for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want.c[c][i]) ++bad, first = std::min(first, i);
      ASSERT_EQ(bad, 0u) << "channel " << c << ", first at x " << first % want.w << " y " << first / want.w;
    }
  }

  static std::size_t Changed(const Planes& a, const Planes& b) {
    std::size_t n = 0;
    // Only the first two channels are compared; the third is never looked at.
    for (std::size_t i = 0; i < a.c[0].size(); ++i) n += a.c[0][i] != b.c[0][i] || a.c[1][i] != b.c[1][i];
    return n;
  }

  TNTileCache* cache_ = nullptr;
  // The fixture owns these and frees them in TearDown, so a test that destroys an operator early
  // must erase it from ops_ first.
  std::vector<TNImage*> images_;
  std::vector<TNOperator*> ops_;
  std::vector<std::unique_ptr<tnkit::FakeProducer>> producers_;
};

TEST_F(RedEyeTest, PixelFeaturesAndDefaults) {
  // Parsing an empty text gives the built-in defaults, which are the same numbers as kDefaults.
  const TNRedEyeTuning t = TNRedEyeTuning::Parse("", 0);
  const TNRedEyeWindows w = TNRedEyeWindows::From(t, 0);
  const TNRedEyeFeatures red = TNRedEyeFeatures8(200, 40, 40);
  EXPECT_EQ(red.lightness, 88);
  EXPECT_EQ(red.u, 80);
  EXPECT_EQ(red.v, 32);
  // chroma2 is u squared plus v squared: 80 * 80 + 32 * 32 = 7424.
  EXPECT_EQ(red.chroma2, 7424u);
  EXPECT_NEAR(std::atan2(red.v, red.u) * 180 / M_PI, 21.8, 0.05);
  EXPECT_TRUE(w.Candidate(red));
  const TNRedEyeFeatures green = TNRedEyeFeatures8(40, 200, 40);
  EXPECT_EQ(green.u, -37);
  EXPECT_EQ(green.v, -80);
  EXPECT_FALSE(w.Candidate(green));
  const TNRedEyeWindows d = TNRedEyeWindows::From(t, 3);
  // At depth 3 the windows judge 16-bit density features, and a negative lightness is refused even
  // with the same chroma.
  EXPECT_TRUE(d.Candidate(TNRedEyeFeatures16(2200, 1000, 500)));
  EXPECT_FALSE(d.Candidate(TNRedEyeFeatures16(-2200, 1000, 500))) << "negative lightness";
  // Hues are stored in radians: the default -5 degrees times pi / 180.
  EXPECT_NEAR(t.hue[3], -5 * 0.01745329252, 1e-12);
}

TEST_F(RedEyeTest, TuningLines) {
  struct Case {
    const char* what;
    std::string text;
    double hue1;
    std::uint32_t chroma0, light0, light5, minSize, maxSize;
  };
  // The first line is 16 characters plus 140 spaces, longer than the 119 characters read as one
  // line. The spill of spaces holds no numbers, so chroma keeps its default.
  const std::string longFirst = std::string("9 36 15 -5 49 25") + std::string(140, ' ') + "\n";
  const Case cases[] = {
      {"defaults", kDefaults, 35, 10, 50, 280, 3, 40},
      {"missing file body", "", 35, 10, 50, 280, 3, 40},
      {"CRLF", "8 30 15 -5 49 25\r\n11 255 30 60 2500 250\r\n51 220 50 1800 2600 281\r\n4 30\r\n", 30, 11, 51, 281, 4,
       30},
      {"short lines", "8 30\n12\n\n5\n", 30, 12, 50, 280, 5, 40},
      {"numbers stop early", "8 x 1\n13 255 y\n", 35, 13, 50, 280, 3, 40},
      // 119 characters are one line; the rest of it is read as line 2, so
      // the text's second line lands in the lightness line.
      {"over-long line", longFirst + "1 2 3 4 5 6\n7 8\n", 36, 10, 1, 6, 7, 8},
  };
  // Values missing from a line, or following its first non-number, keep their defaults, as the
  // short-lines and numbers-stop-early cases show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TNRedEyeTuning t = TNRedEyeTuning::Parse(c.text.data(), c.text.size());
    EXPECT_NEAR(t.hue[1], c.hue1 * 0.01745329252, 1e-12);
    EXPECT_EQ(t.chroma[0], c.chroma0);
    EXPECT_EQ(t.lightness[0], c.light0);
    EXPECT_EQ(t.lightness[5], c.light5);
    EXPECT_EQ(t.minSize, c.minSize);
    EXPECT_EQ(t.maxSize, c.maxSize);
  }
  const std::string wide = "8 35 15 -5 49 25\n10 70000 30 60 2500 250\n";
  const TNRedEyeTuning t = TNRedEyeTuning::Parse(wide.data(), wide.size());
  // 70000 squared is 4.9e9, above 2^32, so the squared-chroma limit saturates at 0xffffffff
  // instead of wrapping.
  EXPECT_EQ(TNRedEyeWindows::From(t, 0).chroma2High, 0xffffffffu) << "held, not wrapped";

  // Through Connect: the file is read there, and its absence is said.
  WriteFile(std::string(kImaging) + "redeye.dat", "8 35 15 -5 49 25\n10 255 30 60 2500 250\n50 220 50 1800 2600 280\n7 9\n");
  TNRedEyeOperator* op = nullptr;
  const TNRedEyeRegion whole;
  ASSERT_EQ(Connect(Input(Scene(false)), &whole, nullptr, &op), 0);
  EXPECT_EQ(op->Tuning().minSize, 7u);
  platform::removeFile(std::string(kImaging) + "redeye.dat");
  // Clearing the last error first means the checks below see only what the failing Connect set.
  TNLastError::Clear();
  EXPECT_EQ(Connect(Input(Scene(false)), &whole), TN_FILE_OPEN);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_IO);
  EXPECT_NE(std::string(TNLastError::Text()).find("redeye.dat"), std::string::npos) << TNLastError::Text();
}

TEST_F(RedEyeTest, SearchesAtBothDepths) {
  for (const bool density : {false, true}) {
    const Planes in = Scene(density);
    const TNRedEyeTuning t = TNRedEyeTuning::Parse(kDefaults, sizeof kDefaults - 1);
    const TNRedEyeRegion regions[] = {
        TNRedEyeRegion{},
        // A small pupil, the field, the green pixel, one outside the image,
        // a pupil already grown from the seed before.
        Seeds({{11, 571}, {600, 300}, {300, 570}, {5000, 5}, {122, 572}, {124, 574}, {232, 572}}),
        Rectangle(100, 560, 240, 639),
    };
    for (const TNRedEyeRegion& r : regions) {
      SCOPED_TRACE(::testing::Message() << (density ? "density" : "8-bit") << " seeds " << r.seedCount << " mode "
                                        << int(r.mode));
      // Requiring some change guards against a region that alters nothing, where a matching output
      // would prove little.
      const Planes want = Expected(in, r, t);
      EXPECT_GT(Changed(in, want), 0u);
      TNImage* out = nullptr;
      ASSERT_EQ(Connect(Input(in), &r, &out), 0);
      ExpectPlanes(out, want);
    }
  }
  // What the rules decide for the automatic search, checked by hand on the
  // 8-bit scene: the field and the odd shapes stay, pupils of 5 to 40 go.
  const Planes in = Scene(false);
  const Planes want = Expected(in, TNRedEyeRegion{}, TNRedEyeTuning::Parse(kDefaults, sizeof kDefaults - 1));
  const auto changed = [&](std::int64_t x, std::int64_t y) {
    return want.c[0][static_cast<std::size_t>(y) * in.w + x] != in.c[0][static_cast<std::size_t>(y) * in.w + x];
  };
  // The field fails the 1024 rule, 2 x 2 is below minSize, 41 exceeds maxSize and 10 x 3 breaks
  // the 2:1 limit. The 5 x 5, the 40 x 40 and the pair's 10 x 7 box all fit.
  EXPECT_FALSE(changed(600, 300)) << "field";
  EXPECT_FALSE(changed(10, 570)) << "2 x 2";
  EXPECT_FALSE(changed(40, 575)) << "41 wide";
  EXPECT_FALSE(changed(95, 571)) << "10 x 3";
  EXPECT_TRUE(changed(122, 572)) << "5 x 5";
  EXPECT_TRUE(changed(190, 590)) << "40 x 40";
  EXPECT_TRUE(changed(262, 572)) << "touching pair";
}

TEST_F(RedEyeTest, RectangleIsClippedAndNothingOutsideChanges) {
  const Planes in = Scene(false);
  const TNRedEyeTuning t = TNRedEyeTuning::Parse(kDefaults, sizeof kDefaults - 1);
  // The rectangle cuts the 12 x 9 pupil and the 40 x 40 one.
  const TNRedEyeRegion cut = Rectangle(145, 565, 200, 700);
  const Planes want = Expected(in, cut, t);
  // The left, right and top bounds are enough here, since no row lies below 639.
  for (std::uint32_t y = 0; y < in.h; ++y)
    for (std::uint32_t x = 0; x < in.w; ++x)
      if (x < 145 || x > 200 || y < 565) {
        ASSERT_EQ(want.c[0][std::size_t{y} * in.w + x], in.c[0][std::size_t{y} * in.w + x]);
      }
  TNImage* out = nullptr;
  ASSERT_EQ(Connect(Input(in), &cut, &out), 0);
  ExpectPlanes(out, want);
  // This clips to x 0..1099 and y 560..639: the strip of small pupils, without the field.
  const TNRedEyeRegion clipped = Rectangle(-50, 560, 100000, 100000);
  ASSERT_EQ(Connect(Input(in), &clipped, &out), 0);
  ExpectPlanes(out, Expected(in, clipped, t));

  // Each rectangle is empty after clipping: right lies left of left, left lies past the 1100-pixel
  // width, or bottom lies above the image.
  for (const TNRedEyeRegion& empty : {Rectangle(300, 560, 299, 600), Rectangle(2000, 0, 2100, 10),
                                      Rectangle(0, -20, 50, -1)}) {
    TNImage* image = Input(in);
    ASSERT_EQ(Connect(image, &empty, &out), 0);
    // Pass-through returns the input image object itself.
    EXPECT_EQ(out, image) << "passes through";
  }
  TNImage* image = Input(in);
  // With no link in slot 1, the operator also passes the input through.
  ASSERT_EQ(Connect(image, nullptr, &out), 0);
  EXPECT_EQ(out, image) << "no region";
}

TEST_F(RedEyeTest, ConnectRefusals) {
  const TNRedEyeRegion whole;
  const tnkit::PixelFn zero = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; };
  TNImageDesc four = tnkit::Desc(4, 8, 8), deep = tnkit::Desc(3, 8, 8, TN_SAMPLE_UINT16),
              density8 = tnkit::Desc(3, 8, 8);
  density8.colourSpace = 2;
  // Four channels give TN_CHANNELS. Unsigned 16-bit samples, or colour space 2 with 8-bit samples,
  // give TN_COLOUR_SPACE, since density needs signed 16-bit samples.
  EXPECT_EQ(Connect(Input(four, zero), &whole), TN_CHANNELS);
  EXPECT_EQ(Connect(Input(deep, zero), &whole), TN_COLOUR_SPACE);
  EXPECT_EQ(Connect(Input(density8, zero), &whole), TN_COLOUR_SPACE);
  auto* op = new TNRedEyeOperator(0, nullptr);
  ops_.push_back(op);
  // Process on an unconnected operator reports TN_FIELD_NOT_ZERO, and Clone reports
  // TN_NOT_SUPPORTED.
  EXPECT_EQ(StatusAndDetail([&] { op->Process(TNRegion(0, 0, 8, 8), 0); }).first, TN_FIELD_NOT_ZERO);
  EXPECT_EQ(StatusAndDetail([&] { op->Clone(); }).first, TN_NOT_SUPPORTED);
}

TEST_F(RedEyeTest, OperatorsKeepTheirOwnState) {
  const Planes eight = Scene(false), density = Scene(true);
  const TNRedEyeTuning t = TNRedEyeTuning::Parse(kDefaults, sizeof kDefaults - 1);
  // One operator searches automatically on the 8-bit strip and the other grows seeds on density.
  // They are pulled in both orders, and once with the first destroyed before the second is read.
  const TNRedEyeRegion automatic = Rectangle(0, 560, 1099, 639);
  const TNRedEyeRegion seeded = Seeds({{122, 572}, {11, 571}});
  const Planes wantEight = Expected(eight, automatic, t), wantDensity = Expected(density, seeded, t);
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    TNImage *a = nullptr, *b = nullptr;
    TNRedEyeOperator *opA = nullptr, *opB = nullptr;
    ASSERT_EQ(Connect(Input(eight), &automatic, &a, &opA), 0);
    ASSERT_EQ(Connect(Input(density), &seeded, &b, &opB), 0);
    if (order == 0) {
      ExpectPlanes(a, wantEight);
      ExpectPlanes(b, wantDensity);
    } else if (order == 1) {
      ExpectPlanes(b, wantDensity);
      ExpectPlanes(a, wantEight);
    } else {
      // The first one gone before the second runs.
      a->Retain();
      ops_.erase(std::find(ops_.begin(), ops_.end(), opA));
      TNObject::Destroy(opA);
      ExpectPlanes(b, wantDensity);
      TNRefObject::Release(a);
    }
  }
}

}  // namespace
