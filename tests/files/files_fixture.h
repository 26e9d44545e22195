// Test fixture of the image files: library pools per test (as the foundation
// fixture), a private temporary folder, a BMP byte builder whose header
// fields can be set one by one, descriptor links and whole-file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/foundation_fixture.h"
#include "foundation/kit/tn_testkit.h"
#include "files/tn_imagefile.h"
#include "foundation/tn_link.h"
#include "foundation/tn_tilecache.h"

namespace filestest {

// Sample of pixel (x, y) in channel c (0 red, 1 green, 2 blue).
using Pattern = std::function<std::uint8_t(std::uint32_t x, std::uint32_t y, std::uint32_t c)>;

inline std::uint8_t Mixed(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  return static_cast<std::uint8_t>(x * 7 + y * 13 + c * 85 + (x * y) % 11);
}

// An RGB picture held top row first, channel-interleaved.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint8_t At(std::uint32_t x, std::uint32_t y, std::uint32_t c) const {
    return rgb[(std::size_t{y} * width + x) * 3 + c];
  }
};

inline Picture MakePicture(std::uint32_t width, std::uint32_t height, const Pattern& fn = Mixed) {
  Picture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) p.rgb[(std::size_t{y} * width + x) * 3 + c] = fn(x, y, c);
  return p;
}

// Every field of a 24-bit BMP file, filled for a valid file of the picture.
struct BmpBytes {
  explicit BmpBytes(const Picture& p) : picture(p) {
    width = static_cast<std::int32_t>(p.width);
    height = static_cast<std::int32_t>(p.height);
    const std::uint32_t rowBytes = (p.width * 3 + 3) & ~3u;
    fileSize = rowBytes * p.height + 54;
  }
  std::vector<std::uint8_t> Build() const {
    std::vector<std::uint8_t> b;
    const auto put = [&](std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(type, 2);
    put(fileSize, 4);
    put(0, 4);
    put(pixelOffset, 4);
    put(infoSize, 4);
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(planes, 2);
    put(bits, 2);
    put(compression, 4);
    put(imageSize, 4);
    put(static_cast<std::uint32_t>(xPerMetre), 4);
    put(static_cast<std::uint32_t>(yPerMetre), 4);
    put(0, 4);  // colours used
    put(0, 4);  // important colours
    b.resize(pixelOffset, 0);
    const std::uint32_t rowBytes = (picture.width * 3 + 3) & ~3u;
    for (std::uint32_t s = 0; s < picture.height; ++s) {
      const std::uint32_t y = picture.height - 1 - s;
      for (std::uint32_t x = 0; x < picture.width; ++x)
        for (int c = 2; c >= 0; --c) b.push_back(picture.At(x, y, static_cast<std::uint32_t>(c)));
      b.resize(b.size() + rowBytes - picture.width * 3, 0);
    }
    return b;
  }

  Picture picture;
  std::uint16_t type = 0x4D42;
  std::uint32_t fileSize;
  std::uint32_t pixelOffset = 54;
  std::uint32_t infoSize = 40;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t planes = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t imageSize = 0;
  std::int32_t xPerMetre = 0;
  std::int32_t yPerMetre = 0;
};

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JPEG whose frame header declares side x side pixels and whose scan
// holds no data: `bytes` (a baseline JPEG) cut right after its scan header,
// with an end marker there when asked.
inline std::vector<std::uint8_t> JpegWithEmptyScan(std::vector<std::uint8_t> bytes, std::uint16_t side,
                                                   bool endMarker) {
  const auto marker = [&](std::uint8_t code) {
    for (std::size_t i = 0; i + 9 < bytes.size(); ++i)
      if (bytes[i] == 0xFF && bytes[i + 1] == code) return i;
    ADD_FAILURE() << "no marker " << int(code);
    return std::size_t{0};
  };
  const std::size_t frame = marker(0xC0);
  for (std::size_t at : {frame + 5, frame + 7}) {
    bytes[at] = static_cast<std::uint8_t>(side >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(side & 0xFF);
  }
  const std::size_t scan = marker(0xDA);
  bytes.resize(scan + 2 + (std::size_t{bytes[scan + 2]} << 8 | bytes[scan + 3]));
  if (endMarker) bytes.insert(bytes.end(), {0xFF, 0xD9});
  return bytes;
}

// A fixed link naming a file: 0x801D, 0x801E and the option byte 0x801F.
inline TNLink* FileLink(const std::string& name, std::int32_t format, bool withOption = true) {
  auto* link = new TNLink(TN_LINK_FIXED);
  char block[TNImageFile::kNameSize] = {};
  std::strncpy(block, name.c_str(), sizeof block - 1);
  std::uint8_t v[4];
  TNPutAttrInt32(v, format);
  link->SetAttribute(TN_TAG_FILE_NAME, sizeof block, block);
  link->SetAttribute(TN_TAG_FILE_FORMAT, 4, v);
  if (withOption) {
    const std::uint8_t option = 0;
    link->SetAttribute(TN_TAG_FILE_OPTION, 1, &option);
  }
  return link;
}

inline void SetInt(TNLink* link, std::uint32_t tag, std::int32_t value) {
  std::uint8_t v[4];
  TNPutAttrInt32(v, value);
  link->SetAttribute(tag, 4, v);
}

inline void SetResolution(TNLink* link, std::int32_t unit, float x, float y) {
  SetInt(link, TN_TAG_RESOLUTION_UNIT, unit);
  std::uint8_t v[8];
  TNPutAttrFloat(v, x);
  TNPutAttrFloat(v + 4, y);
  link->SetAttribute(TN_TAG_RESOLUTION, 8, v);
}

inline std::int32_t GetInt(const TNLink* link, std::uint32_t tag) {
  std::uint8_t v[4] = {};
  EXPECT_EQ(link->GetAttribute(tag, 4, v), 0) << "tag " << std::hex << tag;
  return TNAttrInt32(v);
}

// Pixels of a BMP file as a picture, decoded here independently of the library.
inline Picture DecodeBmp(const std::vector<std::uint8_t>& b) {
  const auto u32 = [&](std::size_t o) {
    return std::uint32_t{b[o]} | std::uint32_t{b[o + 1]} << 8 | std::uint32_t{b[o + 2]} << 16 |
           std::uint32_t{b[o + 3]} << 24;
  };
  Picture p;
  if (b.size() < 54) return p;
  const std::uint32_t offset = u32(10);
  p.width = u32(18);
  p.height = u32(22);
  const std::uint32_t rowBytes = (p.width * 3 + 3) & ~3u;
  if (b.size() < offset + std::size_t{rowBytes} * p.height) return Picture{};
  p.rgb.resize(std::size_t{p.width} * p.height * 3);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = b.data() + offset + std::size_t{p.height - 1 - y} * rowBytes;
    for (std::uint32_t x = 0; x < p.width; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) p.rgb[(std::size_t{y} * p.width + x) * 3 + c] = row[x * 3 + 2 - c];
  }
  return p;
}

// Binary PPM (P6), the neutral format the reference tools read and write.
inline void WritePpm(const std::string& path, const Picture& p) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
}

}  // namespace filestest

class FilesTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    char tmpl[] = "/tmp/vivora-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    cache_ = new TNTileCache(65535, 0, nullptr);
  }
  void TearDown() override {
    TNObject::Destroy(cache_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    FoundationTest::TearDown();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  TNTileCache* cache_ = nullptr;  // never evicts
};
