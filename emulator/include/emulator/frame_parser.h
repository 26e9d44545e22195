// Cuts the bytes the host writes into 0xA5 frames: A5, length (payload + 1,
// MSB first, 1..650), type 0x50 or 0x60, payload. Frames may straddle writes
// or share one. Anything else is reported and skipped so that one bad byte
// never loses the frames after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

constexpr std::uint8_t kFrameStart = 0xA5;
constexpr std::size_t kMaxFrameLength = 650; // payload + type byte
constexpr std::uint8_t kFrameTypeShort = 0x60;
constexpr std::uint8_t kFrameTypeLong = 0x50;

class FrameParser {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void onFrame(std::uint8_t type, const std::uint8_t* payload, std::size_t size) = 0;
    // bytes: what was skipped (may be cut short by the caller for logging)
    virtual void onBadFrame(const std::string& why, const std::uint8_t* bytes, std::size_t size) = 0;
  };

  void feed(const std::uint8_t* data, std::size_t size, Sink& sink);
  // Bytes held back waiting for the rest of a frame.
  std::size_t pending() const { return m_buffer.size(); }
  void clear() { m_buffer.clear(); }

 private:
  std::vector<std::uint8_t> m_buffer;
};

} // namespace emu
