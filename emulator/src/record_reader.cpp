/*
 * Splits a byte stream into records of a tag byte and a little-endian 32-bit payload length. Write
 * payloads go to a Sink piece by piece, while read sizes and resets are reported once whole.
 * Parsing state persists across feed calls, so headers and payloads may be split anywhere. The
 * first bad header sets an error that ends all later feeding.
 */
#include "emulator/record_reader.h"

#include <algorithm>

#include "platform/lpt_transport.h"

namespace emu {

namespace {
// Bytes 10 00 00 00 give 16; 00 01 00 00 give 256.
std::uint32_t littleEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
} // namespace

// Fails when the length does not fit the tag: a read must carry exactly four bytes and a reset
// none.
bool RecordReader::startRecord() {
  m_tag = static_cast<char>(m_header[0]);
  m_remaining = littleEndian32(m_header + 1);
  m_headerFill = 0;
  m_readFill = 0;
  switch (m_tag) {
    case platform::lpt::kWrite:
      if (m_remaining > platform::lpt::kMaxPayload)
        m_error = "write record of " + std::to_string(m_remaining) + " bytes is too large";
      break;
    case platform::lpt::kRead:
      if (m_remaining != 4) m_error = "read record with a payload of " + std::to_string(m_remaining) + " bytes";
      break;
    case platform::lpt::kReset:
      if (m_remaining != 0) m_error = "reset record with a payload of " + std::to_string(m_remaining) + " bytes";
      break;
    default:
      // Two lowercase hex digits of the raw byte, e.g. 0x3f gives "3f".
      m_error = "unknown record tag 0x" + [](unsigned v) {
        const char* hex = "0123456789abcdef";
        return std::string{hex[(v >> 4) & 15], hex[v & 15]};
      }(m_header[0]);
  }
  return m_error.empty();
}

bool RecordReader::feed(const std::uint8_t* data, std::size_t size, Sink& sink) {
  std::size_t pos = 0;
  while (m_error.empty()) {
    if (m_tag == 0) { // between records: collect the header
      const std::size_t take = std::min(size - pos, sizeof m_header - m_headerFill);
      std::copy(data + pos, data + pos + take, m_header + m_headerFill);
      m_headerFill += take;
      pos += take;
      // Header still short: wait for the next feed.
      if (m_headerFill < sizeof m_header) break;
      if (!startRecord()) break;
    }
    const std::size_t take = std::min<std::size_t>(size - pos, m_remaining);
    if (m_tag == platform::lpt::kWrite) {
      if (take > 0) sink.onWriteBytes(data + pos, take);
    } else if (m_tag == platform::lpt::kRead) {
      std::copy(data + pos, data + pos + take, m_readSize + m_readFill);
      m_readFill += take;
    }
    pos += take;
    m_remaining -= static_cast<std::uint32_t>(take);
    // Payload still owed; the next feed continues it.
    if (m_remaining > 0) break;
    // The record is complete.
    if (m_tag == platform::lpt::kRead) sink.onRead(littleEndian32(m_readSize));
    else if (m_tag == platform::lpt::kReset) sink.onReset();
    m_tag = 0;
    if (pos == size) break;
  }
  return m_error.empty();
}

} // namespace emu
