/*
 * Reads and writes Intel HEX text. decodeIntelHex splits the input on '\n' (dropping any '\r'),
 * and decodeLine checks each record's digits, length, checksum and type. Data blocks are stored at
 * absolute addresses, using a base set by type 02 or 04 records, within HexLimits. An end record
 * is required, and only blank lines may follow it. encodeIntelHex writes data records with a 04
 * record at each 64 KiB boundary, and firmwareHex builds text of exactly a requested size.
 */
#include "emulator/intel_hex.h"

#include <algorithm>

namespace emu {

namespace {

int digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Always returns false, so callers can report an error and return in one statement.
bool fail(std::string* error, std::size_t line, const std::string& why) {
  if (error) *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

// The fixed data length of each record type but data (00).
int typeLength(std::uint8_t type) {
  switch (type) {
    case 1: return 0;
    case 2: case 4: return 2;
    case 3: case 5: return 4;
    default: return -1;
  }
}

// One line (without its end) into the image; false with the reason.
bool decodeLine(const std::uint8_t* p, std::size_t n, std::size_t line, std::uint32_t& base, bool& ended,
                HexImage& image, const HexLimits& limits, std::string* error) {
  // Checked before the end-record test, so blank lines after the end record are still accepted.
  if (n == 0) return true; // blank lines are allowed anywhere
  if (ended) return fail(error, line, "text after the end record");
  if (n > limits.maxLineLength) return fail(error, line, "line too long");
  if (p[0] != ':') return fail(error, line, "a record starts with ':'");
  // ":LLAAAATTCC" is the shortest record, 11 characters; after the colon the digits must come in
  // pairs.
  if (n < 11 || (n - 1) % 2 != 0) return fail(error, line, "not a whole record");
  std::vector<std::uint8_t> bytes((n - 1) / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = digit(p[1 + 2 * i]), lo = digit(p[2 + 2 * i]);
    if (hi < 0 || lo < 0) return fail(error, line, "not a hexadecimal digit");
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  const std::size_t length = bytes[0];
  // The bytes are the length, two offset bytes, the type, the data and the checksum, so there are
  // length + 5 of them.
  if (bytes.size() != length + 5) return fail(error, line, "the length does not match the line");
  std::uint8_t sum = 0;
  // All bytes, checksum included, must add to 0 mod 256. The end record 00 00 00 01 FF adds up to
  // 0x100.
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  if (sum != 0) return fail(error, line, "bad checksum");
  const std::uint16_t offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
  const std::uint8_t type = bytes[3];
  const std::uint8_t* data = bytes.data() + 4;
  if (type > 5) return fail(error, line, "unknown record type " + std::to_string(type));
  if (type != 0 && static_cast<int>(length) != typeLength(type))
    return fail(error, line, "wrong length for record type " + std::to_string(type));
  ++image.records;
  switch (type) {
    case 0: {
      if (length == 0) return true;
      // A record may not wrap inside its 64 KiB segment: offset 0xFFF0 with 0x20 bytes reaches
      // 0x10010 and is refused.
      if (std::size_t{offset} + length > 0x10000) return fail(error, line, "data past the end of its segment");
      const std::uint64_t address = std::uint64_t{base} + offset;
      if (address + length > 0x100000000ull) return fail(error, line, "data past 4 GiB");
      if (image.dataBytes + length > limits.maxDataBytes) return fail(error, line, "too much data");
      const auto first = static_cast<std::uint32_t>(address);
      const auto last = static_cast<std::uint32_t>(address + length - 1);
      // dataBytes is zero only before the first data block, because empty data records returned
      // earlier; so it marks whether lowest and highest are set yet.
      image.lowest = image.dataBytes ? std::min(image.lowest, first) : first;
      image.highest = image.dataBytes ? std::max(image.highest, last) : last;
      image.dataBytes += length;
      image.blocks.push_back({first, std::vector<std::uint8_t>(data, data + length)});
      return true;
    }
    case 1:
      ended = true;
      return true;
    // A segment base is the value times 16; 0x1000 gives 0x10000.
    case 2: base = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 4; return true;
    case 4: base = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 16; return true;
    // Types 3 and 5 both set the start address, read as 32 bits big-endian.
    default: // 3 and 5
      image.start = static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
                    static_cast<std::uint32_t>(data[2]) << 8 | data[3];
      return true;
  }
}

} // namespace

std::optional<HexImage> decodeIntelHex(const std::uint8_t* text, std::size_t size, std::string* error,
                                       const HexLimits& limits) {
  HexImage image;
  std::uint32_t base = 0;
  bool ended = false;
  std::size_t line = 0;
  std::size_t at = 0;
  while (at < size) {
    std::size_t end = at;
    while (end < size && text[end] != '\n' && end - at <= limits.maxLineLength + 1) ++end;
    if (++line > limits.maxLines) {
      fail(error, line, "too many lines");
      return std::nullopt;
    }
    std::size_t n = end - at;
    if (n > 0 && text[at + n - 1] == '\r') --n;
    if (!decodeLine(text + at, n, line, base, ended, image, limits, error)) return std::nullopt;
    // Steps past the '\n'; at the end of the text there is none to skip.
    at = end < size ? end + 1 : end;
  }
  if (!ended) {
    fail(error, line, "no end record");
    return std::nullopt;
  }
  return image;
}

// The checksum byte is the two's complement of the sum, so the end record comes out as
// ":00000001FF".
std::string hexRecord(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = ":";
  std::uint8_t sum = 0;
  auto put = [&](std::uint8_t b) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    sum = static_cast<std::uint8_t>(sum + b);
  };
  put(static_cast<std::uint8_t>(length));
  put(static_cast<std::uint8_t>(offset >> 8));
  put(static_cast<std::uint8_t>(offset));
  put(type);
  for (std::size_t i = 0; i < length; ++i) put(data[i]);
  put(static_cast<std::uint8_t>(-sum));
  return out;
}

std::string encodeIntelHex(const std::vector<std::uint8_t>& bytes, std::uint32_t base, std::size_t perRecord) {
  // The record length field is one byte, hence the limit of 255.
  perRecord = std::clamp<std::size_t>(perRecord, 1, 255);
  std::string out;
  std::uint32_t segment = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint32_t address = base + static_cast<std::uint32_t>(at);
    // segment starts at 0, so data below 64 KiB gets no 04 record.
    if ((address >> 16) != segment) {
      segment = address >> 16;
      const std::uint8_t upper[2] = {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)};
      out += hexRecord(4, 0, upper, 2) + "\r\n";
    }
    // A record never runs past its segment.
    const std::size_t room = 0x10000 - (address & 0xFFFF);
    const std::size_t n = std::min({perRecord, bytes.size() - at, room});
    out += hexRecord(0, static_cast<std::uint16_t>(address), bytes.data() + at, n) + "\r\n";
    at += n;
  }
  out += hexRecord(1, 0, nullptr, 0) + "\r\n";
  return out;
}

