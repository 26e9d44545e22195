/*
 * Tests the colour-mapping operator, which feeds an image's three channels through a transform or,
 * with a bypass link, adds shift values to the samples itself. RecordingTransform logs every call
 * and writes each output channel as an input channel plus a fixed offset, so both the sample
 * values and the order of Prepare, Run and Release can be checked. ColmapTest::Connect builds a
 * new operator for each call. Its items are the image, the transform, an optional shift link and
 * an optional bypass link, in that order, and it keeps the first output image. The tests cover
 * connect statuses, output descriptors, how shift records reach SetParamsAll, the bypass
 * arithmetic and the operator's readiness cache.
 */
#include "operators/colmap_operator.h"

#include <limits>
#include <string>
#include <vector>

#include "balance_chain_fixture.h"
#include "colour/tn_matrixtransform.h"
#include "foundation/tn_pool.h"

namespace {

// A transform that records its calls; Run writes output channel k as input
// channel k (16-bit samples) plus 1000 x (k + 1).
class RecordingTransform : public TNTransform {
 public:
  explicit RecordingTransform(const TNTransformDesc& d) : TNTransform(&d) {}
  // The row length in each entry lets the log show the image width, e.g. "Prepare 6" for an image
  // 6 samples wide.
  void Prepare(std::int32_t rowLength) override { calls.push_back("Prepare " + std::to_string(rowLength)); }
  void Release() override { calls.push_back("Release"); }
  // Stores the three values handed over so a test can compare them with the shift record it
  // linked.
  void SetParamsAll(double a, double b, double c) override {
    calls.push_back("SetParamsAll");
    params = {a, b, c};
  }
  void RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                   std::int32_t rowLength, std::int32_t, std::int32_t outChannels) override {
    // rowCount is logged per batch; an image stored one row per tile gives one "Run 1" per row.
    calls.push_back("Run " + std::to_string(rowCount));
    for (std::int32_t k = 0; k < outChannels; ++k) {
      for (std::int32_t r = 0; r < rowCount; ++r) {
        // Output k reads input k modulo the transform's input count, so with three inputs and two
        // outputs, output 1 is input 1 plus 2000, which OutputDescriptorsAreFresh expects.
        const auto* s = static_cast<const std::int16_t*>(in[k % desc_.inChannels][r]);
        auto* d = static_cast<std::int16_t*>(out[k][r]);
        // The sum is cut to 16 bits; a channel-0 sample of 1013 becomes 2013 in output 0.
        for (std::int32_t i = 0; i < rowLength; ++i) d[i] = static_cast<std::int16_t>(s[i] + 1000 * (k + 1));
      }
    }
  }
  void Invert() override {}
  std::int32_t FormCode() const override { return 99; }
  bool IsIdentity() const override { return false; }
  std::int32_t Write(std::FILE*) const override { return 0; }
  std::int32_t Read(std::FILE*) override { return 1; }

  // Tests compare the whole log as a sequence, so an extra or reordered call fails them.
  std::vector<std::string> calls;
  std::vector<double> params;
};

// Three 12-bit channels in unsigned 16-bit samples in the given space, mapped to 16-bit unsigned
// RGB; tests change one field at a time to provoke a single connect status.
TNTransformDesc Density3(std::int32_t inSpace = TN_SPACE_DENSITY, std::uint8_t outChannels = 3) {
  TNTransformDesc d;
  d.inChannels = 3;
  d.outChannels = outChannels;
  d.inType = TN_SAMPLE_UINT16;
  d.outType = TN_SAMPLE_UINT16;
  d.inSpace = inSpace;
  d.outSpace = TN_SPACE_RGB;
  d.inBits = 12;
  d.outBits = 16;
  return d;
}

// Channel 0 is 1000 + x + 10y (x = 3, y = 1 gives 1013), channel 1 is -x and so holds negative
// signed samples, and channel 2 is the constant 7.
std::int64_t Density(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  return c == 0 ? 1000 + x + 10 * y : c == 1 ? -static_cast<std::int64_t>(x) : 7;
}

