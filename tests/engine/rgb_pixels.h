// An RGB image of interleaved bytes, top row first, and the block that
// describes rows of it as the binding hands in its 24-bit pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qelmix.h"

// The rows of 24-bit pixels from `first` on, `width` pixels to a row.
inline TNPixelBlock RgbBlock(std::uint8_t* first, std::uint32_t width) {
  TNPixelBlock b{};
  b.channelCount = 3;
  for (int c = 0; c < 3; ++c) {
    b.used[c] = 1;
    b.channel[c] = {first + c, 3, 8, 0, 24, static_cast<std::int32_t>(width * 24)};
  }
  return b;
}

struct RgbPixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;
  RgbPixels() = default;
  RgbPixels(std::uint32_t w, std::uint32_t h) : width(w), height(h), bytes(std::size_t{w} * h * 3) {}
  std::uint8_t* Row(std::uint32_t y) { return bytes.data() + std::size_t{y} * width * 3; }
  // Rows from `first` on.
  TNPixelBlock Block(std::uint32_t first) { return RgbBlock(Row(first), width); }
};
