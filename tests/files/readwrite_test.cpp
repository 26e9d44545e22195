// The reader and writer operators: images from files and files from images,
// their outputs, strips, progress and refusals.
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/tn_bmpfile.h"
#include "files/tn_reader.h"
#include "files/tn_writer.h"

using namespace filestest;

namespace {

// Counts each progress report and sums its points, so tests can check how many reports a run made
// and that a whole run adds up to 100 points.
struct CountingSink : TNProgressSink {
  std::int32_t AdvanceProgress(std::uint16_t points, std::uint16_t) override {
    ++calls;
    total += points;
    return 0;
  }
  int calls = 0;
  int total = 0;
};

// Gives a Picture sample as std::int64_t, the type the image and expected-value lambdas below
// return.
std::int64_t Sample(const Picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t c) { return p.At(x, y, c); }

class ReadWriteTest : public FilesTest {
 protected:
  // Builds the BMP bytes of the picture with the given pixels-per-metre resolution and stores them
  // in the test folder; the default name "in.bmp" is the file FileToFileThroughBothOperators
  // compares its copy with.
  std::string StoreBmp(const Picture& p, std::int32_t xPerMetre = 0, std::int32_t yPerMetre = 0,
                       const std::string& name = "in.bmp") {
    BmpBytes bmp(p);
    bmp.xPerMetre = xPerMetre;
    bmp.yPerMetre = yPerMetre;
    const std::string path = Path(name);
    WriteBytes(path, bmp.Build());
    return path;
  }

  // Connects a reader to the file; the inputs array goes to the reader.
  std::int32_t ConnectReader(TNReader& reader, TNLink* link, TNObjectArray** outputs) {
    // Item 0 of the inputs holds the file link, and the fixture's tile cache is handed on for the
    // reader's output image.
    auto* inputs = new TNObjectArray;
    inputs->SetAt(link, 0);
    return reader.Connect(outputs, nullptr, inputs, cache_);
  }

  // An image of the picture with bands of `bandRows` rows.
  TNImage* ImageOf(const Picture& p, std::uint32_t bandRows) {
    // Three UINT8 channels the size of the picture, whose samples come from the picture; the
    // lambda captures p by reference, so the picture must outlive every read of the image.
    return tnkit::ImageFromFunction(tnkit::Desc(3, p.width, p.height, TN_SAMPLE_UINT8, bandRows), cache_,
                                    [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return Sample(p, x, y, c); });
  }

  // Connects a writer of `image` to a BMP at path (resolution 0 per cm).
  std::int32_t ConnectWriter(TNWriter& writer, TNImage* image, const std::string& path) {
    // Unit 2 with a resolution of (0, 0) is set on the link before Connect, so the writer finds a
    // resolution; item 0 is the image, item 1 the link, and no outputs or cache are passed.
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(path, TN_FORMAT_BMP));
    SetResolution(link.Get(), 2, 0, 0);
    auto* inputs = new TNObjectArray;
    inputs->SetAt(image, 0);
    inputs->SetAt(link.Get(), 1);
    return writer.Connect(nullptr, nullptr, inputs, nullptr);
  }

  // Compares one channel at a time, so a failure names the channel that differs.
  static void ExpectPixels(TNImage* image, const Picture& p) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      const auto expected = tnkit::Expected(p.width, p.height, c, TN_SAMPLE_UINT8,
                                            [&](std::uint32_t x, std::uint32_t y, std::uint32_t ch) { return Sample(p, x, y, ch); });
      EXPECT_EQ(tnkit::ReadChannel(image, c), expected) << "channel " << c;
    }
  }
};

