// Little-endian fields of the files we read and write, byte by byte so the
// layout never depends on the host or on struct packing.
#pragma once

#include <cstdint>

inline std::uint16_t TNGetLE16(const std::uint8_t* b) noexcept {
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}
inline std::uint32_t TNGetLE32(const std::uint8_t* b) noexcept {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}
inline void TNPutLE16(std::uint8_t* b, std::uint16_t v) noexcept {
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void TNPutLE32(std::uint8_t* b, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