class ColmapTest : public BalanceChainTest {
 protected:
  // The previous operator is destroyed first and output_ cleared, so a failed connect leaves
  // output_ null and each case starts from a fresh operator; the fixture cache is used unless
  // another is passed.
  std::int32_t Connect(std::initializer_list<TNRefObject*> items, TNTileCache* cache = nullptr) {
    TNObject::Destroy(op_);
    op_ = new TNColmapOperator(0, nullptr);
    output_ = nullptr;
    TNObjectArray* outputs = nullptr;
    const std::int32_t status = op_->Connect(&outputs, nullptr, Inputs(items), cache ? cache : cache_);
    if (status == 0) output_ = outputs->GetAtAs<TNImage>(0);
    return status;
  }
  void TearDown() override {
    TNObject::Destroy(op_);
    BalanceChainTest::TearDown();
  }
  // The bypass flag travels as a one-byte TN_TAG_BYPASS attribute; the tests pass 1.
  static TNLink* BypassLink(std::uint8_t on) {
    auto* link = new TNLink;
    link->SetAttribute(TN_TAG_BYPASS, 1, &on);
    return link;
  }
  // An image description without a colour space.
  TNImage* ImageWithoutSpace(std::uint32_t width, std::uint32_t height) {
    // Starts from an ordinary three-channel image and rebuilds it from its attribute list without
    // TN_TAG_COLOUR_SPACE; the status table expects such an image to connect.
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, width, height, Density));
    TNAttributeList* list = image->CopyAttributes();
    list->Remove(TN_TAG_COLOUR_SPACE);
    TNImage* copy = CreateImage(list, cache_);
    return copy;
  }

  TNColmapOperator* op_ = nullptr;
  TNImage* output_ = nullptr;
};

