// Transform base and transform stream: descriptor checks, the header layout,
// and what the stream reader refuses.
#include <gtest/gtest.h>

#include "colour/tn_curvetransform.h"
#include "colour/tn_matrixtransform.h"
#include "foundation/foundation_fixture.h"
#include "transform_kit.h"

namespace {

// Records the channel counts it is run with.
class ProbeTransform : public TNTransform {
 public:
  // Passing the descriptor straight to the base lets each test see what the base constructor
  // accepts or throws; a null descriptor is refused with TN_NOT_SUPPORTED.
  explicit ProbeTransform(const TNTransformDesc* d) : TNTransform(d) {}
  // Keeps only the two channel counts and ignores the row tables, so the test can run it with null
  // rows.
  void RunChannels(const TNChannelRows*, const TNChannelRows*, std::int32_t, std::int32_t, std::int32_t in,
                   std::int32_t out) override {
    seenIn = in;
    seenOut = out;
  }
  void Invert() override { TNThrow(TN_NOT_SUPPORTED); }
  std::int32_t FormCode() const override { return 7; }
  bool IsIdentity() const override { return false; }
  // Writes the bare header with form code 7, which the stream reader does not know.
  std::int32_t Write(std::FILE* f) const override { return WriteHeader(f, FormCode()); }
  std::int32_t Read(std::FILE*) override { return 1; }
  int seenIn = -1, seenOut = -1;
};

using TransformTest = FoundationTest;

// Each case builds a three-channel descriptor and expects the constructor's status: type 3 takes 8
// bits but not 9, type 5 takes 16 but not 17, and types 10 and 0 are refused whatever the bits.
TEST_F(TransformTest, DescriptorBitsMustFitTheSampleType) {
  struct Case {
    int inType, outType, inBits, outBits, status;
  } cases[] = {
      {3, 3, 9, 8, TN_INDEX_RANGE}, {3, 3, 8, 8, 0},  {5, 5, 16, 17, TN_INDEX_RANGE},
      {5, 6, 16, 32, 0},            {10, 3, 8, 8, TN_SAMPLE_TYPE}, {3, 0, 8, 0, TN_SAMPLE_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inType << "/" << c.outType << " bits " << c.inBits << "/" << c.outBits);
    const TNTransformDesc d = Desc(3, 3, c.inType, c.outType, c.inBits, c.outBits);
    EXPECT_EQ(StatusOf([&] { TNRef<ProbeTransform>::Adopt(new ProbeTransform(&d)); }), c.status);
  }
  EXPECT_EQ(StatusOf([&] { TNRef<ProbeTransform>::Adopt(new ProbeTransform(nullptr)); }), TN_NOT_SUPPORTED);
}

TEST_F(TransformTest, IsAFixedLinkWithItsOwnClassAndRunsWithItsOwnChannelCounts) {
  const TNTransformDesc d = Desc(3, 1, 3, 5, 8, 12, TN_SPACE_RGB, TN_SPACE_GRAY);
  auto probe = TNRef<ProbeTransform>::Adopt(new ProbeTransform(&d));
  EXPECT_EQ(probe->ClassId(), 0x400e);
  EXPECT_EQ(probe->Kind(), TN_LINK_FIXED);
  EXPECT_EQ(probe->RefCount(), 1u);
  probe->Run(nullptr, nullptr, 1, 1);
  EXPECT_EQ(probe->seenIn, 3);
  EXPECT_EQ(probe->seenOut, 1);
}

TEST_F(TransformTest, HeaderIsLittleEndianFieldByField) {
  const TNTransformDesc d = Desc(3, 1, 3, 5, 8, 12, TN_SPACE_RGB, TN_SPACE_GRAY);
  auto probe = TNRef<ProbeTransform>::Adopt(new ProbeTransform(&d));
  // Bytes 0–1 are the channel counts, 2–3 padding, 4–19 four little-endian 32-bit fields starting
  // with the two types, 20–21 the bit depths, 22–23 padding and 24–27 the form code: 28 bytes in
  // all.
  const std::vector<std::uint8_t> expected = {3, 1, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0, 0,
                                              0, 0, 7, 0, 0, 0, 8, 12, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(StreamOf(*probe.Get()), expected);
}

TEST_F(TransformTest, UnknownFormCodesAndShortHeadersGiveNull) {
  const TNTransformDesc d = Desc(3, 3, 3, 3, 8, 8);
  auto probe = TNRef<ProbeTransform>::Adopt(new ProbeTransform(&d));
  std::vector<std::uint8_t> bytes = StreamOf(*probe.Get());
  // Four bytes follow the header, so an end position of 28 shows the reader did not consume them.
  bytes.insert(bytes.end(), {'X', 'F', 'L', 'T'});
  // 0, the probe's own 7 and a value with the top bit set are all unknown forms; each gives null
  // with no error recorded.
  for (std::uint32_t form : {0u, 7u, 0x80000003u}) {
    SCOPED_TRACE(form);
    PutLE32At(bytes, 24, form);
    long end = 0;
    TNLastError::Clear();
    EXPECT_EQ(ReadStream(bytes, &end), nullptr);
    EXPECT_EQ(end, 28) << "the reader stops after the form code";
    EXPECT_EQ(TNLastError::Code(), 0);
  }
  // Every cut short of 28 bytes gives null, including 24, where all fields but the form code are
  // present.
  for (std::size_t length : {0, 10, 23, 24, 27}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(ReadStream(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length)), nullptr);
  }
}

TEST_F(TransformTest, PaddingBytesAreIgnoredAndConstructorFailuresPassOn) {
  const TNTransformDesc d = Desc(3, 3, 5, 5, 16, 16);
  // The zeroed block with ones on the diagonal is a 3x3 identity matrix, which the copy read back
  // must still report.
  float* c = static_cast<float*>(TNPoolAlloc(TNMainPool, 9 * sizeof(float), TN_ZERO));
  c[0] = c[4] = c[8] = 1.0f;
  auto m = TNRef<TNMatrixTransform>::Adopt(new TNMatrixTransform(&d, c));
  std::vector<std::uint8_t> bytes = StreamOf(*m.Get());
  for (std::size_t at : {2, 3, 22, 23}) bytes[at] = 0xA5;
  auto back = TNRef<TNTransform>::Adopt(ReadStream(bytes));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->FormCode(), TN_FORM_MATRIX);
  EXPECT_TRUE(back->IsIdentity());
  bytes[20] = 17;  // 17 input bits in 16-bit samples
  // A bad descriptor in the stream is thrown by the constructor out through the reader rather than
  // turned into null.
  EXPECT_EQ(StatusOf([&] { ReadStream(bytes); }), TN_INDEX_RANGE);
}

}  // namespace
