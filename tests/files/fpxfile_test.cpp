// FlashPix files through libqelfpx.so: resolution choice, round trips in the
// three component layouts (raw exact, JPEG within a bound), the library's
// error numbers as statuses naming the file, the use count and unloading,
// TNGetFpxInfo.
// Fixtures of several levels come from the library's own writer, called
// directly (the tile size sets the level count).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tn_instructions.h"
#include "files/raster.h"
#include "files/tn_fpxfile.h"
#include "platform/platform.h"
#include "qelmix.h"

using namespace filestest;

namespace {

// A link for format 16 with read options (mode, level) and write options.
TNLink* FpxLink(const std::string& path, std::uint32_t mode = 2, std::uint32_t level = 0,
                const TNFpxWriteChoice& write = {}) {
  TNLink* link = FileLink(path, TN_FORMAT_FPX);
  // The read options are eight bytes: the mode as a little-endian 32-bit value at byte 0 and the
  // level as a 16-bit value at byte 4, with bytes 6 and 7 left zero; mode 1 with level 5 gives 01
  // 00 00 00 05 00 00 00.
  std::uint8_t r[8] = {};
  TNPutLE32(r, mode);
  TNPutLE16(r + 4, static_cast<std::uint16_t>(level));
  link->SetAttribute(TN_TAG_FPX_READ_OPTIONS, 8, r);
  // The write options are twelve bytes: the JPEG flag in byte 0 with byte 1 zero, the quality as
  // 16 bits at byte 2, the no-hierarchy value at byte 4 and the layout at byte 8.
  std::uint8_t w[12] = {};
  w[0] = write.jpeg ? 1 : 0;
  TNPutLE16(w + 2, write.quality);
  TNPutLE32(w + 4, write.noHierarchy);
  TNPutLE32(w + 8, write.layout);
  link->SetAttribute(TN_TAG_FPX_WRITE_OPTIONS, 12, w);
  // The read tests expect colour space 19 back, and WriteRefusals overwrites it for each case.
  SetInt(link, TN_TAG_COLOUR_SPACE, 19);
  return link;
}

// The library's writer, straight: a file of `tile`-sized tiles (so the
// level count follows), an optional alpha component and viewing parameter.
void WriteFixture(const std::string& path, const Raster& r, std::uint32_t tile, bool alpha = false,
                  int viewing = -1, std::uint32_t alphaType = 0) {
  QelfpxColorSpace cs;
  ASSERT_EQ(FPX_CreateFPXColorSpace(alpha ? QELFPX_BASELINE_RGBA : QELFPX_BASELINE_RGB, &cs), 0u);
  QelfpxImage* image = nullptr;
  ASSERT_EQ(FPX_CreateImageByFilename(path.c_str(), r.width, r.height, tile, tile, cs, 0, 0, 0, 0, 0, &image), 0u);
  // Each pixel takes four bytes, all set to 200 first; only the first three are then copied from
  // the raster's three samples, so the fourth byte stays 200.
  std::vector<std::uint8_t> pixels(std::size_t{r.width} * r.height * 4, 200);
  for (std::size_t i = 0; i < std::size_t{r.width} * r.height; ++i)
    for (int c = 0; c < 3; ++c) pixels[i * 4 + c] = static_cast<std::uint8_t>(r.samples[i * 3 + c]);
  QelfpxImageDesc desc{};
  desc.componentCount = cs.componentCount;
  // Each component points at byte i of every 4-byte pixel, with 4 * width bytes between rows, so
  // one interleaved buffer serves three or four components.
  for (std::uint32_t i = 0; i < cs.componentCount; ++i)
    desc.components[i] = {cs.components[i].color, 0, 1, 1, 4, static_cast<std::int32_t>(4 * r.width),
                          pixels.data() + i};
  // The corners are inclusive, so a 1001 x 767 raster is written as columns 0 to 1000 and rows 0
  // to 766.
  ASSERT_EQ(FPX_WriteImageRectangle(image, 0, 0, r.width - 1, r.height - 1, &desc), 0u);
  // The default viewing of -1 skips this call; InfoRecord relies on that to leave adjustments off.
  if (viewing >= 0) {
    ASSERT_EQ(FPX_SetViewing(image, static_cast<std::uint32_t>(viewing)), 0u);
  }
  // The alpha type is set even for an RGB file.
  ASSERT_EQ(FPX_SetAlphaType(image, alphaType), 0u);
  ASSERT_EQ(FPX_CloseImage(image), 0u);
}

// Reads the whole chosen resolution through the factory, the description
// read `describe` times; status and raster.
ReadResult ReadFpx(const std::string& path, std::uint32_t mode, std::uint32_t level, std::uint32_t band = 40,
                   int describe = 1) {
  ReadResult result;
  // Adopt takes over the reference that FpxLink returns, so the link goes away with this scope.
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FpxLink(path, mode, level));
  TNImageFile* file = nullptr;
  // On a failed open the result keeps its empty raster, and no file object exists to destroy.
  result.status = OpenImageFile(link.Get(), TN_FILE_READ, &file);
  if (result.status != 0) return result;
  try {
    TNRef<TNLink> description = TNRef<TNLink>::Adopt(file->ReadDescription());
    // Each later read replaces the one before it, so the description that gets checked is the last
    // one read; ResolutionChoice uses describe = 2 to show that a repeated read changes nothing.
    for (int i = 1; i < describe; ++i) description = TNRef<TNLink>::Adopt(file->ReadDescription());
    result.status = file->CheckDescription(description.Get());
    result.colourSpace = GetInt(description.Get(), TN_TAG_COLOUR_SPACE);
    std::uint8_t bytes[kTNChannelDescLength];
    description->GetAttribute(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes);
    const TNChannelDesc d = TNChannelDesc::Decode(bytes);
    Raster& r = result.raster;
    r = Raster{d.width, d.height, 3, std::vector<std::uint32_t>(std::size_t{d.width} * d.height * 3)};
    // The three planes hold one band of rows each at the full width with no padding, and every
    // band reuses them.
    std::vector<std::vector<std::uint8_t>> planes(3, std::vector<std::uint8_t>(std::size_t{d.width} * band));
    // The last band is clamped to the rows that remain: a height of 767 with a band of 100 gives
    // seven bands of 100 and one of 67.
    for (std::uint32_t first = 0; first < d.height; first += band) {
      const std::uint32_t n = std::min(band, d.height - first);
      std::vector<TNRow> tables[3];
      TNRow* table[3];
      for (int c = 0; c < 3; ++c) {
        for (std::uint32_t k = 0; k < n; ++k) tables[c].push_back(planes[c].data() + std::size_t{k} * d.width);
        table[c] = tables[c].data();
      }
      // A region is given as x, y, width and height in floats, always the full width of the band.
      file->ReadRows(TNRegion(0, float(first), float(d.width), float(n)), table, 3);
      for (std::uint32_t k = 0; k < n; ++k)
        for (std::uint32_t x = 0; x < d.width; ++x)
          for (std::uint32_t c = 0; c < 3; ++c) r.At(x, first + k, c) = planes[c][std::size_t{k} * d.width + x];
    }
  } catch (const TNException& e) {
    // ReadDescription, CheckDescription and ReadRows report a failure by throwing, and the
    // exception's code becomes the status.
    result.status = e.Code();
  }
  // The file is destroyed on both the success and the exception path, so its use of the library
  // ends before TearDown checks the count.
  TNObject::DestroyQuietly(file);
  return result;
}

