// Fixtures of the colour tests: library pools for each test (nothing may be
// left in them afterwards), profile bytes written to temporary files, and a
// small builder of hand-made profiles.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "colour/tn_profile.h"
#include "foundation/foundation_fixture.h"
#include "icc_writer.h"

class ColourTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    char pattern[] = "/tmp/tn-colour-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    FoundationTest::TearDown();
  }

  // Writes the bytes to a file of the test's folder; answers its path.
  std::string Write(const std::vector<std::uint8_t>& bytes, const std::string& name = "p.icc") {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  std::string dir_;
};

// A profile with the given tags and a plain printer header.
inline iccw::Bytes MakeProfile(const std::vector<iccw::Tag>& tags, std::uint8_t major = 0x02,
                               std::uint8_t minor = 0x10) {
  iccw::Header h;
  h.deviceClass = iccw::Sig("prtr");
  h.colourSpace = iccw::Sig("RGB ");
  h.pcs = iccw::Sig("Lab ");
  h.version[0] = major;
  h.version[1] = minor;
  return iccw::AssembleProfile(h, tags);
}

// Big-endian patch of a 32-bit field.
inline void Put32(iccw::Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.at(at + k) = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// Offset of tag i's data as written in the table.
inline std::uint32_t TagDataOffset(const iccw::Bytes& b, std::uint32_t i) {
  const std::size_t at = 132 + 12 * i + 4;
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
         b[at + 3];
}

template <class Fn>
int StatusAndDetail(Fn&& fn, int* detail) {
  const int status = StatusOf(fn);
  if (detail) *detail = TNLastError::Detail();
  return status;
}