// Each row connects a fresh operator; the items are image, transform, shift link and bypass link,
// and a null entry means that input is absent.
TEST_F(ColmapTest, ConnectStatuses) {
  TNRef<RecordingTransform> density = TNRef<RecordingTransform>::Adopt(new RecordingTransform(Density3()));
  TNTransformDesc any = Density3(TN_SPACE_ANY);
  any.inType = TN_SAMPLE_INT16;
  TNRef<RecordingTransform> anySpace = TNRef<RecordingTransform>::Adopt(new RecordingTransform(any));
  TNRef<RecordingTransform> twoOut = TNRef<RecordingTransform>::Adopt(new RecordingTransform(Density3(TN_SPACE_DENSITY, 2)));
  TNTransformDesc fourIn = Density3();
  fourIn.inChannels = 4;
  TNRef<RecordingTransform> four = TNRef<RecordingTransform>::Adopt(new RecordingTransform(fourIn));
  TNTransformDesc rgb8 = Density3(TN_SPACE_RGB);
  rgb8.inType = TN_SAMPLE_UINT8;
  rgb8.inBits = 8;
  TNRef<RecordingTransform> rgb = TNRef<RecordingTransform>::Adopt(new RecordingTransform(rgb8));

  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density));
  // space0 is a signed 16-bit image in colour space 0; bytes is 8-bit in space 2 and bytesRgb
  // 8-bit in space 0.
  TNRef<TNImage> space0 = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density, TN_SAMPLE_INT16, 0));
  TNRef<TNImage> noSpace = TNRef<TNImage>::Adopt(ImageWithoutSpace(4, 2));
  TNRef<TNImage> unsigned16 = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density, TN_SAMPLE_UINT16));
  TNRef<TNImage> bytes = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density, TN_SAMPLE_UINT8, 2));
  TNRef<TNImage> bytesRgb = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density, TN_SAMPLE_UINT8, 0));
  TNRef<TNLink> bypass = TNRef<TNLink>::Adopt(BypassLink(1));
  TNRef<TNLink> plain = TNRef<TNLink>::Adopt(new TNLink);

  // A channel of another size, and a non-zero reserved word.
  TNAttributeList* list = image->CopyAttributes();
  std::uint8_t desc[kTNChannelDescLength];
  list->Get(TN_TAG_CHANNEL_DESC + 2, kTNChannelDescLength, desc);
  TNChannelDesc d = TNChannelDesc::Decode(desc);
  // Only the channel at index 2 changes height, from 2 to 3, so it no longer matches the other
  // channels and the row expects TN_IMAGE_MISMATCH.
  d.height = 3;
  d.Encode(desc);
  list->Set(TN_TAG_CHANNEL_DESC + 2, kTNChannelDescLength, desc);
  TNRef<TNImage> uneven = TNRef<TNImage>::Adopt(CreateImage(list, cache_));
  list = image->CopyAttributes();
  list->Get(TN_TAG_CHANNEL_DESC + 1, kTNChannelDescLength, desc);
  d = TNChannelDesc::Decode(desc);
  // A non-zero transformKind marks channel 1 as a coefficient channel, which the table expects to
  // be refused with TN_PARAM_RANGE.
  d.transformKind = 1;
  d.Encode(desc);
  list->Set(TN_TAG_CHANNEL_DESC + 1, kTNChannelDescLength, desc);
  TNRef<TNImage> coefficients = TNRef<TNImage>::Adopt(CreateImage(list, cache_));

  // A signed 16-bit image connects to an unsigned 16-bit density transform, but 8-bit into 16-bit
  // and signed 16-bit into an 8-bit transform do not; a two-output transform connects without
  // bypass but not with it.
  const struct {
    const char* what;
    std::initializer_list<TNRefObject*> items;
    std::int32_t status;
  } cases[] = {
      {"no image", {nullptr, density.Get()}, TN_MISSING},
      {"no transform", {image.Get()}, TN_MISSING},
      {"a plain link as transform", {image.Get(), plain.Get()}, TN_WRONG_CLASS},
      {"four-channel transform", {image.Get(), four.Get()}, TN_CHANNELS},
      {"space 0 into a density transform", {space0.Get(), density.Get()}, TN_COLOUR_SPACE},
      {"space 0 into any space", {space0.Get(), anySpace.Get()}, TN_OK},
      {"no colour space", {noSpace.Get(), density.Get()}, TN_OK},
      {"signed 16-bit into an unsigned density transform", {image.Get(), density.Get()}, TN_OK},
      {"unsigned 16-bit as declared", {unsigned16.Get(), density.Get()}, TN_OK},
      {"8-bit into a 16-bit transform", {bytes.Get(), density.Get()}, TN_PARAM_RANGE},
      {"signed 16-bit into an 8-bit RGB transform", {space0.Get(), rgb.Get()}, TN_PARAM_RANGE},
      {"8-bit RGB", {bytesRgb.Get(), rgb.Get()}, TN_OK},
      {"channels of different size", {uneven.Get(), density.Get()}, TN_IMAGE_MISMATCH},
      {"coefficient channel", {coefficients.Get(), density.Get()}, TN_PARAM_RANGE},
      {"bypass with fewer output channels", {image.Get(), twoOut.Get(), nullptr, bypass.Get()}, TN_CHANNELS},
      {"fewer output channels without bypass", {image.Get(), twoOut.Get(), nullptr, plain.Get()}, TN_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(Connect(c.items), c.status) << c.what;
}

// With a two-output transform, the output has exactly two channels in RGB. Its descriptors come
// from the transform's output type and the image size, not from the input's descriptors.
TEST_F(ColmapTest, OutputDescriptorsAreFresh) {
  TNRef<RecordingTransform> t = TNRef<RecordingTransform>::Adopt(new RecordingTransform(Density3(TN_SPACE_DENSITY, 2)));
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 5, 3, Density));
  ASSERT_EQ(Connect({image.Get(), t.Get()}), 0);
  EXPECT_EQ(output_->ChannelCount(), 2u);
  EXPECT_EQ(ColourSpaceOf(output_), static_cast<std::uint32_t>(TN_SPACE_RGB));
  std::uint8_t bytes[kTNChannelDescLength];
  // Index 1 is the second output channel; index 2 must be absent because only two channels exist.
  ASSERT_EQ(output_->GetAttribute(TN_TAG_CHANNEL_DESC + 1, kTNChannelDescLength, bytes), 0);
  const TNChannelDesc d = TNChannelDesc::Decode(bytes);
  EXPECT_EQ(d.width, 5u);
  EXPECT_EQ(d.height, 3u);
  EXPECT_EQ(d.sampleType, TN_SAMPLE_UINT16);
  EXPECT_EQ(d.precision, 16);
  EXPECT_EQ(d.bits, 16u);
  EXPECT_EQ(d.granularity, 1);
  EXPECT_EQ(d.pixelWidth, 5u);
  EXPECT_EQ(d.pixelHeight, 3u);
  EXPECT_EQ(d.transformKind, 0u);
  EXPECT_EQ(output_->GetAttribute(TN_TAG_CHANNEL_DESC + 2, kTNChannelDescLength, bytes), TN_ATTR_ABSENT);
  // Cloning the operator adds one reference to the transform, and destroying the clone removes it
  // again.
  const std::uint32_t held = t->RefCount();
  TNObject* copy = op_->Clone();
  EXPECT_EQ(t->RefCount(), held + 1) << "a clone shares the transform";
  TNObject::Destroy(copy);
  EXPECT_EQ(t->RefCount(), held);
  // Output 1 is input channel 1 plus 2000, read as signed 16-bit: at x = 4 that is -4 + 2000 =
  // 1996.
  EXPECT_EQ(tnkit::ReadChannel(output_, 1), tnkit::Expected(5, 3, 1, TN_SAMPLE_INT16, [](auto x, auto y, auto) {
              return Density(x, y, 1) + 2000;
            }));
}