// Writes the raster through the factory, uncalibrated RGB in a calibrated
// file; the first failing status, else 0.
std::int32_t WriteFpx(const std::string& path, const Raster& r) {
  return WriteImageFile(TNRef<TNLink>::Adopt(FpxLink(path)), r);
}

class FpxFileTest : public FilesTest {
 protected:
  // The environment variables set by a test to steer the library are cleared first. The count
  // check then shows any file object left alive before ShutDownFpx runs.
  void TearDown() override {
    unsetenv("QELFPX_FAIL");
    unsetenv("QELFPX_RESOLUTIONS");
    unsetenv("QELFPX_YCC_RESOLUTION");
    EXPECT_EQ(FpxUserCount(), 0u) << "every file object gave the library back";
    ShutDownFpx();
    FilesTest::TearDown();
  }
};

TEST_F(FpxFileTest, ResolutionChoice) {
  const std::string path = Path("three.fpx");
  const Raster full = MakeRaster(1001, 767, 3);
  WriteFixture(path, full, 256);  // 1001 -> 501 -> 251: three levels
  // As the table shows, mode 3 gives the smallest level (251 x 192). Modes 1 and 7 count levels up
  // from the smallest (0 is 251 wide, 1 is 501), and a level past the last (5 or 9) gives the full
  // 1001 x 767. Modes 0 and 2 give the full size.
  struct Case {
    std::uint32_t mode, level, width, height;
  } cases[] = {
      {3, 0, 251, 192}, {1, 5, 1001, 767}, {1, 1, 501, 384}, {2, 0, 1001, 767},
      {0, 0, 1001, 767}, {1, 0, 251, 192}, {7, 1, 501, 384}, {7, 9, 1001, 767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " level " << c.level);
    const ReadResult r = ReadFpx(path, c.mode, c.level, 100);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.raster.width, c.width);
    EXPECT_EQ(r.raster.height, c.height);
    EXPECT_EQ(r.colourSpace, 19);
    // Only the full level has a reference raster to compare against pixel for pixel.
    if (c.width == full.width) {
      EXPECT_EQ(MaxDiff(r.raster, full), 0u);
    }
    // A description read twice is the same, and so are the rows after it.
    const ReadResult again = ReadFpx(path, c.mode, c.level, 100, 2);
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.raster.width, c.width);
    EXPECT_EQ(again.raster.height, c.height);
    EXPECT_TRUE(again.raster.samples == r.raster.samples);
  }
}

