// What happened on the printer's side of the cable, in order: connections,
// frames, commands, replies, data phases, resets, faults. Thread-safe; tests
// read it, the program prints it as it grows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace emu {

enum class EventKind {
  Connect,
  Disconnect,
  Frame,          // bytes = payload (first kMaxEventBytes), length = frame length field
  BadFrame,       // text = why, bytes = what was skipped
  Command,        // bytes = the command bytes (2 or 8)
  Reply,          // bytes = the D payload sent (may be empty), text = what it is
  DataPhaseStart, // text = module/code
  DataPhaseEnd,   // length = bytes received
  Reset,
  Fault,          // text = the fault that fired
  Refusing,       // connections dropped and refused
  Accepting,      // connections accepted again
  ProtocolError,  // a transport record broke the contract; the connection is closed
  NotSaved,       // text = the output file that could not be saved whole, and why
  Note,
};

const char* eventKindName(EventKind kind);

struct Event {
  static constexpr std::size_t kMaxEventBytes = 32;

  std::uint64_t seq = 0;
  EventKind kind = EventKind::Note;
  int connection = -1; // -1 when not tied to one
  std::uint8_t frameType = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> bytes;
  std::string text;

  // One printable line, e.g. "#3 frame type 0x50 length 9: 80 88 01 00 00 00 00 00".
  std::string line() const;
};

class Transcript {
 public:
  using Listener = std::function<void(const Event&)>;

  // Oldest events are dropped past the limit so a long run stays bounded.
  explicit Transcript(std::size_t limit = 200000) : m_limit(limit) {}

  void add(Event e);
  std::vector<Event> events() const;
  std::vector<Event> events(EventKind kind) const;
  std::size_t count(EventKind kind) const;
  void clear();
  // Called for every event as it is added, in order (from the emulator's thread).
  void setListener(Listener listener);
  // Waits until at least n events of the kind are held.
  bool waitForCount(EventKind kind, std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<Event> m_events;
  std::size_t m_limit;
  std::uint64_t m_nextSeq = 1;
  Listener m_listener;
};

} // namespace emu
