// libqelfpx.so: a small FlashPix library of our own with the entry points,
// records and error numbers qelmix relies on, over a file format of ours
// (FORMAT.md). Every field read from a file is checked before use; a
// rectangle decodes only the strips it touches.
#include "qelfpx.h"

#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 targets; it gates the SSSE3 expander and the run-time CPU check in
// ExpandToWords, so other targets compile only the scalar copy.
#define QELFPX_X86 1
#endif

namespace {

constexpr char kMagic[4] = {'Q', 'F', 'P', 'X'};
// Stored little-endian at bytes 4-5 after the magic; ReadHeader refuses any other value with
// QELFPX_INVALID_FILE.
constexpr std::uint16_t kVersion = 1;
// Header layout: magic 0-3, version 4-5, level count 6-7, width 8, height 12, tile width 16, tile
// height 20, uncalibrated flag 24, component count 26-27, four (colour, data type) pairs 28-59,
// alpha type 60, viewing mask 64; the level table starts at byte 72.
constexpr std::size_t kHeaderSize = 72;
// Level entry: width 0, height 4, compression 8, quality byte 12, strip rows 16, strip count 20,
// 64-bit strip-table offset 24.
constexpr std::size_t kLevelSize = 32;
// Strip entry: 64-bit file offset, then 32-bit byte length.
constexpr std::size_t kStripEntrySize = 12;
// Applied to image width and height both when reading a header and when creating an image.
constexpr std::uint32_t kMaxSide = 65535;
// Bounds tile sides and a level's strip rows; WriteFile uses the tile height as strip rows, so
// files it writes pass ReadHeader's strip-row check.
constexpr std::uint32_t kMaxTile = 4096;
// A baseline Huffman stream spends at least 2 bits (a DC code and an end of
// block) on every 8 x 8 block, and its components' blocks cover each pixel
// at least once in two: fewer bytes than this many pixels per byte cannot
// hold a strip, however its header sizes it.
constexpr std::uint64_t kMaxJpegPixelsPerByte = 512;

// One resolution as parsed from its level entry and strip table; offsets and lengths get
// stripCount entries, strip s covering rows s * stripRows onward, the last one possibly short
// (height 150, 64 rows a strip: strips of 64, 64 and 22 rows).
struct Level {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 0 for raw interleaved bytes, 2 for a JPEG stream; ReadHeader refuses anything else.
  std::uint32_t compression = 0;
  // Only reported back through FPX_GetResolutionInfo; decoding does not use it.
  std::uint8_t quality = 0;
  std::uint32_t stripRows = 0;
  std::uint32_t stripCount = 0;
  std::uint64_t tableOffset = 0;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> lengths;
};

}  // namespace

// One handle in one of two modes: reading (file open, levels parsed, one decoded strip cached) or
// writing (a zeroed full-resolution buffer that reaches disk only in FPX_CloseImage). Entry points
// check Live before touching it.
struct QelfpxImage {
  // Read entry points answer QELFPX_NOT_READY for a writing handle; FPX_WriteImageRectangle
  // answers it for a reading one.
  bool writing = false;
  std::string name;
  std::FILE* file = nullptr;
  // Upper bound against which every offset and length read from the file is checked.
  std::uint64_t fileSize = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tileWidth = 64;
  std::uint32_t tileHeight = 64;
  QelfpxColorSpace colorSpace{};
  std::uint32_t alphaType = 0;
  // Bit i set means viewing parameter i (0..5) is present; ReadHeader refuses a mask above 0x3F.
  std::uint32_t viewingMask = 0;
  std::vector<Level> levels;
  // The last strip decoded.
  int cachedLevel = -1;
  // Meaningful only while cachedLevel is not -1.
  std::uint32_t cachedStrip = 0;
  // The cached strip, width x rows x components interleaved bytes.
  std::vector<std::uint8_t> strip;
  // Writing: the full resolution, interleaved.
  std::vector<std::uint8_t> pixels;
  // 0 or 2 as checked at creation; copied into every level entry WriteFile writes.
  std::uint32_t compressOption = 0;
  // Used when FPX_SetJPEGCompression is never called; written as each level's quality byte only
  // when compressing.
  std::uint32_t quality = 90;
  // When false WriteFile writes only the full resolution.
  bool hierarchy = true;
};

namespace {

// A function-local static, built on first use; a handle is in it from a successful open or create
// until FPX_CloseImage erases it.
std::set<QelfpxImage*>& LiveImages() {
  static std::set<QelfpxImage*> images;
  return images;
}

// A closed handle is no longer in the set, so it is refused with QELFPX_BAD_HANDLE instead of
// being dereferenced.
bool Live(QelfpxImage* image) { return image != nullptr && LiveImages().count(image) != 0; }

// QELFPX_FAIL="FPX_Name=N": the error that entry point answers instead.
std::uint32_t Injected(const char* entry) {
  // Read on every call, so a test may change it between calls; one variable names one entry point
  // at a time.
  const char* text = std::getenv("QELFPX_FAIL");
  if (text == nullptr) return 0;
  const std::size_t n = std::strlen(entry);
  // The name must be a prefix followed by '=': "FPX_GetAlphaType=26" makes FPX_GetAlphaType answer
  // 26. A value that parses to 0 injects nothing.
  if (std::strncmp(text, entry, n) != 0 || text[n] != '=') return 0;
  return static_cast<std::uint32_t>(std::strtoul(text + n + 1, nullptr, 10));
}

// Little-endian field access, whatever the host byte order.
std::uint16_t Get16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }
std::uint32_t Get32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}
// Low 32-bit word first, as Put64 writes it.
std::uint64_t Get64(const std::uint8_t* b) { return Get32(b) | std::uint64_t{Get32(b + 4)} << 32; }
void Put16(std::uint8_t* b, std::uint16_t v) {
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* b, std::uint64_t v) {
  Put32(b, static_cast<std::uint32_t>(v));
  Put32(b + 4, static_cast<std::uint32_t>(v >> 32));
}

