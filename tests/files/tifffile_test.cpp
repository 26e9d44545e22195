// TIFF files: a matrix of encodings made by the libtiff tools read as the
// source (or refused with the right status), our files' tags as tiffdump
// shows them, our files read by Pillow, vips and ImageMagick, the write
// refusals, rows in any order, corrupt files and the resolution tags
// written for each unit.
// GCC 12 warns inside <regex> itself when instrumented (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <tiffio.h>

#include <optional>
#include <string>
#include <vector>

#include "files/raster.h"

using namespace filestest;

namespace {

// Lowest PSNR in dB that a JPEG-compressed result may have against its source; lossless results
// must match exactly instead.
constexpr double kJpegPsnr = 30.0;

class TiffFileTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // Skips when any tool the tests shell out to is absent, so the tests need no installation
    // beyond their checks.
    if (!HaveTool("tiffcp") || !HaveTool("tiffdump") || !HaveTool("tiffset") || !HaveTool("convert"))
      GTEST_SKIP() << "libtiff-tools or ImageMagick not installed";
    const std::string photo = SamplePhoto("chelsea.png");
    if (photo.empty()) GTEST_SKIP() << "scikit-image sample photos not installed";
    ppm_ = Path("photo.ppm");
    // Pillow stores the sample photo as an RGB PPM, so ReadPnm gets a 3-channel P6 file for
    // pixels_.
    ASSERT_EQ(Shell(Python() + " -c \"from PIL import Image; Image.open('" + photo + "').convert('RGB').save('" + ppm_ +
                    "')\""),
              0);
    pixels_ = ReadPnm(ppm_);
    ASSERT_GT(pixels_.width, 0u);
    grey_ = Raster{pixels_.width, pixels_.height, 1, {}};
    // The grey raster takes the middle sample of each RGB triple (index i + 1), one sample per
    // pixel.
    for (std::size_t i = 0; i < pixels_.samples.size(); i += 3) grey_.samples.push_back(pixels_.samples[i + 1]);
  }

  // Returns tiffdump's text; a failing tiffdump marks the test failed but the text is still
  // returned.
  std::string Dump(const std::string& tiff) {
    std::string text;
    EXPECT_EQ(Shell("tiffdump " + Quote(tiff), &text), 0);
    return text;
  }

  // "Name (tag) TYPE (n) count<values>" of tiffdump as "Name count<values>".
  static std::string Tags(const std::string& dump) {
    // For example "RowsPerStrip (278) SHORT (3) 1<2>" becomes "RowsPerStrip 1<2>", the form the
    // tests search for with find.
    return std::regex_replace(dump, std::regex(R"( \(\d+\) \w+ \(\d+\) )"), " ");
  }

  std::string ppm_;
  Raster pixels_;
  Raster grey_;
};

