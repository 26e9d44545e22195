// CDib: bitmap files in (valid, unusual and hostile), the preview rectangle,
// quarter turns, streamed copies and preview drawing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "log_root.h"
#include "platform/gdi.h"
#include "platform/platform.h"
#include "printer/dib.h"

namespace {

// Every CDib here gets this frame, and the preview rectangle takes its 580 : 480 aspect.
constexpr int kFrameHeight = 480;
constexpr int kFrameWidth = 580;

// Only width and height are set; the constructor fills the rest of the header, as
// CreateBuildsTheDefaultHeaderAndRefusesBadSizes checks.
BITMAPINFOHEADER sized(int width, int height) {
  BITMAPINFOHEADER h{};
  h.biWidth = width;
  h.biHeight = height;
  return h;
}

// An in-memory image filled with the test pattern.
std::unique_ptr<CDib> patterned(int width, int height) {
  // y counts from the top here: GetPixelAddress(0, 1) of a two-row image is the first byte in
  // memory, so the pattern matches the one bmp::make writes bottom-up into files.
  auto dib = std::make_unique<CDib>(sized(width, height), kFrameHeight, kFrameWidth);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) dib->GetPixelAddress(x, y)[c] = bmp::pattern(x, y, c);
  return dib;
}

std::vector<BYTE> bitsOf(const CDib& dib) {
  // Copies GetImageSize bytes, so row padding is compared as well.
  return std::vector<BYTE>(dib.GetBits(), dib.GetBits() + dib.GetImageSize());
}

