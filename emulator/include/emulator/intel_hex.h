// Intel HEX: the text form of firmware images. The emulated printer decodes
// the firmware it is sent with this reader; vivora-make-firmware writes
// files with the writer. Records are ":LLAAAATT<data>CC", one per line:
//   00 data (LL bytes at the 16-bit offset AAAA of the current base)
//   01 end of file (no data; the last record)
//   02 extended segment address (2 bytes: base = value * 16)
//   03 start segment address (4 bytes)
//   04 extended linear address (2 bytes: base = value << 16)
//   05 start linear address (4 bytes)
// CC makes the sum of every byte of the record 0 (mod 256).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct HexLimits {
  std::size_t maxLineLength = 600;          // characters, without the line end
  std::size_t maxLines = 1u << 20;
  std::uint64_t maxDataBytes = 16u << 20;   // data bytes of all data records
};

struct HexImage {
  struct Block {
    std::uint32_t address = 0; // absolute: base + offset
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Block> blocks;    // the data records, in file order
  std::uint64_t dataBytes = 0;
  std::uint32_t lowest = 0;     // lowest address with data
  std::uint32_t highest = 0;    // highest address with data (valid when dataBytes > 0)
  std::optional<std::uint32_t> start; // from a type 03 (segment:offset as CS << 16 | IP) or 05 record
  std::size_t records = 0;
};

// Decodes a whole file. Nothing, and the line and reason in *error, for
// anything that is not clean Intel HEX within the limits: a bad character or
// odd digit count, a length that disagrees with the line, a wrong checksum,
// an unknown record type or a type with the wrong length, data reaching past
// its 64 KiB segment or past 4 GiB, a missing end record or anything but
// blank lines after it.
std::optional<HexImage> decodeIntelHex(const std::uint8_t* text, std::size_t size, std::string* error,
                                       const HexLimits& limits = {});

// One record's line, ":" to checksum, without a line end.
std::string hexRecord(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t length);

// Bytes as an Intel HEX file from `base`: data records of at most
// `perRecord` bytes (1..255) with extended linear address records where a
// 64 KiB segment begins, then the end record; lines end in CR LF.
std::string encodeIntelHex(const std::vector<std::uint8_t>& bytes, std::uint32_t base = 0,
                           std::size_t perRecord = 16);

// A firmware file of exactly `fileSize` bytes (at least 27): data records
// from address 0 holding the pattern byte i = (7 * i + 3) mod 256, line ends
// chosen to hit the size, then the end record. Empty when no layout fits.
std::string firmwareHex(std::size_t fileSize);

} // namespace emu
