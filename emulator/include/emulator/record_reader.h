// Reads the transport records the host sends on the emulator's socket
// (platform/lpt_transport.h): tag, 4-byte little-endian length, payload.
// The payload of a write record is passed on as it arrives, so a large image
// write is never held whole. A record that breaks the contract stops the
// reader for good: the stream cannot be resynchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace emu {

class RecordReader {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void onWriteBytes(const std::uint8_t* data, std::size_t size) = 0;
    virtual void onRead(std::uint32_t size) = 0;
    virtual void onReset() = 0;
  };

  // False once the stream has broken the contract; error() says how.
  bool feed(const std::uint8_t* data, std::size_t size, Sink& sink);
  bool failed() const { return !m_error.empty(); }
  const std::string& error() const { return m_error; }
  // True between records (nothing of a record held back).
  bool idle() const { return m_tag == 0 && m_headerFill == 0; }

 private:
  bool startRecord();

  std::uint8_t m_header[5] = {};
  std::size_t m_headerFill = 0;
  char m_tag = 0;
  std::uint32_t m_remaining = 0; // payload bytes still to come
  std::uint8_t m_readSize[4] = {};
  std::size_t m_readFill = 0;
  std::string m_error;
};

} // namespace emu