TEST_F(FpxFileTest, RoundTripsInEveryLayout) {
  // Odd width, bands of 16 across the library's strips; smooth, as photos
  // are, so JPEG keeps it close.
  Raster picture = MakeRaster(333, 157, 3);
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // Red rises across the picture, green down it, and blue along the diagonal, each from 0 to
      // 255; at x = 332, 332 * 255 / 332 = 255.
      picture.At(x, y, 0) = x * 255 / (picture.width - 1);
      picture.At(x, y, 1) = y * 255 / (picture.height - 1);
      picture.At(x, y, 2) = (x + y) * 255 / (picture.width + picture.height - 2);
    }
  // Three layouts, each raw and JPEG, make six files; each one overwrites the same path.
  for (std::uint32_t layout : {0u, 1u, 2u}) {
    for (bool jpeg : {false, true}) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << (jpeg ? " JPEG" : " raw"));
      const std::string path = Path("round.fpx");
      TNFpxWriteChoice write;
      write.jpeg = jpeg;
      write.quality = 95;
      write.layout = layout;
      TNRef<TNLink> link = TNRef<TNLink>::Adopt(FpxLink(path, 2, 0, write));
      TNImageFile* file = nullptr;
      ASSERT_EQ(OpenImageFile(link.Get(), TN_FILE_WRITE, &file), 0);
      TNAttributeList list;
      std::uint8_t v[4] = {};
      // The channel count is a single byte, and the colour space is a 4-byte value of zero.
      const std::uint8_t three = 3;
      list.Set(TN_TAG_CHANNEL_COUNT, 1, &three, false);
      list.Set(TN_TAG_COLOUR_SPACE, 4, v, false);
      TNChannelDesc d;
      d.width = picture.width;
      d.height = picture.height;
      d.bits = d.precision = 8;
      d.sampleType = TN_SAMPLE_UINT8;
      std::uint8_t bytes[kTNChannelDescLength] = {};
      d.Encode(bytes);
      list.Set(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes, true);
      // The description must be accepted before any rows can be written.
      ASSERT_EQ(file->WriteDescription(link.Get(), &list), 0);
      // Rows 8-byte padded, as the planes hand them out.
      const std::uint32_t padded = (picture.width + 7) & ~7u;
      std::vector<std::vector<std::uint8_t>> planes(3, std::vector<std::uint8_t>(std::size_t{padded} * 16));
      for (std::uint32_t first = 0; first < picture.height; first += 16) {
        const std::uint32_t n = std::min(16u, picture.height - first);
        std::vector<TNRow> tables[3];
        TNRow* table[3];
        for (std::uint32_t c = 0; c < 3; ++c) {
          for (std::uint32_t k = 0; k < n; ++k) {
            tables[c].push_back(planes[c].data() + std::size_t{k} * padded);
            // Only the first width bytes of each row are filled, and the padding bytes stay zero
            // from the vector's construction.
            for (std::uint32_t x = 0; x < picture.width; ++x)
              tables[c][k][x] = static_cast<std::uint8_t>(picture.At(x, first + k, c));
          }
          table[c] = tables[c].data();
        }
        file->WriteRows(TNRegion(0, float(first), float(picture.width), float(n)), table, 3);
      }
      // The writer object is destroyed before the read-back, which also ends its use of the
      // library.
      TNObject::Destroy(file);
      // A band of 23 does not line up with the written bands of 16: 157 rows are six bands of 23
      // and one of 19.
      const ReadResult back = ReadFpx(path, 2, 0, 23);
      ASSERT_EQ(back.status, 0);
      if (jpeg) {
        // JPEG needs only a PSNR above 30 dB, while raw must match exactly.
        EXPECT_GT(Psnr(back.raster, picture), 30.0);
      } else {
        EXPECT_EQ(MaxDiff(back.raster, picture), 0u);
      }
    }
  }
}

