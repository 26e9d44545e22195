// JPEG files: photos and the files of other programs decoded as djpeg does,
// ours encoded as cjpeg does with the same settings, the header fields other
// readers see, the write refusals, a stream that refuses data, rows in any
// order, and corrupt files.
#include <filesystem>
#include <string>
#include <vector>

#include "files/raster.h"
#include "files/tn_reader.h"

using namespace filestest;

namespace {

// Status that every libjpeg-side failure in this file is expected to produce: unsupported 16-bit
// or mismatched-channel writes, refusing streams, empty or truncated input, and scans with no
// data.
constexpr int kJpegFailed = 169;

class JpegFileTest : public FilesTest {
 protected:
  // A missing cjpeg, djpeg or sample photo skips the whole fixture rather than failing it, because
  // GTEST_SKIP in SetUp stops the test body from running.
  void SetUp() override {
    FilesTest::SetUp();
    if (!HaveTool("cjpeg") || !HaveTool("djpeg")) GTEST_SKIP() << "libjpeg-turbo-progs not installed";
    photo_ = SamplePhoto("chelsea.png");
    if (photo_.empty()) GTEST_SKIP() << "scikit-image sample photos not installed";
    ppm_ = Path("photo.ppm");
    // Pillow's convert('RGB') guarantees a three-channel PPM whatever mode the PNG was stored in,
    // so pixels_ and every cjpeg input below hold interleaved RGB.
    ASSERT_EQ(Shell(Python() + " -c \"from PIL import Image; Image.open('" + photo_ + "').convert('RGB').save('" + ppm_ +
                    "')\""),
              0);
    pixels_ = ReadPnm(ppm_);
    ASSERT_GT(pixels_.width, 0u);
  }

  // Decodes with the reference tool into a .pnm beside the JPEG; EXPECT rather than ASSERT lets
  // the caller still compare whatever ReadPnm yields.
  Raster Djpeg(const std::string& jpeg) {
    const std::string out = jpeg + ".pnm";
    EXPECT_EQ(Shell("djpeg -pnm -outfile " + Quote(out) + " " + Quote(jpeg)), 0);
    return ReadPnm(out);
  }