// The shift descriptor cases of the consumers' table: what reaches the
// transform, and that the record is never written back.
TEST_F(ColmapTest, HandsTheShiftsToTheTransform) {
  // The rows fix which values reach SetParamsAll. Exposure 0.6 becomes 0 while -1.0 passes, and
  // the colour pairs (12, 0.4) and (5, 0.5) give zeros. An applied exposure drops 150 but keeps
  // the pair (5, -3); an applied colour keeps exposure 20 and drops the pair.
  const struct {
    const char* what;
    float exposure;
    std::uint8_t exposureApplied;
    std::uint8_t colourOn, colourApplied;
    float colour1, colour2;
    std::vector<double> want;
  } cases[] = {
      {"exposure 0.6 ignored", 0.6f, 0, 0, 0, 0, 0, {0, 0, 0}},
      {"exposure -1.0 taken", -1.0f, 0, 0, 0, 0, 0, {-1, 0, 0}},
      {"exposure applied before", 150, 1, 1, 0, 5, -3, {0, 5, -3}},
      {"one colour value below one", 0, 0, 1, 0, 12.0f, 0.4f, {0, 0, 0}},
      {"colour pair (5.0, 0.5)", 0, 0, 1, 0, 5.0f, 0.5f, {0, 0, 0}},
      {"colour applied before", 20, 0, 1, 1, 5, 5, {20, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Shift takes the colour pair before colourApplied, an order that differs from the table's
    // fields.
    ShiftOwner owner(Shift(c.exposure, c.exposureApplied, c.colourOn, c.colour1, c.colour2, c.colourApplied));
    TNRef<RecordingTransform> t = TNRef<RecordingTransform>::Adopt(new RecordingTransform(Density3()));
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density));
    ASSERT_EQ(Connect({image.Get(), t.Get(), owner.link}), 0);
    // Loading the output makes the operator process rows, so the transform's parameters are set by
    // then.
    output_->LoadAll();
    EXPECT_EQ(t->params, c.want);
    // The owner's update count must be exactly one for every row of the table.
    EXPECT_EQ(owner.updates, 1);
    TNShiftDescriptor after{};
    // The record is read back from the link to confirm exposureApplied is still what the test set.
    TNReadShift(owner.link, &after);
    EXPECT_EQ(after.exposureApplied, c.exposureApplied) << "never written back";
  }
}

// A TN_SPACE_ANY transform makes the operator ignore both links: Bypass() answers 0 and the owner
// sees no update. The 4 x 2 image runs through the transform in one two-row batch with no
// SetParamsAll.
TEST_F(ColmapTest, ATransformOutsideDensityNeverReadsTheShiftLinks) {
  TNShiftDescriptor d{};
  d.exposureShift = 300;
  ShiftOwner owner(d);
  TNTransformDesc any = Density3(TN_SPACE_ANY);
  any.inType = TN_SAMPLE_INT16;
  TNRef<RecordingTransform> t = TNRef<RecordingTransform>::Adopt(new RecordingTransform(any));
  TNRef<TNLink> bypass = TNRef<TNLink>::Adopt(BypassLink(1));
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 4, 2, Density));
  ASSERT_EQ(Connect({image.Get(), t.Get(), owner.link, bypass.Get()}), 0);
  EXPECT_EQ(op_->Bypass(), 0);
  output_->LoadAll();
  EXPECT_EQ(owner.updates, 0);
  EXPECT_EQ(t->calls, (std::vector<std::string>{"Prepare 4", "Run 2", "Release"}));
}

