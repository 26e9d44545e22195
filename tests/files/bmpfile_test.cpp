// The BMP file class on its own: header fields, description attributes,
// stored row order, refused headers and the written layout.
#include <memory>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/tn_bmpfile.h"

using namespace filestest;

namespace {

// Planar rows of a region for the row operations: one table per channel.
struct Rows {
  // Builds three planar channel buffers of `width * count` bytes each, so that `tables[c][k][x]`
  // is sample x of row k in channel c, the shape `ReadRows` and `WriteRows` take.
  Rows(std::uint32_t width, std::uint32_t count) : data(3, std::vector<std::uint8_t>(std::size_t{width} * count)) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      // Row k of channel c starts `k * width` bytes into that channel's buffer; for width 7, row 3
      // starts at byte 21. The `size_t` widening keeps the product out of 32-bit arithmetic.
      for (std::uint32_t k = 0; k < count; ++k) pointers[c].push_back(data[c].data() + std::size_t{k} * width);
      // This is taken only after every `push_back` for the channel, so the pointer vector can no
      // longer reallocate and the table stays valid.
      tables[c] = pointers[c].data();
    }
  }
  // One buffer per channel (red, green, blue), each with `count` rows of `width` samples.
  std::vector<std::vector<std::uint8_t>> data;
  // Per-channel row starts pointing into `data`; `tables` points at their arrays.
  std::vector<TNRow> pointers[3];
  TNRow* tables[3];
};

class BmpFileTest : public FilesTest {
 protected:
  // Writes the built bytes into the fixture's temporary folder and returns the path. Calls that
  // keep the default name overwrite the same file.
  std::string Store(const BmpBytes& bmp, const std::string& name = "in.bmp") {
    const std::string path = Path(name);
    WriteBytes(path, bmp.Build());
    return path;
  }
  // Status of reading the header and checking it (0 when both pass).
  int ReadStatus(const std::string& path) {
    // The tests pass 0 as the second argument when reading and 1 when writing.
    TNBmpFile file(path.c_str(), 0);
    // A failing `CheckDescription` is raised with `TNThrow`, so read-time throws and check-time
    // returns come back as one status.
    return StatusOf([&] {
      file.Open();
      TNLink* link = file.ReadDescription();
      const std::int32_t status = file.CheckDescription(link);
      // The link is released before any status is raised, so a refused header does not leak it.
      TNRefObject::Release(link);
      if (status != 0) TNThrow(static_cast<std::uint32_t>(status));
    });
  }
  // A writer link with a resolution.
  TNRef<TNLink> WriterLink(const std::string& path, std::int32_t unit = 2, float x = 0, float y = 0) {
    // `Adopt` takes over the new link from `FileLink`. The default unit 2 with 0 by 0 writes zero
    // pixels per metre, as the last case of `WrittenResolutionInPixelsPerMetre` shows.
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(path, TN_FORMAT_BMP));
    SetResolution(link.Get(), unit, x, y);
    return link;
  }
  // The description list of an image of that size.
  static TNAttributeList* Description(std::uint32_t channels, std::uint32_t width, std::uint32_t height,
                                      std::uint8_t precision = 8) {
    // The caller owns the list and frees it with `TNObject::Destroy`.
    auto* list = new TNAttributeList;
    const std::uint8_t count = static_cast<std::uint8_t>(channels);
    list->Set(TN_TAG_CHANNEL_COUNT, 1, &count);
    TNChannelDesc d;
    d.width = width;
    d.height = height;
    d.bits = precision;
    d.precision = precision;
    // Only 8 selects `TN_SAMPLE_UINT8`; any other precision is described as 16-bit samples.
    d.sampleType = precision == 8 ? TN_SAMPLE_UINT8 : TN_SAMPLE_UINT16;
    std::uint8_t bytes[kTNChannelDescLength] = {};
    d.Encode(bytes);
    // The same encoded descriptor goes under consecutive tags `TN_TAG_CHANNEL_DESC + c`, one for
    // each channel.
    for (std::uint32_t c = 0; c < channels; ++c) list->Set(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes);
    return list;
  }
  // Writes a picture through the class: description, then strips of `step` rows.
  void WritePicture(const std::string& path, const Picture& p, std::uint32_t step, TNLink* link = nullptr) {
    // Holds the default link for the whole call when the caller passes none, so `link` stays valid
    // while rows are written.
    TNRef<TNLink> own;
    if (link == nullptr) {
      own = WriterLink(path);
      link = own.Get();
    }
    TNBmpFile file(path.c_str(), 1);
    file.Open();
    // The custom deleter frees the list even when the assertion below returns early.
    std::unique_ptr<TNAttributeList, void (*)(TNAttributeList*)> list(Description(3, p.width, p.height),
                                                                      [](TNAttributeList* l) { TNObject::Destroy(l); });
    // `ASSERT_EQ` in a void helper only leaves this function. The caller's test keeps running with
    // the failure recorded.
    ASSERT_EQ(file.WriteDescription(link, list.get()), 0);
    for (std::uint32_t first = 0; first < p.height; first += step) {
      // The last strip may be shorter: height 17 with step 4 gives strips at 0, 4, 8, 12 and 16,
      // the last one of `min(4, 1) = 1` row.
      const std::uint32_t count = std::min(step, p.height - first);
      Rows rows(p.width, count);
      for (std::uint32_t k = 0; k < count; ++k)
        for (std::uint32_t x = 0; x < p.width; ++x)
          for (std::uint32_t c = 0; c < 3; ++c) rows.tables[c][k][x] = p.At(x, first + k, c);
      // The region is x, y, width and height in picture rows counted from the top, passed as
      // floats.
      file.WriteRows(TNRegion(0, static_cast<float>(first), static_cast<float>(p.width), static_cast<float>(count)),
                     rows.tables, 3);
    }
  }
};