// Bytes that start a page with an inaccessible page before it: touching the
// byte before them faults in any build.
class PageStartBuffer {
 public:
  explicit PageStartBuffer(std::size_t size) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // One guard page plus the size rounded up to whole pages: with 4096-byte pages, a size of 40
    // maps 4096 + 4096 = 8192 bytes.
    length_ = page_ + (size + page_ - 1) / page_ * page_;
    void* base = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A constructor cannot return a status, so a failed map or protect aborts the test. The first
    // page is made inaccessible.
    if (base == MAP_FAILED || mprotect(base, page_, PROT_NONE) != 0) std::abort();
    base_ = static_cast<std::uint8_t*>(base);
  }
  // The whole mapping is unmapped, guard page included.
  ~PageStartBuffer() { munmap(base_, length_); }
  PageStartBuffer(const PageStartBuffer&) = delete;
  PageStartBuffer& operator=(const PageStartBuffer&) = delete;
  // The data begins just past the guard page, so reading data()[-1] faults.
  std::uint8_t* data() const { return base_ + page_; }

 private:
  std::size_t page_ = 0;
  std::size_t length_ = 0;
  std::uint8_t* base_ = nullptr;
};

TEST_F(FpxFileTest, PixelReadsFillTheComponentsOnly) {
  // Rectangles of 4-byte pixels, three adjacent components each: at bytes
  // 1-3 (the reader's layout) and at bytes 0-2 with component 0 the buffer's
  // very first byte. The byte between pixels keeps what the caller had
  // there. Widths on both sides of the vector step, starting off the first
  // column.
  const std::string path = Path("words.fpx");
  // With 61 columns and 64-pixel tiles the image is a single tile column; the widest read, from 3
  // with 58, ends at column 60, the last one.
  const Raster r = MakeRaster(61, 5, 3);
  WriteFixture(path, r, 64);
  QelfpxColorSpace cs;
  std::uint32_t w = 0, h = 0, tw = 0, th = 0;
  QelfpxImage* image = nullptr;
  ASSERT_EQ(FPX_OpenImageReadOnly(path.c_str(), nullptr, &w, &h, &tw, &th, &cs, &image), 0u);
  for (std::uint32_t first : {1u, 0u}) {
    // The spare byte is the one of the four that holds no component: byte 0 when the components
    // start at byte 1, byte 3 when they start at byte 0.
    const std::uint32_t spare = first == 0 ? 3 : 0;
    for (std::uint32_t x0 : {0u, 3u}) {
      for (std::uint32_t n : {1u, 5u, 6u, 7u, 58u}) {
        SCOPED_TRACE(testing::Message() << "component 0 at byte " << first << ", from " << x0 << ", " << n << " wide");
        // Two rows (2 and 3) of n pixels at four bytes each.
        const std::size_t size = std::size_t{n} * 2 * 4;
        PageStartBuffer buffer(size);
        std::uint8_t* words = buffer.data();
        // The 0x5A fill shows any byte that the read did not write.
        std::memset(words, 0x5A, size);
        QelfpxImageDesc desc{};
        desc.componentCount = 3;
        for (std::uint32_t i = 0; i < 3; ++i)
          desc.components[i] = {cs.components[i].color, 0, 1, 1, 4, static_cast<std::int32_t>(4 * n),
                                words + first + i};
        // The rectangle is inclusive, covering columns x0 to x0 + n - 1 on rows 2 and 3.
        ASSERT_EQ(FPX_ReadImageRectangle(image, x0, 2, x0 + n - 1, 3, 0, &desc), 0u);
        for (std::uint32_t y = 0; y < 2; ++y)
          for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint8_t* p = words + (std::size_t{y} * n + x) * 4;
            // The spare byte must still hold the fill, which shows the reader wrote only the three
            // component bytes.
            ASSERT_EQ(p[spare], 0x5A) << x << ", " << y;
            for (std::uint32_t c = 0; c < 3; ++c)
              ASSERT_EQ(p[first + c], r.At(x0 + x, 2 + y, c)) << x << ", " << y;
          }
      }
    }
  }
  EXPECT_EQ(FPX_CloseImage(image), 0u);
}