class DibTest : public LogRoot {
 protected:
  std::string writeFile(const std::vector<std::uint8_t>& bytes, const std::string& name = "img.bmp") {
    const std::string path = root + "/" + name;
    // The stream is a temporary, so it is closed and flushed before the path is returned and read
    // back.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Every pixel of the image equals the test pattern.
  static void expectPattern(CDib& dib, int width, int height) {
    // An ASSERT here returns only from this helper; the calling loop goes on with its next case.
    ASSERT_NE(dib.GetBitmapInfo(), nullptr);
    ASSERT_EQ(dib.GetWidth(), width);
    ASSERT_EQ(dib.GetHeight(), height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(dib.GetPixelAddress(x, y)[c], bmp::pattern(x, y, c)) << x << "," << y << "," << c;
  }
};

struct FileCase {
  const char* name;
  bmp::Spec spec;
  const char* entry;  // expected in the error file; null for a valid file
  int width = 0;      // size of a valid file's image
  int height = 0;
};

// A capture-free lambda converts to this function pointer, which lets each case edit a default
// Spec inline inside the array.
bmp::Spec spec(void (*edit)(bmp::Spec&)) {
  bmp::Spec s;
  edit(s);
  return s;
}

TEST_F(DibTest, FilesLoadOrAreRefusedWithTheirEntry) {
  // Sizes worked from the default 3 x 2 file: stride (9 + 3) & ~3 = 12, 24 pixel bytes, 54 header
  // bytes, 78 in all. The 3 x 2 OS/2 file is 14 + 12 + 24 = 50 bytes, fewer than the 54 that a
  // file header and a 40-byte info header take, while the 4 x 3 one is 62. Truncating to 74 leaves
  // 20 of the 24 pixel bytes; a height of 3 needs 36.
  const FileCase cases[] = {
      {"valid", spec([](bmp::Spec&) {}), nullptr, 3, 2},
      {"valid wide with padding", spec([](bmp::Spec& s) { s.width = 5, s.height = 3; }), nullptr, 5, 3},
      {"os2 core header", spec([](bmp::Spec& s) { s.headerSize = 12, s.width = 4, s.height = 3; }), nullptr, 4, 3},
      {"top-down", spec([](bmp::Spec& s) { s.topDown = true, s.width = 5, s.height = 3; }), nullptr, 5, 3},
      // bfSize is only a claim; the pixels are there.
      {"file size field zero", spec([](bmp::Spec& s) { s.fileSize = 0; }), nullptr, 3, 2},
      {"os2 shorter than an info header",
       spec([](bmp::Spec& s) { s.headerSize = 12; }), "Warning - Failed to read BITMAPINFOHEADER"},
      {"8-bit", spec([](bmp::Spec& s) { s.bitCount = 8; }),
       "FATAL ERROR - (-1) Only 24 bit DIBs are supported"},
      {"compressed", spec([](bmp::Spec& s) { s.compression = 1; }),
       "FATAL ERROR - (-1) Compressed (RLE) DIBs are not supported"},
      {"bitfields", spec([](bmp::Spec& s) { s.compression = 3; }),
       "FATAL ERROR - (-1) Compressed (RLE) DIBs are not supported"},
      {"wrong magic", spec([](bmp::Spec& s) { s.magic = "MB"; }), "Warning - Not a bitmap file"},
      {"truncated file header", spec([](bmp::Spec& s) { s.truncateTo = 10; }),
       "Warning - Failed to read file header"},
      {"truncated info header", spec([](bmp::Spec& s) { s.truncateTo = 30; }),
       "Warning - Failed to read BITMAPINFOHEADER"},
      {"truncated pixels", spec([](bmp::Spec& s) { s.truncateTo = 54 + 20; }),
       "Warning - Failed to read bits"},
      {"height larger than the pixels", spec([](bmp::Spec& s) { s.declaredHeight = 3; }),
       "Warning - Failed to read bits"},
      {"file size claims more than there is",
       spec([](bmp::Spec& s) { s.fileSize = 0x7FFFFFF0, s.declaredWidth = 4000, s.declaredHeight = 4000; }),
       "Warning - Failed to read bits"},
      {"pixel offset past the end", spec([](bmp::Spec& s) { s.pixelOffset = 0xFFFFFFF0; s.width = 1, s.height = 1; }),
       "Warning - Bad pixel offset (4294967280)"},
      {"pixel offset inside the headers", spec([](bmp::Spec& s) { s.pixelOffset = 20; }),
       "Warning - Bad pixel offset (20)"},
      {"zero width", spec([](bmp::Spec& s) { s.declaredWidth = 0; }), "Warning - Bad bitmap size (0 x 2)"},
      {"negative width", spec([](bmp::Spec& s) { s.declaredWidth = -3; }), "Warning - Bad bitmap size (-3 x 2)"},
      {"zero height", spec([](bmp::Spec& s) { s.declaredHeight = 0; }), "Warning - Bad bitmap size (3 x 0)"},
      {"huge sizes", spec([](bmp::Spec& s) { s.declaredWidth = INT_MAX, s.declaredHeight = INT_MAX; }),
       "Warning - Bad bitmap size (2147483647 x 2147483647)"},
      {"stride times height overflows 32 bits",
       spec([](bmp::Spec& s) { s.declaredWidth = 0x10000, s.declaredHeight = 0x10000; }),
       "Warning - Bad bitmap size (65536 x 65536)"},
      {"most negative height", spec([](bmp::Spec& s) { s.declaredHeight = INT_MIN; }),
       "Warning - Bad bitmap size (3 x -2147483648)"},
      {"os2 huge", spec([](bmp::Spec& s) { s.headerSize = 12, s.width = 4, s.height = 3, s.declaredWidth = 0xFFFF, s.declaredHeight = 0xFFFF; }),
       "Warning - Bad bitmap size (65535 x 65535)"},
  };
  // Each case loads into a 2 x 2 patterned image, so a refusal can be checked to leave the old
  // bits and width untouched.
  for (const FileCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    // The image that a refused file must leave in place.
    auto dib = patterned(2, 2);
    const std::vector<BYTE> before = bitsOf(*dib);
    // Reset so the ERR_SOFTWARE check below belongs to this case and not to an earlier one.
    theLog.setLastError(0);
    mark(fc.name);
    const BOOL loaded = dib->Load(writeFile(bmp::make(fc.spec)).c_str());
    // Only the text from this case's marker on is searched. With no newline in it, nothing was
    // written after the marker line.
    const std::string entries = after(errorLog(), fc.name);
    if (!fc.entry) {
      EXPECT_TRUE(loaded);
      expectPattern(*dib, fc.width, fc.height);
      // A loaded OS/2 file still ends up with a 40-byte info header.
      EXPECT_EQ(dib->GetBitmapInfo()->bmiHeader.biSize, 40u);
      EXPECT_EQ(theLog.getLastError(), 0);
      EXPECT_EQ(entries.find('\n'), std::string::npos) << entries;
    } else {
      EXPECT_FALSE(loaded);
      EXPECT_NE(entries.find(fc.entry), std::string::npos) << entries;
      EXPECT_NE(entries.find("FATAL ERROR - (-1) Failed to load file"), std::string::npos) << entries;
      // A refused file sets the software error category, while the detail stays a warning entry.
      EXPECT_EQ(theLog.getLastError(), ERR_SOFTWARE);
      EXPECT_EQ(bitsOf(*dib), before);
      EXPECT_EQ(dib->GetWidth(), 2);
    }
  }
}

TEST_F(DibTest, UnknownHeaderFormIsADebugEntry) {
  // The debug level is needed for the format entry to reach the sequence file at all.
  theLog.setLevel(LOG_DEBUG, true);
  bmp::Spec s;
  s.headerSize = 108; // a later header form
  CDib dib(writeFile(bmp::make(s)).c_str(), kFrameHeight, kFrameWidth);
  EXPECT_EQ(dib.GetBitmapInfo(), nullptr);
  EXPECT_NE(sequenceLog().find(":  File is not Windows or PM DIB format"), std::string::npos);
  EXPECT_NE(errorLog().find("FATAL ERROR - (-1) Failed to load file"), std::string::npos);
}

TEST_F(DibTest, MissingFileAndTheOpenDialog) {
  CDib missing((root + "/absent.bmp").c_str(), kFrameHeight, kFrameWidth);
  EXPECT_EQ(missing.GetBitmapInfo(), nullptr);
  EXPECT_NE(errorLog().find("FATAL ERROR - (-1) Failed to open file"), std::string::npos);
  // The name is kept even though the file could not be opened.
  EXPECT_EQ(missing.GetFileName(), root + "/absent.bmp");

  // An empty name asks for one: a cancelled dialog is no failure to report.
  theLog.setLastError(0);
  mark("cancelled");
  // An empty script answers the open dialog that the empty name below asks for as if it were
  // cancelled.
  platform::setScript({});
  CDib cancelled("", kFrameHeight, kFrameWidth);
  EXPECT_EQ(cancelled.GetBitmapInfo(), nullptr);
  EXPECT_EQ(theLog.getLastError(), 0);
  EXPECT_EQ(after(errorLog(), "cancelled").find('\n'), std::string::npos);

  // An upper-case extension is accepted from the dialog.
  const std::string path = writeFile(bmp::make(bmp::Spec{}), "Chosen.BMP");
  platform::setScript({path});
  CDib chosen("", kFrameHeight, kFrameWidth);
  expectPattern(chosen, 3, 2);
  EXPECT_EQ(chosen.GetFileName(), path);
  // Without this the script would carry over to later tests.
  platform::resetScript();
}

TEST_F(DibTest, CreateBuildsTheDefaultHeaderAndRefusesBadSizes) {
  CDib dib(sized(5, 3), kFrameHeight, kFrameWidth);
  const BITMAPINFOHEADER& h = dib.GetBitmapInfo()->bmiHeader;
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biCompression, BI_RGB);
  EXPECT_EQ(h.biXPelsPerMeter, 6444);
  EXPECT_EQ(h.biYPelsPerMeter, 6621);
  // For 5 x 3, 15 bytes per row pad to 16, and 16 * 3 = 48.
  EXPECT_EQ(dib.GetStride(), 16);
  EXPECT_EQ(dib.GetImageSize(), 48);
  ASSERT_NE(dib.GetBits(), nullptr);

  // Zero and negative sizes are refused here, even though a file's negative height means top-down.
  // INT_MAX gives a stride that overflows an int, and 100000 x 100000 needs 300000 * 100000 bytes,
  // far past 32 bits.
  for (auto [w, h2] : {std::pair{0, 3}, {3, 0}, {-1, 3}, {3, -4}, {INT_MAX, 1}, {100000, 100000}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h2));
    theLog.setLastError(0);
    CDib bad(sized(w, h2), kFrameHeight, kFrameWidth);
    EXPECT_EQ(bad.GetBitmapInfo(), nullptr);
    EXPECT_EQ(theLog.getLastError(), ERR_SOFTWARE);
  }
}