TEST_F(BmpFileTest, DescriptionOfAFile) {
  BmpBytes bmp(MakePicture(5, 3));
  // At 300 and 200 pixels per metre, the description reads back as unit 2 with 3.0 and 2.0, that
  // is per centimetre.
  bmp.xPerMetre = 300;
  bmp.yPerMetre = 200;
  TNBmpFile file(Store(bmp).c_str(), 0);
  file.Open();
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(file.ReadDescription());
  EXPECT_EQ(file.CheckDescription(link.Get()), 0);
  EXPECT_EQ(link->Kind(), TN_LINK_FIXED);
  EXPECT_EQ(GetInt(link.Get(), TN_TAG_PHOTOMETRIC), 1);
  EXPECT_EQ(GetInt(link.Get(), TN_TAG_FILE_PROPERTY), 0);
  EXPECT_EQ(GetInt(link.Get(), TN_TAG_COLOUR_SPACE), 0);
  EXPECT_EQ(GetInt(link.Get(), TN_TAG_DESC_MARKER), 0);
  EXPECT_EQ(GetInt(link.Get(), TN_TAG_ORIENTATION), 1);
  EXPECT_EQ(GetInt(link.Get(), TN_TAG_RESOLUTION_UNIT), 2);
  std::uint8_t v[8];
  ASSERT_EQ(link->GetAttribute(TN_TAG_RESOLUTION, 8, v), 0);
  EXPECT_EQ(TNAttrFloat(v), 3.0f);
  EXPECT_EQ(TNAttrFloat(v + 4), 2.0f);
  std::uint8_t count = 0;
  ASSERT_EQ(link->GetAttribute(TN_TAG_CHANNEL_COUNT, 1, &count), 0);
  EXPECT_EQ(count, 3);
  // The colour-space attribute is fixed, while the channel descriptors checked below are marked
  // replaceable.
  EXPECT_FALSE(link->Attributes().Find(TN_TAG_COLOUR_SPACE)->replaceable);
  for (std::uint32_t c = 0; c < 3; ++c) {
    std::uint8_t bytes[kTNChannelDescLength];
    ASSERT_EQ(link->GetAttribute(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes), 0);
    EXPECT_TRUE(link->Attributes().Find(TN_TAG_CHANNEL_DESC + c)->replaceable);
    const TNChannelDesc d = TNChannelDesc::Decode(bytes);
    EXPECT_EQ(d.width, 5u);
    EXPECT_EQ(d.height, 3u);
    EXPECT_EQ(d.bits, 8u);
    EXPECT_EQ(d.precision, 8);
    EXPECT_EQ(d.sampleType, TN_SAMPLE_UINT8);
    EXPECT_EQ(d.granularity, 1);
    EXPECT_EQ(d.samplesPerBand, 0u);
    EXPECT_EQ(d.pixelWidth, 5u);
    EXPECT_EQ(d.pixelHeight, 3u);
  }
}