TEST_F(ReadWriteTest, ReaderDescribesAndProducesTheFile) {
  const Picture p = MakePicture(13, 29);
  CountingSink sink;
  TNReader reader(0, &sink);
  EXPECT_STREQ(reader.Name(), "READER");
  EXPECT_EQ(reader.ClassId(), TN_CLASS_READER);
  // 11811 pixels per metre is the file's resolution; the description below gives it per
  // centimetre, 11811 / 100 = 118.11.
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(StoreBmp(p, 11811, 11811), TN_FORMAT_BMP));
  TNObjectArray* outputs = nullptr;
  ASSERT_EQ(ConnectReader(reader, link.Get(), &outputs), 0);
  ASSERT_NE(outputs, nullptr);
  EXPECT_EQ(outputs, reader.GetOutputs());
  // Connect alone sets the row total, one per row of the 29-row picture, before anything is read.
  EXPECT_EQ(reader.rowsTotal, 29u);

  TNImage* image = outputs->GetAtAs<TNImage>(0);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->ChannelCount(), 3u);
  std::uint8_t v[4];
  ASSERT_EQ(image->GetAttribute(TN_TAG_COLOUR_SPACE, 4, v), 0);
  EXPECT_EQ(TNAttrInt32(v), 0);
  ASSERT_EQ(image->GetAttribute(TN_TAG_DESC_MARKER, 4, v), 0);
  EXPECT_EQ(TNAttrInt32(v), 0);
  for (std::uint32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(image->GetChannel(c)->Width(), 13u);
    EXPECT_EQ(image->GetChannel(c)->Height(), 29u);
    // Every channel names the reader as its source, so reading any channel brings the reader's
    // work into play.
    EXPECT_EQ(image->GetChannel(c)->Source(), &reader);
  }

  // Output 1 is the file's own description, with its resolution per centimetre.
  TNLink* description = outputs->GetAtAs<TNLink>(1);
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(GetInt(description, TN_TAG_RESOLUTION_UNIT), 2);
  std::uint8_t r[8];
  ASSERT_EQ(description->GetAttribute(TN_TAG_RESOLUTION, 8, r), 0);
  EXPECT_FLOAT_EQ(TNAttrFloat(r), 118.11f);

  // Evaluate runs the read; the pixels and counters below are checked only after it.
  reader.Evaluate();
  ExpectPixels(image, p);
  // One pass of the file fills every channel: rows are counted once.
  EXPECT_EQ(reader.rowsDone, 29u);
  // The progress points of the whole read add up to 100.
  EXPECT_EQ(sink.total, 100);
}

TEST_F(ReadWriteTest, BandsEvictedFromOneChannelAreReadAgain) {
  // A cache that gives a band up when its last reader lets go: channel 0 is
  // read twice, so its bands are made twice while the other channels' bands
  // from the first pass are still waiting to be read.
  TNTileCache* evicting = new TNTileCache(65535, 1000000, nullptr);
  const Picture p = MakePicture(21, 40);
  {
    TNReader reader(0, nullptr);
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(StoreBmp(p), TN_FORMAT_BMP));
    auto* inputs = new TNObjectArray;
    inputs->SetAt(link.Get(), 0);
    TNObjectArray* outputs = nullptr;
    ASSERT_EQ(reader.Connect(&outputs, nullptr, inputs, evicting), 0);
    TNImage* image = outputs->GetAtAs<TNImage>(0);
    const auto red = tnkit::Expected(21, 40, 0, TN_SAMPLE_UINT8,
                                     [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return Sample(p, x, y, c); });
    // Channel 0 is read twice in a row: with the evicting cache its bands are made again, and each
    // full pass of 40 rows counts, 2 × 40 = 80.
    EXPECT_EQ(tnkit::ReadChannel(image, 0), red);
    EXPECT_EQ(tnkit::ReadChannel(image, 0), red);
    EXPECT_EQ(reader.rowsDone, 80u) << "the file was read twice";
    // Channels 1 and 2 must still hold the right samples although channel 0's bands were made a
    // second time.
    ExpectPixels(image, p);
  }
  // The cache is destroyed only after the block has ended, so the reader and its image are gone
  // before the cache they used.
  TNObject::Destroy(evicting);
}

TEST_F(ReadWriteTest, ShortReadLeavesNoRowsBehind) {
  // The file loses its lower half after the header was checked: the rows
  // fail with 173 every time they are asked for, never as stale samples.
  const Picture p = MakePicture(200, 200);  // more than the stream buffers
  const std::string path = StoreBmp(p);
  TNReader reader(0, nullptr);
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(path, TN_FORMAT_BMP));
  TNObjectArray* outputs = nullptr;
  ASSERT_EQ(ConnectReader(reader, link.Get(), &outputs), 0);
  // 54 header bytes plus 100 rows of 600 bytes (200 pixels × 3 bytes, already a multiple of 4)
  // keep the upper 100 rows and drop the lower 100 after Connect checked the header.
  std::filesystem::resize_file(path, 54 + 600 * 100);
  TNImage* image = outputs->GetAtAs<TNImage>(0);
  EXPECT_EQ(StatusOf([&] { tnkit::ReadChannel(image, 1); }), TN_FILE_SHORT_READ);
  // The failed pass left no band of channel 0 marked ready, so the next read of it must go to the
  // file again.
  EXPECT_FALSE(image->GetChannel(0)->BandReady(0));
  EXPECT_EQ(StatusOf([&] { tnkit::ReadChannel(image, 0); }), TN_FILE_SHORT_READ);
  // Rows of a failed pass are never counted as done.
  EXPECT_EQ(reader.rowsDone, 0u);
}