// Rounds up, so 5 becomes 3 and 1 stays 1; reader and writer derive each lower level's size from
// the one above with it.
std::uint32_t HalfUp(std::uint32_t n) { return (n + 1) / 2; }

// False on a failed seek or a short read; each caller chooses which error number that becomes.
bool ReadAt(std::FILE* f, std::uint64_t offset, void* data, std::size_t n) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(data, 1, n, f) == n;
}

// ---- JPEG strips (libjpeg errors come back through a jump) ----

struct JpegErrors {
  // Must stay the first member: JpegFail turns cinfo->err back into a JpegErrors pointer, which
  // holds only with this at offset 0.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process; control jumps back to the setjmp
// in EncodeStrip or DecodeStrip, which destroy the object and answer false.
[[noreturn]] void JpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
// Drops libjpeg's warning and trace text.
void JpegQuiet(j_common_ptr) {}

// One component is greyscale and three RGB; other counts pass as JCS_UNKNOWN, which libjpeg stores
// with no colour conversion.
J_COLOR_SPACE JpegSpace(std::uint32_t components) {
  return components == 3 ? JCS_RGB : components == 1 ? JCS_GRAYSCALE : JCS_UNKNOWN;
}

// Encodes rows x width x components bytes; false when libjpeg fails.
bool EncodeStrip(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t rows, std::uint32_t components,
                 std::uint32_t quality, std::vector<std::uint8_t>* out) {
  jpeg_compress_struct c;
  JpegErrors errors;
  // jpeg_mem_dest allocates this buffer; it is released with free on both the success and the
  // failure path.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  c.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JpegFail;
  errors.pub.output_message = JpegQuiet;
  // Nonzero only when JpegFail jumps back here after a libjpeg error.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = width;
  c.image_height = rows;
  c.input_components = static_cast<int>(components);
  c.in_color_space = JpegSpace(components);
  jpeg_set_defaults(&c);
  // Quality is capped at 100; TRUE keeps the quantisation tables baseline-compatible.
  jpeg_set_quality(&c, static_cast<int>(std::min<std::uint32_t>(quality, 100)), TRUE);
  jpeg_start_compress(&c, TRUE);
  // Row r of the strip starts r * width * components bytes in.
  while (c.next_scanline < rows) {
    JSAMPROW row = const_cast<std::uint8_t*>(pixels) + std::size_t{c.next_scanline} * width * components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copied out so libjpeg's buffer can be freed; WriteFile reuses one out vector for all strips.
  out->assign(buffer, buffer + size);
  std::free(buffer);
  return true;
}

// Decodes into pixels, which must already hold width x rows x components bytes; a stream whose
// header disagrees with the level is refused before anything is written.
bool DecodeStrip(const std::vector<std::uint8_t>& data, std::uint32_t width, std::uint32_t rows,
                 std::uint32_t components, std::uint8_t* pixels) {
  jpeg_decompress_struct d;
  JpegErrors errors;
  d.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JpegFail;
  errors.pub.output_message = JpegQuiet;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  // Caps libjpeg's own working memory at 64 MiB.
  d.mem->max_memory_to_use = 64L << 20;
  jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
  // TRUE demands an image: a tables-only stream raises an error and lands in the setjmp branch.
  jpeg_read_header(&d, TRUE);
  // Size and component count must match the level exactly, and progressive streams are refused, so
  // the output rows fit the buffer.
  if (d.image_width != width || d.image_height != rows || d.num_components != static_cast<int>(components) ||
      d.progressive_mode) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  // Three-component YCbCr streams come back as RGB, the form EncodeStrip was given; other spaces
  // stay as stored so the byte count per pixel is unchanged.
  d.out_color_space = d.jpeg_color_space == JCS_YCbCr && components == 3 ? JCS_RGB : d.jpeg_color_space;
  jpeg_start_decompress(&d);
  // The output component count is only fixed once decompression starts, hence a second check here.
  if (d.output_components != static_cast<int>(components)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  while (d.output_scanline < rows) {
    JSAMPROW row = pixels + std::size_t{d.output_scanline} * width * components;
    // Any read that yields no row fails the strip.
    if (jpeg_read_scanlines(&d, &row, 1) != 1) {
      jpeg_destroy_decompress(&d);
      return false;
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// ---- reading ----

std::uint32_t ReadHeader(QelfpxImage* image) {
  // Fills the handle from the file and validates every field before a strip is read; the first bad
  // field ends it, and the caller frees the handle on any nonzero answer.
  std::FILE* f = image->file;
  // The end position gives fileSize, the bound for all later offsets.
  if (fseeko(f, 0, SEEK_END) != 0) return QELFPX_READ_ERROR;
  const off_t end = ftello(f);
  if (end < 0) return QELFPX_READ_ERROR;
  image->fileSize = static_cast<std::uint64_t>(end);
  std::uint8_t h[kHeaderSize];
  // A file shorter than the 72-byte header is an invalid file, not a read error.
  if (!ReadAt(f, 0, h, sizeof h)) return QELFPX_INVALID_FILE;
  if (std::memcmp(h, kMagic, 4) != 0 || Get16(h + 4) != kVersion) return QELFPX_INVALID_FILE;
  const std::uint16_t count = Get16(h + 6);
  image->width = Get32(h + 8);
  image->height = Get32(h + 12);
  image->tileWidth = Get32(h + 16);
  image->tileHeight = Get32(h + 20);
  QelfpxColorSpace& cs = image->colorSpace;
  cs.isUncalibrated = h[24];
  cs.componentCount = Get16(h + 26);
  for (int i = 0; i < QELFPX_MAX_COMPONENTS; ++i) {
    cs.components[i].color = Get32(h + 28 + 8 * i);
    cs.components[i].dataType = Get32(h + 32 + 8 * i);
  }
  image->alphaType = Get32(h + 60);
  image->viewingMask = Get32(h + 64);
  // Limits checked together after all header fields are read.
  if (count < 1 || count > QELFPX_MAX_RESOLUTIONS || image->width < 1 || image->width > kMaxSide ||
      image->height < 1 || image->height > kMaxSide || image->tileWidth < 1 || image->tileWidth > kMaxTile ||
      image->tileHeight < 1 || image->tileHeight > kMaxTile || cs.componentCount < 1 ||
      cs.componentCount > QELFPX_MAX_COMPONENTS || image->viewingMask > 0x3F)
    return QELFPX_INVALID_FILE;
  // Only the first componentCount entries must be one-byte data with a colour code up to
  // QELFPX_COLOUR_GREY.
  for (int i = 0; i < cs.componentCount; ++i)
    if (cs.components[i].dataType != 0 || cs.components[i].color > QELFPX_COLOUR_GREY) return QELFPX_INVALID_FILE;

  // The level table follows the header directly: at most 29 x 32 bytes.
  std::vector<std::uint8_t> table(std::size_t{count} * kLevelSize);
  if (!ReadAt(f, kHeaderSize, table.data(), table.size())) return QELFPX_INVALID_FILE;
  image->levels.resize(count);
  for (std::uint16_t l = 0; l < count; ++l) {
    const std::uint8_t* e = table.data() + std::size_t{l} * kLevelSize;
    Level& level = image->levels[l];
    level.width = Get32(e);
    level.height = Get32(e + 4);
    level.compression = Get32(e + 8);
    level.quality = e[12];
    level.stripRows = Get32(e + 16);
    level.stripCount = Get32(e + 20);
    level.tableOffset = Get64(e + 24);
  }
  // The full resolution is the last level; each lower one halves it.
  for (int l = count - 1; l >= 0; --l) {
    Level& level = image->levels[static_cast<std::size_t>(l)];
    // The top level must equal the header's size and each lower one HalfUp of the level above: a
    // 1000 x 600 image with three levels needs 1000 x 600, 500 x 300 and 250 x 150.
    const std::uint32_t w = l == count - 1 ? image->width : HalfUp(image->levels[l + 1].width);
    const std::uint32_t h2 = l == count - 1 ? image->height : HalfUp(image->levels[l + 1].height);
    if (level.width != w || level.height != h2) return QELFPX_INVALID_FILE;
    if (level.compression != 0 && level.compression != 2) return QELFPX_INVALID_FILE;
    if (level.stripRows < 1 || level.stripRows > kMaxTile) return QELFPX_INVALID_FILE;
    // Strip count is height divided by strip rows, rounded up: height 150 at 64 rows needs 3.
    if (level.stripCount != (level.height + level.stripRows - 1) / level.stripRows) return QELFPX_INVALID_FILE;
    const std::uint64_t tableBytes = std::uint64_t{level.stripCount} * kStripEntrySize;
    // Compared against fileSize minus the offset rather than adding the two, so no sum can wrap.
    if (level.tableOffset > image->fileSize || tableBytes > image->fileSize - level.tableOffset)
      return QELFPX_INVALID_FILE;
    // Its size is already bounded by the file size; a failed allocation throws bad_alloc, which
    // FPX_OpenImageReadOnly turns into QELFPX_NO_MEMORY.
    std::vector<std::uint8_t> strips(static_cast<std::size_t>(tableBytes));
    if (!ReadAt(f, level.tableOffset, strips.data(), strips.size())) return QELFPX_READ_ERROR;
    level.offsets.resize(level.stripCount);
    level.lengths.resize(level.stripCount);
    for (std::uint32_t s = 0; s < level.stripCount; ++s) {
      const std::uint8_t* e = strips.data() + std::size_t{s} * kStripEntrySize;
      level.offsets[s] = Get64(e);
      level.lengths[s] = Get32(e + 8);
      if (level.offsets[s] > image->fileSize || level.lengths[s] > image->fileSize - level.offsets[s])
        return QELFPX_INVALID_FILE;
      // s is below stripCount, so s * stripRows is below height; with height 150, 64 rows and s =
      // 2 this gives 22 rows.
      const std::uint32_t rows = std::min(level.stripRows, level.height - s * level.stripRows);
      const std::uint64_t raw = std::uint64_t{level.width} * rows * cs.componentCount;
      // Raw strips must be exactly width x rows x components bytes; JPEG strips need only pass the
      // floor below, so 1000 x 64 pixels need at least 125 bytes.
      if (level.compression == 0 && level.lengths[s] != raw) return QELFPX_INVALID_FILE;
      // The strip buffer is sized from the level: a stream too short for it
      // is refused before that memory is taken.
      if (level.compression == 2 &&
          std::uint64_t{level.lengths[s]} * kMaxJpegPixelsPerByte < std::uint64_t{level.width} * rows)
        return QELFPX_INVALID_FILE;
    }
  }
  return QELFPX_OK;
}

// Makes strip s of level l the cached one.
std::uint32_t LoadStrip(QelfpxImage* image, std::uint32_t l, std::uint32_t s) {
  // Consecutive rows of one strip, as FPX_ReadImageRectangle asks for them, reuse the decode.
  if (image->cachedLevel == static_cast<int>(l) && image->cachedStrip == s) return QELFPX_OK;
  const Level& level = image->levels[l];
  const std::uint32_t components = image->colorSpace.componentCount;
  // The caller guarantees l and s are in range.
  const std::uint32_t rows = std::min(level.stripRows, level.height - s * level.stripRows);
  // Cleared before the buffer is refilled, so a failed read or decode leaves no entry claiming a
  // half-written strip.
  image->cachedLevel = -1;
  try {
    image->strip.resize(std::size_t{level.width} * rows * components);
    if (level.compression == 0) {
      // For raw strips the stored length equals the buffer size, checked by ReadHeader.
      if (!ReadAt(image->file, level.offsets[s], image->strip.data(), image->strip.size())) return QELFPX_READ_ERROR;
    } else {
      std::vector<std::uint8_t> data(level.lengths[s]);
      if (!ReadAt(image->file, level.offsets[s], data.data(), data.size())) return QELFPX_READ_ERROR;
      // Decoded straight into the strip buffer, which DecodeStrip relies on being sized for this
      // level and strip.
      if (!DecodeStrip(data, level.width, rows, components, image->strip.data())) return QELFPX_JPEG_ERROR;
    }
  } catch (const std::bad_alloc&) {
    return QELFPX_NO_MEMORY;
  }
  image->cachedLevel = static_cast<int>(l);
  image->cachedStrip = s;
  return QELFPX_OK;
}

// n 3-byte pixels into bytes 0-2 of n 4-byte words, byte 3 of each kept.
// Nothing past the last pixel's third byte is touched: the caller's
// components may end there.
void ExpandToWordsScalar(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) {
  // Copies three bytes a pixel and steps four on the output, never writing byte 3 of a word.
  for (std::uint32_t x = 0; x < n; ++x, in += 3, out += 4) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
}

#ifdef QELFPX_X86
// Four pixels a step; each load takes 16 bytes for 12 and each store puts 16,
// so the last two pixels are left to the scalar loop: nothing past the row
// is read and nothing past the last pixel written.
__attribute__((target("ssse3"))) void ExpandToWordsSsse3(const std::uint8_t* in, std::uint8_t* out,
                                                         std::uint32_t n) {
  // Moves input bytes 0-2, 3-5, 6-8, 9-11 into bytes 0-2 of four words; the -1 lanes come out
  // zero, leaving room for the kept bytes.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // Selects byte 3 of each little-endian word, the byte the caller's buffer keeps.
  const __m128i high = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::uint32_t x = 0;
  // A 16-byte load from pixel x reaches the first byte of pixel x + 5, so six pixels must remain;
  // with n = 10 steps run at x = 0 and 4 and the scalar loop does the last 2.
  for (; x + 6 <= n; x += 4, in += 12, out += 16) {
    const __m128i pixels = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread);
    // The destination is read first so each word's byte 3 survives the full 16-byte store.
    const __m128i kept = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out)), high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(kept, pixels));
  }
  // The remaining n - x pixels, all of them when n is below 6.
  ExpandToWordsScalar(in, out, n - x);
}
#endif

void ExpandToWords(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) {
#ifdef QELFPX_X86
  // Checked once and kept in a function-local static.
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return ExpandToWordsSsse3(in, out, n);
#endif
  ExpandToWordsScalar(in, out, n);
}

// Index of the file component with this colour code, or -1.
int ComponentIndex(const QelfpxColorSpace& cs, std::uint32_t color) {
  // The first match among the file's components; -1 when the file lacks the colour.
  for (int i = 0; i < cs.componentCount; ++i)
    if (cs.components[i].color == color) return i;
  return -1;
}

// Strides are taken as given; only the count, the data pointers and the one-byte data type are
// checked.
bool DescUsable(const QelfpxImageDesc* desc) {
  if (desc == nullptr || desc->componentCount > QELFPX_MAX_COMPONENTS) return false;
  for (std::uint32_t i = 0; i < desc->componentCount; ++i)
    if (desc->components[i].data == nullptr || desc->components[i].dataType != 0) return false;
  return true;
}

// ---- writing ----

// Level l + 1 halved: each pixel the rounded mean of up to four.
std::vector<std::uint8_t> Halve(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h,
                                std::uint32_t comps) {
  // Odd sides pair the last column or row with itself: for width 5, output column 2 averages
  // source column 4 twice.
  const std::uint32_t hw = HalfUp(w), hh = HalfUp(h);
  std::vector<std::uint8_t> out(std::size_t{hw} * hh * comps);
  for (std::uint32_t y = 0; y < hh; ++y) {
    const std::uint32_t y0 = 2 * y, y1 = std::min(2 * y + 1, h - 1);
    for (std::uint32_t x = 0; x < hw; ++x) {
      const std::uint32_t x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
      for (std::uint32_t c = 0; c < comps; ++c) {
        const auto at = [&](std::uint32_t xx, std::uint32_t yy) { return src[(std::size_t{yy} * w + xx) * comps + c]; };
        // At most 4 x 255, and adding 2 before dividing rounds to nearest: 1, 2, 2, 2 sum to 7 and
        // give 2.
        const std::uint32_t sum = at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1);
        out[(std::size_t{y} * hw + x) * comps + c] = static_cast<std::uint8_t>((sum + 2) / 4);
      }
    }
  }
  return out;
}

// Builds every level from the full resolution, writes strip data after the header and table area,
// then writes the header and tables at offset 0 once the offsets are known.
std::uint32_t WriteFile(QelfpxImage* image) {
  const std::uint32_t comps = image->colorSpace.componentCount;
  // Levels down to one tile, unless only the full resolution is wanted.
  std::uint32_t count = 1;
  // Halving stops when both sides fit one tile or at 29 levels: 1000 x 600 with 64 x 64 tiles
  // gives five levels, the smallest 63 x 38.
  if (image->hierarchy) {
    std::uint32_t w = image->width, h = image->height;
    while ((w > image->tileWidth || h > image->tileHeight) && count < QELFPX_MAX_RESOLUTIONS) {
      w = HalfUp(w);
      h = HalfUp(h);
      ++count;
    }
  }
  std::vector<std::vector<std::uint8_t>> pixels(count);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes(count);
  // The full resolution moves out of the handle, which is deleted right after this call.
  pixels[count - 1] = std::move(image->pixels);
  sizes[count - 1] = {image->width, image->height};
  // Each lower level is halved from the one above, filling down to level 0.
  for (std::uint32_t l = count - 1; l > 0; --l) {
    pixels[l - 1] = Halve(pixels[l], sizes[l].first, sizes[l].second, comps);
    sizes[l - 1] = {HalfUp(sizes[l].first), HalfUp(sizes[l].second)};
  }

  // Reopens, truncating, the file FPX_CreateImageByFilename made.
  std::FILE* f = std::fopen(image->name.c_str(), "wb");
  if (f == nullptr) return QELFPX_WRITE_ERROR;
  // Every level uses the tile height as strip rows.
  const std::uint32_t rowsPer = image->tileHeight;
  // Strip tables follow the level table in level order; strip data begins after the last table.
  std::uint64_t position = kHeaderSize + std::uint64_t{count} * kLevelSize;
  std::vector<std::uint64_t> tableOffsets(count);
  for (std::uint32_t l = 0; l < count; ++l) {
    tableOffsets[l] = position;
    position += std::uint64_t{(sizes[l].second + rowsPer - 1) / rowsPer} * kStripEntrySize;
  }
  // Zero-filled, so unused header bytes and entry padding are written as 0.
  std::vector<std::uint8_t> head(static_cast<std::size_t>(position), 0);
  std::memcpy(head.data(), kMagic, 4);
  Put16(head.data() + 4, kVersion);
  Put16(head.data() + 6, static_cast<std::uint16_t>(count));
  Put32(head.data() + 8, image->width);
  Put32(head.data() + 12, image->height);
  Put32(head.data() + 16, image->tileWidth);
  Put32(head.data() + 20, image->tileHeight);
  head[24] = image->colorSpace.isUncalibrated;
  Put16(head.data() + 26, static_cast<std::uint16_t>(comps));
  for (int i = 0; i < QELFPX_MAX_COMPONENTS; ++i) {
    Put32(head.data() + 28 + 8 * i, image->colorSpace.components[i].color);
    Put32(head.data() + 32 + 8 * i, image->colorSpace.components[i].dataType);
  }
  Put32(head.data() + 60, image->alphaType);
  Put32(head.data() + 64, image->viewingMask);
  // Strip data is written past the table area first; the area itself is written last.
  bool ok = fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
  std::vector<std::uint8_t> encoded;
  for (std::uint32_t l = 0; l < count && ok; ++l) {
    const auto [w, h] = sizes[l];
    const std::uint32_t strips = (h + rowsPer - 1) / rowsPer;
    std::uint8_t* e = head.data() + kHeaderSize + std::size_t{l} * kLevelSize;
    Put32(e, w);
    Put32(e + 4, h);
    Put32(e + 8, image->compressOption);
    // Raw levels carry quality 0.
    e[12] = static_cast<std::uint8_t>(image->compressOption ? image->quality : 0);
    Put32(e + 16, rowsPer);
    Put32(e + 20, strips);
    Put64(e + 24, tableOffsets[l]);
    for (std::uint32_t s = 0; s < strips && ok; ++s) {
      const std::uint32_t rows = std::min(rowsPer, h - s * rowsPer);
      // Strip s begins at row s * rowsPer of the level's interleaved pixels.
      const std::uint8_t* data = pixels[l].data() + std::size_t{s} * rowsPer * w * comps;
      std::size_t length = std::size_t{rows} * w * comps;
      if (image->compressOption != 0) {
        if (!EncodeStrip(data, w, rows, comps, image->quality, &encoded)) {
          std::fclose(f);
          return QELFPX_JPEG_ERROR;
        }
        data = encoded.data();
        length = encoded.size();
      }
      // Records where this strip's bytes begin and how long they are before position advances.
      std::uint8_t* entry = head.data() + tableOffsets[l] + std::size_t{s} * kStripEntrySize;
      Put64(entry, position);
      // A raw strip is at most 65535 x 4096 x 4 bytes, which fits 32 bits.
      Put32(entry + 8, static_cast<std::uint32_t>(length));
      ok = std::fwrite(data, 1, length, f) == length;
      position += length;
    }
  }
  // The header goes to offset 0 only if every strip was written.
  ok = ok && fseeko(f, 0, SEEK_SET) == 0 && std::fwrite(head.data(), 1, head.size(), f) == head.size();
  // fclose runs whatever happened before, and its own failure counts, since buffered data is
  // flushed there.
  ok = std::fclose(f) == 0 && ok;
  return ok ? QELFPX_OK : QELFPX_WRITE_ERROR;
}

// Shared by the six viewing getters: injected error, then handle, then the mask bit; the record is
// zeroed, as only whether a parameter is set is reported.
std::uint32_t ViewingQuery(QelfpxImage* image, QelfpxViewingRecord* out, std::uint32_t index, const char* entry) {
  if (const std::uint32_t e = Injected(entry)) return e;
  if (!Live(image)) return QELFPX_BAD_HANDLE;
  // Mask 0x21, for instance, sets the affine matrix (bit 0) and the ROI (bit 5).
  if ((image->viewingMask >> index & 1u) == 0) return QELFPX_NOT_SET;
  if (out != nullptr) *out = QelfpxViewingRecord{};
  return QELFPX_OK;
}

}  // namespace