  std::string photo_;
  std::string ppm_;
  Raster pixels_;
};

TEST_F(JpegFileTest, DecodesLikeDjpeg) {
  // ImageMagick is optional: without convert the two cases whose command starts with it are
  // skipped, and the libjpeg cases still run.
  const bool im = HaveTool("convert");
  struct Case {
    const char* what;
    std::string make;  // writes $OUT from $PPM
    // The colour space the file declares, while delivered is the one our reader hands out; they
    // differ for YCbCr (11 to 10) and YCCK (15 to 6).
    std::int32_t stored;
    std::int32_t delivered;
    std::uint32_t channels;
  } cases[] = {
      {"baseline 4:2:0", "cjpeg -quality 90 -outfile $OUT $PPM", 11, 10, 3},
      {"progressive 4:4:4 with restarts", "cjpeg -progressive -sample 1x1 -restart 3 -outfile $OUT $PPM", 11, 10, 3},
      {"RGB stored as RGB", "cjpeg -rgb -outfile $OUT $PPM", 10, 10, 3},
      {"grey by ImageMagick", "convert $PPM -colorspace Gray $OUT", 7, 7, 1},
      {"CMYK by ImageMagick (stored as YCCK)", "convert $PPM -colorspace CMYK $OUT", 15, 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // rfind with position 0 only matches at the start, so this is a prefix test for commands made
    // by ImageMagick.
    if (!im && c.make.rfind("convert", 0) == 0) continue;
    const std::string jpeg = Path("case.jpg");
    std::string command = c.make;
    // Each template holds one $OUT and one $PPM; find would return npos for a missing placeholder
    // and replace would then throw.
    command.replace(command.find("$OUT"), 4, Quote(jpeg));
    command.replace(command.find("$PPM"), 4, Quote(ppm_));
    ASSERT_EQ(Shell(command), 0) << command;

    const ReadResult ours = ReadImageFile(jpeg, TN_FORMAT_JPEG);
    ASSERT_EQ(ours.status, 0);
    EXPECT_EQ(ours.storedColourSpace, c.stored);
    EXPECT_EQ(ours.colourSpace, c.delivered);
    EXPECT_EQ(ours.sampleType, TN_SAMPLE_UINT8);
    ASSERT_EQ(ours.raster.channels, c.channels);
    Raster expected = ours.raster;
    if (c.channels == 4) {
      // djpeg writes CMYK as RGB: r = c * k / 255, rounded.
      expected = Raster{ours.raster.width, ours.raster.height, 3, {}};
      // Widening to size_t before multiplying keeps width times height from overflowing 32 bits.
      for (std::size_t i = 0; i < std::size_t{expected.width} * expected.height; ++i) {
        const std::uint32_t* s = &ours.raster.samples[i * 4];
        for (int ch = 0; ch < 3; ++ch)
          expected.samples.push_back(static_cast<std::uint32_t>(double(s[ch]) * double(s[3]) / 255.0 + 0.5));
      }
    }
    // Zero difference means our decoder matches djpeg sample for sample, not just within a
    // tolerance.
    EXPECT_EQ(MaxDiff(expected, Djpeg(jpeg)), 0u);
  }
}

TEST_F(JpegFileTest, EncodesLikeCjpegAndReportsQualityAndDensity) {
  const bool im = HaveTool("identify");
  struct Case {
    std::int32_t quality;  // -1: not on the link (75)
    std::int32_t unit;     // -1: no resolution on the link
    float resolution;
    const char* pillow;    // unit and density as Pillow reads them
  } cases[] = {
      {-1, -1, 0, "0 (1, 1)"},
      {20, 2, 100, "1 (254, 254)"},
      {95, 1, 300, "1 (300, 300)"},
      {75, 2, 0, "0 (1, 1)"},  // no resolution: the aspect ratio only
  };
  Raster grey{pixels_.width, pixels_.height, 1, {}};
  // The grey picture takes the green sample (offset 1) of each RGB triple, and the same bytes go
  // to the PGM that cjpeg reads, so both encoders see identical input.
  for (std::size_t i = 0; i < pixels_.samples.size(); i += 3) grey.samples.push_back(pixels_.samples[i + 1]);
  const std::string pgm = Path("grey.pgm");
  WritePnm(pgm, grey);

  for (const Case& c : cases) {
    for (const Raster* r : {&pixels_, &grey}) {
      SCOPED_TRACE(testing::Message() << "quality " << c.quality << " unit " << c.unit << " channels " << r->channels);
      const std::string ours = Path("ours.jpg");
      const std::string theirs = Path("theirs.jpg");
      WriteOptions o;
      // 7 and 10 are the grey and RGB values the decode cases above expect for those files.
      o.colourSpace = r->channels == 1 ? 7 : 10;
      o.quality = c.quality;
      o.unit = c.unit;
      o.xResolution = o.yResolution = c.resolution;
      ASSERT_EQ(WriteImageFile(ours, TN_FORMAT_JPEG, *r, o), 0);
      // A quality of -1 leaves the writer's default, which the comparison treats as 75; q drives
      // both cjpeg and the identify check.
      const int q = c.quality < 0 ? 75 : c.quality;
      ASSERT_EQ(Shell("cjpeg -baseline -quality " + std::to_string(q) + " -outfile " + Quote(theirs) + " " +
                      Quote(r->channels == 1 ? pgm : ppm_)),
                0);
      const Raster decoded = Djpeg(ours);
      EXPECT_EQ(MaxDiff(decoded, Djpeg(theirs)), 0u);
      // Our own reader must agree with djpeg on the file we wrote, not only djpeg with itself.
      EXPECT_EQ(MaxDiff(ReadImageFile(ours, TN_FORMAT_JPEG).raster, decoded), 0u);

      std::string text;
      ASSERT_EQ(Shell(Python() + " -c \"from PIL import Image; i=Image.open('" + ours +
                          "'); print(i.info.get('jfif_unit'), i.info.get('jfif_density'))\"",
                      &text),
                0);
      // The expectations show density written per inch: 100 per centimetre becomes 100 * 2.54 =
      // 254, and a case without resolution gives unit 0 with a 1:1 aspect ratio.
      EXPECT_EQ(text, std::string(c.pillow) + "\n");
      if (im) {
        ASSERT_EQ(Shell("identify -format %Q " + Quote(ours), &text), 0);
        EXPECT_EQ(text, std::to_string(q));
      }
    }
  }
}

TEST_F(JpegFileTest, WriteRefusals) {
  const Raster rgb = MakeRaster(8, 4, 3);
  // NaN fails every comparison, so it needs its own case to prove the range check still refuses
  // it.
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    Raster raster;
    WriteOptions options;
    int status;
  } cases[] = {
      {"printer density", rgb, With([](WriteOptions& o) { o.colourSpace = 2; }), 168},
      {"Lab", rgb, With([](WriteOptions& o) { o.colourSpace = 4; }), 168},
      {"no colour space", rgb, With([](WriteOptions& o) { o.colourSpace = -1; }), 171},
      {"five channels", MakeRaster(8, 4, 5), With([](WriteOptions& o) { o.colourSpace = 6; }), 166},
      {"planar", rgb, With([](WriteOptions& o) { o.marker = 0; }), 167},
      {"unit without resolution", rgb, With([](WriteOptions& o) { o.unit = 1; o.withResolution = false; }), 171},
      {"x above 65535 dpi", rgb, With([](WriteOptions& o) { o.unit = 1; o.xResolution = 70000; o.yResolution = 300; }), 170},
      {"y above 65535 dpi", rgb, With([](WriteOptions& o) { o.unit = 1; o.xResolution = 300; o.yResolution = 65536; }), 170},
      {"30000 per cm is too many dots per inch", rgb, With([](WriteOptions& o) { o.unit = 2; o.xResolution = o.yResolution = 30000; }), 170},
      {"negative", rgb, With([](WriteOptions& o) { o.unit = 1; o.xResolution = -3; o.yResolution = 300; }), 170},
      {"NaN", rgb, With([nan](WriteOptions& o) { o.unit = 2; o.xResolution = nan; o.yResolution = 300; }), 170},
      {"16-bit samples", MakeRaster(8, 4, 3, 65535), With([](WriteOptions& o) { o.sampleType = TN_SAMPLE_UINT16; o.precision = 16; }), kJpegFailed},
      {"channels do not fit RGB", MakeRaster(8, 4, 4), With([](WriteOptions& o) { o.colourSpace = 0; }), kJpegFailed},
      {"65535 dpi fits", rgb, With([](WriteOptions& o) { o.unit = 1; o.xResolution = o.yResolution = 65535; }), 0},
  };
  // All cases write the same path; only the returned status tells them apart, and the last case
  // pins the boundary, since 65535 passes where 65536 is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WriteImageFile(Path("refused.jpg"), TN_FORMAT_JPEG, c.raster, c.options), c.status);
  }
}