TEST_F(BmpFileTest, ResolutionOnlyWhenBothAxesAbove100) {
  // Each pair leaves at least one axis not above 100: exactly 100, zero on both, or negative on
  // both. No resolution attributes are expected for any of them.
  for (const auto& xy : {std::pair<int, int>{100, 5000}, {5000, 100}, {0, 0}, {-3780, -3780}}) {
    BmpBytes bmp(MakePicture(2, 2));
    bmp.xPerMetre = xy.first;
    bmp.yPerMetre = xy.second;
    TNBmpFile file(Store(bmp).c_str(), 0);
    file.Open();
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(file.ReadDescription());
    EXPECT_FALSE(link->Attributes().Has(TN_TAG_RESOLUTION_UNIT)) << xy.first << " x " << xy.second;
    EXPECT_FALSE(link->Attributes().Has(TN_TAG_RESOLUTION));
  }
}

TEST_F(BmpFileTest, RegionRowsComeFromTheStoredRowsBottomUp) {
  // The stored file holds its bottom picture row first, so these reads check that the class flips
  // the row order.
  const Picture p = MakePicture(7, 100);
  TNBmpFile file(Store(BmpBytes(p)).c_str(), 0);
  file.Open();
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(file.ReadDescription());
  ASSERT_EQ(file.CheckDescription(link.Get()), 0);
  // Region rows 0 to 9 are stored rows 99 down to 90; then a region further down.
  for (std::uint32_t first : {0u, 37u, 90u}) {
    Rows rows(7, 10);
    file.ReadRows(TNRegion(0, static_cast<float>(first), 7, 10), rows.tables, 3);
    for (std::uint32_t k = 0; k < 10; ++k)
      for (std::uint32_t x = 0; x < 7; ++x)
        for (std::uint32_t c = 0; c < 3; ++c)
          ASSERT_EQ(rows.tables[c][k][x], p.At(x, first + k, c)) << "row " << first + k << " x " << x << " c " << c;
  }
  // Width 7 gives 21 bytes a row, padded to 24. So stored row 99 starts at the 54-byte header plus
  // `99 * 24`.
  EXPECT_EQ(file.RowOffset(99), 54 + 99 * 24);
  // A region outside the image is refused, not read past the rows.
  Rows rows(7, 10);
  // Rows 95 to 104 pass the 100-row height; the next region is 8 pixels wide against 7. Both are
  // refused with `TN_OUTSIDE_PLANE`.
  EXPECT_EQ(StatusOf([&] { file.ReadRows(TNRegion(0, 95, 7, 10), rows.tables, 3); }), TN_OUTSIDE_PLANE);
  EXPECT_EQ(StatusOf([&] { file.ReadRows(TNRegion(0, 0, 8, 1), rows.tables, 3); }), TN_OUTSIDE_PLANE);
}

