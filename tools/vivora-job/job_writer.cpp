// The job-stream writer behind vivora-job.
#include "job_writer.h"

#include "platform/open_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace vivora_job {

namespace {

// ESC starts every job command written here.
constexpr std::uint8_t ESC = 0x1B;
// Appended right after the first page when faults.strayByte is set.
constexpr std::uint8_t kStrayByte = 0x55;
// Every page header is this long: 'P', a type byte, width, height and stride as 16-bit values,
// then zeros.
constexpr std::size_t kHeaderSize = 32;
// A split header is cut this many bytes after its start.
constexpr std::size_t kSplitAt = 16;

// Little-endian; p[3] is widened first so shifting it by 24 cannot touch the sign of an int.
std::uint32_t u32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void escape(std::vector<std::uint8_t>& out, std::uint8_t command) {
  out.push_back(ESC);
  out.push_back(command);
}

// Little-endian, low byte first; only the low 16 bits of value are written.
void putU16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// No-op escapes (ESC 0x0D, two bytes; ESC 0x00 with an ignored byte, three)
// filling exactly `n` bytes; n is not 1.
void padding(std::vector<std::uint8_t>& out, std::size_t n) {
  // An odd count uses one three-byte escape to leave an even rest; n = 5 gives 3 + 2, n = 0 writes
  // nothing, and n = 1 would wrap the unsigned count.
  if (n % 2) {
    out.insert(out.end(), {ESC, 0x00, 0x00});
    n -= 3;
  }
  for (; n > 0; n -= 2) escape(out, 0x0D);
}

// Page settings are clamped and written as escapes (copies as one or two ASCII digits, 7 as "7"
// and 12 as "12"; film 0 to 2 as 0x2A to 0x2C), then optional padding, the header, the pixel rows
// and ESC 0x0C.
void writePage(std::vector<std::uint8_t>& out, const Page& page, bool badHeader, std::size_t splitChunk) {
  const int copies = std::clamp(page.copies, 0, 99);
  out.insert(out.end(), {ESC, 0x10});
  if (copies >= 10) out.push_back(static_cast<std::uint8_t>('0' + copies / 10));
  out.push_back(static_cast<std::uint8_t>('0' + copies % 10));
  escape(out, page.portrait ? 0x0E : 0x0F);
  escape(out, static_cast<std::uint8_t>(0x2A + std::clamp(page.film, 0, 2)));
  out.insert(out.end(), {ESC, 0x29, static_cast<std::uint8_t>(std::clamp(page.intensity, 0, 255))});
  escape(out, page.tnv ? 0x25 : 0x26);
  escape(out, page.preview ? 0x27 : 0x28);
  escape(out, 0x0A);
  if (splitChunk > 0) {
    // Padding moves the header so that a chunk boundary falls cut bytes into it: with splitChunk
    // 64 and 20 bytes written, cut is 16 and n is (128 - 16 - 20) % 64 = 28, so the header starts
    // at 48 and byte 64 is 16 bytes into it.
    const std::size_t cut = std::min(kSplitAt, splitChunk / 2);
    std::size_t n = (2 * splitChunk - cut - out.size() % splitChunk) % splitChunk;
    // One byte cannot be filled by the escapes in padding, so a whole chunk is added instead.
    if (n == 1) n += splitChunk;
    padding(out, n);
  }
  out.push_back('P');
  out.push_back(badHeader ? 'X' : 'R');
  putU16(out, page.width);
  putU16(out, page.height);
  putU16(out, static_cast<int>(Page::strideOf(page.width)));
  out.insert(out.end(), kHeaderSize - 8, 0);
  const std::size_t size = Page::strideOf(page.width) * static_cast<std::size_t>(page.height);
  // Pixel data beyond stride times height is dropped, and a shortfall is filled with zeros.
  out.insert(out.end(), page.bits.begin(), page.bits.begin() + std::min(size, page.bits.size()));
  if (page.bits.size() < size) out.insert(out.end(), size - page.bits.size(), 0);
  escape(out, 0x0C);
}

} // namespace

