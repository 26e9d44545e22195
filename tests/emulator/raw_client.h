// A host stand-in that speaks the socket's records directly, so the emulator's
// tests depend on nothing of the platform layer. Every wait is bounded.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace emutest {

using Bytes = std::vector<std::uint8_t>;

// One 0xA5 frame around a payload.
inline Bytes frame(const Bytes& payload, std::uint8_t type) {
  const std::size_t length = payload.size() + 1;
  Bytes f{0xA5, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), type};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// The frames the host makes of one port write: 649-byte pieces of type 0x60,
// the last shorter one 0x50; fewer than 8 bytes is one frame of type 0x60.
inline Bytes hostFrames(const Bytes& data) {
  Bytes out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t n = std::min<std::size_t>(649, data.size() - pos);
    const std::uint8_t type = data.size() < 8 || (n == 649 && data.size() >= 650) ? 0x60 : 0x50;
    const Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(pos),
                      data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    const Bytes f = frame(piece, type);
    out.insert(out.end(), f.begin(), f.end());
    pos += n;
  }
  return out;
}

class RawClient {
 public:
  explicit RawClient(const std::string& path, int timeoutMs = 3000) : m_timeoutMs(timeoutMs) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      m_connectErrno = errno;
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~RawClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return m_fd >= 0; }
  int connectErrno() const { return m_connectErrno; }

  bool sendRaw(const Bytes& b) {
    std::size_t sent = 0;
    while (m_fd >= 0 && sent < b.size()) {
      const ssize_t n = ::send(m_fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return m_fd >= 0;
  }
  bool sendRecord(char tag, const Bytes& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    Bytes r{static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    r.insert(r.end(), payload.begin(), payload.end());
    return sendRaw(r);
  }
  // One port write of raw bytes (already framed).
  bool write(const Bytes& bytes) { return sendRecord('W', bytes); }
  // One port write as the host frames it.
  bool writeFramed(const Bytes& data) { return write(hostFrames(data)); }

  // Sends R(n) and returns the D payload; nullopt on EOF, error or timeout.
  std::optional<Bytes> read(std::uint32_t n = 12) {
    if (!sendRecord('R', {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)}))
      return std::nullopt;
    auto rec = receiveRecord();
    if (!rec || rec->first != 'D') return std::nullopt;
    return rec->second;
  }
  std::optional<std::uint32_t> reset() {
    if (!sendRecord('X', {})) return std::nullopt;
    auto rec = receiveRecord();
    if (!rec || rec->first != 'A' || rec->second.size() != 4) return std::nullopt;
    const Bytes& p = rec->second;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
  }
  std::optional<std::pair<char, Bytes>> receiveRecord() {
    Bytes head;
    if (!receiveExactly(5, &head)) return std::nullopt;
    const std::uint32_t n = head[1] | (head[2] << 8) | (head[3] << 16) | (std::uint32_t{head[4]} << 24);
    if (n > (1u << 20)) return std::nullopt;
    Bytes payload;
    if (!receiveExactly(n, &payload)) return std::nullopt;
    return std::make_pair(static_cast<char>(head[0]), payload);
  }
  // True when the emulator closes the connection within the time-out.
  bool closedByPeer() {
    Bytes ignored;
    return !receiveExactly(1, &ignored) && !m_timedOut;
  }

 private:
  bool receiveExactly(std::size_t n, Bytes* out) {
    m_timedOut = false;
    out->resize(n);
    std::size_t got = 0;
    while (got < n) {
      pollfd p{m_fd, POLLIN, 0};
      const int r = ::poll(&p, 1, m_timeoutMs);
      if (r == 0) m_timedOut = true;
      if (r <= 0) return false;
      const ssize_t k = ::recv(m_fd, out->data() + got, n - got, 0);
      if (k <= 0) return false;
      got += static_cast<std::size_t>(k);
    }
    return true;
  }

  int m_fd = -1;
  int m_connectErrno = 0;
  int m_timeoutMs;
  bool m_timedOut = false;
};

} // namespace emutest
