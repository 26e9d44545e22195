/*
 * Checks the orientation operator, which applies one of eight codes to an image, optionally after
 * a crop, as set by an orientation record held in a link. The eight codes are: unchanged, reversed
 * columns, reversed rows, both reversed, two quarter turns, and the two diagonal mirrors. Inputs
 * are images whose bands a fake producer makes on demand from a pixel function; the fixture's
 * Connect puts the image at input 0 and the record's link at input 1. Outputs are compared with
 * Source, the per-code map from output to input position, and, when the tools are present, with
 * ImageMagick and libvips. Other tests cover Connect's refusals, band order, lead rows, readiness
 * and progress counts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "foundation_fixture.h"
#include "kit/tn_testkit.h"
#include "operators/orient_operator.h"

#ifdef VIVORA_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace {

using tnkit::PixelFn;

// Distinct values in every sample size, so a swapped row or column shows.
std::int64_t Sample(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  // The product is taken in 32 bits, wrapping on overflow, and then shifted right by 7, so every
  // result is below 2^25.
  return static_cast<std::int64_t>((x * 37u + y * 101u + c * 59u) * 2654435761u >> 7);
}

// Input (row, column) of output (r, c) for a region of wo x ho.
void Source(std::int32_t code, std::uint32_t r, std::uint32_t c, std::uint32_t wo, std::uint32_t ho,
            std::uint32_t* row, std::uint32_t* col) {
  // Codes 0, 1, 2 and 5 keep the axes and reverse nothing, the columns, the rows, or both. Codes
  // 3, 4, 6 and the default (7) take the input row from the output column, so wo counts input
  // rows. Example: a 3-wide, 2-high input under code 3 gives a 2x3 output whose (0, 0) comes from
  // row 2-1-0 = 1, column 0, the input's bottom-left.
  switch (code) {
    case 0: *row = r, *col = c; break;
    case 1: *row = r, *col = wo - 1 - c; break;
    case 2: *row = ho - 1 - r, *col = c; break;
    case 3: *row = wo - 1 - c, *col = r; break;
    case 4: *row = c, *col = ho - 1 - r; break;
    case 5: *row = ho - 1 - r, *col = wo - 1 - c; break;
    case 6: *row = wo - 1 - c, *col = ho - 1 - r; break;
    default: *row = c, *col = r; break;
  }
}

class OrientTest : public FoundationTest {
 protected:
  // Producers are dropped before the images they were built on are released. The cache is
  // destroyed last, after the images and operators made with it.
  void TearDown() override {
    producers_.clear();
    for (TNImage* image : images_) TNRefObject::Release(image);
    for (TNOperator* op : ops_) TNObject::DestroyQuietly(op);
    TNObject::DestroyQuietly(cache_);
    FoundationTest::TearDown();
  }

  // An input image whose bands are made on demand by a producer.
  TNImage* Input(const TNImageDesc& desc, const PixelFn& fn = Sample) {
    // The image goes into images_ for TearDown, and its producer into producers_ so it lives as
    // long as the test.
    TNImage* image = CreateImageFromDesc(desc, cache_);
    images_.push_back(image);
    producers_.push_back(std::make_unique<tnkit::FakeProducer>(image, fn));
    return image;
  }
  // Answers only the latest producer, that of the latest Input call or of a producer pushed by
  // hand.
  tnkit::FakeProducer& Producer() { return *producers_.back(); }

  // Returns a new link carrying the encoded record as its TN_TAG_ORIENTATION attribute; the caller
  // gets the link's reference.
  static TNLink* RecordLink(const TNOrientRecord& rec) {
    auto* link = new TNLink;
    std::uint8_t bytes[TNOrientRecord::kLength];
    rec.Encode(bytes);
    link->SetAttribute(TN_TAG_ORIENTATION, TNOrientRecord::kLength, bytes);
    return link;
  }

  // Connects a new operator; the status, and the output in *out.
  std::int32_t Connect(TNImage* input, TNRefObject* item1, TNImage** out, TNOrientOperator** opOut = nullptr) {
    auto* op = new TNOrientOperator(0, nullptr);
    ops_.push_back(op);
    auto* inputs = new TNObjectArray;
    inputs->SetAt(input, 0);
    // item1 arrives with its creator's reference, which this helper releases after placing it in
    // the array. Callers therefore pass fresh objects and do not touch them afterwards.
    if (item1) {
      inputs->SetAt(item1, 1);
      TNRefObject::Release(item1);
    }
    TNObjectArray* outputs = nullptr;
    const std::int32_t status = op->Connect(&outputs, nullptr, inputs, cache_);
    // On failure *out is set to null and outputs is not read.
    if (out) *out = status == 0 ? outputs->GetAtAs<TNImage>(0) : nullptr;
    if (opOut) *opOut = op;
    return status;
  }
  std::int32_t Connect(TNImage* input, const TNOrientRecord& rec, TNImage** out,
                       TNOrientOperator** opOut = nullptr) {
    return Connect(input, RecordLink(rec), out, opOut);
  }

  // Sets only the code; the crop and the other fields keep their defaults.
  static TNOrientRecord Record(std::int32_t code) {
    TNOrientRecord rec;
    rec.code = code;
    return rec;
  }
  static TNOrientRecord Crop(std::int32_t code, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    TNOrientRecord rec = Record(code);
    // crop = 1 switches the crop on; (x, y) is its top-left corner and w x h its size in input
    // samples.
    rec.crop = 1, rec.cropX = x, rec.cropY = y, rec.cropWidth = w, rec.cropHeight = h;
    return rec;
  }

  // Every channel of `out` against the formula, over a crop of the input.
  static void ExpectOriented(TNImage* out, std::int32_t code, const TNOrientRecord& rec, std::uint32_t inW,
                             std::uint32_t inH, std::int32_t type, const PixelFn& fn = Sample) {
    // The output size is the crop's (or the input's) size, with width and height exchanged for
    // codes that swap axes. A 28x15 crop under code 3 gives 15 wide and 28 high.
    const std::uint32_t w = rec.crop ? rec.cropWidth : inW, h = rec.crop ? rec.cropHeight : inH;
    const bool swap = TNOrientSwapsAxes(code);
    const std::uint32_t wo = swap ? h : w, ho = swap ? w : h;
    for (std::uint32_t ch = 0; ch < out->ChannelCount(); ++ch) {
      ASSERT_EQ(out->GetChannel(ch)->Width(), wo);
      ASSERT_EQ(out->GetChannel(ch)->Height(), ho);
      const std::vector<std::int64_t> got = tnkit::ReadChannel(out, ch);
      // PixelFn takes (x, y, channel), so the output column is passed first. Source gives the
      // position inside the crop, and the crop offset turns it into an input position.
      const PixelFn expected = [&](std::uint32_t c, std::uint32_t r, std::uint32_t k) {
        std::uint32_t row, col;
        Source(code, r, c, wo, ho, &row, &col);
        return fn(col + rec.cropX, row + rec.cropY, k);
      };
      ASSERT_EQ(got, tnkit::Expected(wo, ho, ch, type, expected)) << "channel " << ch;
    }
  }

  TNTileCache* cache_ = new TNTileCache(65535, 0, nullptr);
  std::vector<TNImage*> images_;
  std::vector<TNOperator*> ops_;
  std::vector<std::unique_ptr<tnkit::FakeProducer>> producers_;
};

TEST_F(OrientTest, EveryCodeMatchesItsFormula) {
  struct Shape {
    std::uint32_t w, h, rowsPerTile;
    bool crop;
  };
  // Band heights of 1, 4 and 7 rows make each output band need input rows
  // (or columns) from several input bands.
  const Shape shapes[] = {{3, 2, 0, false}, {1, 9, 4, false}, {9, 1, 0, false}, {37, 23, 4, false},
                          {150, 90, 7, false}, {37, 23, 1, true}, {150, 90, 7, true}};
  const std::int32_t types[] = {TN_SAMPLE_UINT8, TN_SAMPLE_UINT16, TN_SAMPLE_UINT32};
  // Each shape is crossed with three sample types and all eight codes, 168 connections in all. The
  // crop takes 5 columns off the left, 4 off the right, 3 rows off the top and 5 off the bottom,
  // so 37x23 becomes 28x15.
  for (const Shape& s : shapes) {
    for (std::int32_t type : types) {
      for (std::int32_t code = 0; code < 8; ++code) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " tile " << s.rowsPerTile << " type " << type
                                          << " code " << code << (s.crop ? " cropped" : ""));
        TNImage* in = Input(tnkit::Desc(3, s.w, s.h, type, s.rowsPerTile));
        const TNOrientRecord rec = s.crop ? Crop(code, 5, 3, s.w - 9, s.h - 8) : Record(code);
        TNImage* out = nullptr;
        ASSERT_EQ(Connect(in, rec, &out), 0);
        ExpectOriented(out, code, rec, s.w, s.h, type);
      }
    }
  }
}

TEST_F(OrientTest, SmallCasesByHand) {
  // Input 3 wide, 2 high: a b c / d e f.
  const PixelFn fn = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return 10 * y + x; };
  TNImage* out = nullptr;
  // Code 7 transposes. The output is 2 wide and 3 high, each output row being one input column, so
  // row 0 reads 0, 10.
  ASSERT_EQ(Connect(Input(tnkit::Desc(1, 3, 2), fn), Record(7), &out), 0);
  EXPECT_EQ(tnkit::ReadChannel(out, 0), (std::vector<std::int64_t>{0, 10, 1, 11, 2, 12}));
  ASSERT_EQ(Connect(Input(tnkit::Desc(1, 3, 2), fn), Record(3), &out), 0);
  EXPECT_EQ(tnkit::ReadChannel(out, 0), (std::vector<std::int64_t>{10, 0, 11, 1, 12, 2}))
      << "the top-left output is the input's bottom-left";
}

TEST_F(OrientTest, CodeZeroWithoutCropHandsOutTheInput) {
  TNImage* in = Input(tnkit::Desc(3, 8, 8));
  TNImage* out = nullptr;
  TNOrientOperator* op = nullptr;
  ASSERT_EQ(Connect(in, Record(0), &out, &op), 0);
  // Without a crop, code 0 hands back the input image itself and marks the operator as passing
  // through.
  EXPECT_EQ(out, in);
  EXPECT_EQ(op->passThrough, 1);
  TNImage* cropped = nullptr;
  ASSERT_EQ(Connect(in, Crop(0, 0, 0, 8, 8), &cropped), 0);
  EXPECT_NE(cropped, in) << "a crop makes a new image even when it is the whole input";
}

TEST_F(OrientTest, ConnectRefusals) {
  struct Case {
    const char* what;
    TNOrientRecord rec;
    std::int32_t status;
  };
  // On a 20x10 input, x 1 + width 20 = 21 and y 1 + height 10 = 11 each reach one past the edge,
  // while a 1x1 crop at (19, 9) ends exactly at the corner. In 32 bits, 0xFFFFFFF0 + 0x20 wraps to
  // 16 and 5 + 0xFFFFFFFE wraps to 3, both inside the image, yet both cases must be refused. Code
  // 8 with an in-range crop is refused for its code.
  const Case cases[] = {
      {"crop one beyond the width", Crop(1, 1, 0, 20, 10), kTNCropOutside},
      {"crop one beyond the height", Crop(1, 0, 1, 20, 10), kTNCropOutside},
      {"crop exactly the image", Crop(1, 0, 0, 20, 10), 0},
      {"crop reaching the corner", Crop(3, 19, 9, 1, 1), 0},
      {"x + width wraps in 32 bits", Crop(1, 0xFFFFFFF0u, 0, 0x20, 10), kTNCropOutside},
      {"y + height wraps in 32 bits", Crop(1, 0, 5, 20, 0xFFFFFFFEu), kTNCropOutside},
      {"code 8", Record(8), TN_PARAM_RANGE},
      {"code 8 with crop", Crop(8, 0, 0, 4, 4), TN_PARAM_RANGE},
      {"negative code", Record(-1), TN_PARAM_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh two-channel 20x10 input, and no output is asked for.
    EXPECT_EQ(Connect(Input(tnkit::Desc(2, 20, 10)), c.rec, nullptr), c.status);
  }

  TNImage* in = Input(tnkit::Desc(1, 20, 10));
  EXPECT_EQ(Connect(in, nullptr, nullptr), TN_MISSING) << "no link";
  // An empty link lacks the orientation attribute. In the next case an image takes the link's
  // place, and Connect releases its reference like any other item.
  EXPECT_EQ(Connect(in, new TNLink, nullptr), TN_ATTR_ABSENT) << "link without 0x800f";
  TNImage* notALink = CreateImageFromDesc(tnkit::Desc(1, 4, 4), cache_);
  EXPECT_EQ(Connect(in, notALink, nullptr), TN_WRONG_CLASS);
}

// An image whose channels are described one by one.
TNImage* Described(const std::vector<TNChannelDesc>& descs, TNTileCache* cache) {
  // The attribute list carries a marker, the channel count, a colour space of zero and one encoded
  // description per channel under TN_TAG_CHANNEL_DESC + c. The count is a single byte.
  auto* list = new TNAttributeList;
  const std::uint8_t zero[4] = {}, count = static_cast<std::uint8_t>(descs.size());
  list->Set(TN_TAG_DESC_MARKER, 4, zero, false);
  list->Set(TN_TAG_CHANNEL_COUNT, 1, &count, false);
  list->Set(TN_TAG_COLOUR_SPACE, 4, zero, false);
  for (std::uint32_t c = 0; c < descs.size(); ++c) {
    std::uint8_t bytes[kTNChannelDescLength] = {};
    descs[c].Encode(bytes);
    list->Set(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes);
  }
  return CreateImage(list, cache);
}

TNChannelDesc Channel(std::uint32_t w, std::uint32_t h, std::int32_t type) {
  TNChannelDesc d;
  d.width = w, d.height = h, d.sampleType = type;
  // bits and precision both follow the sample type's size, for example 16 for TN_SAMPLE_INT16.
  d.bits = d.precision = static_cast<std::uint8_t>(BitsPerSample(type));
  d.granularity = 1;
  return d;
}

TEST_F(OrientTest, ChannelChecks) {
  TNChannelDesc coefficients = Channel(16, 16, TN_SAMPLE_INT16);
  coefficients.transformKind = 1;
  TNImage* dct = Described({Channel(16, 16, TN_SAMPLE_INT16), coefficients}, cache_);
  images_.push_back(dct);
  // A channel whose transformKind is 1 is refused at Connect, even beside an ordinary sample
  // channel.
  EXPECT_EQ(Connect(dct, Record(1), nullptr), TN_PARAM_RANGE) << "coefficient channel";

  TNImage* subsampled = Described({Channel(16, 16, TN_SAMPLE_UINT8), Channel(8, 8, TN_SAMPLE_UINT8)}, cache_);
  images_.push_back(subsampled);
  // A crop over channels of different sizes (16x16 and 8x8) is refused with TN_NOT_SUPPORTED at
  // Connect.
  EXPECT_EQ(Connect(subsampled, Crop(1, 0, 0, 8, 8), nullptr), TN_NOT_SUPPORTED) << "cropping unequal channels";
}

TEST_F(OrientTest, EachChannelUsesItsOwnSampleSize) {
  // An 8-bit channel 0 beside 16- and 32-bit channels, over several bands.
  const std::int32_t types[] = {TN_SAMPLE_UINT8, TN_SAMPLE_UINT16, TN_SAMPLE_UINT32};
  // Code 0 is left out: without a crop it only hands the input back.
  for (std::int32_t code = 1; code < 8; ++code) {
    SCOPED_TRACE(code);
    TNImage* in = Described({Channel(300, 70, types[0]), Channel(300, 70, types[1]), Channel(300, 70, types[2])},
                            cache_);
    images_.push_back(in);
    // Described images get no producer from Input, so one is added here.
    producers_.push_back(std::make_unique<tnkit::FakeProducer>(in, Sample));
    TNImage* out = nullptr;
    ASSERT_EQ(Connect(in, Record(code), &out), 0);
    const bool swap = TNOrientSwapsAxes(code);
    for (std::uint32_t ch = 0; ch < 3; ++ch) {
      SCOPED_TRACE(ch);
      // All three channels share the 300x70 size, so the output size is the same for each; only
      // the sample size differs.
      const std::uint32_t wo = swap ? 70 : 300, ho = swap ? 300 : 70;
      const PixelFn expected = [&](std::uint32_t c, std::uint32_t r, std::uint32_t k) {
        std::uint32_t row, col;
        Source(code, r, c, wo, ho, &row, &col);
        return Sample(col, row, k);
      };
      EXPECT_EQ(tnkit::ReadChannel(out, ch), tnkit::Expected(wo, ho, ch, types[ch], expected));
    }
  }
}

TEST_F(OrientTest, SampleSizesTheKernelsCannotTake) {
  TNImage* out = nullptr;
  // Double samples connect without complaint; code 1, which reverses the samples within each row,
  // fails only when the data is loaded.
  ASSERT_EQ(Connect(Input(tnkit::Desc(1, 6, 4, TN_SAMPLE_DOUBLE)), Record(1), &out), 0);
  EXPECT_EQ(StatusOf([&] { out->LoadAll(); }), TN_NOT_SUPPORTED);
  EXPECT_FALSE(out->GetChannel(0)->BandReady(0)) << "nothing is marked ready after the refusal";
  ASSERT_EQ(Connect(Input(tnkit::Desc(1, 6, 4, TN_SAMPLE_DOUBLE)), Record(2), &out), 0);
  EXPECT_EQ(StatusOf([&] { out->LoadAll(); }), 0) << "whole rows move in any size";
}

TEST_F(OrientTest, BandsInAnyOrder) {
  // A consumer taking the bottom band first, then the rest upwards, and
  // asking a band twice.
  for (std::int32_t code : {2, 3, 5, 6}) {
    // Codes 2, 3, 5 and 6 are the four whose Source takes the input row counting down, as ho - 1 -
    // r or wo - 1 - c.
    SCOPED_TRACE(code);
    TNImage* in = Input(tnkit::Desc(2, 40, 30, TN_SAMPLE_UINT16, 4));
    TNImage* out = nullptr;
    ASSERT_EQ(Connect(in, Record(code), &out), 0);
    for (std::uint32_t c = 0; c < 2; ++c) {
      TNPlane* plane = out->GetChannel(c);
      TNRowWindow window(TN_WINDOW_READ, plane, 0);
      const std::uint32_t bands = plane->BandCount();
      // k counts down from bands - 1 to 0. The last band stops at Height() - 1 when the height is
      // not a multiple of RowsPerBand.
      for (std::uint32_t k = bands; k-- > 0;) {
        const std::uint32_t first = k * plane->RowsPerBand();
        window.LockRows(first, std::min(first + plane->RowsPerBand(), plane->Height()) - 1, nullptr);
        window.Release();
      }
      // Band 0 is asked for a second time, after it has already been produced.
      window.LockRows(0, 0, nullptr);
      window.Release();
    }
    // The formula check after these out-of-order reads shows that every band came out right.
    ExpectOriented(out, code, Record(code), 40, 30, TN_SAMPLE_UINT16);
  }
}

TEST_F(OrientTest, LeadRowsAreProducedBeforeTheFirstRegion) {
  for (std::uint8_t lead : {1, 0}) {
    SCOPED_TRACE(int{lead});
    TNImage* in = Input(tnkit::Desc(1, 64, 300, TN_SAMPLE_UINT8, 10));
    // Rows 100 to 149 are cropped from 300 rows made in bands of 10, so ten whole bands, rows 0 to
    // 99, lie above the crop.
    TNOrientRecord rec = Crop(2, 0, 100, 64, 50);
    rec.leadRows = lead;
    TNImage* out = nullptr;
    ASSERT_EQ(Connect(in, rec, &out), 0);
    ExpectOriented(out, 2, rec, 64, 300, TN_SAMPLE_UINT8);
    std::vector<std::uint32_t> firstRows;
    // r[1] is the first row of each producer request, kept in the order the requests came.
    for (const auto& r : Producer().requests) firstRows.push_back(r[1]);
    if (lead) {
      ASSERT_GE(firstRows.size(), 10u);
      for (std::uint32_t k = 0; k < 10; ++k) EXPECT_EQ(firstRows[k], 10 * k) << "rows 0..99 in order, first";
    } else {
      EXPECT_GE(*std::min_element(firstRows.begin(), firstRows.end()), 100u) << "only the rows of the crop";
    }
  }
}

TEST_F(OrientTest, ReadinessFollowsTheInputRowsNeeded) {
  TNImage* in = Input(tnkit::Desc(1, 16, 40, TN_SAMPLE_UINT8, 10));
  TNImage* out = nullptr;
  ASSERT_EQ(Connect(in, Record(2), &out), 0);
  // Input rows 0 to 9 are ready. Code 2 reverses rows, so output row r needs input row 39 - r:
  // rows 30 to 39 need 9 down to 0, and rows 0 to 9 need 39 to 30.
  Producer().readyRows = 10;
  EXPECT_TRUE(out->RowsReady(30, 40)) << "the bottom output band is the top input band";
  EXPECT_FALSE(out->RowsReady(0, 10));
  TNImage* turned = nullptr;
  // Code 3 on the same input and producer gives a 40-wide, 16-high output. Output row r is input
  // column r taken over all 40 input rows.
  ASSERT_EQ(Connect(in, Record(3), &turned), 0);
  EXPECT_FALSE(turned->RowsReady(0, 1)) << "a turned row needs every input row";
  Producer().readyRows = 40;
  EXPECT_TRUE(turned->RowsReady(0, 16));
}

TEST_F(OrientTest, ProcessBeforeConnectAndClone) {
  // A stack operator that is never connected must answer TN_NOT_READY from Process.
  TNOrientOperator op(0, nullptr);
  EXPECT_EQ(StatusOf([&] { op.Process(TNRegion(0, 0, 1, 1), 0); }), TN_NOT_READY);
  TNOrientOperator* connected = nullptr;
  ASSERT_EQ(Connect(Input(tnkit::Desc(1, 8, 4)), Record(6), nullptr, &connected), 0);
  // Clone gives an operator of the same class and code. The copy is not in ops_, so it is
  // destroyed here.
  TNObject* copy = connected->Clone();
  EXPECT_EQ(copy->ClassId(), TN_CLASS_ORIENT_OPERATOR);
  EXPECT_EQ(static_cast<TNOrientOperator*>(copy)->Code(), 6);
  TNObject::Destroy(copy);
}

TEST_F(OrientTest, OutputRowsCountTowardsProgress) {
  TNOrientOperator* op = nullptr;
  ASSERT_EQ(Connect(Input(tnkit::Desc(1, 30, 12)), Record(3), nullptr, &op), 0);
  // Code 3 turns the 30x12 input into an output 12 wide and 30 high, and rowsTotal is that output
  // height of 30, not the input's 12.
  EXPECT_EQ(op->rowsTotal, 30u);
}

// The peers' operations for each code, after an optional crop.
const char* const kMagickOps[8] = {"", "-flop", "-flip", "-rotate 90", "-rotate 270", "-rotate 180", "-transverse",
                                   "-transpose"};

// Writes the three channels of an 8- or 16-bit image as a binary PPM.
void WritePpm(const std::string& path, TNImage* image) {
  // Width and height come from channel 0, so channels 1 and 2 must have the same size and be read
  // in the same row order.
  const std::uint32_t w = image->GetChannel(0)->Width(), h = image->GetChannel(0)->Height();
  const bool deep = image->GetChannel(0)->BytesPerSampleOf() == 2;
  std::vector<std::int64_t> ch[3];
  for (std::uint32_t c = 0; c < 3; ++c) ch[c] = tnkit::ReadChannel(image, c);
  std::ofstream out(path, std::ios::binary);
  // The binary PPM header holds P6, the size, then the largest sample value: 65535 for two-byte
  // samples, 255 otherwise.
  out << "P6\n" << w << " " << h << "\n" << (deep ? 65535 : 255) << "\n";
  for (std::size_t i = 0; i < ch[0].size(); ++i) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      // Samples are interleaved per pixel, and two-byte samples are written high byte first, as
      // the PPM format requires.
      const auto v = static_cast<std::uint16_t>(ch[c][i]);
      if (deep) out.put(static_cast<char>(v >> 8));
      out.put(static_cast<char>(v & 0xFF));
    }
  }
}

// A tool path counts as usable when it is not empty and does not contain NOTFOUND.
bool Usable(const char* tool) { return tool[0] != '\0' && std::string(tool).find("NOTFOUND") == std::string::npos; }

TEST_F(OrientTest, EqualToImageMagick) {
#if defined(OPERATORS_IM_CONVERT) && defined(OPERATORS_IM_COMPARE)
  if (!Usable(OPERATORS_IM_CONVERT) || !Usable(OPERATORS_IM_COMPARE)) GTEST_SKIP() << "ImageMagick not installed";
  // Names of this process's own: other runs of the suite may share the folder.
  const std::string dir = ::testing::TempDir() + "orient_" + std::to_string(::getpid()) + "_";
  const std::string in = dir + "in.ppm", theirs = dir + "theirs.ppm", ours = dir + "ours.ppm";
  struct Shape {
    std::uint32_t w, h, rowsPerTile;
  };
  for (const Shape& s : {Shape{3, 2, 0}, Shape{1, 7, 3}, Shape{45, 31, 4}}) {
    for (std::int32_t type : {TN_SAMPLE_UINT8, TN_SAMPLE_UINT16}) {
      for (bool crop : {false, true}) {
        // The crop takes one column off each side and one row off the top, so it needs at least 3
        // columns; 3x2 leaves 1x1 at (1, 1).
        if (crop && s.w < 3) continue;
        for (std::int32_t code = 0; code < 8; ++code) {
          SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " type " << type << " code " << code
                                            << (crop ? " cropped" : ""));
          TNImage* input = Input(tnkit::Desc(3, s.w, s.h, type, s.rowsPerTile));
          WritePpm(in, input);
          const TNOrientRecord rec = crop ? Crop(code, 1, 1, s.w - 2, s.h - 1) : Record(code);
          TNImage* out = nullptr;
          ASSERT_EQ(Connect(input, rec, &out), 0);
          WritePpm(ours, out);
          std::string cmd = std::string(OPERATORS_IM_CONVERT) + " " + in;
          // +repage drops the crop's page offset so the written image starts at 0, 0 like ours.
          if (crop)
            cmd += " -crop " + std::to_string(rec.cropWidth) + "x" + std::to_string(rec.cropHeight) + "+1+1 +repage";
          cmd += std::string(" ") + kMagickOps[code] + " " + theirs;
          ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
          const std::string result = dir + "ae.txt";
          // compare writes the count of differing pixels (the AE metric) to stderr, which the
          // shell redirects to ae.txt, and null: discards the difference image. The command's
          // status and the count, read as text, must both be 0.
          const std::string cmp =
              std::string(OPERATORS_IM_COMPARE) + " -metric AE " + ours + " " + theirs + " null: 2>" + result;
          ASSERT_EQ(std::system(cmp.c_str()), 0) << cmp;
          std::ifstream ae(result);
          std::string count;
          ae >> count;
          EXPECT_EQ(count, "0") << "differing pixels";
        }
      }
    }
  }
  // The temporary files are removed once every case has run.
  for (const std::string& file : {in, theirs, ours, dir + "ae.txt"}) std::remove(file.c_str());
#else
  GTEST_SKIP() << "ImageMagick not installed";
#endif
}

#ifdef VIVORA_HAVE_VIPS
// 32-bit samples beside libvips' flips and turns (transpose and transverse
// as a quarter turn and a flip).
TEST_F(OrientTest, EqualToLibvipsAt32Bits) {
  // VIPS_INIT must succeed before any other libvips call.
  ASSERT_EQ(VIPS_INIT("orient_operator_test"), 0);
  for (bool crop : {false, true}) {
    for (std::int32_t code = 1; code < 8; ++code) {
      SCOPED_TRACE(::testing::Message() << "code " << code << (crop ? " cropped" : ""));
      const std::uint32_t w = 67, h = 29;
      TNImage* input = Input(tnkit::Desc(3, w, h, TN_SAMPLE_UINT32, 5));
      // The three channels are woven into one interleaved buffer of w x h x 3 32-bit values for
      // libvips.
      std::vector<std::uint32_t> pixels(std::size_t{w} * h * 3);
      for (std::uint32_t c = 0; c < 3; ++c) {
        const std::vector<std::int64_t> ch = tnkit::ReadChannel(input, c);
        for (std::size_t i = 0; i < ch.size(); ++i) pixels[i * 3 + c] = static_cast<std::uint32_t>(ch[i]);
      }
      // libvips applies the same crop, 50x20 at (4, 2), with vips_extract_area.
      const TNOrientRecord rec = crop ? Crop(code, 4, 2, 50, 20) : Record(code);
      TNImage* out = nullptr;
      ASSERT_EQ(Connect(input, rec, &out), 0);

      VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size() * 4, static_cast<int>(w),
                                                    static_cast<int>(h), 3, VIPS_FORMAT_UINT);
      VipsImage* a = nullptr;
      if (crop) {
        ASSERT_EQ(vips_extract_area(image, &a, 4, 2, 50, 20, nullptr), 0);
        g_object_unref(image);
        image = a;
      }
      VipsImage* b = nullptr;
      int status = 0;
      switch (code) {
        case 1: status = vips_flip(image, &b, VIPS_DIRECTION_HORIZONTAL, nullptr); break;
        case 2: status = vips_flip(image, &b, VIPS_DIRECTION_VERTICAL, nullptr); break;
        case 3: status = vips_rot(image, &b, VIPS_ANGLE_D90, nullptr); break;
        case 4: status = vips_rot(image, &b, VIPS_ANGLE_D270, nullptr); break;
        case 5: status = vips_rot(image, &b, VIPS_ANGLE_D180, nullptr); break;
        // Codes 6 and 7 are a 90-degree turn followed by a flip. A horizontal flip after the turn
        // gives Source's code 7 (row = c, col = r), and a vertical flip gives code 6 (row = wo - 1
        // - c, col = ho - 1 - r).
        default: {
          VipsImage* turned = nullptr;
          status = vips_rot(image, &turned, VIPS_ANGLE_D90, nullptr);
          if (status == 0)
            status = vips_flip(turned, &b, code == 7 ? VIPS_DIRECTION_HORIZONTAL : VIPS_DIRECTION_VERTICAL, nullptr);
          // The intermediate image is dropped whether or not the flip succeeded.
          if (turned) g_object_unref(turned);
        }
      }
      ASSERT_EQ(status, 0);
      std::size_t size = 0;
      // write_to_memory gives a separate buffer of size bytes, freed with g_free after the
      // comparison, so both images can be unreffed before it.
      auto* want = static_cast<std::uint32_t*>(vips_image_write_to_memory(b, &size));
      const auto wo = static_cast<std::uint32_t>(vips_image_get_width(b));
      g_object_unref(b);
      g_object_unref(image);
      ASSERT_EQ(out->GetChannel(0)->Width(), wo);
      std::size_t bad = 0;
      for (std::uint32_t c = 0; c < 3; ++c) {
        const std::vector<std::int64_t> got = tnkit::ReadChannel(out, c);
        // size is in bytes: samples per channel x 3 bands x 4 bytes.
        ASSERT_EQ(got.size() * 3 * 4, size);
        // want[i * 3 + c] is channel c of pixel i in the interleaved order; each mismatch adds 1
        // to bad.
        for (std::size_t i = 0; i < got.size(); ++i) bad += static_cast<std::uint32_t>(got[i]) != want[i * 3 + c];
      }
      g_free(want);
      EXPECT_EQ(bad, 0u);
    }
  }
}
#endif

}  // namespace