// /dev/full takes data into the stream's buffer and refuses them when
// flushed: a small file fails when finished, a large one while its rows go
// out. Either way it is the library's failure, naming the file, never
// success.
using JpegWriteTest = FilesTest;

TEST_F(JpegWriteTest, AStreamThatRefusesDataFailsNamingTheFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const std::uint32_t side : {16u, 1024u}) {
    SCOPED_TRACE(side);
    // Clearing first ensures the text checked below comes from this write and not from an earlier
    // failure.
    TNLastError::Clear();
    EXPECT_EQ(WriteImageFile("/dev/full", TN_FORMAT_JPEG, MakeRaster(side, side, 3)), 169);
    EXPECT_STREQ(TNLastError::Text(), "/dev/full");
  }
}

TEST_F(JpegFileTest, RegionsInAnyOrderGiveTheirRows) {
  const std::string jpeg = Path("order.jpg");
  ASSERT_EQ(Shell("cjpeg -outfile " + Quote(jpeg) + " " + Quote(ppm_)), 0);
  const Raster expected = Djpeg(jpeg);
  // Later bands skip forward, earlier ones start from the top again.
  const ReadResult shuffled = ReadImageFile(jpeg, TN_FORMAT_JPEG, 40, {3, 1, 1, 7, 0, 2, 5, 4, 6});
  ASSERT_EQ(shuffled.status, 0);
  EXPECT_EQ(MaxDiff(shuffled.raster, expected), 0u);

  // Through the reader on an evicting cache: channel 0 is made twice.
  TNTileCache* evicting = new TNTileCache(65535, 1000000, nullptr);
  {
    TNReader reader(0, nullptr);
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(jpeg, TN_FORMAT_JPEG));
    auto* inputs = new TNObjectArray;
    inputs->SetAt(link.Get(), 0);
    TNObjectArray* outputs = nullptr;
    ASSERT_EQ(reader.Connect(&outputs, nullptr, inputs, evicting), 0);
    TNImage* image = outputs->GetAtAs<TNImage>(0);
    for (std::uint32_t c : {0u, 0u, 1u, 2u}) {
      const std::vector<std::int64_t> got = tnkit::ReadChannel(image, c);
      std::size_t wrong = 0;
      // Expected is interleaved RGB, so sample i of channel c sits at i * 3 + c; counting
      // mismatches reports how many are wrong instead of stopping at the first.
      for (std::size_t i = 0; i < got.size(); ++i) wrong += got[i] != std::int64_t{expected.samples[i * 3 + c]};
      EXPECT_EQ(wrong, 0u) << "channel " << c;
    }
  }
  // The cache is destroyed only after the block closes, so the reader and image that use it are
  // gone first.
  TNObject::Destroy(evicting);
}