extern "C" {

// Holds no state; it answers only an injected error.
uint32_t FPX_InitSystem(void) { return Injected("FPX_InitSystem"); }

uint32_t FPX_SetToolkitMemoryLimit(uint32_t* bytes) {
  if (const std::uint32_t e = Injected("FPX_SetToolkitMemoryLimit")) return e;
  // The limit value is never read; only a null pointer is refused.
  return bytes == nullptr ? QELFPX_BAD_PARAMETER : QELFPX_OK;
}

// Leaves open handles as they are.
uint32_t FPX_ClearSystem(void) { return QELFPX_OK; }

uint32_t FPX_CloseImage(QelfpxImage* image) {
  // The handle leaves the registry before anything else, so it is dead whatever this call answers.
  if (!Live(image)) return QELFPX_BAD_HANDLE;
  LiveImages().erase(image);
  std::uint32_t result = Injected("FPX_CloseImage");
  // A writing handle's file is written here, so write and JPEG errors surface at close; an
  // injected error skips the write but still frees the handle.
  if (image->writing && result == 0) result = WriteFile(image);
  if (image->file != nullptr) std::fclose(image->file);
  delete image;
  return result;
}

// Frees nothing and reports 0 bytes freed.
uint32_t FPX_PurgeToolkitMemory(uint32_t, uint32_t* freed) {
  if (const std::uint32_t e = Injected("FPX_PurgeToolkitMemory")) return e;
  if (freed != nullptr) *freed = 0;
  return QELFPX_OK;
}

// The storage path argument is ignored.
uint32_t FPX_OpenImageReadOnly(const char* name, void*, uint32_t* width, uint32_t* height, uint32_t* tileWidth,
                               uint32_t* tileHeight, QelfpxColorSpace* colorSpace, QelfpxImage** image) {
  if (const std::uint32_t e = Injected("FPX_OpenImageReadOnly")) return e;
  if (name == nullptr || width == nullptr || height == nullptr || tileWidth == nullptr || tileHeight == nullptr ||
      colorSpace == nullptr || image == nullptr)
    return QELFPX_BAD_PARAMETER;
  *image = nullptr;
  // Non-throwing new so a failed allocation answers QELFPX_NO_MEMORY.
  auto* opened = new (std::nothrow) QelfpxImage;
  if (opened == nullptr) return QELFPX_NO_MEMORY;
  opened->name = name;
  // Any failure to open for reading answers QELFPX_FILE_NOT_FOUND.
  opened->file = std::fopen(name, "rb");
  if (opened->file == nullptr) {
    delete opened;
    return QELFPX_FILE_NOT_FOUND;
  }
  std::uint32_t result;
  // ReadHeader's vectors may throw bad_alloc for large strip tables.
  try {
    result = ReadHeader(opened);
  } catch (const std::bad_alloc&) {
    result = QELFPX_NO_MEMORY;
  }
  // On failure the handle is never registered and *image stays null.
  if (result != 0) {
    std::fclose(opened->file);
    delete opened;
    return result;
  }
  // Registered only after the whole header and every strip table passed validation.
  LiveImages().insert(opened);
  *width = opened->width;
  *height = opened->height;
  *tileWidth = opened->tileWidth;
  *tileHeight = opened->tileHeight;
  *colorSpace = opened->colorSpace;
  *image = opened;
  return QELFPX_OK;
}

// One entry per level, smallest first, each with the image's single colour space; unused entries
// are zeroed.
uint32_t FPX_GetResolutionInfo(QelfpxImage* image, QelfpxResolutionInfo* info) {
  if (const std::uint32_t e = Injected("FPX_GetResolutionInfo")) return e;
  if (!Live(image)) return QELFPX_BAD_HANDLE;
  if (info == nullptr) return QELFPX_BAD_PARAMETER;
  // A writing handle has no levels until it is closed.
  if (image->writing) return QELFPX_NOT_READY;
  std::memset(info, 0, sizeof *info);
  info->count = static_cast<std::int16_t>(image->levels.size());
  for (std::size_t l = 0; l < image->levels.size(); ++l) {
    info->resolutions[l].compressOption = image->levels[l].compression;
    info->resolutions[l].quality = image->levels[l].quality;
    info->resolutions[l].colorSpace = image->colorSpace;
  }
  // Test switches: report another count (the entries stay as they are), or
  // resolution N with the YCC colour space.
  if (const char* forced = std::getenv("QELFPX_RESOLUTIONS"))
    info->count = static_cast<std::int16_t>(std::strtol(forced, nullptr, 10));
  // Test switch: entry N is given the YCC description, only for N within the record's 29 entries.
  if (const char* other = std::getenv("QELFPX_YCC_RESOLUTION")) {
    const long l = std::strtol(other, nullptr, 10);
    if (l >= 0 && l < QELFPX_MAX_RESOLUTIONS)
      FPX_CreateFPXColorSpace(QELFPX_BASELINE_YCC, &info->resolutions[l].colorSpace);
  }
  return QELFPX_OK;
}

// Copies an inclusive rectangle of one level; output row y - y0 starts at data + lineStride x (y -
// y0), and pixels step by columnStride.
uint32_t FPX_ReadImageRectangle(QelfpxImage* image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                                uint32_t levelIndex, const QelfpxImageDesc* desc) {
  if (const std::uint32_t e = Injected("FPX_ReadImageRectangle")) return e;
  if (!Live(image)) return QELFPX_BAD_HANDLE;
  if (image->writing) return QELFPX_NOT_READY;
  if (!DescUsable(desc) || levelIndex >= image->levels.size()) return QELFPX_BAD_PARAMETER;
  const Level& level = image->levels[levelIndex];
  // Inclusive bounds: at level width 250, x1 = 249 is accepted and 250 refused.
  if (x0 > x1 || y0 > y1 || x1 >= level.width || y1 >= level.height) return QELFPX_BAD_PARAMETER;
  const std::uint32_t comps = image->colorSpace.componentCount;
  // File component index for each requested one; -1 leaves that output untouched.
  int source[QELFPX_MAX_COMPONENTS];
  for (std::uint32_t i = 0; i < desc->componentCount; ++i)
    source[i] = ComponentIndex(image->colorSpace, desc->components[i].color);
  // The common case: three adjacent components in 4-byte pixels (the reader's
  // bytes 1-3 of its words).
  const QelfpxComponentDesc* d0 = desc->components;
  // Packed fast path: the file's three components requested in order into one buffer of 4-byte
  // words whose component addresses are adjacent bytes with equal strides.
  const bool packed = comps == 3 && desc->componentCount == 3 && source[0] == 0 && source[1] == 1 &&
                      source[2] == 2 && d0[0].columnStride == 4 && d0[1].columnStride == 4 &&
                      d0[2].columnStride == 4 && d0[1].data == d0[0].data + 1 && d0[2].data == d0[0].data + 2 &&
                      d0[1].lineStride == d0[0].lineStride && d0[2].lineStride == d0[0].lineStride;
  // Rows go in order so each strip is decoded once; with 64-row strips, y = 130 is row 2 of strip
  // 2.
  for (std::uint32_t y = y0; y <= y1; ++y) {
    const std::uint32_t s = y / level.stripRows;
    if (const std::uint32_t e = LoadStrip(image, levelIndex, s)) return e;
    // Start of row y inside the cached strip.
    const std::uint8_t* row = image->strip.data() + std::size_t{y - s * level.stripRows} * level.width * comps;
    if (packed) {
      // Pixel x is the word at data + 4x; its last byte is left as it is.
      ExpandToWords(row + std::size_t{x0} * 3, d0[0].data + std::ptrdiff_t{d0[0].lineStride} * (y - y0),
                    x1 - x0 + 1);
      continue;
    }
    for (std::uint32_t i = 0; i < desc->componentCount; ++i) {
      // Components the file does not have are skipped.
      if (source[i] < 0) continue;
      const QelfpxComponentDesc& d = desc->components[i];
      std::uint8_t* out = d.data + std::ptrdiff_t{d.lineStride} * (y - y0);
      // Component source[i] of pixel x0, then one whole pixel (comps bytes) a step.
      const std::uint8_t* in = row + std::size_t{x0} * comps + static_cast<std::size_t>(source[i]);
      for (std::uint32_t x = x0; x <= x1; ++x, in += comps, out += d.columnStride) *out = *in;
    }
  }
  return QELFPX_OK;
}

// Copies into the in-memory full-resolution buffer; later writes overwrite earlier ones, and
// nothing reaches disk before FPX_CloseImage.
uint32_t FPX_WriteImageRectangle(QelfpxImage* image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                                 const QelfpxImageDesc* desc) {
  if (const std::uint32_t e = Injected("FPX_WriteImageRectangle")) return e;
  if (!Live(image)) return QELFPX_BAD_HANDLE;
  if (!image->writing) return QELFPX_NOT_READY;
  if (!DescUsable(desc) || x0 > x1 || y0 > y1 || x1 >= image->width || y1 >= image->height)
    return QELFPX_BAD_PARAMETER;
  const std::uint32_t comps = image->colorSpace.componentCount;
  for (std::uint32_t i = 0; i < desc->componentCount; ++i) {
    const int target = ComponentIndex(image->colorSpace, desc->components[i].color);
    // A colour absent from the image's description is ignored.
    if (target < 0) continue;
    const QelfpxComponentDesc& d = desc->components[i];
    for (std::uint32_t y = y0; y <= y1; ++y) {
      const std::uint8_t* in = d.data + std::ptrdiff_t{d.lineStride} * (y - y0);
      // Byte target of pixel (x0, y) in the interleaved buffer.
      std::uint8_t* out = image->pixels.data() + (std::size_t{y} * image->width + x0) * comps + target;
      for (std::uint32_t x = x0; x <= x1; ++x, out += comps, in += d.columnStride) *out = *in;
    }
  }
  return QELFPX_OK;
}

// The four background values are ignored; the buffer starts zeroed.
uint32_t FPX_CreateImageByFilename(const char* name, uint32_t width, uint32_t height, uint32_t tileWidth,
                                   uint32_t tileHeight, QelfpxColorSpace colorSpace, uint32_t, uint32_t, uint32_t,
                                   uint32_t, uint32_t compressOption, QelfpxImage** image) {
  if (const std::uint32_t e = Injected("FPX_CreateImageByFilename")) return e;
  if (name == nullptr || image == nullptr) return QELFPX_BAD_PARAMETER;
  *image = nullptr;
  // The same size and component-count limits ReadHeader applies, and compression 0 or 2.
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || tileWidth < 1 || tileWidth > kMaxTile ||
      tileHeight < 1 || tileHeight > kMaxTile || colorSpace.componentCount < 1 ||
      colorSpace.componentCount > QELFPX_MAX_COMPONENTS || (compressOption != 0 && compressOption != 2))
    return QELFPX_BAD_PARAMETER;
  auto* created = new (std::nothrow) QelfpxImage;
  if (created == nullptr) return QELFPX_NO_MEMORY;
  try {
    // Up to 65535 x 65535 x 4 bytes; bad_alloc becomes QELFPX_NO_MEMORY.
    created->pixels.assign(std::size_t{width} * height * colorSpace.componentCount, 0);
  } catch (const std::bad_alloc&) {
    delete created;
    return QELFPX_NO_MEMORY;
  }
  // The file is made now, so a folder that cannot take it fails here.
  std::FILE* probe = std::fopen(name, "wb");
  if (probe == nullptr) {
    delete created;
    return QELFPX_WRITE_ERROR;
  }
  // Left empty; WriteFile reopens and truncates it at close.
  std::fclose(probe);
  created->writing = true;
  created->name = name;
  created->width = width;
  created->height = height;
  created->tileWidth = tileWidth;
  created->tileHeight = tileHeight;
  created->colorSpace = colorSpace;
  // Entries past the count are zeroed, so the header stores zeros for them.
  for (int i = 0; i < QELFPX_MAX_COMPONENTS; ++i)
    if (i >= colorSpace.componentCount) created->colorSpace.components[i] = QelfpxComponent{};
  created->compressOption = compressOption;
  // Registered only once every step above has succeeded.
  LiveImages().insert(created);
  *image = created;
  return QELFPX_OK;
}