// A non-zero exposure shift puts SetParamsAll before Prepare; the image stored one row per tile
// yields three one-row batches for its three rows.
TEST_F(ColmapTest, PreparesRunsAndReleasesInOrder) {
  TNShiftDescriptor d{};
  d.exposureShift = 42;
  ShiftOwner owner(d);
  TNRef<RecordingTransform> t = TNRef<RecordingTransform>::Adopt(new RecordingTransform(Density3()));
  // One row per band: three batches. The output lives in a cache that
  // drops bands nobody holds, so reading it again asks for rows again.
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 6, 3, Density, TN_SAMPLE_INT16, 2, 1));
  // The output is connected to this cache, so reading it a second time must regenerate its bands.
  auto* dropping = new TNTileCache(65535, 1, nullptr);
  ASSERT_EQ(Connect({image.Get(), t.Get(), owner.link}, dropping), 0);
  // StatusOf reports TN_NOT_READY when a never-connected operator is asked for rows.
  EXPECT_EQ(StatusOf([&] { TNColmapOperator(0, nullptr).ProcessRows(0, 0, 0); }), TN_NOT_READY);
  const std::vector<std::int64_t> first = tnkit::ReadChannel(output_, 0);
  tnkit::ReadChannel(output_, 1);
  tnkit::ReadChannel(output_, 2);
  // Reading all three channels still logs one batch per row, a single Prepare and a single
  // Release.
  EXPECT_EQ(t->calls, (std::vector<std::string>{"SetParamsAll", "Prepare 6", "Run 1", "Run 1", "Run 1", "Release"}));
  t->calls.clear();
  // The re-read must give the same samples, and its log must again begin with Prepare before any
  // Run.
  EXPECT_EQ(tnkit::ReadChannel(output_, 0), first);
  ASSERT_GE(t->calls.size(), 3u);
  EXPECT_EQ(t->calls[0], "Prepare 6") << "a dropped band comes from a prepared transform";
  EXPECT_EQ(t->calls[1], "Run 1");
  // The operator is destroyed before the cache it was connected with, and op_ is cleared so
  // TearDown does not destroy it a second time.
  TNObject::Destroy(op_);
  op_ = nullptr;
  TNObject::Destroy(dropping);
}

// Shifts 300.7, -20.2 and 5.9 are added as 300, -20 and 5, the fractions cut toward zero; without
// the shift link bypass copies the image unchanged.
TEST_F(ColmapTest, BypassAddsTheShiftsInSixteenBits) {
  const TNShiftDescriptor d = Shift(300.7f, 0, 1, -20.2f, 5.9f);
  const std::int64_t add[3] = {300, -20, 5};
  for (bool withShift : {true, false}) {
    SCOPED_TRACE(withShift ? "with shift link" : "without shift link: a copy");
    ShiftOwner owner(d);
    TNRef<RecordingTransform> t = TNRef<RecordingTransform>::Adopt(new RecordingTransform(Density3()));
    TNRef<TNLink> bypass = TNRef<TNLink>::Adopt(BypassLink(1));
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 5, 2, Density));
    ASSERT_EQ(Connect({image.Get(), t.Get(), withShift ? owner.link : nullptr, bypass.Get()}), 0);
    // Bypass keeps the input's sample type, precision and colour space 2 instead of taking the
    // transform's RGB output.
    EXPECT_EQ(output_->GetChannel(0)->SampleType(), TN_SAMPLE_INT16) << "the image's own type";
    EXPECT_EQ(output_->GetChannel(0)->Precision(), 16u);
    EXPECT_EQ(ColourSpaceOf(output_), 2u);
    for (std::uint32_t c = 0; c < 3; ++c) {
      std::vector<std::int64_t> want = tnkit::Expected(5, 2, c, TN_SAMPLE_INT16, Density);
      for (auto& v : want) v += withShift ? add[c] : 0;
      EXPECT_EQ(tnkit::ReadChannel(output_, c), want) << "channel " << c;
    }
    // ExposureShift reports the unrounded value from the record, or 0 when no shift link is given.
    EXPECT_EQ(op_->ExposureShift(), withShift ? 300.7f : 0.0f);
    // Release may appear in the log, but no Prepare or Run may.
    for (const std::string& call : t->calls) EXPECT_EQ(call, "Release") << "bypass runs no transform";
  }
}