// Returns text of exactly fileSize bytes, or an empty string. For 100 bytes: one full 16-byte
// record (45 characters) leaves 42, which is even, so a 15-byte record ends in "\n" (11 + 30 + 1 =
// 42), and the 13-byte end record makes 100.
std::string firmwareHex(std::size_t fileSize) {
  static const std::string kEnd = hexRecord(1, 0, nullptr, 0) + "\r\n"; // 13 bytes
  // A data record of k bytes is 11 + 2k characters and its line end (2 or 1).
  constexpr std::size_t kFull = 16, kFullLine = 11 + 2 * kFull + 2;
  // The smallest result is a 1-byte record ending in "\n" (14 characters) plus the end record: 27
  // bytes.
  if (fileSize < kEnd.size() + 14) return {};
  std::string out;
  std::uint32_t address = 0, segment = 0;
  bool fits = true;
  auto record = [&](std::size_t k, const char* end) {
    // A record that would cross a segment does not stop the build, but it makes the result empty.
    if ((address & 0xFFFF) + k > 0x10000) fits = false; // would run past its segment
    if ((address >> 16) != segment) {
      segment = address >> 16;
      const std::uint8_t upper[2] = {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)};
      out += hexRecord(4, 0, upper, 2) + "\r\n";
    }
    std::uint8_t data[kFull];
    for (std::size_t i = 0; i < k; ++i) data[i] = static_cast<std::uint8_t>(7 * (address + i) + 3);
    out += hexRecord(0, static_cast<std::uint16_t>(address), data, k) + end;
    address += static_cast<std::uint32_t>(k);
  };
  auto left = [&] { return fileSize - kEnd.size() - out.size(); };
  // Full records while the rest cannot be one or two short ones (17 more
  // for a segment record that may come).
  while (left() >= kFullLine + 60 + 17) record(kFull, "\r\n");
  while (left() > 59) record(kFull, "\r\n");
  // 14..59 left: one record of k <= 16 bytes, or a one-byte record first.
  if (left() > kFullLine) record(1, "\r\n");
  const std::size_t rest = left();
  if (rest < 14) return {};
  // An odd rest uses "\r\n" and k = (rest - 13) / 2; an even rest uses "\n" and k = (rest - 12) /
  // 2. For example, 45 gives k = 16.
  if (rest % 2) record((rest - 13) / 2, "\r\n");
  else record((rest - 12) / 2, "\n");
  out += kEnd;
  // A segment record added in the closing steps can throw the size off, so the length is checked
  // once more.
  return fits && out.size() == fileSize ? out : std::string();
}

} // namespace emu