TEST_F(FpxFileTest, LibraryErrorsBecomeStatuses) {
  // Each library error number paired with the status FpxStatus must turn it into; several numbers
  // share 212, and 1001 gives 210.
  const std::pair<std::uint32_t, std::int32_t> table[] = {
      {0, 0}, {3, 206}, {4, 21}, {7, 217}, {11, 205}, {13, 210}, {14, 216},
      {21, 212}, {22, 212}, {23, 212}, {24, 14}, {25, 209}, {26, 211}, {1001, 210},
  };
  for (const auto& [error, status] : table) EXPECT_EQ(FpxStatus(error), status) << error;

  const std::string path = Path("small.fpx");
  WriteFixture(path, MakeRaster(20, 10, 3), 64);
  EXPECT_EQ(ReadFpx(Path("absent.fpx"), 2, 0).status, 21);
  // Six bytes that open with the magic used by OneStripFile but are far too short for a header.
  WriteBytes(Path("garbage.fpx"), {'Q', 'F', 'P', 'X', 9, 9});
  EXPECT_EQ(ReadFpx(Path("garbage.fpx"), 2, 0).status, 210);
  // QELFPX_FAIL takes the form entry=number and makes the named entry point return that number,
  // which the status table then maps.
  setenv("QELFPX_FAIL", "FPX_OpenImageReadOnly=24", 1);
  EXPECT_EQ(ReadFpx(path, 2, 0).status, 14);
  setenv("QELFPX_FAIL", "FPX_ReadImageRectangle=22", 1);
  EXPECT_EQ(ReadFpx(path, 2, 0).status, 212);
  // A count the 29-entry record cannot hold is refused, not read past.
  setenv("QELFPX_FAIL", "none", 1);
  setenv("QELFPX_RESOLUTIONS", "30", 1);
  // Both 30 and -1 are refused as counts of levels.
  EXPECT_EQ(ReadFpx(path, 2, 0).status, 210);
  setenv("QELFPX_RESOLUTIONS", "-1", 1);
  EXPECT_EQ(ReadFpx(path, 2, 0).status, 210);
  unsetenv("QELFPX_RESOLUTIONS");
  // With the variable removed the same file reads, so the refusals above came from the count
  // alone.
  EXPECT_EQ(ReadFpx(path, 2, 0).status, 0);
}