TEST_F(ReadWriteTest, ReaderWithoutLinkOpensNoFile) {
  TNReader reader(0, nullptr);
  TNObjectArray sentinel;
  // Outputs starts non-null so the test shows that a failing Connect sets it back to nullptr.
  TNObjectArray* outputs = &sentinel;
  // An empty inputs array has no link at item 0.
  EXPECT_EQ(reader.Connect(&outputs, nullptr, new TNObjectArray, cache_), TN_MISSING);
  EXPECT_EQ(outputs, nullptr);
  EXPECT_EQ(reader.File(), nullptr);

  // An image where the link belongs is another class.
  TNImage* image = ImageOf(MakePicture(2, 2), 0);
  auto* inputs = new TNObjectArray;
  inputs->SetAt(image, 0);
  TNRefObject::Release(image);
  // An image at item 0 is refused by class, and no file is opened either.
  EXPECT_EQ(reader.Connect(&outputs, nullptr, inputs, cache_), TN_WRONG_CLASS);
  EXPECT_EQ(reader.File(), nullptr);
}

TEST_F(ReadWriteTest, ReaderPassesFileFailuresOn) {
  BmpBytes header(MakePicture(3, 3));
  // A 32-bit BMP header, which the table expects to fail as a bad header.
  header.bits = 32;
  const std::string bad = Path("bad.bmp");
  WriteBytes(bad, header.Build());
  BmpBytes check(MakePicture(3, 3));
  // An image size of 5 bytes cannot hold three rows of 3 pixels (12 padded bytes each, 36 in all);
  // the table expects this to fail the header check.
  check.imageSize = 5;
  const std::string unchecked = Path("unchecked.bmp");
  WriteBytes(unchecked, check.Build());
  struct Case {
    std::string path;
    std::int32_t format;
    int status;
  } cases[] = {
      {Path("absent.bmp"), TN_FORMAT_BMP, TN_DATA_FILE},
      {bad, TN_FORMAT_BMP, TN_FILE_BAD_HEADER},
      {unchecked, TN_FORMAT_BMP, TN_FILE_HEADER_CHECK},
      {bad, TN_FORMAT_JPEG, 169},
      {bad, TN_FORMAT_TIFF, TN_DATA_FILE},
  };
  // Each case must fail Connect with its status, give no outputs and leave no file open; the same
  // bytes opened as JPEG and as TIFF show that the link's format picks the reader, each failing
  // with its own status.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TNReader reader(0, nullptr);
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(c.path, c.format));
    TNObjectArray* outputs = nullptr;
    EXPECT_EQ(ConnectReader(reader, link.Get(), &outputs), c.status);
    EXPECT_EQ(outputs, nullptr);
    EXPECT_EQ(reader.File(), nullptr) << "the file is closed again";
  }
}

// Colour space 2 asked for on the link comes back on the output image, where the plain BMP gives 0
// as in the first test.
TEST_F(ReadWriteTest, ReaderDeliversTheWantedDensitySpace) {
  TNReader reader(0, nullptr);
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(StoreBmp(MakePicture(4, 4)), TN_FORMAT_BMP));
  SetInt(link.Get(), TN_TAG_COLOUR_SPACE, 2);
  TNObjectArray* outputs = nullptr;
  ASSERT_EQ(ConnectReader(reader, link.Get(), &outputs), 0);
  std::uint8_t v[4];
  ASSERT_EQ(outputs->GetAtAs<TNImage>(0)->GetAttribute(TN_TAG_COLOUR_SPACE, 4, v), 0);
  EXPECT_EQ(TNAttrInt32(v), 2);
}

// An unconnected reader's Process is not ready, while a writer's Process is not supported at all;
// its Evaluate and WriteRows need a connection first.
TEST_F(ReadWriteTest, ProcessNeedsAConnection) {
  TNReader reader(0, nullptr);
  EXPECT_EQ(StatusOf([&] { reader.Process(TNRegion(0, 0, 1, 1), 0); }), TN_NOT_READY);
  TNWriter writer(0, nullptr);
  EXPECT_EQ(StatusOf([&] { writer.Process(TNRegion(0, 0, 1, 1), 0); }), TN_NOT_SUPPORTED);
  EXPECT_EQ(StatusOf([&] { writer.Evaluate(); }), TN_NOT_READY);
  const std::uint32_t range[2] = {0, 1};
  EXPECT_EQ(StatusOf([&] { writer.WriteRows(range); }), TN_NOT_READY);
}