uint32_t FPX_SetJPEGCompression(QelfpxImage* image, uint32_t quality) {
  if (const std::uint32_t e = Injected("FPX_SetJPEGCompression")) return e;
  // A reading handle answers QELFPX_BAD_HANDLE here, not QELFPX_NOT_READY.
  if (!Live(image) || !image->writing) return QELFPX_BAD_HANDLE;
  image->quality = std::min<std::uint32_t>(quality, 100);
  return QELFPX_OK;
}

uint32_t FPX_GenerateHierarchy(QelfpxImage* image) {
  if (!Live(image) || !image->writing) return QELFPX_BAD_HANDLE;
  // No injection switch applies here.
  image->hierarchy = true;
  return QELFPX_OK;
}

uint32_t FPX_DoNotComputeHierarchy(QelfpxImage* image) {
  if (const std::uint32_t e = Injected("FPX_DoNotComputeHierarchy")) return e;
  if (!Live(image) || !image->writing) return QELFPX_BAD_HANDLE;
  image->hierarchy = false;
  return QELFPX_OK;
}

uint32_t FPX_GetAlphaType(QelfpxImage* image, uint32_t* alphaType) {
  if (const std::uint32_t e = Injected("FPX_GetAlphaType")) return e;
  if (!Live(image)) return QELFPX_BAD_HANDLE;
  if (alphaType == nullptr) return QELFPX_BAD_PARAMETER;
  *alphaType = image->alphaType;
  return QELFPX_OK;
}