TEST_F(TiffFileTest, ToolMatrixReadsAsTheSourceOrIsRefused) {
  const std::string rgb = Path("rgb.tif");
  const std::string grey = Path("grey.tif");
  const std::string cmyk = Path("cmyk.tif");
  const std::string grey16 = Path("grey16.tif");
  // ImageMagick writes the RGB source uncompressed; the grey sources below are written by the code
  // under test.
  ASSERT_EQ(Shell("convert " + Quote(ppm_) + " -compress none " + Quote(rgb)), 0);
  ASSERT_EQ(WriteImageFile(grey, TN_FORMAT_TIFF, grey_, With([](WriteOptions& o) { o.colourSpace = 7; })), 0);
  ASSERT_EQ(Shell("convert " + Quote(ppm_) + " -colorspace CMYK " + Quote(cmyk)), 0);
  Raster deep = grey_;
  // An 8-bit sample v becomes v × 16 + 5, so 0 gives 5 and 255 gives 4085, still below 4096.
  for (auto& v : deep.samples) v = v * 16 + 5;  // 12 significant bits
  ASSERT_EQ(WriteImageFile(grey16, TN_FORMAT_TIFF, deep,
                           With([](WriteOptions& o) { o.colourSpace = 7; o.sampleType = TN_SAMPLE_UINT16; o.precision = 16; })),
            0);

  // Each case turns a source into case.tif with a shell command and states the read status, colour
  // space and, for files that read, the raster it must match; a null raster means the file is
  // refused.
  struct Case {
    const char* what;
    std::string source;
    std::string tool;  // $IN -> $OUT
    int status;
    std::int32_t colourSpace;
    const Raster* expected;
    bool lossless;
  } cases[] = {
      {"none", rgb, "tiffcp -c none $IN $OUT", 0, 0, &pixels_, true},
      {"PackBits", rgb, "tiffcp -c packbits $IN $OUT", 0, 0, &pixels_, true},
      {"one strip", rgb, "tiffcp -s -r 1000 $IN $OUT", 0, 0, &pixels_, true},
      {"JPEG YCbCr comes as RGB", rgb, "tiffcp -c jpeg -r 16 $IN $OUT", 0, 0, &pixels_, false},
      {"JPEG RGB", rgb, "tiffcp -c jpeg:r -r 16 $IN $OUT", 0, 0, &pixels_, false},
      {"JPEG grey stays grey", grey, "tiffcp -c jpeg -r 16 $IN $OUT", 0, 7, &grey_, false},
      {"grey PackBits", grey, "tiffcp -c packbits $IN $OUT", 0, 7, &grey_, true},
      {"16-bit density", grey16, "cp $IN $OUT && tiffset -s 262 65520 $OUT", 0, 2, &deep, true},
      // Uncompressed rows are read from the file in place only when they
      // are stored as read: not byte-swapped, not bit-reversed, whole.
      {"16-bit grey", grey16, "cp $IN $OUT", 0, 7, &deep, true},
      {"16-bit big-endian", grey16, "tiffcp -B $IN $OUT", 0, 7, &deep, true},
      {"bits least significant first", rgb, "tiffcp -c none -f lsb2msb $IN $OUT", 0, 0, &pixels_, true},
      {"LZW", rgb, "tiffcp -c lzw $IN $OUT", 83, 0, nullptr, true},
      {"tiled", rgb, "tiffcp -t $IN $OUT", 86, 0, nullptr, true},
      {"planar", rgb, "tiffcp -p separate $IN $OUT", 85, 0, nullptr, true},
      {"CMYK JPEG", cmyk, "tiffcp -c jpeg -r 16 $IN $OUT", 82, 6, nullptr, true},
      {"12-bit grey", grey16, "cp $IN $OUT && tiffset -s 258 12 $OUT", 84, 7, nullptr, true},
      {"YCbCr without JPEG", rgb, "tiffcp -c none $IN $OUT && tiffset -s 262 6 $OUT", 82, 11, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = Path("case.tif");
    // The placeholders are replaced by the quoted paths before the command runs.
    std::string command = std::regex_replace(c.tool, std::regex("\\$IN"), Quote(c.source));
    command = std::regex_replace(command, std::regex("\\$OUT"), Quote(out));
    ASSERT_EQ(Shell(command), 0) << command;
    const ReadResult r = ReadImageFile(out, TN_FORMAT_TIFF);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.colourSpace, c.colourSpace);
    // Refused files are checked only for their status and colour space.
    if (c.expected == nullptr) continue;
    if (c.lossless) {
      EXPECT_EQ(MaxDiff(r.raster, *c.expected), 0u);
    } else {
      EXPECT_GT(Psnr(r.raster, *c.expected), kJpegPsnr);
    }
    // The 16-bit file whose Photometric tag was changed reads as INT16 samples of precision 12,
    // and writing that raster back must keep the same Photometric value, 16 bits per sample and
    // the same samples.
    if (c.colourSpace == 2) {
      EXPECT_EQ(r.sampleType, TN_SAMPLE_INT16);
      EXPECT_EQ(r.precision, 12);
      // Written back it stays printer density.
      const std::string back = Path("back.tif");
      ASSERT_EQ(WriteImageFile(back, TN_FORMAT_TIFF, r.raster,
                               With([](WriteOptions& o) { o.colourSpace = 2; o.sampleType = TN_SAMPLE_INT16; o.precision = 12; })),
                0);
      const std::string dump = Tags(Dump(back));
      EXPECT_NE(dump.find("Photometric 1<65520>"), std::string::npos) << dump;
      EXPECT_NE(dump.find("BitsPerSample 1<16>"), std::string::npos) << dump;
      EXPECT_EQ(MaxDiff(ReadImageFile(back, TN_FORMAT_TIFF).raster, deep), 0u);
    }
  }
}