TEST_F(ReadWriteTest, WriterStripsFollowTheBands) {
  const Picture p = MakePicture(9, 25);
  TNImage* image = ImageOf(p, 10);
  CountingSink sink;
  TNWriter writer(0, &sink);
  EXPECT_STREQ(writer.Name(), "");
  const std::string path = Path("out.bmp");
  ASSERT_EQ(ConnectWriter(writer, image, path), 0);
  TNRefObject::Release(image);
  // 25 rows in bands of 10 give 2 whole bands at Connect; the last 5 rows are counted only once
  // Evaluate writes them.
  EXPECT_EQ(writer.rowsTotal, 2u) << "whole bands";
  // Each row of 9 pixels is 27 bytes, padded to 28, so the file already has its full size of 54 +
  // 28 × 25 bytes before any row is written.
  EXPECT_EQ(std::filesystem::file_size(path), 54u + 28 * 25) << "pre-filled";

  writer.Evaluate();
  EXPECT_EQ(writer.rowsTotal, 3u);
  EXPECT_EQ(writer.rowsDone, 3u) << "strips of 10, 10 and 5 rows";
  EXPECT_EQ(sink.calls, 3);
  // Three strips report 3 times, and their points still add up to 100.
  EXPECT_EQ(sink.total, 100);
  writer.Reset();
  EXPECT_EQ(DecodeBmp(ReadBytes(path)).rgb, p.rgb);
}

TEST_F(ReadWriteTest, WriteRowsWritesOnlyItsRange) {
  const Picture p = MakePicture(6, 30);
  TNImage* image = ImageOf(p, 10);
  TNWriter writer(0, nullptr);
  const std::string path = Path("range.bmp");
  ASSERT_EQ(ConnectWriter(writer, image, path), 0);
  TNRefObject::Release(image);
  // Rows 10 to 19 are one whole band of 10 rows, so exactly one strip is counted done.
  const std::uint32_t range[2] = {10, 20};
  writer.WriteRows(range);
  EXPECT_EQ(writer.rowsDone, 1u);
  const std::uint32_t reversed[2] = {20, 10};
  // A range must run forward and end no later than the 30-row height: {20, 10} and {20, 31} are
  // both out of range.
  const std::uint32_t beyond[2] = {20, 31};
  EXPECT_EQ(StatusOf([&] { writer.WriteRows(reversed); }), TN_PARAM_RANGE);
  EXPECT_EQ(StatusOf([&] { writer.WriteRows(beyond); }), TN_PARAM_RANGE);
  writer.Reset();

  const Picture back = DecodeBmp(ReadBytes(path));
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        // Rows outside the written range read back as 0, the values the file was filled with at
        // Connect.
        const std::uint8_t want = y >= 10 && y < 20 ? p.At(x, y, c) : 0;
        ASSERT_EQ(back.At(x, y, c), want) << x << "," << y << " channel " << c;
      }
    }
  }
}

TEST_F(ReadWriteTest, WriterRefusals) {
  // No descriptor link at item 1.
  {
    TNWriter writer(0, nullptr);
    auto* inputs = new TNObjectArray;
    TNImage* image = ImageOf(MakePicture(2, 2), 0);
    inputs->SetAt(image, 0);
    TNRefObject::Release(image);
    // An image at item 0 but no link at item 1 is refused as missing.
    EXPECT_EQ(writer.Connect(nullptr, nullptr, inputs, nullptr), TN_MISSING);
  }
  // No image at item 0, or a link there.
  {
    TNWriter writer(0, nullptr);
    EXPECT_EQ(writer.Connect(nullptr, nullptr, new TNObjectArray, nullptr), TN_MISSING);
    TNWriter other(0, nullptr);
    auto* inputs = new TNObjectArray;
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(Path("x.bmp"), TN_FORMAT_BMP));
    inputs->SetAt(link.Get(), 0);
    // A link at item 0, where the image belongs, is refused by class.
    EXPECT_EQ(other.Connect(nullptr, nullptr, inputs, nullptr), TN_WRONG_CLASS);
  }
  // A file that cannot be created: 65, detail 209, the file's name.
  {
    TNWriter writer(0, nullptr);
    TNImage* image = ImageOf(MakePicture(2, 2), 0);
    const std::string path = Path("missing/folder/out.bmp");
    EXPECT_EQ(ConnectWriter(writer, image, path), TN_DATA_FILE);
    TNRefObject::Release(image);
    EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_OUTPUT_FILE);
    // The error text is the path cut to kTextSize - 1 characters, which leaves room for the
    // terminating null.
    EXPECT_EQ(std::string(TNLastError::Text()), path.substr(0, TNLastError::kTextSize - 1));
  }
  // A format the factory refuses (FlashPix without its options) is
  // reported the same way.
  {
    TNWriter writer(0, nullptr);
    TNImage* image = ImageOf(MakePicture(2, 2), 0);
    auto* inputs = new TNObjectArray;
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(Path("out.fpx"), TN_FORMAT_FPX));
    inputs->SetAt(image, 0);
    inputs->SetAt(link.Get(), 1);
    TNRefObject::Release(image);
    EXPECT_EQ(writer.Connect(nullptr, nullptr, inputs, nullptr), TN_DATA_FILE);
  }
  // Two channels: the file refuses the description.
  {
    TNWriter writer(0, nullptr);
    // The image has two channels, which the BMP file refuses when its description is written at
    // Connect.
    TNImage* image = CreateImageFromDesc(tnkit::Desc(2, 4, 4), cache_);
    EXPECT_EQ(ConnectWriter(writer, image, Path("two.bmp")), TN_FILE_CHANNEL_COUNT);
    TNRefObject::Release(image);
  }
}

