// Bitmap files made in code for the tests: a valid file of any size and
// layout, and the knobs to make it lie about itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bmp {

// The test pattern: a byte for pixel (x, y from the top) and channel c
// (0 blue, 1 green, 2 red) that differs between neighbours.
inline std::uint8_t pattern(int x, int y, int c) {
  return static_cast<std::uint8_t>(x * 31 + y * 17 + c * 7 + 1);
}

struct Spec {
  int width = 3;
  int height = 2;              // rows; written negative when topDown
  std::uint32_t headerSize = 40; // 40, or 12 for the OS/2 form
  int bitCount = 24;
  std::uint32_t compression = 0;
  std::string magic = "BM";
  bool topDown = false;
  std::optional<std::uint32_t> pixelOffset; // default: right after the headers
  std::optional<std::uint32_t> fileSize;    // default: the real size
  std::optional<std::int32_t> declaredWidth;  // written instead of width
  std::optional<std::int32_t> declaredHeight; // written instead of +-height
  std::optional<std::size_t> truncateTo;      // cut the file there
};

inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline std::vector<std::uint8_t> make(const Spec& s) {
  const std::size_t stride = static_cast<std::size_t>((3 * s.width + 3) & ~3);
  const std::uint32_t offset = s.pixelOffset.value_or(14 + s.headerSize);
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(s.height), 0);
  for (int row = 0; row < s.height; ++row) {
    // Bottom-up files store the bottom row first.
    const int y = s.topDown ? row : s.height - 1 - row;
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < 3; ++c) pixels[row * stride + 3 * x + c] = pattern(x, y, c);
  }
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>(s.magic[0]));
  out.push_back(static_cast<std::uint8_t>(s.magic[1]));
  // An offset past any sensible file is only written, never padded to.
  const bool padToOffset = offset <= (1u << 20);
  const std::uint32_t realSize = static_cast<std::uint32_t>(
      std::max<std::size_t>(padToOffset ? offset : 0, 14 + s.headerSize) + pixels.size());
  put32(out, s.fileSize.value_or(realSize));
  put32(out, 0);
  put32(out, offset);
  const std::int32_t w = s.declaredWidth.value_or(s.width);
  const std::int32_t h = s.declaredHeight.value_or(s.topDown ? -s.height : s.height);
  put32(out, s.headerSize);
  if (s.headerSize == 12) {
    put16(out, static_cast<std::uint32_t>(w));
    put16(out, static_cast<std::uint32_t>(h));
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(s.bitCount));
  } else {
    put32(out, static_cast<std::uint32_t>(w));
    put32(out, static_cast<std::uint32_t>(h));
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(s.bitCount));
    put32(out, s.compression);
    put32(out, static_cast<std::uint32_t>(pixels.size()));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    for (std::uint32_t i = 40; i < s.headerSize; ++i) out.push_back(0);
  }
  if (padToOffset) out.resize(std::max<std::size_t>(out.size(), offset), 0);
  out.insert(out.end(), pixels.begin(), pixels.end());
  if (s.truncateTo && *s.truncateTo < out.size()) out.resize(*s.truncateTo);
  return out;
}

} // namespace bmp