// Writes rasters 20 rows high with chosen options and checks that tiffdump shows the listed tags;
// each case lists only the tags it is about.
TEST_F(TiffFileTest, OurTagsAsTiffdumpShowsThem) {
  struct Case {
    const char* what;
    std::uint32_t width;
    std::uint32_t channels;
    WriteOptions options;
    std::vector<std::string> tags;
  } cases[] = {
      {"1000 wide RGB", 1000, 3, {}, {"RowsPerStrip 1<2>", "ResolutionUnit 1<1>"}},
      {"3000 wide RGB", 3000, 3, {}, {"RowsPerStrip 1<1>"}},
      {"JPEG", 1000, 3, With([](WriteOptions& o) { o.compression = 1; }),
       {"RowsPerStrip 1<16>", "Photometric 1<6>", "YCbCrSubsampling 2<2 2>"}},
      {"PackBits grey, white is zero", 100, 1, With([](WriteOptions& o) { o.colourSpace = 7; o.compression = 4; o.sense = 0; }),
       {"Compression 1<32773>", "Photometric 1<0>", "RowsPerStrip 1<81>"}},
      {"100 per cm", 10, 3, With([](WriteOptions& o) { o.unit = 2; o.xResolution = o.yResolution = 100; }),
       {"ResolutionUnit 1<2>", "XResolution 1<254>", "YResolution 1<254>"}},
      {"300 per inch", 10, 3, With([](WriteOptions& o) { o.unit = 1; o.xResolution = o.yResolution = 300; }),
       {"ResolutionUnit 1<2>", "XResolution 1<300>"}},
      {"contiguous samples", 10, 3, {}, {"PlanarConfig 1<1>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("ours.tif");
    WriteOptions o = c.options;
    // One-channel rasters are always written with colour space 7, whatever their options say.
    if (c.channels == 1) o.colourSpace = 7;
    ASSERT_EQ(WriteImageFile(path, TN_FORMAT_TIFF, MakeRaster(c.width, 20, c.channels), o), 0);
    const std::string dump = Tags(Dump(path));
    for (const std::string& tag : c.tags) EXPECT_NE(dump.find(tag), std::string::npos) << tag << "\n" << dump;
  }
}

// Writes each raster uncompressed, as PackBits (4) and as JPEG (1), then has ImageMagick, Pillow
// and, when installed, vips convert the file to PNM for comparison.
TEST_F(TiffFileTest, OtherReadersReadOurFiles) {
  const bool vips = HaveTool("vips");
  struct Case {
    const char* what;
    const Raster* raster;
    std::int32_t compression;
  } cases[] = {
      {"RGB", &pixels_, 0},  {"RGB PackBits", &pixels_, 4}, {"RGB JPEG", &pixels_, 1},
      {"grey", &grey_, 0},   {"grey PackBits", &grey_, 4},  {"grey JPEG", &grey_, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tiff = Path("ours.tif");
    WriteOptions o;
    o.colourSpace = c.raster->channels == 1 ? 7 : 0;
    o.compression = c.compression;
    ASSERT_EQ(WriteImageFile(tiff, TN_FORMAT_TIFF, *c.raster, o), 0);
    // The extension makes each reader write P5 for grey and P6 for RGB, the forms ReadPnm reads.
    const std::string ext = c.raster->channels == 1 ? ".pgm" : ".ppm";
    // $OUT is replaced by a shell-quoted path; $RAW is replaced by the bare path because it
    // already stands inside the quotes of a Python string.
    std::vector<std::pair<std::string, std::string>> readers = {
        {"ImageMagick", "convert " + Quote(tiff) + " $OUT"},
        {"Pillow", Python() + " -c \"from PIL import Image; Image.open('" + tiff + "').save('$RAW')\""},
    };
    if (vips) readers.push_back({"vips", "vips copy " + Quote(tiff) + " $OUT"});
    for (const auto& [who, command] : readers) {
      SCOPED_TRACE(who);
      const std::string out = Path("theirs" + ext);
      std::string line = std::regex_replace(command, std::regex("\\$OUT"), Quote(out));
      line = std::regex_replace(line, std::regex("\\$RAW"), out);
      ASSERT_EQ(Shell(line), 0) << line;
      const Raster theirs = ReadPnm(out);
      // JPEG files are compared by PSNR, the others must match exactly.
      if (c.compression == 1) {
        EXPECT_GT(Psnr(theirs, *c.raster), kJpegPsnr);
      } else {
        EXPECT_EQ(MaxDiff(theirs, *c.raster), 0u);
      }
    }
  }
}

// Each case expects the write's status; the cases that succeed must also read back exactly, 16-bit
// samples with precision 12 included.
TEST_F(TiffFileTest, WriteRefusals) {
  const Raster rgb = MakeRaster(8, 4, 3);
  struct Case {
    const char* what;
    Raster raster;
    WriteOptions options;
    int status;
  } cases[] = {
      {"CMYK JPEG", MakeRaster(8, 4, 4), With([](WriteOptions& o) { o.colourSpace = 6; o.compression = 1; }), 92},
      {"Lab", rgb, With([](WriteOptions& o) { o.colourSpace = 4; }), 93},
      {"LZW", rgb, With([](WriteOptions& o) { o.compression = 5; }), 92},
      {"planar", rgb, With([](WriteOptions& o) { o.marker = 0; }), 91},
      {"no colour space", rgb, With([](WriteOptions& o) { o.colourSpace = -1; }), 89},
      {"five channels", MakeRaster(8, 4, 5), {}, 94},
      {"unit without resolution", rgb, With([](WriteOptions& o) { o.unit = 1; o.withResolution = false; }), 88},
      {"RGB asked for YCbCr without JPEG", rgb, With([](WriteOptions& o) { o.requested = 11; }), 82},
      {"RGB asked for grey with JPEG", rgb, With([](WriteOptions& o) { o.compression = 1; o.requested = 7; }), 82},
      {"grey asked for RGB", MakeRaster(8, 4, 1), With([](WriteOptions& o) { o.colourSpace = 7; o.requested = 0; }), 82},
      {"negative resolution", rgb, With([](WriteOptions& o) { o.unit = 1; o.xResolution = -1; o.yResolution = 1; }), 68},
      {"CMYK PackBits", MakeRaster(8, 4, 4), With([](WriteOptions& o) { o.colourSpace = 6; o.compression = 4; }), 0},
      {"16-bit RGB", MakeRaster(8, 4, 3, 65535), With([](WriteOptions& o) { o.sampleType = TN_SAMPLE_UINT16; o.precision = 12; }), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("refused.tif");
    EXPECT_EQ(WriteImageFile(path, TN_FORMAT_TIFF, c.raster, c.options), c.status);
    // Refused writes have nothing to read back.
    if (c.status != 0) continue;
    // What was written reads back as it was.
    const ReadResult back = ReadImageFile(path, TN_FORMAT_TIFF);
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(MaxDiff(back.raster, c.raster), 0u);
  }
}

TEST_F(TiffFileTest, RowsInAnyOrder) {
  // Uncompressed, PackBits and JPEG files are each read in bands of 40 rows, once top to bottom
  // and once in a shuffled order that asks for band 1 twice.
  for (std::int32_t compression : {0, 4, 1}) {
    SCOPED_TRACE(compression);
    const std::string path = Path("order.tif");
    WriteOptions o;
    o.compression = compression;
    ASSERT_EQ(WriteImageFile(path, TN_FORMAT_TIFF, pixels_, o), 0);
    const ReadResult inOrder = ReadImageFile(path, TN_FORMAT_TIFF, 40);
    const ReadResult shuffled = ReadImageFile(path, TN_FORMAT_TIFF, 40, {3, 1, 1, 7, 0, 2, 5, 4, 6});
    ASSERT_EQ(shuffled.status, 0);
    EXPECT_EQ(MaxDiff(shuffled.raster, inOrder.raster), 0u);
    // JPEG is lossy, so it is compared only with its own in-order read, not with the source.
    if (compression != 1) {
      EXPECT_EQ(MaxDiff(shuffled.raster, pixels_), 0u);
    }
  }
}

// Value `index` of a SHORT or LONG tag in a little-endian file's first
// directory.
void SetTagValue(std::vector<std::uint8_t>& bytes, std::uint16_t tag, std::uint32_t index, std::uint32_t value) {
  // Only little-endian files ("II" byte order) are handled; the ASSERT macros end the function
  // early on failure.
  ASSERT_GE(bytes.size(), 8u);
  ASSERT_EQ(bytes[0], 'I');
  // Reads an n-byte little-endian number at `at`; bytes.at throws instead of reading past the end.
  const auto get = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes.at(at + i);
    return v;
  };
  // The first directory's offset is the 4-byte number at byte 4; the directory starts with a
  // 2-byte entry count followed by 12-byte entries.
  const std::uint32_t dir = get(4, 4);
  for (std::uint32_t k = 0, n = get(dir, 2); k < n; ++k) {
    const std::size_t entry = dir + 2 + 12 * std::size_t{k};
    if (get(entry, 2) != tag) continue;
    const std::uint32_t type = get(entry + 2, 2);
    // Only SHORT (2 bytes) and LONG (4 bytes) values are handled, and a SHORT must be able to hold
    // the new value.
    ASSERT_TRUE(type == 3 || type == 4) << "SHORT or LONG";
    const int size = type == 3 ? 2 : 4;
    ASSERT_TRUE(size == 4 || value <= 0xFFFF);
    const std::uint32_t count = get(entry + 4, 4);
    ASSERT_LT(index, count);
    // Values that fit in 4 bytes sit in the entry itself at entry + 8, others at the offset stored
    // there: two SHORTs sit inline, while a LONG list of 11 or more strip offsets lies elsewhere.
    const std::size_t at = (count * size <= 4 ? entry + 8 : get(entry + 8, 4)) + std::size_t{index} * size;
    for (int i = 0; i < size; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    return;
  }
  FAIL() << "no tag " << tag;
}

TEST_F(TiffFileTest, CorruptFilesFailAndTheNextFileReads) {
  const std::string good = Path("good.tif");
  ASSERT_EQ(WriteImageFile(good, TN_FORMAT_TIFF, pixels_), 0);
  // An uncompressed strip whose place or size the directory misstates: its
  // rows are never read from outside the file or the strip.
  std::vector<std::uint8_t> pastTheEnd = ReadBytes(good);
  // Tag 273 is StripOffsets: strip 10 is moved to 100 bytes before the file's end, so its data
  // would run past it.
  SetTagValue(pastTheEnd, 273, 10, static_cast<std::uint32_t>(pastTheEnd.size() - 100));
  std::vector<std::uint8_t> shortStrip = ReadBytes(good);
  // Tag 279 is StripByteCounts: strip 10 is said to hold only 1000 bytes.
  SetTagValue(shortStrip, 279, 10, 1000);
  // Old-style JPEG data are never read raw: libtiff asserts if asked to.
  std::vector<std::uint8_t> oldJpeg = ReadBytes(good);
  // Tag 259 is Compression, set to 6, the old-style JPEG scheme.
  SetTagValue(oldJpeg, 259, 0, 6);
  const std::string packed = Path("packed.tif");
  ASSERT_EQ(WriteImageFile(packed, TN_FORMAT_TIFF, pixels_, With([](WriteOptions& o) { o.compression = 4; })), 0);
  const std::vector<std::uint8_t> bytes = ReadBytes(good);
  // Our files put the strips first and the directory last. PackBits strips
  // of zeros decode to one byte for every two, too few for their rows.
  std::vector<std::uint8_t> shortPack = ReadBytes(packed);
  // The first directory's offset, read little-endian from bytes 4 to 7.
  const std::uint32_t dir = std::uint32_t{shortPack[4]} | std::uint32_t{shortPack[5]} << 8 |
                            std::uint32_t{shortPack[6]} << 16 | std::uint32_t{shortPack[7]} << 24;
  ASSERT_LT(dir, shortPack.size());
  // Every byte between the 8-byte header and the directory, which are the strips in our files, is
  // set to zero.
  std::fill(shortPack.begin() + 8, shortPack.begin() + dir, 0);
  std::vector<std::uint8_t> garbledPack = ReadBytes(packed);
  // Every third byte of the strip data is overwritten with the low byte of i × 17.
  for (std::size_t i = 8; i < dir; i += 3) garbledPack[i] = static_cast<std::uint8_t>(i * 17);
  // After each corrupt file, the good file must still read with status 0 and match pixels_.
  ExpectCorruptFilesFail(Path("corrupt.tif"), TN_FORMAT_TIFF, {
      {"empty", {}, TN_DATA_FILE},
      {"not a TIFF", {'B', 'M', 1, 2, 3, 4, 5, 6}, TN_DATA_FILE},
      {"header only", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8), TN_DATA_FILE},
      {"PackBits data short of their rows", shortPack, TN_SHORT_READ},
      {"strip running past the end of the file", pastTheEnd, TN_SHORT_READ},
      {"strip short of its rows", shortStrip, TN_SHORT_READ},
      {"old-style JPEG", oldJpeg, 83},
      {"directory cut off", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 20), TN_DATA_FILE},
      {"garbled PackBits", garbledPack, -1},  // reads or fails, never crashes
  }, good, pixels_);
}

}  // namespace

// The resolution unit of the writer link as the written tags give it back:
// inches as they are, centimetres and millimetres in inches, a unit of no
// known measure as an aspect ratio (TIFF unit 1); without a unit, or unit 0,
// no resolution. A unit but no resolution is 88.
TEST_F(FilesTest, ResolutionTagsForEveryUnit) {
  struct Case {
    std::int32_t unit;  // -1: no unit attribute
    int status;         // without a resolution on the link
    std::uint16_t tiffUnit;
    // Unit 2 gives 50 × 2.54 = 127 and 40 × 2.54 = 101.6 per inch; unit 3 gives 50 × 25.4 = 1270
    // and 40 × 25.4 = 1016.
    std::optional<float> x, y;  // written for a resolution of (50, 40)
  } cases[] = {
      {-1, 0, RESUNIT_NONE, {}, {}},
      {0, 0, RESUNIT_NONE, {}, {}},
      {1, 88, RESUNIT_INCH, 50.0f, 40.0f},
      {2, 88, RESUNIT_INCH, 127.0f, 101.6f},
      {3, 88, RESUNIT_INCH, 1270.0f, 1016.0f},
      {4, 88, RESUNIT_NONE, 50.0f, 40.0f},
      {5, 88, RESUNIT_NONE, 50.0f, 40.0f},
  };
  const Raster rgb = MakeRaster(8, 4, 3);
  const std::string path = Path("units.tif");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    for (bool withResolution : {false, true}) {
      SCOPED_TRACE(withResolution ? "with a resolution" : "without a resolution");
      WriteOptions o;
      o.unit = c.unit;
      o.withResolution = withResolution;
      o.xResolution = 50.0f;
      o.yResolution = 40.0f;
      // With a resolution every case writes; without one, units 1 to 5 fail with 88 while no unit
      // or unit 0 still writes.
      const int expected = withResolution ? 0 : c.status;
      ASSERT_EQ(WriteImageFile(path, TN_FORMAT_TIFF, rgb, o), expected);
      if (expected != 0) continue;
      // The file is read back with libtiff itself, not with the code under test.
      TIFF* tif = TIFFOpen(path.c_str(), "r");
      ASSERT_NE(tif, nullptr);
      std::uint16_t unit = 0;
      float x = 0, y = 0;
      // ResolutionUnit must be written in every accepted case, RESUNIT_NONE included.
      EXPECT_EQ(TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
      EXPECT_EQ(unit, c.tiffUnit);
      const bool hasX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1;
      const bool hasY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 1;
      TIFFClose(tif);
      // X and Y resolution tags must be present exactly when the case expects values.
      ASSERT_EQ(hasX, c.x.has_value());
      ASSERT_EQ(hasY, c.y.has_value());
      if (c.x) {
        EXPECT_NEAR(x, *c.x, 0.01f);
        EXPECT_NEAR(y, *c.y, 0.01f);
      }
    }
  }
}
