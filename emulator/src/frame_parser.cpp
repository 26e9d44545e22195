/*
 * Cuts a byte stream into frames: a kFrameStart byte, a big-endian 16-bit length, a type byte,
 * then length - 1 payload bytes, for length + 3 bytes in all. Bytes are kept across feed calls.
 * Whole frames go to onFrame, junk goes to onBadFrame, and an unfinished tail waits for more
 * input.
 */
#include "emulator/frame_parser.h"

#include <algorithm>

namespace emu {

void FrameParser::feed(const std::uint8_t* data, std::size_t size, Sink& sink) {
  m_buffer.insert(m_buffer.end(), data, data + size);
  const std::uint8_t* b = m_buffer.data();
  const std::size_t n = m_buffer.size();
  std::size_t pos = 0;
  while (pos < n) {
    // Everything up to the next start byte, or to the end of the buffer, is reported as one run of
    // stray bytes.
    if (b[pos] != kFrameStart) {
      const std::uint8_t* next = std::find(b + pos, b + n, kFrameStart);
      const std::size_t skipped = static_cast<std::size_t>(next - (b + pos));
      sink.onBadFrame("stray bytes outside a frame", b + pos, skipped);
      pos += skipped;
      continue;
    }
    if (n - pos < 4) break;
    const std::size_t length = (std::size_t{b[pos + 1]} << 8) | b[pos + 2];
    const std::uint8_t type = b[pos + 3];
    // A bad header may be noise that happens to hold 0xA5: skip only that
    // byte and look for the next frame start.
    if (length < 1 || length > kMaxFrameLength) {
      sink.onBadFrame("frame length " + std::to_string(length) + " out of range", b + pos, 4);
      pos += 1;
      continue;
    }
    if (type != kFrameTypeShort && type != kFrameTypeLong) {
      sink.onBadFrame("unknown frame type", b + pos, 4);
      pos += 1;
      continue;
    }
    // With length 5, a frame is 8 bytes and its payload is 4; anything shorter stays buffered.
    if (n - pos < length + 3) break;
    sink.onFrame(type, b + pos + 4, length - 1);
    pos += length + 3;
  }
  // Only the consumed prefix is removed, so a partial frame at the end is kept for the next feed.
  m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

} // namespace emu
