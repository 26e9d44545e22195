/*
 * Tests a node that smooths the luminance of 8-bit RGB images by its median. For each pixel it
 * takes the median luminance of the (2r+1) x (2r+1) window, looks up a correction for the median
 * minus the pixel's own luminance in a threshold table, and adds that one amount to all three
 * channels. Reference restates the filter directly, and most tests compare the node's output with
 * it. Prepare encodes the parameters and hands the node to the fixture's PrepareNode, so each test
 * builds a Picture, wraps it with Input, prepares and reads the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "nodes/median_lum_node.h"
#include "rgb_node_fixture.h"

#ifdef VIVORA_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace {

// Uniform samples 0..255 from a seeded generator, drawn in the order Make asks for them, so a seed
// gives the same picture on every run.
Picture Noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 gen(seed);
  return Make(w, h, [&](std::uint32_t, std::uint32_t, std::uint32_t) { return static_cast<std::int64_t>(gen() % 256); });
}

// Dark and bright pixels in about equal numbers: windows of 12 dark and 13
// bright samples (and the reverse) are common.
Picture Bimodal(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 gen(seed);
  // One dark-or-bright flag per pixel, shared by its three channels, so the luminance is bimodal
  // too.
  std::vector<int> bright(std::size_t{w} * h);
  for (auto& b : bright) b = gen() % 2;
  return Make(w, h, [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    // Bright pixels are 230, 220, 210 and dark ones 20, 25, 30 for channels 0, 1, 2.
    return std::int64_t{bright[std::size_t{y} * w + x] ? 230 - 10 * c : 20 + 5 * c};
  });
}

// A photo from a Debian package when it is installed (scikit-image's data).
bool LoadPhoto(const char* name, Picture* out);

// The filter written plainly: windows sorted, rows mirrored by half-sample
// and columns by whole-sample symmetry.
Picture Reference(const Picture& in, const TNMedianParams& prm) {
  const auto r = static_cast<std::int32_t>(prm.radius);
  const std::int32_t w = static_cast<std::int32_t>(in.w), h = static_cast<std::int32_t>(in.h);
  std::int16_t table[kTNMedianTableSize];
  TNMedianLumNode::FillTable(prm.threshold, table);
  const auto lum = [&](std::int32_t x, std::int32_t y) {
    // Half-sample mirror for rows: -1 maps to 0, -2 to 1, and h to h - 1. It reaches row r - 1 at
    // most, so the image needs at least r rows.
    if (y < 0) y = -y - 1;
    if (y >= h) y = 2 * h - 1 - y;
    // Whole-sample mirror for columns: -1 maps to 1 and w to w - 2. This reaches column r, so at
    // least r + 1 columns are needed, which is the limit PrepareRefusals checks.
    if (x < 0) x = -x;
    if (x >= w) x = 2 * (w - 1) - x;
    return TNMedianLumNode::Luminance(in.At(x, y, 0), in.At(x, y, 1), in.At(x, y, 2));
  };
  Picture out = in;
  std::vector<int> window;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      window.clear();
      for (std::int32_t dy = -r; dy <= r; ++dy)
        for (std::int32_t dx = -r; dx <= r; ++dx) window.push_back(lum(x + dx, y + dy));
      std::sort(window.begin(), window.end());
      // The window holds an odd count, (2r+1)^2, so size / 2 is its middle after sorting.
      const int d = window[window.size() / 2] - lum(x, y);
      // Mode 2 corrects both ways, mode 0 only upwards (d > 0) and mode 1 only downwards. The
      // shift floors: 17 >> 3 is 2 and -17 >> 3 is -3.
      int diff = prm.mode == 2 ? d >> 3 : prm.mode == 0 ? (d > 0 ? d >> 3 : 0) : (d < 0 ? d >> 3 : 0);
      diff = std::min(std::max(diff, -255), 255);
      // Entries are scaled by 64 (255 maps to 16320), so dividing by 64 gives back sample units,
      // truncated towards zero.
      int v = table[diff + 255] / 64;
      // v shrinks until every channel plus v stays within 0..255, and only then is it applied. For
      // (250, 200, 150) with v = 20, red cuts v to 5, giving (255, 205, 155) with the channel
      // differences kept.
      for (std::uint32_t c = 0; c < 3; ++c) {
        const int p = in.At(x, y, c);
        if (v + p > 255) v = 255 - p;
        if (v + p < 0) v = -p;
      }
      for (std::uint32_t c = 0; c < 3; ++c)
        out.px[c][static_cast<std::size_t>(y) * in.w + x] = static_cast<std::uint8_t>(in.At(x, y, c) + v);
    }
  }
  return out;
}

class MedianTest : public RgbNodeTest {
 protected:
  // A prepared node: its status, and the output image in *out.
  std::int32_t Prepare(TNImage* input, const TNMedianParams& prm, TNImage** out = nullptr,
                       TNMedianLumNode** nodeOut = nullptr) {
    // The node is created before PrepareNode so that nodeOut can hand it back even when preparing
    // fails.
    auto* node = new TNMedianLumNode(nullptr, nullptr, cache_);
    std::uint8_t bytes[TNMedianParams::kLength];
    // The parameters reach the node in their encoded form, as the bytes of TN_TAG_MEDIAN_PARAMS.
    prm.Encode(bytes);
    if (nodeOut) *nodeOut = node;
    return PrepareNode(node, input, TN_TAG_MEDIAN_PARAMS, bytes, sizeof bytes, out);
  }

  // Defaults to mode 2, which corrects in both directions, with threshold 0.
  static TNMedianParams Params(std::int16_t radius, std::int32_t mode = 2, std::int16_t threshold = 0) {
    TNMedianParams p;
    p.radius = radius, p.mode = mode, p.threshold = threshold;
    return p;
  }
};

TEST_F(MedianTest, TableEntries) {
  std::int16_t t0[kTNMedianTableSize], t40[kTNMedianTableSize];
  TNMedianLumNode::FillTable(0, t0);
  TNMedianLumNode::FillTable(40, t40);
  // Index 255 + f holds the correction for f. With threshold 0 the table is f * 64 across the
  // whole range.
  EXPECT_EQ(t0[255 + 255], 16320) << "a correction of 255";
  EXPECT_EQ(t0[255 - 255], -16320);
  EXPECT_EQ(t0[255], 0);
  EXPECT_EQ(t40[255], 0);
  // At |f| = t the sigmoid is one half: (255 - 40) * 40 / 2 / 255 * 64.
  EXPECT_EQ(t40[255 + 40], static_cast<std::int16_t>(215.0f * 40.0f * 0.5f / 255.0f * 64.0f));
  EXPECT_EQ(t40[255 - 40], -t40[255 + 40]);
  // 5 is well below 40, so the entry stays under 64 and dividing by 64 in the filter gives 0.
  EXPECT_LT(std::abs(t40[255 + 5]), 64) << "well below the threshold nothing is corrected";
}

TEST_F(MedianTest, MatchesThePlainFilter) {
  struct Case {
    const char* what;
    Picture picture;
    std::uint32_t rowsPerTile;
  };
  // The third field is the input's rows per tile, so the bands split the windows in different
  // places.
  std::vector<Case> cases = {{"noise", Noise(61, 37, 1), 0}, {"bimodal", Bimodal(53, 41, 2), 5},
                             {"narrow", Noise(5, 30, 3), 3}};
  Picture photo;
  if (LoadPhoto("coffee", &photo)) {
    // A corner of the photo keeps the plain filter quick.
    Picture corner = Make(160, 90, photo.Fn());
    cases.push_back({"photo", corner, 16});
  }
  for (const Case& c : cases) {
    for (std::int16_t radius = 1; radius <= 4; ++radius) {
      for (std::int32_t mode = 0; mode <= 2; ++mode) {
        for (std::int16_t threshold : {0, 30}) {
          // The column mirror needs at least radius + 1 columns, so pictures narrower than that
          // are skipped.
          if (c.picture.w < static_cast<std::uint32_t>(radius) + 1) continue;
          SCOPED_TRACE(::testing::Message() << c.what << " r " << radius << " mode " << mode << " t " << threshold);
          const TNMedianParams prm = Params(radius, mode, threshold);
          TNImage* out = nullptr;
          ASSERT_EQ(Prepare(Input(c.picture, c.rowsPerTile), prm, &out), 0);
          // Every picture is checked with radii 1..4, modes 0..2 and thresholds 0 and 30 against
          // the sorted-window reference.
          ExpectPicture(out, Reference(c.picture, prm));
        }
      }
    }
  }
}

TEST_F(MedianTest, TheMedianOfTwelveDarkAndThirteenBrightIsBright) {
  // A dark centre whose 5 x 5 window holds 12 dark and 13 bright samples.
  const Picture p = Make(5, 5, [](std::uint32_t x, std::uint32_t y, std::uint32_t) {
    // Index 0 and the 12 odd indices are bright (200), which makes 13 bright samples. The other
    // 12, including the centre index 12, are dark (40). The sorted middle, index 12, therefore
    // falls on a bright sample.
    const std::uint32_t i = y * 5 + x;
    return std::int64_t{i % 2 == 1 || i == 0 ? 200 : 40};
  });
  std::uint16_t lum[5][5], hist[kTNMedianBins] = {}, median = 0;
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) lum[y][x] = TNMedianLumNode::Luminance(p.At(x, y, 0), p.At(x, y, 1), p.At(x, y, 2));
  // Here the row stride is 5 and one median is wanted from the 5 x 5 window starting at row 0.
  TNMedianLumNode::MedianRow(&lum[0][0], 5, 1, 5, hist, &median);
  EXPECT_EQ(median, TNMedianLumNode::Luminance(200, 200, 200));
  // MedianRow gives back the histogram zeroed, so one buffer can serve the next call, as it does
  // just below and in MediansEqualTheRankFilter.
  EXPECT_EQ(std::count(hist, hist + kTNMedianBins, 0), kTNMedianBins) << "the histogram is left empty";

  // Repeated medians: walking down onto a run of equal values ends on it.
  std::uint16_t run[3][7] = {{9, 9, 9, 1, 1, 1, 1}, {9, 9, 9, 5, 5, 5, 5}, {9, 9, 9, 5, 5, 5, 5}};
  std::uint16_t medians[5];
  // Three rows of 7 with a 3 x 3 window give 5 medians. Columns 1..3 still sort to a middle 9,
  // while columns 2..4 sort to 1 1 5 5 5 5 9 9 9 and so drop straight to 5.
  TNMedianLumNode::MedianRow(&run[0][0], 7, 5, 3, hist, medians);
  EXPECT_EQ(std::vector<int>(medians, medians + 5), (std::vector<int>{9, 9, 5, 5, 5}));
}

TEST_F(MedianTest, ModesAndClipping) {
  // Grey 100 with a bright speck (mode 1 leaves it) and a dark speck (mode
  // 0 leaves it); a warm pixel near white is lifted by one amount for all
  // three channels, held at 255.
  const auto fn = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) -> std::int64_t {
    // With radius 1 the median around each speck is the grey 100. The bright speck gets a negative
    // d and the dark one a positive d.
    if (x == 3 && y == 3) return 250;
    if (x == 10 && y == 3) return 10;
    // Inside the 245 block this pixel's luminance is below its neighbours' median, so d > 0 lifts
    // it in modes 0 and 2. Red is then held at 255.
    if (x == 6 && y == 8) return c == 0 ? 250 : c == 1 ? 200 : 150;
    return x >= 4 && x <= 8 && y >= 6 ? 245 : 100;
  };
  const Picture p = Make(14, 12, fn);
  struct Case {
    std::int32_t mode;
    bool brightTouched, darkTouched;
  };
  for (const Case& c : {Case{0, false, true}, Case{1, true, false}, Case{2, true, true}}) {
    SCOPED_TRACE(c.mode);
    TNImage* out = nullptr;
    ASSERT_EQ(Prepare(Input(p), Params(1, c.mode, 0), &out), 0);
    const auto r = tnkit::ReadChannel(out, 0), g = tnkit::ReadChannel(out, 1), b = tnkit::ReadChannel(out, 2);
    EXPECT_EQ(r[3 * 14 + 3] != 250, c.brightTouched);
    EXPECT_EQ(r[3 * 14 + 10] != 10, c.darkTouched);
    // Mode 1 only lowers pixels, so the warm pixel is not checked there.
    if (c.mode != 1) {
      const std::size_t i = 8 * 14 + 6;
      EXPECT_EQ(r[i], 255);
      EXPECT_EQ(r[i] - g[i], 50) << "the channels keep their differences";
      EXPECT_EQ(g[i] - b[i], 50);
    }
  }
  // In a flat picture every median equals the centre, so d = 0, table[255] = 0 and the output
  // equals the input.
  const Picture flat = Make(9, 9, [](std::uint32_t, std::uint32_t, std::uint32_t c) { return std::int64_t{60 + c}; });
  TNImage* out = nullptr;
  ASSERT_EQ(Prepare(Input(flat), Params(3), &out), 0);
  ExpectPicture(out, flat);
}

TEST_F(MedianTest, BandsInAnyOrderAndTwice) {
  const Picture p = Bimodal(40, 64, 7);
  const TNMedianParams prm = Params(2);
  TNImage* out = nullptr;
  ASSERT_EQ(Prepare(Input(p, 8), prm, &out), 0);
  // The bands are fetched in a different order and again. The result must still match the
  // reference.
  PullBandsUpwards(out, 1);
  ExpectPicture(out, Reference(p, prm));
}

TEST_F(MedianTest, PassesThroughWhatItCannotFilter) {
  TNImage* out = nullptr;
  TNImage* in = Input(Noise(10, 10, 4));
  // With radius 0 the node returns its input image itself, even for mode 7 and threshold 999,
  // which are otherwise refused.
  ASSERT_EQ(Prepare(in, Params(0, 7, 999), &out), 0) << "radius 0: nothing else is checked";
  EXPECT_EQ(out, in);
  const tnkit::PixelFn zero = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; };
  TNImageDesc gray = tnkit::Desc(1, 10, 10);
  TNImageDesc deep = tnkit::Desc(3, 10, 10, TN_SAMPLE_UINT16);
  TNImageDesc density = tnkit::Desc(3, 10, 10, TN_SAMPLE_INT16);
  density.colourSpace = 2;
  TNImageDesc density8 = tnkit::Desc(3, 10, 10);
  density8.colourSpace = 2;
  // One channel, 16-bit samples, and colour space 2 at 16 or 8 bits are all passed through as the
  // same image.
  for (const TNImageDesc& d : {gray, deep, density, density8}) {
    TNImage* image = Input(d, zero);
    ASSERT_EQ(Prepare(image, Params(2), &out), 0);
    EXPECT_EQ(out, image);
  }
}

TEST_F(MedianTest, PrepareRefusals) {
  struct Case {
    const char* what;
    TNMedianParams prm;
    std::uint32_t w, h;
    std::int32_t status;
  };
  TNMedianParams version = Params(2);
  version.version = 2;
  // The radius must be 0..4, the mode 0..2 and the threshold at most 255, and only version 1
  // passes. An image needs r + 1 columns and r rows, matching the mirrors in Reference.
  const Case cases[] = {
      {"radius 5", Params(5), 20, 20, TN_PARAM_RANGE},
      {"negative radius", Params(-1), 20, 20, TN_PARAM_RANGE},
      {"mode 3", Params(2, 3), 20, 20, TN_PARAM_RANGE},
      {"threshold 256", Params(2, 2, 256), 20, 20, TN_PARAM_RANGE},
      {"version 2", version, 20, 20, TN_PARAM_RANGE},
      {"r columns", Params(3), 3, 20, TN_SIZE_ZERO},
      {"r + 1 columns", Params(3), 4, 20, 0},
      {"r - 1 rows", Params(3), 20, 2, TN_SIZE_ZERO},
      {"r rows", Params(3), 20, 3, 0},
      {"one pixel, radius 1", Params(1), 1, 1, TN_SIZE_ZERO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNImage* out = nullptr;
    const Picture p = Noise(c.w, c.h, 5);
    ASSERT_EQ(Prepare(Input(p), c.prm, &out), c.status);
    // Sizes that are accepted must also filter correctly at their minimum.
    if (c.status == 0) ExpectPicture(out, Reference(p, c.prm));
  }
  EXPECT_EQ(Prepare(nullptr, Params(2)), TN_MISSING) << "no input";
  // This node is never prepared. It is kept in nodes_ with the fixture's other nodes.
  auto* bare = new TNMedianLumNode(nullptr, nullptr, cache_);
  nodes_.push_back(bare);
  EXPECT_EQ(bare->Prepare(), TN_ATTR_ABSENT) << "no parameters";
  // Parameters of 8 bytes fail the length check, and an unknown tag fails the range check.
  EXPECT_EQ(bare->SetParameter(TN_TAG_MEDIAN_PARAMS, 8, "12345678"), TN_ATTR_LENGTH);
  EXPECT_EQ(bare->SetParameter(0x8087, 12, "123456789012"), TN_PARAM_RANGE);
  // StatusOf reports the status a call fails with: rows cannot be processed before Prepare, and
  // cloning is not offered.
  EXPECT_EQ(StatusOf([&] { bare->ProcessRows(0, 0, 0); }), TN_NOT_READY);
  EXPECT_EQ(StatusOf([&] { bare->Clone(); }), TN_NOT_SUPPORTED);

  // Channels of different sizes, and a non-zero reserved word.
  for (int which = 0; which < 2; ++which) {
    auto* list = new TNAttributeList;
    const std::uint8_t zero[4] = {}, three = 3;
    list->Set(TN_TAG_DESC_MARKER, 4, zero, false);
    list->Set(TN_TAG_CHANNEL_COUNT, 1, &three, false);
    list->Set(TN_TAG_COLOUR_SPACE, 4, zero, false);
    for (std::uint32_t c = 0; c < 3; ++c) {
      TNChannelDesc d;
      // With which = 0 channel 2 is half as wide. With which = 1 channel 1 carries a non-zero
      // reserved word.
      d.width = which == 0 && c == 2 ? 8 : 16, d.height = 16, d.bits = 8, d.precision = 8;
      d.sampleType = TN_SAMPLE_UINT8, d.granularity = 1;
      d.reserved = which == 1 && c == 1 ? 1 : 0;
      std::uint8_t bytes[kTNChannelDescLength] = {};
      d.Encode(bytes);
      list->Set(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes);
    }
    TNImage* image = nullptr;
    // If the image creation already rejects the description, the node has nothing to check, so
    // that case is skipped.
    if (StatusOf([&] { image = CreateImage(list, cache_); }) != 0) continue;  // the plane refused it first
    images_.push_back(image);
    // Mismatched channel sizes give TN_IMAGE_MISMATCH, and the reserved word gives TN_PARAM_RANGE.
    EXPECT_EQ(Prepare(image, Params(1)), which == 0 ? TN_IMAGE_MISMATCH : TN_PARAM_RANGE);
  }
}

TEST_F(MedianTest, FactoryAndTags) {
  TNNode* node = CreateNode(nullptr, TN_NODE_MEDIAN_LUM, nullptr, cache_);
  nodes_.push_back(node);
  EXPECT_EQ(node->ClassId(), TN_CLASS_MEDIAN_LUM_NODE);
  EXPECT_EQ(node->kind, TN_NODE_MEDIAN_LUM);
  EXPECT_EQ(node->rowMode, TN_ROW_MODE_ROWS);
  // The input and output tags name link ports 1 and 0. The parameter tag is no link, so asking for
  // it fails.
  EXPECT_EQ(node->LinkPort(TN_TAG_NODE_INPUT), 1u);
  EXPECT_EQ(node->LinkPort(TN_TAG_NODE_OUTPUT), 0u);
  EXPECT_EQ(StatusOf([&] { node->LinkPort(TN_TAG_MEDIAN_PARAMS); }), TN_MISSING);
  EXPECT_EQ(node->ParameterIndex(TN_TAG_NODE_INPUT), 0);
  EXPECT_EQ(node->ParameterIndex(TN_TAG_MEDIAN_PARAMS), 1);
  EXPECT_EQ(node->ParameterIndex(TN_TAG_NODE_OUTPUT), 3);
  std::int32_t first = 0, last = 0;
  TNMedianLumNode* prepared = nullptr;
  ASSERT_EQ(Prepare(Input(Noise(12, 12, 6)), Params(3), nullptr, &prepared), 0);
  // Output rows 10..19 with radius 3 need input rows 10 - 3 = 7 through 19 + 3 = 22.
  prepared->InputRows(&first, &last, 10, 19, 0, 0);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, 22);
  // rowsTotal is the image height of 12.
  EXPECT_EQ(prepared->rowsTotal, 12u);
}

TEST_F(MedianTest, ReadinessFollowsTheInputRows) {
  TNMedianLumNode* node = nullptr;
  TNImage* out = nullptr;
  ASSERT_EQ(Prepare(Input(Noise(16, 40, 8), 10), Params(2), &out, &node), 0);
  producers_.back()->readyRows = 20;
  // Output rows 0..9 need rows -2..11. The negative rows mirror onto rows 1 and 0, so only 0..11
  // must be ready, and 20 ready rows suffice.
  EXPECT_TRUE(out->RowsReady(0, 10)) << "rows 0..11 are needed";
  // Rows 10..19 need rows up to 21, which lies beyond the 20 ready rows.
  EXPECT_FALSE(out->RowsReady(10, 20)) << "rows 8..21 are needed";
  EXPECT_FALSE(node->CanProcess(10, 20, 1)) << "the other channels get the remembered answer";
  producers_.back()->readyRows = 40;
  EXPECT_TRUE(node->CanProcess(10, 20, 0));
  // Rows 30..39 need 28..41, but 40 and 41 mirror onto 39 and 38, so the 40 image rows suffice.
  EXPECT_TRUE(out->RowsReady(30, 40)) << "rows below the image come mirrored";
}

#ifdef VIVORA_HAVE_VIPS

bool LoadPhoto(const char* name, Picture* out) {
  const std::string path = std::string("/usr/lib/python3/dist-packages/skimage/data/") + name + ".png";
  // The photo is used only if the file exists and libvips starts. Otherwise the caller goes on
  // without it.
  if (!std::ifstream(path).good() || VIPS_INIT("median_lum_node_test") != 0) return false;
  VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (image == nullptr) return false;
  std::size_t size = 0;
  // The pixels come back interleaved, band by band within each pixel, in a buffer the caller frees
  // with g_free.
  auto* data = static_cast<std::uint8_t*>(vips_image_write_to_memory(image, &size));
  const int bands = vips_image_get_bands(image);
  out->w = static_cast<std::uint32_t>(vips_image_get_width(image));
  out->h = static_cast<std::uint32_t>(vips_image_get_height(image));
  g_object_unref(image);
  // The size check accepts only one byte per sample. An image with fewer than three bands cannot
  // give RGB.
  if (bands < 3 || size != std::size_t{out->w} * out->h * bands) {
    g_free(data);
    return false;
  }
  for (std::uint32_t c = 0; c < 3; ++c) {
    out->px[c].resize(std::size_t{out->w} * out->h);
    // This splits out the first three bands and drops any further band such as alpha.
    for (std::size_t i = 0; i < out->px[c].size(); ++i) out->px[c][i] = data[i * bands + c];
  }
  g_free(data);
  return true;
}

// Medians of the luminance beside libvips' rank filter at the interior
// pixels (libvips copies its edges).
TEST_F(MedianTest, MediansEqualTheRankFilter) {
  // The two generated pictures are always present, so the test runs even without any photo.
  std::vector<std::pair<const char*, Picture>> pictures = {{"bimodal", Bimodal(97, 61, 9)}, {"noise", Noise(64, 48, 3)}};
  for (const char* name : {"astronaut", "coffee", "chelsea"}) {
    Picture p;
    if (LoadPhoto(name, &p)) pictures.emplace_back(name, p);
  }
  ASSERT_GE(pictures.size(), 2u);
  std::uint16_t hist[kTNMedianBins] = {};
  for (const auto& [name, p] : pictures) {
    std::vector<std::uint16_t> lum(std::size_t{p.w} * p.h);
    for (std::size_t i = 0; i < lum.size(); ++i) lum[i] = TNMedianLumNode::Luminance(p.px[0][i], p.px[1][i], p.px[2][i]);
    for (std::uint32_t r = 1; r <= 4; ++r) {
      SCOPED_TRACE(::testing::Message() << name << " r " << r);
      const std::uint32_t k = 2 * r + 1;
      // The luminance is 16-bit, so the buffer is 2 bytes per sample. Rank k * k / 2 of a k x k
      // window is its median.
      VipsImage* in = vips_image_new_from_memory(lum.data(), lum.size() * 2, static_cast<int>(p.w),
                                                 static_cast<int>(p.h), 1, VIPS_FORMAT_USHORT);
      VipsImage* ranked = nullptr;
      ASSERT_EQ(vips_rank(in, &ranked, static_cast<int>(k), static_cast<int>(k), static_cast<int>(k * k / 2), nullptr),
                0);
      std::size_t size = 0;
      auto* want = static_cast<std::uint16_t*>(vips_image_write_to_memory(ranked, &size));
      g_object_unref(ranked);
      g_object_unref(in);
      std::vector<std::uint16_t> medians(p.w);
      std::size_t bad = 0;
      // Only rows whose whole window lies in the image are compared, because libvips copies its
      // edges.
      for (std::uint32_t y = r; y + r < p.h; ++y) {
        // The window rows of output row y start at image row y - r.
        TNMedianLumNode::MedianRow(&lum[std::size_t{y - r} * p.w], p.w, p.w - 2 * r, k, hist, medians.data());
        // medians[i] belongs to column i + r, the first column whose window fits in the row.
        for (std::uint32_t x = r; x + r < p.w; ++x) bad += medians[x - r] != want[std::size_t{y} * p.w + x];
      }
      g_free(want);
      EXPECT_EQ(bad, 0u);
    }
  }
}

#else

// Without libvips no photo loads, so the photo cases are skipped.
bool LoadPhoto(const char*, Picture*) { return false; }

#endif

}  // namespace
