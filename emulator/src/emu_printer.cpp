/*
 * Dispatches the emulated printer's traffic. onFrame turns each transport frame into a command, or
 * into data while a data phase is open. onCommand routes a command to the module with its id, and
 * answer queues framed replies that onRead hands out one per read. Armed faults, matched by module
 * and code, can fail commands before a module runs, or add busy, pend, message, silent, dropped,
 * garbled or short replies and set Error1 Code. Each armed fault counts down per match. A data
 * phase closes on the host's next read and is aborted by reset or by its connection closing.
 * Frames, commands, replies and faults all go to the transcript.
 */
#include "emulator/emu_printer.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "emulator/control_status.h"
#include "emulator/emu_nvram.h"

namespace emu {

namespace {

// Every byte of a garbled reply, header included, is XORed with this mask.
constexpr std::uint8_t kGarbleMask = 0x5A;

std::string commandText(const Command& c) {
  char buf[96];
  // A two-byte command carries only module and code, so flags, item and value are not printed.
  if (c.twoByte) {
    std::snprintf(buf, sizeof buf, "%u/%u data command", c.module(), c.code());
  } else {
    std::snprintf(buf, sizeof buf, "%u/%u flags 0x%02x item %u value 0x%08x", c.module(), c.code(), c.flags(),
                  c.item(), c.value());
  }
  return buf;
}

std::vector<std::uint8_t> framed(const std::array<std::uint8_t, 8>& reply) {
  std::vector<std::uint8_t> out(std::begin(kReplyHeader), std::end(kReplyHeader));
  out.insert(out.end(), reply.begin(), reply.end());
  return out;
}

// Index 4 is reply byte 0, where a busy reply puts kBusyByte, and index 6 is the status byte. A
// short-reply fault or a small read can end the reply before either.
std::string replyText(const std::vector<std::uint8_t>& r) {
  if (r.size() < 5) return "short (" + std::to_string(r.size()) + " bytes)";
  if (r[4] == kBusyByte) return "busy";
  if (r.size() < 7) return "short (" + std::to_string(r.size()) + " bytes)";
  std::string s = "status " + std::to_string(r[6]);
  if (r.size() < kReplySize) s += ", short (" + std::to_string(r.size()) + " bytes)";
  return s;
}

} // namespace

EmuPrinter::EmuPrinter(Transcript& transcript, std::string outputDir)
    : m_transcript(transcript), m_outputDir(std::move(outputDir)) {}

void EmuPrinter::installDefaultModules() {
  auto control = std::make_unique<EmuModule>(MODULE_CONTROL, "Control and Status");
  control->acceptButtons({ControlStatusModule::kPing});
  addModule(std::move(control));
  addModule(std::make_unique<EmuModule>(MODULE_IMAGE, "Image and LUT"));
  addModule(std::make_unique<EmuModule>(MODULE_SLOW_SCAN, "Slow Scan Motor"));
  addModule(std::make_unique<EmuModule>(MODULE_SPREAD, "Spread Motor"));
  addModule(std::make_unique<EmuModule>(MODULE_NVRAM, "NV Ram"));
}

// A module under an existing id replaces the old one. m_printer is set so the module can reach the
// printer's other modules and records.
EmuModule& EmuPrinter::addModule(std::unique_ptr<EmuModule> module) {
  module->m_printer = this;
  auto& slot = m_modules[module->id()];
  slot = std::move(module);
  return *slot;
}

EmuModule* EmuPrinter::module(std::uint8_t id) {
  auto it = m_modules.find(id);
  return it == m_modules.end() ? nullptr : it->second.get();
}

void EmuPrinter::note(EventKind kind, int connection, std::string text, const std::uint8_t* bytes,
                      std::size_t size, std::uint32_t length) {
  Event e;
  e.kind = kind;
  e.connection = connection;
  e.text = std::move(text);
  e.length = length;
  // The stored bytes are capped at kMaxEventBytes, while length can still carry the full size.
  if (bytes) e.bytes.assign(bytes, bytes + std::min(size, Event::kMaxEventBytes));
  m_transcript.add(std::move(e));
}

void EmuPrinter::onFrame(int connection, std::uint8_t type, const std::uint8_t* payload, std::size_t size) {
  {
    Event e;
    e.kind = EventKind::Frame;
    e.connection = connection;
    e.frameType = type;
    // Length counts the payload plus one for the type byte.
    e.length = static_cast<std::uint32_t>(size + 1);
    char text[48];
    std::snprintf(text, sizeof text, "type 0x%02x length %zu", type, size + 1);
    e.text = text;
    e.bytes.assign(payload, payload + std::min(size, Event::kMaxEventBytes));
    m_transcript.add(std::move(e));
  }
  // While a phase is open, every frame is data, even one shaped like a command.
  if (m_phase) {
    // Past the cap the bytes are only counted; the phase is then refused.
    if (m_phase->received + size <= kMaxDataPhase) m_phase->bytes.insert(m_phase->bytes.end(), payload, payload + size);
    m_phase->received += size;
    return;
  }
  Command c;
  // Only an 8-byte payload, or a 2-byte one for the image module with code 0 or 2, is a command.
  if (size == 8) {
    std::copy(payload, payload + 8, c.bytes.begin());
  } else if (size == 2 && payload[0] == MODULE_IMAGE && (payload[1] == 0 || payload[1] == 2)) {
    c.bytes[0] = payload[0];
    c.bytes[1] = payload[1];
    c.twoByte = true;
  } else {
    note(EventKind::BadFrame, connection, "payload of " + std::to_string(size) + " bytes is not a command", payload,
         size);
    return;
  }
  onCommand(connection, c);
}

void EmuPrinter::onCommand(int connection, const Command& c) {
  note(EventKind::Command, connection, commandText(c), c.bytes.data(), c.twoByte ? 2 : 8);
  // m_replies still holding replies means the previous command's answers were never read.
  if (!m_replies.empty()) {
    // The host gave up on the last command; its leftovers must not answer this one.
    note(EventKind::Note, connection, "dropped " + std::to_string(m_replies.size()) + " unread replies");
    m_replies.clear();
  }
  EmuModule* mod = module(c.module());
  // A two-byte command always opens a phase, even for a missing module; other commands open one
  // only when the module asks.
  if (c.twoByte || (mod && mod->startsDataPhase(c))) {
    m_phase = OpenPhase{connection, c, {}, 0};
    note(EventKind::DataPhaseStart, connection, std::to_string(c.module()) + "/" + std::to_string(c.code()));
    return;
  }
  Reply r(c);
  // A missing module leaves the failure status the Reply constructor set.
  if (!mod) {
    note(EventKind::Note, connection, "no module " + std::to_string(c.module()));
  } else if (failsByFault(c)) {
    // The printer failed the command: nothing of it happens (no print
    // exposed, no counter moved); the fault sets the answer.
    note(EventKind::Note, connection, "not carried out: a fault fails it");
    r.setStatus(STATUS_FAILURE);
  } else {
    try {
      mod->onCommand(c, r);
    } catch (const std::exception& e) {
      // A module fault must not take the emulator down; the host sees a failure.
      note(EventKind::Note, connection, std::string("module failed: ") + e.what());
      r.setStatus(STATUS_FAILURE);
    }
  }
  answer(connection, c, r);
}

void EmuPrinter::endDataPhase(int connection) {
  // The phase is moved out and cleared before the module runs, so any frame after this is a
  // command again.
  OpenPhase phase = std::move(*m_phase);
  m_phase.reset();
  const Command& c = phase.command;
  const bool overflow = phase.received > phase.bytes.size();
  note(EventKind::DataPhaseEnd, connection,
       std::to_string(c.module()) + "/" + std::to_string(c.code()) + " " + std::to_string(phase.received) +
           " bytes" + (overflow ? " (too long, refused)" : ""),
       nullptr, 0, static_cast<std::uint32_t>(phase.received));
  Reply r(c);
  EmuModule* mod = module(c.module());
  // An overflowed phase, or one for a missing module, keeps the constructor's failure status and
  // never reaches a module.
  if (mod && !overflow && failsByFault(c)) {
    note(EventKind::Note, connection, "not carried out: a fault fails it");
    r.setStatus(STATUS_FAILURE);
  } else if (mod && !overflow) {
    try {
      mod->onDataPhase(c, phase.bytes, r);
    } catch (const std::exception& e) {
      note(EventKind::Note, connection, std::string("module failed: ") + e.what());
      r.setStatus(STATUS_FAILURE);
    }
  }
  // Refused phases are kept too. At most kKeptDataPhases stay, and the oldest are dropped first.
  m_phases.push_back(DataPhase{c.module(), c.code(), std::move(phase.bytes)});
  while (m_phases.size() > kKeptDataPhases) m_phases.pop_front();
  answer(connection, c, r);
}

// Only a DeviceError, or a Status fault with a non-success value, fails a command before its
// module runs. Counts are not consumed here; answer consumes them.
bool EmuPrinter::failsByFault(const Command& c) const {
  for (const Fault& f : m_faults) {
    if (!f.matches(c.module(), c.code())) continue;
    if (f.kind == FaultKind::DeviceError) return true;
    if (f.kind == FaultKind::Status && f.value != STATUS_SUCCESS) return true;
  }
  return false;
}

void EmuPrinter::answer(int connection, const Command& c, const Reply& result) {
  // Fault replies are queued ahead of this one, which is always queued last.
  Reply final = result;
  int busy = 0, pend = 0, silent = 0, shortLength = -1;
  bool drop = false, garble = false;
  std::vector<std::string> messages;
  // Every matching fault applies in the order armed. A later Status or ShortReply overrides an
  // earlier one, while busy, pend and silent counts add up.
  for (auto it = m_faults.begin(); it != m_faults.end();) {
    if (!it->matches(c.module(), c.code())) {
      ++it;
      continue;
    }
    const Fault& f = *it;
    note(EventKind::Fault, connection, f.describe());
    switch (f.kind) {
      case FaultKind::Busy: busy += f.value; break;
      case FaultKind::Pend: pend += f.value; break;
      case FaultKind::Message: messages.push_back(f.text); break;
      case FaultKind::Status: final.setStatus(static_cast<std::uint8_t>(f.value)); break;
      case FaultKind::DeviceError:
        final.setStatus(STATUS_FAILURE);
        [[fallthrough]];
      // Error1 Code is stored with plain setByte, without a refresh; the Control module derives
      // its status items from it on the next item read or button.
      case FaultKind::Error1:
        if (EmuModule* control = module(MODULE_CONTROL))
          control->setByte(ControlStatusModule::kError1Code, static_cast<std::uint8_t>(f.value));
        break;
      case FaultKind::Silence: silent += f.value; break;
      case FaultKind::Drop: drop = true; break;
      case FaultKind::ShortReply: shortLength = f.value; break;
      case FaultKind::Garble: garble = true; break;
    }
    // A fault with count 2 applies to two matches and is erased on the second; kForever faults
    // stay.
    if (it->count != Fault::kForever && --it->count == 0) it = m_faults.erase(it);
    else ++it;
  }
  // A drop queues nothing for this command. Reads then return nothing until takeDropRequest clears
  // the flag.
  if (drop) {
    m_replies.clear();
    m_dropRequested = true;
    return;
  }
  // Silent counts add to m_silence, which swallows that many later reads.
  m_silence += silent;
  for (int i = 0; i < busy; ++i) m_replies.push_back(framed({kBusyByte, 0, 0, 0, 0, 0, 0, 0}));
  for (int i = 0; i < pend; ++i) {
    Reply p(c);
    p.setStatus(STATUS_PEND);
    p.setValue32(0);
    m_replies.push_back(framed(p.bytes));
  }
  for (const std::string& text : messages) {
    // The host reads the text from reply byte 1 on, status byte included.
    std::array<std::uint8_t, 8> m{c.module(), 0, STATUS_MESSAGE, 0, 0, 0, 0, 0};
    // Byte 0 is the module and byte 2 the status, so text fills bytes 1, 3, 4, 5, 6 and 7. A text
    // of 6 letters fills all six slots, and letters past the sixth are lost.
    static constexpr std::size_t kSlots[] = {1, 3, 4, 5, 6, 7};
    for (std::size_t i = 0; i < text.size() && i < 6; ++i) m[kSlots[i]] = static_cast<std::uint8_t>(text[i]);
    m_replies.push_back(framed(m));
  }
  std::vector<std::uint8_t> last = framed(final.bytes);
  if (garble) {
    // The mask covers the header too.
    for (std::uint8_t& b : last) b ^= kGarbleMask;
    if (last[4] == kBusyByte) last[4] ^= 1; // garbage, but not the busy marker
  }
  // The cut applies to the framed reply, header included. Length 0 gives an empty reply, and a
  // length of at least the full size leaves it whole.
  if (shortLength >= 0 && static_cast<std::size_t>(shortLength) < last.size()) last.resize(shortLength);
  m_replies.push_back(std::move(last));
}

std::vector<std::uint8_t> EmuPrinter::onRead(int connection, std::uint32_t maxSize) {
  // A read closes an open phase from any connection, so the phase's reply is queued before this
  // read takes one.
  if (m_phase) endDataPhase(connection);
  // While a drop is pending, every read gets nothing and queued replies stay.
  if (m_dropRequested) return {};
  // Silence is served before queued replies, which stay queued.
  if (m_silence > 0) {
    --m_silence;
    note(EventKind::Reply, connection, "silent (" + std::to_string(m_silence) + " more)");
    return {};
  }
  if (m_replies.empty()) {
    note(EventKind::Reply, connection, "nothing pending");
    return {};
  }
  // A zero-size read consumes no reply.
  if (maxSize == 0) {
    note(EventKind::Reply, connection, "read of 0 bytes");
    return {};
  }
  std::vector<std::uint8_t> r = std::move(m_replies.front());
  m_replies.pop_front();
  std::string text = replyText(r);
  // Bytes past maxSize are discarded, not kept for the next read.
  if (r.size() > maxSize) {
    r.resize(maxSize);
    text += ", cut to the " + std::to_string(maxSize) + " bytes asked";
  }
  note(EventKind::Reply, connection, text, r.data(), r.size(), static_cast<std::uint32_t>(r.size()));
  return r;
}

void EmuPrinter::abortDataPhase(int connection, const std::string& why) {
  note(EventKind::DataPhaseEnd, connection,
       std::to_string(m_phase->command.module()) + "/" + std::to_string(m_phase->command.code()) + " aborted by " +
           why + " after " + std::to_string(m_phase->received) + " bytes",
       nullptr, 0, static_cast<std::uint32_t>(m_phase->received));
  m_phase.reset();
}

// Reset discards the open phase and queued replies but keeps armed faults, pending silence and any
// drop request, and always returns 0.
std::uint32_t EmuPrinter::onReset(int connection) {
  note(EventKind::Reset, connection, {});
  if (m_phase) abortDataPhase(connection, "reset");
  m_replies.clear();
  return 0;
}

// Only the connection that opened the phase aborts it by closing.
void EmuPrinter::onDisconnect(int connection) {
  if (m_phase && m_phase->connection == connection) abortDataPhase(connection, "the host closing the port");
}

void EmuPrinter::addFault(const Fault& fault) {
  note(EventKind::Note, -1, "fault armed: " + fault.describe());
  m_faults.push_back(fault);
}

// Pending silence is reset too, but queued replies and a drop request stay.
void EmuPrinter::clearFaults() {
  m_faults.clear();
  m_silence = 0;
  note(EventKind::Note, -1, "faults cleared");
}

// Zero or negative counts add nothing.
void EmuPrinter::silence(int reads) { m_silence += reads > 0 ? reads : 0; }

// With no output directory, nothing is saved and nothing is noted; a failed save is noted with its
// error.
std::vector<std::string> EmuPrinter::saveRecord(const std::string& stem, const std::vector<OutputFile>& files) {
  if (m_outputDir.empty()) return {};
  std::string error;
  std::vector<std::string> paths = saveNumbered(m_outputDir, stem, files, &error);
  if (paths.empty()) note(EventKind::NotSaved, -1, error);
  return paths;
}

// Returns the drop flag and clears it in one step.
bool EmuPrinter::takeDropRequest() { return std::exchange(m_dropRequested, false); }

// A load fails only when the NV Ram module is not the full EmuNvRam. Error1 Code is cleared only
// if it is Out Of Film and at least one sheet was loaded; any other fault stays.
bool EmuPrinter::loadFilm(std::uint8_t sheets) {
  auto* nvram = dynamic_cast<EmuNvRam*>(module(MODULE_NVRAM));
  if (!nvram) return false;
  nvram->loadFilm(sheets);
  note(EventKind::Note, -1, "film loaded: " + std::to_string(sheets) + " sheets");
  if (auto* control = dynamic_cast<ControlStatusModule*>(module(MODULE_CONTROL));
      control && sheets > 0 && control->error1Code() == ControlStatusModule::kOutOfFilm)
    control->setError1Code(0);
  return true;
}

} // namespace emu