TEST_F(JpegFileTest, CorruptFilesFailAndTheNextFileReads) {
  const std::string good = Path("good.jpg");
  ASSERT_EQ(Shell("cjpeg -outfile " + Quote(good) + " " + Quote(ppm_)), 0);
  ASSERT_EQ(Shell("cjpeg -progressive -outfile " + Quote(Path("progressive.jpg")) + " " + Quote(ppm_)), 0);
  const std::vector<std::uint8_t> bytes = ReadBytes(good);
  const std::vector<std::uint8_t> progressive = ReadBytes(Path("progressive.jpg"));
  const auto cut = [](std::vector<std::uint8_t> b, std::size_t n) {
    b.resize(n);
    return b;
  };
  std::vector<std::uint8_t> garbled = bytes;
  // Every seventh byte from offset 200 on is changed; x * 31 + 1 never equals x modulo 256 because
  // 30x is even and cannot match an odd value, so each touched byte really differs.
  for (std::size_t i = 200; i < garbled.size(); i += 7) garbled[i] = static_cast<std::uint8_t>(garbled[i] * 31 + 1);
  // Dropping the last two bytes removes only the end marker; a baseline file must still read,
  // while the progressive file must fail.
  std::vector<std::uint8_t> noEnd = cut(bytes, bytes.size() - 2);
  ExpectCorruptFilesFail(Path("corrupt.jpg"), TN_FORMAT_JPEG, {
      {"empty", {}, kJpegFailed},
      {"not a JPEG", {'B', 'M', 1, 2, 3}, kJpegFailed},
      {"header only", cut(bytes, 300), kJpegFailed},
      {"data end half way", cut(bytes, bytes.size() / 2), kJpegFailed},
      {"progressive data end half way", cut(progressive, progressive.size() / 2), kJpegFailed},
      {"garbled", garbled, -1},  // decodes or fails, never crashes
      {"only the end marker missing", noEnd, 0},
      {"progressive without its end marker", cut(progressive, progressive.size() - 2), kJpegFailed},
  }, good, Djpeg(good));
  // A missing file is a file error, not a JPEG failure, so it gets a different status from the
  // corrupt cases.
  EXPECT_EQ(ReadImageFile(Path("absent.jpg"), TN_FORMAT_JPEG).status, TN_DATA_FILE);
}

// Opens a file as JPEG and reads its first row only: the status of the
// first step that fails, or 0.
std::int32_t ReadFirstRow(const std::string& path) {
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(path, TN_FORMAT_JPEG));
  TNImageFile* file = nullptr;
  std::int32_t status = OpenImageFile(link.Get(), TN_FILE_READ, &file);
  // A failed open returns before the try block, so file is only destroyed once it has been set.
  if (status != 0) return status;
  try {
    TNRef<TNLink> description = TNRef<TNLink>::Adopt(file->ReadDescription());
    std::uint8_t bytes[kTNChannelDescLength];
    description->GetAttribute(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes);
    const TNChannelDesc desc = TNChannelDesc::Decode(bytes);
    // Three byte planes of one row each, so the read assumes an 8-bit picture of at most three
    // channels.
    std::vector<std::vector<std::uint8_t>> planes(3, std::vector<std::uint8_t>(desc.width));
    TNRow rows[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    TNRow* table[3] = {&rows[0], &rows[1], &rows[2]};
    // Only the first row is requested; any exception from ReadDescription or ReadRows becomes its
    // code through the catch below.
    file->ReadRows(TNRegion(0, 0, float(desc.width), 1), table, 3);
  } catch (const TNException& e) {
    status = e.Code();
  }
  // Runs on both success and exception paths, so the opened file is released however the read
  // ended.
  TNObject::DestroyQuietly(file);
  return status;
}

TEST_F(JpegFileTest, ScanDataEndingAtOnceFailsOnTheFirstRow) {
  // A header declaring 30000 x 30000 whose scan holds no data: libjpeg
  // would hand out grey rows for all of them. Its first row fails instead,
  // with the end marker right after the scan header and without.
  const std::string good = Path("good.jpg");
  ASSERT_EQ(Shell("cjpeg -outfile " + Quote(good) + " " + Quote(ppm_)), 0);
  const std::string path = Path("tall.jpg");
  for (bool endMarker : {false, true}) {
    SCOPED_TRACE(endMarker ? "end marker after the scan header" : "no end marker");
    // The declared height comes from the argument, 30000, while the scan itself holds no data.
    WriteBytes(path, JpegWithEmptyScan(ReadBytes(good), 30000, endMarker));
    EXPECT_EQ(ReadFirstRow(path), kJpegFailed);
  }
  // The good file must read its first row with status 0, so the failures above come from the empty
  // scan rather than from ReadFirstRow itself.
  EXPECT_EQ(ReadFirstRow(good), 0);
}

}  // namespace