uint32_t FPX_GetImageAffineMatrix(QelfpxImage* image, QelfpxViewingRecord* out) {
  return ViewingQuery(image, out, 0, "FPX_GetImageAffineMatrix");
}
uint32_t FPX_GetImageColorTwistMatrix(QelfpxImage* image, QelfpxViewingRecord* out) {
  return ViewingQuery(image, out, 1, "FPX_GetImageColorTwistMatrix");
}
uint32_t FPX_GetImageContrastAdjustment(QelfpxImage* image, QelfpxViewingRecord* out) {
  return ViewingQuery(image, out, 2, "FPX_GetImageContrastAdjustment");
}
uint32_t FPX_GetImageFilteringValue(QelfpxImage* image, QelfpxViewingRecord* out) {
  return ViewingQuery(image, out, 3, "FPX_GetImageFilteringValue");
}
uint32_t FPX_GetImageResultAspectRatio(QelfpxImage* image, QelfpxViewingRecord* out) {
  return ViewingQuery(image, out, 4, "FPX_GetImageResultAspectRatio");
}
uint32_t FPX_GetImageROI(QelfpxImage* image, QelfpxViewingRecord* out) {
  return ViewingQuery(image, out, 5, "FPX_GetImageROI");
}

// Fills from the table below: the first column is the component count, then colour codes, each
// with data type 0.
uint32_t FPX_CreateFPXColorSpace(uint32_t baseline, QelfpxColorSpace* colorSpace) {
  if (colorSpace == nullptr) return QELFPX_BAD_PARAMETER;
  *colorSpace = QelfpxColorSpace{};
  static const std::uint32_t kCodes[][5] = {
      {3, QELFPX_COLOUR_RED, QELFPX_COLOUR_GREEN, QELFPX_COLOUR_BLUE, 0},
      {4, QELFPX_COLOUR_RED, QELFPX_COLOUR_GREEN, QELFPX_COLOUR_BLUE, QELFPX_COLOUR_ALPHA},
      {3, QELFPX_COLOUR_Y, QELFPX_COLOUR_CB, QELFPX_COLOUR_CR, 0},
      {4, QELFPX_COLOUR_Y, QELFPX_COLOUR_CB, QELFPX_COLOUR_CR, QELFPX_COLOUR_ALPHA},
      {1, QELFPX_COLOUR_GREY, 0, 0, 0},
      {2, QELFPX_COLOUR_GREY, QELFPX_COLOUR_ALPHA, 0, 0},
  };
  int row;
  switch (baseline) {
    case QELFPX_BASELINE_RGB: row = 0; break;
    case QELFPX_BASELINE_RGBA: row = 1; break;
    case QELFPX_BASELINE_YCC: row = 2; break;
    case QELFPX_BASELINE_YCCA: row = 3; break;
    case QELFPX_BASELINE_GREY: row = 4; break;
    case QELFPX_BASELINE_GREYA: row = 5; break;
    // Any other code, QELFPX_BASELINE_OTHER included, answers QELFPX_BAD_PARAMETER with the
    // description left zeroed.
    default: return QELFPX_BAD_PARAMETER;
  }
  colorSpace->componentCount = static_cast<std::uint16_t>(kCodes[row][0]);
  for (std::uint32_t i = 0; i < kCodes[row][0]; ++i) colorSpace->components[i] = {kCodes[row][i + 1], 0};
  return QELFPX_OK;
}

