// The Intel HEX reader the emulated printer decodes firmware with, and the
// writer of our firmware files.
#include <gtest/gtest.h>

#include <string>

#include "emulator/intel_hex.h"

namespace {

// Points the decoder at a local string when the caller passes no error pointer, so the decoder
// always has somewhere to write its reason; the limits default to a default-constructed HexLimits.
std::optional<emu::HexImage> decode(const std::string& text, std::string* error = nullptr,
                                    const emu::HexLimits& limits = {}) {
  std::string ignored;
  return emu::decodeIntelHex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                             error ? error : &ignored, limits);
}

// The end-of-file record: no data bytes, address 0000, type 01, and checksum FF, the two's
// complement of the byte sum 0x01.
const std::string kEnd = ":00000001FF\r\n";

TEST(IntelHex, FirmwareFilesHaveTheirExactSizeAndDecodeToThePattern) {
  // These sizes are the length of the HEX text itself, not of the data it carries; 27 and 28 sit
  // just above 26, for which firmwareHex returns an empty string.
  for (const std::size_t size : {27u, 28u, 1000u, 2048u, 70000u, 300001u}) {
    SCOPED_TRACE(size);
    const std::string text = emu::firmwareHex(size);
    ASSERT_EQ(text.size(), size);
    std::string error;
    const auto image = decode(text, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->lowest, 0u);
    // highest + 1 equals dataBytes only when the data is one gap-free run from address 0, for
    // example 10 bytes at 0 to 9.
    EXPECT_EQ(image->highest + 1, image->dataBytes) << "one run from 0";
    for (const auto& block : image->blocks)
      for (std::size_t i = 0; i < block.bytes.size(); ++i)
        ASSERT_EQ(block.bytes[i], static_cast<std::uint8_t>(7 * (block.address + i) + 3));
  }
  EXPECT_TRUE(emu::firmwareHex(26).empty());
}

TEST(IntelHex, AddressRecordsPlaceTheData) {
  const std::uint8_t upper[2] = {0x00, 0x02}, segment[2] = {0x10, 0x00}, start[4] = {0x12, 0x34, 0x56, 0x78};
  const std::uint8_t data[3] = {1, 2, 3};
  // Type 4 with 0x0002 sets the base to 0x20000, so the data at 0x10 lands at 0x20010; type 2 with
  // 0x1000 sets the base to 0x10000, so 0xFFFD lands at 0x1FFFD; type 5 carries the start address;
  // the blank lines after the end record are accepted.
  const std::string text = emu::hexRecord(4, 0, upper, 2) + "\n" + emu::hexRecord(0, 0x10, data, 3) + "\n" +
                           emu::hexRecord(2, 0, segment, 2) + "\n" + emu::hexRecord(0, 0xFFFD, data, 3) + "\n" +
                           emu::hexRecord(5, 0, start, 4) + "\n" + kEnd + "\n\n";
  const auto image = decode(text);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->blocks.size(), 2u);
  EXPECT_EQ(image->blocks[0].address, 0x20010u);
  EXPECT_EQ(image->blocks[1].address, 0x1FFFDu) << "segment 0x1000 is base 0x10000";
  EXPECT_EQ(image->lowest, 0x1FFFDu);
  // This is 0x20010 plus two, the last of the three bytes; the other run ends at 0x1FFFF.
  EXPECT_EQ(image->highest, 0x20012u);
  EXPECT_EQ(image->start, 0x12345678u);
  // Written back, a run across a 64 KiB boundary gets its address record.
  std::vector<std::uint8_t> run(40, 0xAB);
  // 40 bytes from 0xFFF0 put 16 below 0x10000 and 24 above it, so the run only decodes back to one
  // run if the writer emits an address record at the crossing.
  const auto again = decode(emu::encodeIntelHex(run, 0xFFF0));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->lowest, 0xFFF0u);
  EXPECT_EQ(again->highest, 0xFFF0u + 39);
}

TEST(IntelHex, DamageIsRefusedWithItsLine) {
  // Three data bytes 02 33 7A at 0x0030; the fields sum to 0xE2, and 0x1E is its two's complement.
  const std::string good = ":0300300002337A1E\r\n";
  ASSERT_TRUE(decode(good + kEnd));
  // Type 4 with FFFF sets the base to 0xFFFF0000, so the two bytes at 0xFFFE land at 0xFFFFFFFE
  // and 0xFFFFFFFF with no wrap past 32 bits.
  const auto top = decode(":02000004FFFFFC\r\n:02FFFE00AABB9C\r\n" + kEnd);
  ASSERT_TRUE(top) << "the last two bytes below 4 GiB";
  EXPECT_EQ(top->highest, 0xFFFFFFFFu);
  // With these limits, the three bytes of the good record exceed two data bytes, and a line of 60
  // zeros exceeds 40 characters.
  emu::HexLimits small;
  small.maxDataBytes = 2;
  small.maxLineLength = 40;
  const struct {
    const char* name;
    std::string text;
    const char* reason;
    emu::HexLimits limits;
  } cases[] = {
      {"no end record", good, "no end record", {}},
      {"text after the end", good + kEnd + good, "after the end record", {}},
      {"bad checksum", ":0300300002337A1F\r\n" + kEnd, "checksum", {}},
      {"no colon", "0300300002337A1E\r\n" + kEnd, "starts with ':'", {}},
      {"not hex", ":03003000023G7A1E\r\n" + kEnd, "hexadecimal", {}},
      {"odd digits", ":0300300002337A1E0\r\n" + kEnd, "whole record", {}},
      {"length against the line", ":0400300002337A1D\r\n" + kEnd, "length does not match", {}},
      {"unknown type", ":00000006FA\r\n" + kEnd, "unknown record type", {}},
      {"end record with data", ":0100000100FE\r\n", "wrong length", {}},
      {"past the segment", ":02FFFF00AABB9B\r\n" + kEnd, "past the end of its segment", {}},
      {"too much data", good + kEnd, "too much data", small},
      {"line too long", ":" + std::string(60, '0') + "\r\n" + kEnd, "too long", small},
      {"empty file", "", "no end record", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(decode(c.text, &error, c.limits));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // rfind from position 0 finds "line " only at the start, so every reason must begin with the
    // line it was found on.
    EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
  }
}

} // namespace