// Headers that fail while being read (ReadDescription) or checked.
TEST_F(BmpFileTest, BadHeadersAreRefused) {
  // The valid file is 3 by 2: 12 bytes a row, 24 pixel bytes and 78 bytes in all. The edits and
  // cuts below are measured against these numbers.
  const Picture p = MakePicture(3, 2);
  // `edit` changes one header field of a valid file, `truncate` shortens the bytes, and `status`
  // is what `ReadStatus` must give.
  struct Case {
    const char* what;
    std::function<void(BmpBytes&)> edit;
    std::size_t truncate;  // keep this many bytes (0: all)
    int status;
  } cases[] = {
      {"not BM", [](BmpBytes& b) { b.type = 0x4142; }, 0, TN_FILE_BAD_HEADER},
      {"pixel data offset 40", [](BmpBytes& b) { b.pixelOffset = 40; }, 0, TN_FILE_BAD_HEADER},
      {"pixel data offset past the end", [](BmpBytes& b) { b.pixelOffset = 5000; }, 78, TN_FILE_BAD_HEADER},
      {"file size above the length", [](BmpBytes& b) { b.fileSize += 1; }, 0, TN_FILE_BAD_HEADER},
      {"32 bits per pixel", [](BmpBytes& b) { b.bits = 32; }, 0, TN_FILE_BAD_HEADER},
      {"8 bits per pixel", [](BmpBytes& b) { b.bits = 8; }, 0, TN_FILE_BAD_HEADER},
      {"information header of 108 bytes", [](BmpBytes& b) { b.infoSize = 108; }, 0, TN_FILE_BAD_HEADER},
      {"two planes", [](BmpBytes& b) { b.planes = 2; }, 0, TN_FILE_BAD_HEADER},
      {"run-length compressed", [](BmpBytes& b) { b.compression = 1; }, 0, TN_FILE_BAD_HEADER},
      {"file header cut short", [](BmpBytes&) {}, 10, TN_FILE_SHORT_READ},
      {"information header cut short", [](BmpBytes& b) { b.fileSize = 30; }, 30, TN_FILE_BAD_HEADER},
      {"empty file", [](BmpBytes&) {}, 0 + 1, TN_FILE_SHORT_READ},
      {"width 0", [](BmpBytes& b) { b.width = 0; }, 0, TN_FILE_HEADER_CHECK},
      {"height 0", [](BmpBytes& b) { b.height = 0; }, 0, TN_FILE_HEADER_CHECK},
      {"negative height", [](BmpBytes& b) { b.height = -2; }, 0, TN_FILE_HEADER_CHECK},
      {"negative width", [](BmpBytes& b) { b.width = -3; }, 0, TN_FILE_HEADER_CHECK},
      {"width beyond the pixels", [](BmpBytes& b) { b.width = 0x7FFFFFFF; }, 0, TN_FILE_HEADER_CHECK},
      {"height beyond the pixels", [](BmpBytes& b) { b.height = 0x40000000; }, 0, TN_FILE_HEADER_CHECK},
      {"file size below the pixels", [](BmpBytes& b) { b.fileSize -= 1; }, 0, TN_FILE_HEADER_CHECK},
      {"image size neither 0 nor the pixels", [](BmpBytes& b) { b.imageSize = 7; }, 0, TN_FILE_HEADER_CHECK},
      {"pixels run past the end", [](BmpBytes& b) { b.pixelOffset = 60; }, 80, TN_FILE_HEADER_CHECK},
  };
  // The bad offset of 5000 would pad the file to over 5000 bytes, so that case cuts it back to 78.
  // With an offset of 60 the pixels end at byte 84, past the 80 kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpBytes bmp(p);
    c.edit(bmp);
    std::vector<std::uint8_t> bytes = bmp.Build();
    // A `truncate` of 1 stands for the empty file, since 0 already means keep everything.
    if (c.truncate == 1) bytes.clear();
    else if (c.truncate != 0) bytes.resize(c.truncate);
    // Every case rewrites the same path, and `WriteBytes` truncates the file first.
    const std::string path = Path("bad.bmp");
    WriteBytes(path, bytes);
    EXPECT_EQ(ReadStatus(path), c.status);
  }
  // The image-size field may also hold the pixel bytes exactly.
  BmpBytes exact(p);
  // 24 is the exact pixel byte count of the 3 by 2 file: 12 bytes a row times 2 rows.
  exact.imageSize = 24;
  EXPECT_EQ(ReadStatus(Store(exact)), 0);
}

TEST_F(BmpFileTest, DescriptionFailuresNameTheFile) {
  BmpBytes bmp(MakePicture(3, 2));
  bmp.bits = 32;
  const std::string path = Store(bmp);
  EXPECT_EQ(ReadStatus(path), TN_FILE_BAD_HEADER);
  // After a refused header, the last error carries text, and that text is the file path cut to
  // `kTextSize - 1` characters.
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_TEXT);
  EXPECT_EQ(std::string(TNLastError::Text()), path.substr(0, TNLastError::kTextSize - 1));
}