// Each shift outside the signed 16-bit range is clamped first: 3e9 and infinity become 32767, and
// -3e32 and -infinity become -32768.
TEST_F(ColmapTest, BypassSaturatesShiftsBeyondSixteenBits) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float shift[3];
    std::int64_t add[3];
  } cases[] = {
      {{3e9f, -3e32f, inf}, {32767, -32768, 32767}},
      {{-inf, 3e9f, -3e9f}, {-32768, 32767, -32768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shift[0] << " " << c.shift[1] << " " << c.shift[2]);
    ShiftOwner owner(Shift(c.shift[0], 0, 1, c.shift[1], c.shift[2]));
    TNRef<RecordingTransform> t = TNRef<RecordingTransform>::Adopt(new RecordingTransform(Density3()));
    TNRef<TNLink> bypass = TNRef<TNLink>::Adopt(BypassLink(1));
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 5, 2, Density));
    ASSERT_EQ(Connect({image.Get(), t.Get(), owner.link, bypass.Get()}), 0);
    for (std::uint32_t ch = 0; ch < 3; ++ch) {
      std::vector<std::int64_t> want = tnkit::Expected(5, 2, ch, TN_SAMPLE_INT16, Density);
      // The clamped shift is then added and the sum wraps to 16 bits. Channel 0 at (0, 0) is 1000
      // + 32767 = 33767, read back as -31769. Channel 1 at x = 1 is -1 - 32768 = -32769, read back
      // as 32767.
      for (auto& v : want) v = static_cast<std::int16_t>(static_cast<std::uint16_t>(v + c.add[ch]));
      EXPECT_EQ(tnkit::ReadChannel(output_, ch), want) << "channel " << ch;
    }
  }
}

TEST_F(ColmapTest, RunsTheMatrixTransform) {
  // Channel swap with a scale: out0 = in2, out1 = 2 x in0, out2 = in1 + in2.
  TNTransformDesc d;
  d.inChannels = d.outChannels = 3;
  d.inType = d.outType = TN_SAMPLE_UINT16;
  d.inSpace = d.outSpace = TN_SPACE_RGB;
  d.inBits = d.outBits = 16;
  // The nine floats form three rows: (0, 0, 1) picks input 2, (2, 0, 0) doubles input 0, (0, 1, 1)
  // adds inputs 1 and 2.
  auto* m = static_cast<float*>(TNPoolAlloc(TNMainPool, 9 * sizeof(float)));
  const float values[9] = {0, 0, 1, 2, 0, 0, 0, 1, 1};
  std::copy(values, values + 9, m);
  TNRef<TNMatrixTransform> t = TNRef<TNMatrixTransform>::Adopt(new TNMatrixTransform(&d, m));
  const auto fn = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) -> std::int64_t {
    return 100 * (c + 1) + x + 7 * y;
  };
  // At (0, 0) the inputs are 100, 200 and 300, so the outputs must be 300, 200 and 500.
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(Image(3, 9, 4, fn, TN_SAMPLE_UINT16, TN_SPACE_RGB));
  ASSERT_EQ(Connect({image.Get(), t.Get()}), 0);
  const auto want = [&](std::uint32_t out) {
    return tnkit::Expected(9, 4, out, TN_SAMPLE_UINT16, [&](auto x, auto y, auto c) {
      return c == 0 ? fn(x, y, 2) : c == 1 ? 2 * fn(x, y, 0) : fn(x, y, 1) + fn(x, y, 2);
    });
  };
  for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(tnkit::ReadChannel(output_, c), want(c)) << "channel " << c;
}

// CanProcess remembers its answer for a range. Asking again for (0, 4) with a different third
// argument does not reach the producer; a new range does, and sees the producer's changed answer.
TEST_F(ColmapTest, RepeatedReadinessQuestionIsAnsweredFromMemory) {
  TNRef<RecordingTransform> t = TNRef<RecordingTransform>::Adopt(new RecordingTransform(Density3()));
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(CreateImageFromDesc([] {
    TNImageDesc d = tnkit::Desc(3, 4, 4, TN_SAMPLE_INT16);
    d.colourSpace = 2;
    return d;
  }(), cache_));
  // The producer counts its CanProcess calls and answers with its ready flag.
  tnkit::FakeProducer producer(image.Get(), Density);
  ASSERT_EQ(Connect({image.Get(), t.Get()}), 0);
  EXPECT_TRUE(op_->CanProcess(0, 4, 1));
  const int asked = producer.canProcessCalls;
  EXPECT_GT(asked, 0);
  EXPECT_TRUE(op_->CanProcess(0, 4, 2));
  EXPECT_EQ(producer.canProcessCalls, asked);
  producer.ready = false;
  EXPECT_FALSE(op_->CanProcess(0, 3, 1)) << "another range asks again";
}

}  // namespace