// A library failure on a file names it, so that a program can tell which
// of its files failed: the output while writing (closing writes the file),
// the input while reading.
TEST_F(FpxFileTest, LibraryFailuresOnAFileNameIt) {
  const std::string path = Path("named.fpx");
  // The error record keeps kTextSize - 1 characters of the name, so the expected text is cut the
  // same way.
  const std::string name = path.substr(0, TNLastError::kTextSize - 1);
  const Raster picture = MakeRaster(20, 10, 3);
  // Each writer entry point fails in turn with 22, which maps to 212.
  for (const char* entry : {"FPX_CreateImageByFilename", "FPX_WriteImageRectangle", "FPX_CloseImage"}) {
    SCOPED_TRACE(entry);
    setenv("QELFPX_FAIL", (std::string(entry) + "=22").c_str(), 1);
    // Clearing first ensures the record checked below comes from this write.
    TNLastError::Clear();
    EXPECT_EQ(WriteFpx(path, picture), 212);
    EXPECT_EQ(TNLastError::Code(), 212);
    EXPECT_EQ(std::string(TNLastError::Text()), name);
  }
  unsetenv("QELFPX_FAIL");
  // A good file is needed for the read failure that follows.
  ASSERT_EQ(WriteFpx(path, picture), 0);
  setenv("QELFPX_FAIL", "FPX_ReadImageRectangle=22", 1);
  TNLastError::Clear();
  EXPECT_EQ(ReadFpx(path, 2, 0).status, 212);
  EXPECT_EQ(std::string(TNLastError::Text()), name);
}

// A one-level RGB file of one strip, its bytes zeros: the header sizes the
// strip, `length` is what the file holds for it.
std::vector<std::uint8_t> OneStripFile(std::uint32_t width, std::uint32_t rows, std::uint32_t compression,
                                       std::uint32_t length) {
  // A 72-byte header, a 32-byte level record at 72, a 12-byte strip entry at 104, and then
  // `length` bytes of strip data at 116.
  std::vector<std::uint8_t> b(72 + 32 + 12 + length, 0);
  const auto put32 = [&](std::size_t at, std::uint32_t v) { TNPutLE32(b.data() + at, v); };
  std::memcpy(b.data(), "QFPX", 4);
  TNPutLE16(b.data() + 4, 1);
  TNPutLE16(b.data() + 6, 1);
  put32(8, width);
  put32(12, rows);
  put32(16, 64);
  put32(20, 64);
  b[24] = 1;
  TNPutLE16(b.data() + 26, 3);
  for (std::uint32_t i = 0; i < 3; ++i) put32(28 + 8 * i, 3 + i);
  put32(72, width);
  put32(76, rows);
  put32(80, compression);
  put32(88, rows);
  put32(92, 1);
  // The level record's value at 96 points at the strip entry (104), and the entry's value at 104
  // points at the strip data (116).
  put32(96, 72 + 32);
  put32(104, 72 + 32 + 12);
  put32(112, length);
  return b;
}

TEST_F(FpxFileTest, StripsTooShortForTheirSizeAreRefusedBeforeReading) {
  // A JPEG strip needs at least one byte per 512 pixels: 1024 * 512 / 512 = 1024 bytes, so 1023 is
  // refused with 210. Exactly 1024 bytes pass that check but hold no stream (212). 8192 * 4096 /
  // 512 = 65536 is far above 64.
  const struct {
    const char* what;
    std::uint32_t width, rows, compression, length;
    std::int32_t status;
  } cases[] = {
      {"JPEG strip of 8192 x 4096 in 64 bytes", 8192, 4096, 2, 64, 210},
      {"JPEG strip a byte short of one for 512 pixels", 1024, 512, 2, 1023, 210},
      {"JPEG strip long enough, but no stream", 1024, 512, 2, 1024, 212},
      {"raw strip short of its rows", 1024, 512, 0, 1024, 210},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path("lying.fpx"), OneStripFile(c.width, c.rows, c.compression, c.length));
    // A band of the full row count reads the single strip in one call.
    EXPECT_EQ(ReadFpx(Path("lying.fpx"), 2, 0, c.rows).status, c.status);
  }
}