// Fills page only on success, setting width, height and bits and leaving other fields as they
// were; on failure it sets *error and leaves page unchanged.
bool readBmp(const std::string& path, Page* page, std::string* error) {
  // Opened without waiting, so a FIFO named by mistake is refused below
  // instead of holding the reader up.
  const int fd = platform::openPath(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + (S_ISDIR(st.st_mode) ? " is a directory, not a file" : " is not a regular file");
    ::close(fd);
    return false;
  }
  // Once fdopen succeeds the FILE owns the descriptor; on failure the descriptor is closed by
  // hand.
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "rb"));
  if (!file) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  std::uint8_t head[54];
  // 54 bytes covers the 14-byte BMP file header and a 40-byte info header, whose offset, width,
  // height, bit count and compression fields are read below.
  if (std::fread(head, 1, sizeof head, file.get()) != sizeof head || head[0] != 'B' || head[1] != 'M') {
    *error = path + " is not a BMP file";
    return false;
  }
  const std::uint32_t offset = u32(head + 10);
  const std::uint32_t headerSize = u32(head + 14);
  const std::int32_t width = static_cast<std::int32_t>(u32(head + 18));
  const std::int32_t rawHeight = static_cast<std::int32_t>(u32(head + 22));
  if (headerSize < 40 || u16(head + 28) != 24 || u32(head + 30) != 0) {
    *error = path + ": only uncompressed 24-bit BMP files are taken";
    return false;
  }
  // A negative height marks rows stored top-down; widening to 64 bits lets INT32_MIN be negated
  // without overflow.
  const std::int64_t height = rawHeight < 0 ? -std::int64_t{rawHeight} : rawHeight;
  // The page header holds sizes in 16 bits.
  if (width <= 0 || width > 0xFFFF || height == 0 || height > 0xFFFF ||
      Page::strideOf(width) > 0xFFFF) {
    *error = path + ": image size out of range";
    return false;
  }
  const std::size_t stride = Page::strideOf(width);
  // Computed in 64 bits and checked against the file size before allocating, so a header claiming
  // a huge image cannot force a large allocation.
  const std::uint64_t pixelBytes = std::uint64_t{stride} * static_cast<std::uint64_t>(height);
  // The header's claim is held against the file before any memory is taken.
  if (std::uint64_t{offset} + pixelBytes > static_cast<std::uint64_t>(st.st_size)) {
    *error = path + ": pixel data is short (the header promises " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels)";
    return false;
  }
  std::vector<std::uint8_t> bits;
  try {
    bits.resize(static_cast<std::size_t>(pixelBytes));
  } catch (const std::bad_alloc&) {
    *error = path + ": not enough memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    return false;
  }
  if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fread(bits.data(), 1, bits.size(), file.get()) != bits.size()) {
    *error = path + ": pixel data is short";
    return false;
  }
  // Rows are swapped pairwise from both ends inward, and the middle row of an odd height stays
  // put.
  if (rawHeight > 0) {
    // Bottom-up file: the job carries the top row first.
    for (std::size_t top = 0, bottom = static_cast<std::size_t>(height) - 1; top < bottom; ++top, --bottom)
      std::swap_ranges(bits.begin() + top * stride, bits.begin() + (top + 1) * stride, bits.begin() + bottom * stride);
  }
  page->width = width;
  page->height = static_cast<int>(height);
  page->bits = std::move(bits);
  return true;
}

// Starts with ESC 0x09 and ends with ESC 0x0B; badHeader and strayByte touch only the first page,
// the split applies to every page, and truncate removes trailing bytes, at most all of them,
// leaving an empty vector.
std::vector<std::uint8_t> writeJob(const std::vector<Page>& pages, const Faults& faults) {
  std::vector<std::uint8_t> out;
  escape(out, 0x09);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    writePage(out, pages[i], faults.badHeader && i == 0, faults.splitHeaderChunk);
    if (faults.strayByte && i == 0) out.push_back(kStrayByte);
  }
  escape(out, 0x0B);
  out.resize(out.size() - std::min(faults.truncate, out.size()));
  return out;
}

} // namespace vivora_job