TEST_F(DibTest, PreviewRectangleTakesTheFrameAspect) {
  struct Case {
    int width, height, frameHeight, frameWidth;
    // The RECT fields are used as x, y, cx, cy: right holds the width and bottom the height of the
    // crop.
    RECT expected; // x, y (from the bottom), cx, cy
  } cases[] = {
      {580, 480, 480, 580, {0, 0, 580, 480}},
      {1000, 480, 480, 580, {210, 0, 580, 480}},
      {580, 700, 480, 580, {0, 110, 580, 480}},
      {580, 701, 480, 580, {0, 111, 580, 480}},  // the odd row falls below the crop
      {1001, 480, 480, 580, {210, 0, 580, 480}},
      {480, 580, 580, 480, {0, 0, 480, 580}},    // portrait frame
      {300, 200, 480, 580, {29, 0, 241, 200}},   // wider than the frame: width shrinks
      {1, 1, 480, 580, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    CDib dib(sized(c.width, c.height), c.frameHeight, c.frameWidth);
    const RECT r = dib.GetPreviewRect();
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

TEST_F(DibTest, QuarterTurnMovesEveryPixelAndFourTurnsRestore) {
  // 3 x 2: memory row i, column 1 - j of the turn holds pixel i of memory row j.
  auto small = patterned(3, 2);
  auto turned = small->Rotate90();
  ASSERT_TRUE(turned);
  ASSERT_EQ(turned->GetWidth(), 2);
  ASSERT_EQ(turned->GetHeight(), 3);
  // A turn swaps the frame's sides along with the image's.
  EXPECT_EQ(turned->GetFrameHeight(), kFrameWidth);
  EXPECT_EQ(turned->GetFrameWidth(), kFrameHeight);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(turned->GetBits()[i * turned->GetStride() + 3 * (1 - j) + c],
                  small->GetBits()[j * small->GetStride() + 3 * i + c]);

  for (auto [w, h] : {std::pair{5, 3}, {4, 4}, {1, 7}, {7, 1}, {13, 6}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    auto dib = patterned(w, h);
    dib->SetFileName("page.bmp");
    // A rectangle other than the default, so the check below shows that the turns carry it and do
    // not recompute it.
    dib->SetPreviewRect(1, 0, w - 1, h);
    std::unique_ptr<CDib> t = dib->Rotate90();
    // Each turn returns a new image; assigning it to t frees the one before.
    for (int n = 0; n < 3; ++n) t = t->Rotate90();
    EXPECT_EQ(bitsOf(*t), bitsOf(*dib));
    EXPECT_EQ(t->GetFileName(), "page.bmp");
    const RECT a = t->GetPreviewRect(), b = dib->GetPreviewRect();
    EXPECT_EQ(std::vector<LONG>({a.left, a.top, a.right, a.bottom}),
              std::vector<LONG>({b.left, b.top, b.right, b.bottom}));
  }
}

TEST_F(DibTest, TurnCarriesThePreviewRectangle) {
  auto dib = std::make_unique<CDib>(sized(1000, 480), kFrameHeight, kFrameWidth); // 210, 0, 580, 480
  auto t = dib->Rotate90();
  const RECT r = t->GetPreviewRect();
  // Worked: 480 - 0 - 480 = 0, and the 580 x 480 crop becomes 480 x 580.
  EXPECT_EQ(r.left, 0);   // h - y - cy
  EXPECT_EQ(r.top, 210);  // x
  EXPECT_EQ(r.right, 480);
  EXPECT_EQ(r.bottom, 580);
}

// The bytes of the page a sender streams for a turned image: the source
// image's memory rows, padding included.
std::vector<BYTE> sourceStream(int width, int height) { return bitsOf(*patterned(width, height)); }

TEST_F(DibTest, RotatedStreamInAnyChunksEqualsOneCall) {
  for (auto [w, h] : {std::pair{3, 2}, {5, 3}, {4, 4}, {7, 5}}) {
    // The source bytes include each row's padding, so the rotating copy has to skip it.
    const std::vector<BYTE> stream = sourceStream(w, h);
    // The destination has the source's sides swapped, as a turned page would have.
    CDib whole(sized(h, w), kFrameHeight, kFrameWidth);
    // A null position starts the copy at the start of the image; the returned position is where
    // the next chunk goes.
    whole.CopyBitsRotated(nullptr, stream.data(), stream.size());
    // The whole-call result is the quarter turn.
    EXPECT_EQ(bitsOf(whole), bitsOf(*patterned(w, h)->Rotate90()));

    // Sizes of 1 and several primes split pixels and rows at every offset; 64 is more than the
    // 24-byte 3 x 2 stream, so that stream arrives in one call.
    for (std::size_t chunk : {1, 2, 3, 4, 5, 7, 11, 13, 64}) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " chunk " + std::to_string(chunk));
      CDib streamed(sized(h, w), kFrameHeight, kFrameWidth);
      BYTE* at = nullptr;
      for (std::size_t p = 0; p < stream.size(); p += chunk) {
        at = streamed.CopyBitsRotated(at, stream.data() + p, std::min(chunk, stream.size() - p));
        ASSERT_NE(at, nullptr);
      }
      EXPECT_EQ(bitsOf(streamed), bitsOf(whole));
    }
  }
}

TEST_F(DibTest, StreamedCopiesNeverWriteOutsideTheImage) {
  // More bytes than the image holds, in both forms: the rest is dropped.
  const std::vector<BYTE> tooMuch(4096, 0xAB);
  CDib rotated(sized(3, 5), kFrameHeight, kFrameWidth);
  // 4096 bytes against a 60-byte 3 x 5 image: the copy still returns a position, and every pixel
  // is filled.
  ASSERT_NE(rotated.CopyBitsRotated(nullptr, tooMuch.data(), tooMuch.size()), nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(rotated.GetPixelAddress(x, y)[0], 0xAB);

  CDib straight(sized(3, 5), kFrameHeight, kFrameWidth);
  BYTE* end = straight.CopyBits(nullptr, tooMuch.data(), tooMuch.size());
  // The straight copy stops at the image's last byte and returns that end.
  EXPECT_EQ(end, straight.GetBits() + straight.GetImageSize());
  // A further copy at the end moves nothing, returns the same position and logs the drop.
  EXPECT_EQ(straight.CopyBits(end, tooMuch.data(), 10), end);
  EXPECT_NE(errorLog().find("bytes beyond the end of the bitmap dropped"), std::string::npos);

  // Straight copies in chunks land where one copy does.
  const std::vector<BYTE> stream = sourceStream(5, 3);
  CDib chunked(sized(5, 3), kFrameHeight, kFrameWidth);
  BYTE* at = nullptr;
  // 48 bytes of a 5 x 3 image in chunks of 7: six of 7 and one of 6.
  for (std::size_t p = 0; p < stream.size(); p += 7)
    at = chunked.CopyBits(at, stream.data() + p, std::min<std::size_t>(7, stream.size() - p));
  EXPECT_EQ(bitsOf(chunked), stream);
}

TEST_F(DibTest, OutOfRangePixelAddressIsAWarning) {
  CDib dib(sized(3, 2), kFrameHeight, kFrameWidth);
  // Memory is bottom-up: row 1 of two, counted from the top, is stored first, and row 0 starts one
  // stride later, so x = 2 lands at stride + 6.
  EXPECT_EQ(dib.GetPixelAddress(0, 1), dib.GetBits());
  EXPECT_EQ(dib.GetPixelAddress(2, 0), dib.GetBits() + dib.GetStride() + 6);
  for (auto [x, y] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}}) EXPECT_EQ(dib.GetPixelAddress(x, y), nullptr);
  EXPECT_NE(errorLog().find("Warning - Attempt to get out of range pixel addr"), std::string::npos);
  // An out-of-range address is only a warning; the error category stays 0.
  EXPECT_EQ(theLog.getLastError(), 0);
}

TEST_F(DibTest, PreviewDrawsTheRectangleUpright) {
  auto dib = patterned(6, 4);
  platform::RasterDC dc(20, 10);
  // Preview: columns 1..4, rows 1..2 counted from the bottom = rows 1..2 from the top.
  ASSERT_EQ(dib->DrawPreviewRect(&dc, 2, 3, 4, 2, 1, 1, 4, 2), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // The raster holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, the reverse of
      // the image's byte order.
      const std::uint32_t expected = (bmp::pattern(1 + x, 1 + y, 2) << 16) |
                                     (bmp::pattern(1 + x, 1 + y, 1) << 8) | bmp::pattern(1 + x, 1 + y, 0);
      EXPECT_EQ(dc.pixel(2 + x, 3 + y), expected) << x << "," << y;
    }
  // Columns 1 and 6 lie just outside the destination's 2..5 and stay black.
  EXPECT_EQ(dc.pixel(1, 3), 0u);
  EXPECT_EQ(dc.pixel(6, 3), 0u);

  // Halftone halves by averaging each 2 x 2 block.
  platform::RasterDC half(3, 2);
  SetStretchBltMode(&half, HALFTONE);
  // 6 x 4 to 3 x 2: destination pixel (1, 0) covers source columns 2 and 3 of rows 0 and 1,
  // rounded as (sum + 2) / 4.
  ASSERT_EQ(dib->DrawPreviewRect(&half, 0, 0, 3, 2, 0, 0, 6, 4), 4);
  for (int c = 0; c < 3; ++c) {
    const int sum = bmp::pattern(2, 0, c) + bmp::pattern(3, 0, c) + bmp::pattern(2, 1, c) + bmp::pattern(3, 1, c);
    EXPECT_EQ((half.pixel(1, 0) >> (8 * c)) & 0xFF, static_cast<unsigned>((sum + 2) / 4)) << c;
  }

  // Source x 3 plus width 4 reaches column 7 of a 6-wide image.
  EXPECT_EQ(dib->DrawPreviewRect(&dc, 0, 0, 4, 4, 3, 0, 4, 4), GDI_ERROR); // past the right edge
  EXPECT_NE(errorLog().find("Warning - DrawPreview Failed"), std::string::npos);
  // A 0 x 0 size is refused, so there are no bits to draw.
  CDib empty(sized(0, 0), kFrameHeight, kFrameWidth);
  EXPECT_EQ(empty.DrawPreview(&dc, 0, 0, 4, 4), GDI_ERROR);
}

} // namespace