// Windows names reach the library as the root's Linux paths, as for the
// other formats.
TEST_F(FpxFileTest, WindowsNamesOpenInTheRoot) {
  // The root maps the drive folder C: to dir_/c, where the fixture is written.
  platform::setRootFolder(dir_);
  ASSERT_TRUE(platform::makeFolders("C:\\PHOTOS\\"));
  WriteFixture(Path("c/PHOTOS/small.fpx"), MakeRaster(20, 10, 3), 64);
  EXPECT_EQ(ReadFpx("C:\\PHOTOS\\small.fpx", 2, 0).status, 0);
  // The root is reset so that later tests see plain paths.
  platform::setRootFolder("");
}

TEST_F(FpxFileTest, WriteRefusals) {
  struct Case {
    const char* what;
    std::uint8_t channels;
    std::int32_t sampleType;
    std::int32_t imageSpace;
    std::int32_t fileSpace;
    int status;
  } cases[] = {
      {"four channels", 4, TN_SAMPLE_UINT8, 0, 19, 223},
      {"16-bit", 3, TN_SAMPLE_UINT16, 0, 19, 223},
      {"YCC image as RGB file", 3, TN_SAMPLE_UINT8, 11, 0, 223},
      {"RGB image as YCC file", 3, TN_SAMPLE_UINT8, 0, 17, 223},
      {"Lab file", 3, TN_SAMPLE_UINT8, 0, 4, 223},
      {"uncalibrated RGB", 3, TN_SAMPLE_UINT8, 0, 0, 0},
      {"YCC", 3, TN_SAMPLE_UINT8, 11, 17, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FpxLink(Path("out.fpx")));
    SetInt(link.Get(), TN_TAG_COLOUR_SPACE, c.fileSpace);
    TNImageFile* file = nullptr;
    ASSERT_EQ(OpenImageFile(link.Get(), TN_FILE_WRITE, &file), 0);
    TNAttributeList list;
    std::uint8_t v[4];
    TNPutAttrInt32(v, c.imageSpace);
    list.Set(TN_TAG_CHANNEL_COUNT, 1, &c.channels, false);
    list.Set(TN_TAG_COLOUR_SPACE, 4, v, false);
    TNChannelDesc d;
    d.width = d.height = 8;
    d.sampleType = c.sampleType;
    std::uint8_t bytes[kTNChannelDescLength] = {};
    d.Encode(bytes);
    list.Set(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes, true);
    // A refusal may come back as a returned status or as a thrown exception, and both are compared
    // the same way.
    std::int32_t status;
    try {
      status = file->WriteDescription(link.Get(), &list);
    } catch (const TNException& e) {
      status = e.Code();
    }
    EXPECT_EQ(status, c.status);
    TNObject::DestroyQuietly(file);
  }
}

TEST_F(FpxFileTest, ShutDownWaitsForTheLastFileObject) {
  const std::string path = Path("small.fpx");
  WriteFixture(path, MakeRaster(20, 10, 3), 64);
  // With no users, shutting down unloads the library.
  ShutDownFpx();
  EXPECT_FALSE(IsFpxLoaded());
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FpxLink(path));
  TNImageFile* file = nullptr;
  // Opening a file loads the library again and counts one user.
  ASSERT_EQ(OpenImageFile(link.Get(), TN_FILE_READ, &file), 0);
  EXPECT_TRUE(IsFpxLoaded());
  EXPECT_EQ(FpxUserCount(), 1u);
  // While the count is 1, shutting down leaves the library loaded.
  ShutDownFpx();
  EXPECT_TRUE(IsFpxLoaded()) << "a file object still uses it";
  TNObject::Destroy(file);
  EXPECT_EQ(FpxUserCount(), 0u);
  ShutDownFpx();
  EXPECT_FALSE(IsFpxLoaded());

  // A failed start leaves the count as it was.
  setenv("QELFPX_FAIL", "FPX_InitSystem=24", 1);
  EXPECT_EQ(OpenImageFile(link.Get(), TN_FILE_READ, &file), 14);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(FpxUserCount(), 0u);
  EXPECT_FALSE(IsFpxLoaded());
}