// Order matters: Y, CB, CR answers 3, but BLUE, GREEN, RED matches no model and answers 9; entries
// past the count are not compared.
uint32_t FPX_AnalyseFPXColorSpace(const QelfpxColorSpace* colorSpace) {
  if (colorSpace == nullptr) return QELFPX_BASELINE_OTHER;
  for (std::uint32_t baseline : {0u, 1u, 3u, 4u, 6u, 7u}) {
    QelfpxColorSpace model;
    FPX_CreateFPXColorSpace(baseline, &model);
    bool same = model.componentCount == colorSpace->componentCount;
    for (int i = 0; same && i < model.componentCount; ++i)
      same = model.components[i].color == colorSpace->components[i].color &&
             colorSpace->components[i].dataType == 0;
    if (same) return baseline;
  }
  return QELFPX_BASELINE_OTHER;
}

uint32_t FPX_SetViewing(QelfpxImage* image, uint32_t index) {
  // Index 0..5 sets the bit the matching getter tests; WriteFile stores the mask in the header.
  if (!Live(image) || !image->writing || index > 5) return QELFPX_BAD_PARAMETER;
  image->viewingMask |= 1u << index;
  return QELFPX_OK;
}

uint32_t FPX_SetAlphaType(QelfpxImage* image, uint32_t alphaType) {
  // Stored in the handle and written into the header at close.
  if (!Live(image) || !image->writing) return QELFPX_BAD_PARAMETER;
  image->alphaType = alphaType;
  return QELFPX_OK;
}

}  // extern "C"
