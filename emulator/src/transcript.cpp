/*
 * Keeps a bounded, mutex-guarded log of emulator events, numbering each as it is added and
 * dropping the oldest past the limit. Readers get copies or counts, a listener sees each event as
 * it is added, and waitForCount blocks until enough events of a kind are held.
 */
#include "emulator/transcript.h"

#include <algorithm>
#include <cstdio>

namespace emu {

namespace {
std::size_t countOf(const std::deque<Event>& events, EventKind kind) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [kind](const Event& e) { return e.kind == kind; }));
}
} // namespace

const char* eventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::Connect: return "connect";
    case EventKind::Disconnect: return "disconnect";
    case EventKind::Frame: return "frame";
    case EventKind::BadFrame: return "bad frame";
    case EventKind::Command: return "command";
    case EventKind::Reply: return "reply";
    case EventKind::DataPhaseStart: return "data phase start";
    case EventKind::DataPhaseEnd: return "data phase end";
    case EventKind::Reset: return "reset";
    case EventKind::Fault: return "fault";
    case EventKind::Refusing: return "refusing connections";
    case EventKind::Accepting: return "accepting connections";
    case EventKind::ProtocolError: return "protocol error";
    case EventKind::NotSaved: return "not saved";
    case EventKind::Note: return "note";
  }
  return "?";
}

// Connection 2, kind Reply, text "ok" and bytes {0x0a, 0xff} give "#2 reply ok: 0a ff"; a negative
// connection is left out.
std::string Event::line() const {
  std::string s;
  if (connection >= 0) s += "#" + std::to_string(connection) + " ";
  s += eventKindName(kind);
  if (!text.empty()) s += " " + text;
  if (!bytes.empty()) {
    s += ":";
    char hex[4];
    for (std::uint8_t b : bytes) {
      std::snprintf(hex, sizeof hex, " %02x", b);
      s += hex;
    }
  }
  return s;
}

// The listener runs with the mutex held, so it must not call back into this Transcript; it sees
// the bytes already cut to kMaxEventBytes.
void Transcript::add(Event e) {
  std::lock_guard<std::mutex> lock(m_mutex);
  e.seq = m_nextSeq++;
  if (e.bytes.size() > Event::kMaxEventBytes) e.bytes.resize(Event::kMaxEventBytes);
  if (m_listener) m_listener(e);
  m_events.push_back(std::move(e));
  while (m_events.size() > m_limit) m_events.pop_front();
  m_changed.notify_all();
}

std::vector<Event> Transcript::events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_events.begin(), m_events.end()};
}

std::vector<Event> Transcript::events(EventKind kind) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Event> out;
  for (const Event& e : m_events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

std::size_t Transcript::count(EventKind kind) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return countOf(m_events, kind);
}

// Sequence numbers are not reset, and waiters are not woken; they re-check on the next add or
// their timeout.
void Transcript::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.clear();
}

void Transcript::setListener(Listener listener) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_listener = std::move(listener);
}

bool Transcript::waitForCount(EventKind kind, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Counts only events still held, so ones trimmed by the limit or cleared do not count; false
  // means the timeout passed first.
  return m_changed.wait_for(lock, timeout, [&] { return countOf(m_events, kind) >= n; });
}

} // namespace emu