// A 1 by 1 picture has a 3-byte row padded to 4, so the file is the 54-byte header plus 4 bytes.
TEST_F(BmpFileTest, OnePixelFileIs58BytesWithPadding) {
  const Picture p = MakePicture(1, 1, [](std::uint32_t, std::uint32_t, std::uint32_t c) {
    return static_cast<std::uint8_t>(0x10 + c);  // red 0x10, green 0x11, blue 0x12
  });
  const std::string path = Path("one.bmp");
  WritePicture(path, p, 1);
  const std::vector<std::uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 58u);
  const std::vector<std::uint8_t> header(b.begin(), b.begin() + 54);
  // The fields are file size 58, pixel offset 54, information size 40, width and height 1, one
  // plane and 24 bits. Every remaining field is zero, including the resolution, because the
  // default link asks for 0 by 0.
  const std::vector<std::uint8_t> expected = {
      'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(header, expected);
  // The pixel is stored blue, green, red, then one padding byte.
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 54, b.end()), (std::vector<std::uint8_t>{0x12, 0x11, 0x10, 0}));
}

TEST_F(BmpFileTest, WrittenFilesHoldTheirRowsBottomUp) {
  // Sizes with heights like 17, 9 and 1 are not multiples of the 4-row strip, so the short last
  // strip is covered too.
  for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{3, 2}, {4, 5}, {5, 17}, {6, 1}, {7, 9}}) {
    SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
    const Picture p = MakePicture(size.first, size.second);
    const std::string path = Path("w.bmp");
    WritePicture(path, p, 4);
    const std::vector<std::uint8_t> b = ReadBytes(path);
    // Rows are rounded up to 4 bytes: width 5 gives 15 + 3 = 18, masked down to 16.
    const std::uint32_t rowBytes = (size.first * 3 + 3) & ~3u;
    ASSERT_EQ(b.size(), std::size_t{rowBytes} * size.second + 54);
    // `DecodeBmp` reads the file without the library, so the check does not depend on the reading
    // code.
    const Picture back = DecodeBmp(b);
    EXPECT_EQ(back.rgb, p.rgb);
    EXPECT_EQ(ReadStatus(path), 0) << "our own files read back";
  }
  // 3 x 2: 12 bytes a row, 78 in all.
  WritePicture(Path("s.bmp"), MakePicture(3, 2), 2);
  // A 3-pixel row of 9 bytes pads to 12; two rows plus the 54-byte header give 78.
  EXPECT_EQ(ReadBytes(Path("s.bmp")).size(), 78u);
}

TEST_F(BmpFileTest, StripsMayBeWrittenInAnyOrder) {
  const Picture p = MakePicture(5, 12);
  const std::string path = Path("order.bmp");
  TNRef<TNLink> link = WriterLink(path);
  TNBmpFile file(path.c_str(), 1);
  file.Open();
  TNAttributeList* list = Description(3, 5, 12);
  ASSERT_EQ(file.WriteDescription(link.Get(), list), 0);
  TNObject::Destroy(list);
  // `WriteDescription` already extends the file to its final length: 54 + 16 bytes times 12 rows =
  // 246.
  EXPECT_EQ(std::filesystem::file_size(path), 54u + 16 * 12) << "full size before any row";
  // The strips go in the order 8, 0, 4, so each one must land at its own offset whatever was
  // written before.
  for (std::uint32_t first : {8u, 0u, 4u}) {
    Rows rows(5, 4);
    for (std::uint32_t k = 0; k < 4; ++k)
      for (std::uint32_t x = 0; x < 5; ++x)
        for (std::uint32_t c = 0; c < 3; ++c) rows.tables[c][k][x] = p.At(x, first + k, c);
    file.WriteRows(TNRegion(0, static_cast<float>(first), 5, 4), rows.tables, 3);
  }
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(DecodeBmp(ReadBytes(path)).rgb, p.rgb);
}

TEST_F(BmpFileTest, WrittenResolutionInPixelsPerMetre) {
  struct Case {
    std::int32_t unit;
    float x, y;
    std::int32_t xPerMetre, yPerMetre;
  } cases[] = {
      {1, 254, 254, 10000, 10000},  // per inch
      {2, 3, 2, 300, 200},          // per centimetre
      {3, 1, 4, 1000, 4000},        // per millimetre
      {2, 0, 0, 0, 0},              // no resolution
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    const std::string path = Path("res.bmp");
    TNRef<TNLink> link = WriterLink(path, c.unit, c.x, c.y);
    WritePicture(path, MakePicture(2, 2), 2, link.Get());
    const std::vector<std::uint8_t> b = ReadBytes(path);
    // Reads a little-endian 32-bit field. The top byte is widened to unsigned before the shift of
    // 24 so it does not shift into the sign bit of `int`.
    const auto i32 = [&](std::size_t o) {
      return static_cast<std::int32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | std::uint32_t{b[o + 3]} << 24);
    };
    // Offsets 38 and 42 are the x and y pixels-per-metre fields: the 14-byte file header plus 24
    // bytes into the information header.
    EXPECT_EQ(i32(38), c.xPerMetre);
    EXPECT_EQ(i32(42), c.yPerMetre);
  }
}