TEST_F(FpxFileTest, InfoRecord) {
  TNFpxInfo info;
  EXPECT_EQ(TNGetFpxInfo(nullptr, &info), TN_NULL_ARGUMENT);
  EXPECT_EQ(TNGetFpxInfo("x.fpx", nullptr), TN_NULL_ARGUMENT);
  EXPECT_EQ(TNGetFpxInfo(Path("absent.fpx").c_str(), &info), 21);

  struct Case {
    // As the table shows, RGB reports alpha type 2; RGBA reports 1 for type 1, 0 for type 0 and 2
    // for type 7. adjustments is 1 exactly when a viewing parameter was written.
    const char* what;
    bool alpha;
    std::uint32_t alphaType;
    int viewing;
    std::int32_t wantAlpha;
    std::uint8_t wantAdjusted;
  } cases[] = {
      {"RGB", false, 0, -1, 2, 0},
      {"RGBA, alpha type 1", true, 1, -1, 1, 0},
      {"RGBA, alpha type 0", true, 0, 5, 0, 1},
      {"RGBA, another alpha type", true, 7, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("info.fpx");
    WriteFixture(path, MakeRaster(300, 200, 3), 64, c.alpha, c.viewing, c.alphaType);
    // The 0xEE fill shows any field that TNGetFpxInfo left unwritten, such as unused2 if it were
    // not zeroed.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(TNGetFpxInfo(path.c_str(), &info), 0);
    EXPECT_EQ(info.colorSpace, 19);
    EXPECT_EQ(info.alphaType, c.wantAlpha);
    EXPECT_EQ(info.adjustments, c.wantAdjusted);
    EXPECT_EQ(info.resolutionCount, 4);  // 300 -> 150 -> 75 -> 38
    EXPECT_EQ(info.unused2, 0);
    // The fourth level, the smallest at 38 wide, is stored uncompressed.
    EXPECT_EQ(info.resolutions[3].compressed, 0);
    EXPECT_EQ(info.resolutions[3].kind, 3u);
  }
  setenv("QELFPX_RESOLUTIONS", "30", 1);
  // The info call refuses a count of 30 with the same 210 that the read path gives.
  EXPECT_EQ(TNGetFpxInfo(Path("info.fpx").c_str(), &info), 210);
  unsetenv("QELFPX_RESOLUTIONS");
  setenv("QELFPX_YCC_RESOLUTION", "2", 1);
  EXPECT_EQ(TNGetFpxInfo(Path("info.fpx").c_str(), &info), 213) << "a resolution of another colour space";
}

}  // namespace

namespace {

TEST_F(FpxFileTest, SharpeningRefusesALevelBelowTheFull) {
  const std::string path = Path("levels.fpx");
  WriteFixture(path, MakeRaster(300, 200, 3), 64);  // four levels
  TNInstructionRecord r;
  r.fpxReadOptions.mode = 1;
  // strncpy copies at most sizeof inputPath - 1 bytes, so the last byte of the field is never
  // written.
  std::strncpy(r.inputPath, path.c_str(), sizeof r.inputPath - 1);
  // Mode 1 with four levels: only index 3 passes, and index 1 (a lower level) and index 4 (past
  // the last) are both refused; CheckFpxInput returns true for a refusal.
  const std::pair<std::uint16_t, bool> cases[] = {{3, false}, {1, true}, {4, true}};
  for (const auto& [index, refuse] : cases) {
    r.fpxReadOptions.resolution = index;
    EXPECT_EQ(CheckFpxInput(r), refuse) << index;
  }
  std::strncpy(r.inputPath, Path("absent.fpx").c_str(), sizeof r.inputPath - 1);
  r.fpxReadOptions.resolution = 3;
  // A file that cannot be read is refused as well, even at an index that passes above.
  EXPECT_TRUE(CheckFpxInput(r)) << "a file that cannot be read";
}

}  // namespace
