// Little-endian fields of the files we read and write, byte by byte so the
// layout never depends on the host or on struct packing.
#pragma once

#include <cstdint>
#include <cstring>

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
inline std::uint64_t TNGetLE64(const std::uint8_t* b) noexcept {
  return std::uint64_t{TNGetLE32(b)} | std::uint64_t{TNGetLE32(b + 4)} << 32;
}
inline void TNPutLE64(std::uint8_t* b, std::uint64_t v) noexcept {
  TNPutLE32(b, static_cast<std::uint32_t>(v));
  TNPutLE32(b + 4, static_cast<std::uint32_t>(v >> 32));
}
// IEEE single and double precision values, bit for bit.
inline float TNGetLEFloat(const std::uint8_t* b) noexcept {
  const std::uint32_t u = TNGetLE32(b);
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
inline void TNPutLEFloat(std::uint8_t* b, float v) noexcept {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  TNPutLE32(b, u);
}
inline double TNGetLEDouble(const std::uint8_t* b) noexcept {
  const std::uint64_t u = TNGetLE64(b);
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
inline void TNPutLEDouble(std::uint8_t* b, double v) noexcept {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  TNPutLE64(b, u);
}