TEST_F(BmpFileTest, RefusedDescriptionsWriteNothing) {
  struct Case {
    const char* what;
    // Each case builds its own list and may edit the link before the file is opened.
    std::function<TNAttributeList*()> list;
    std::function<void(TNLink*)> link;
    int returned;  // status returned, else thrown
    int thrown;
  } cases[] = {
      {"two channels", [] { return Description(2, 4, 4); }, [](TNLink*) {}, 0, TN_FILE_CHANNEL_COUNT},
      {"16-bit samples", [] { return Description(3, 4, 4, 16); }, [](TNLink*) {}, 0, TN_FILE_PRECISION},
      {"no channel count",
       [] {
         auto* l = Description(3, 4, 4);
         l->Remove(TN_TAG_CHANNEL_COUNT);
         return l;
       },
       [](TNLink*) {}, TN_FILE_NO_DESCRIPTION, 0},
      {"no descriptor",
       [] {
         auto* l = Description(3, 4, 4);
         l->Remove(TN_TAG_CHANNEL_DESC);
         return l;
       },
       [](TNLink*) {}, TN_FILE_NO_DESCRIPTION, 0},
      {"no resolution unit", [] { return Description(3, 4, 4); },
       [](TNLink* l) { l->Attributes().Remove(TN_TAG_RESOLUTION_UNIT); }, TN_FILE_NO_RESOLUTION, 0},
      {"no resolution", [] { return Description(3, 4, 4); },
       [](TNLink* l) { l->Attributes().Remove(TN_TAG_RESOLUTION); }, TN_FILE_NO_RESOLUTION, 0},
      {"unknown unit", [] { return Description(3, 4, 4); }, [](TNLink* l) { SetInt(l, TN_TAG_RESOLUTION_UNIT, 4); },
       0, 229},
      {"width 0", [] { return Description(3, 0, 4); }, [](TNLink*) {}, 0, TN_SIZE_ZERO},
      {"file above 4 GiB", [] { return Description(3, 60000, 60000); }, [](TNLink*) {}, 0, TN_SIZE_TOO_LARGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("refused.bmp");
    TNRef<TNLink> link = WriterLink(path, 2, 40, 40);
    c.link(link.Get());
    TNAttributeList* list = c.list();
    {
      TNBmpFile file(path.c_str(), 1);
      file.Open();
      std::int32_t returned = -1;
      EXPECT_EQ(StatusOf([&] { returned = file.WriteDescription(link.Get(), list); }), c.thrown);
      if (c.thrown == 0) {
        EXPECT_EQ(returned, c.returned);
      }
    }
    TNObject::Destroy(list);
    // Every refusal, thrown or returned, must leave the file with zero bytes, not even a header.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
  }
  // The last case throws `TN_SIZE_TOO_LARGE`, and that code is still the last error after the
  // loop.
  EXPECT_EQ(TNLastError::Code(), TN_SIZE_TOO_LARGE);
}

TEST_F(BmpFileTest, WrittenFileWhoseCloseFailsIsReported) {
  // /dev/full takes the header into the stream's buffer and fails on flush.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The file is made on the heap so it can be destroyed inside `StatusOf`, which catches a status
  // raised while closing.
  auto* file = new TNBmpFile("/dev/full", 1);
  file->Open();
  TNRef<TNLink> link = WriterLink("/dev/full");
  TNAttributeList* list = Description(3, 2, 2);
  const int status = StatusOf([&] { file->WriteDescription(link.Get(), list); });
  TNObject::Destroy(list);
  // Either the header step sees the full device or the close does.
  const int closed = StatusOf([&] { TNObject::Destroy(file); });
  EXPECT_TRUE(status != 0 || closed == TN_FILE_SHORT_WRITE) << status << " " << closed;
}

}  // namespace