// The image is built from a hand-made attribute list so its channels can differ in size: channel 2
// is 5 wide, the others 4, and the writer refuses the image as a mismatch.
TEST_F(ReadWriteTest, WriterRefusesChannelsOfDifferentSizes) {
  auto* list = new TNAttributeList;
  const std::uint8_t count = 3;
  std::uint8_t v[4] = {};
  list->Set(TN_TAG_DESC_MARKER, 4, v, false);
  list->Set(TN_TAG_CHANNEL_COUNT, 1, &count, false);
  list->Set(TN_TAG_COLOUR_SPACE, 4, v, false);
  for (std::uint32_t c = 0; c < 3; ++c) {
    TNChannelDesc d;
    d.width = c == 2 ? 5 : 4;
    d.height = 4;
    d.bits = 8;
    d.precision = 8;
    d.sampleType = TN_SAMPLE_UINT8;
    d.granularity = 1;
    std::uint8_t bytes[kTNChannelDescLength] = {};
    d.Encode(bytes);
    list->Set(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes);
  }
  TNImage* image = CreateImage(list, cache_);
  TNWriter writer(0, nullptr);
  EXPECT_EQ(ConnectWriter(writer, image, Path("sizes.bmp")), TN_IMAGE_MISMATCH);
  TNRefObject::Release(image);
}

TEST_F(ReadWriteTest, FileToFileThroughBothOperators) {
  const Picture p = MakePicture(31, 47);
  TNReader reader(0, nullptr);
  // The source has 2835 pixels per metre; its description's unit and resolution are copied to the
  // output link below.
  TNRef<TNLink> in = TNRef<TNLink>::Adopt(FileLink(StoreBmp(p, 2835, 2835), TN_FORMAT_BMP));
  TNObjectArray* outputs = nullptr;
  ASSERT_EQ(ConnectReader(reader, in.Get(), &outputs), 0);

  // The writer takes the reader's image and the file's resolution.
  TNLink* description = outputs->GetAtAs<TNLink>(1);
  TNRef<TNLink> out = TNRef<TNLink>::Adopt(FileLink(Path("copy.bmp"), TN_FORMAT_BMP));
  std::uint8_t unit[4], resolution[8];
  ASSERT_EQ(description->GetAttribute(TN_TAG_RESOLUTION_UNIT, 4, unit), 0);
  ASSERT_EQ(description->GetAttribute(TN_TAG_RESOLUTION, 8, resolution), 0);
  // The attributes are copied as raw bytes in the sizes read, so the copy's header carries the
  // same resolution as the original.
  out->SetAttribute(TN_TAG_RESOLUTION_UNIT, 4, unit);
  out->SetAttribute(TN_TAG_RESOLUTION, 8, resolution);
  auto* inputs = new TNObjectArray;
  inputs->SetAt(outputs->GetAtAs<TNImage>(0), 0);
  inputs->SetAt(out.Get(), 1);
  TNWriter writer(0, nullptr);
  ASSERT_EQ(writer.Connect(nullptr, nullptr, inputs, nullptr), 0);
  writer.Evaluate();
  writer.Reset();

  const std::vector<std::uint8_t> original = ReadBytes(Path("in.bmp"));
  const std::vector<std::uint8_t> copy = ReadBytes(Path("copy.bmp"));
  // The whole copy must be byte for byte the original, header included.
  EXPECT_EQ(copy, original) << "same header, resolution and pixels";
}

}  // namespace
