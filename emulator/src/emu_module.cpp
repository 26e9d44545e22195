/*
 * Implements the command and reply byte layouts and the base module that every emulated module
 * builds on. A Command is 8 bytes, and a Reply starts as a copy of it with a failure status.
 * EmuModule keeps a byte memory with bounds-checked big-endian accessors. Codes 0x80 to 0x85 are
 * served as item reads and writes on that memory, with hooks before a read and after a write.
 * Other codes go to handlers registered with onButton, and unregistered codes fail.
 */
#include "emulator/emu_module.h"

#include <utility>

namespace emu {

// The value is bytes 4 to 7, most significant first; bytes 01 02 03 04 give 0x01020304.
std::uint32_t Command::value() const {
  return (std::uint32_t{bytes[4]} << 24) | (std::uint32_t{bytes[5]} << 16) |
         (std::uint32_t{bytes[6]} << 8) | bytes[7];
}

// A reply therefore fails unless some handler sets a status.
Reply::Reply(const Command& c) : bytes(c.bytes) { bytes[2] = STATUS_FAILURE; }

void Reply::setValue8(std::uint8_t v) {
  bytes[4] = v;
  bytes[5] = bytes[6] = bytes[7] = 0;
}

void Reply::setValue16(std::uint16_t v) {
  bytes[4] = static_cast<std::uint8_t>(v >> 8);
  bytes[5] = static_cast<std::uint8_t>(v);
  bytes[6] = bytes[7] = 0;
}

void Reply::setValue32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

EmuModule::EmuModule(std::uint8_t id, std::string name, std::size_t memorySize)
    : m_id(id), m_name(std::move(name)), m_memory(memorySize, 0) {}

// Reads past the end give 0 and writes past the end are ignored, so the multi-byte getters pad
// with zeros.
std::uint8_t EmuModule::getByte(std::size_t a) const { return a < m_memory.size() ? m_memory[a] : 0; }

std::uint16_t EmuModule::getShort(std::size_t a) const {
  return static_cast<std::uint16_t>((getByte(a) << 8) | getByte(a + 1));
}

std::uint32_t EmuModule::getLong(std::size_t a) const {
  return (std::uint32_t{getShort(a)} << 16) | getShort(a + 2);
}

void EmuModule::setByte(std::size_t a, std::uint8_t v) {
  if (a < m_memory.size()) m_memory[a] = v;
}

void EmuModule::setShort(std::size_t a, std::uint16_t v) {
  // The whole span is checked first, so a value straddling the end is not half-written.
  if (a + 2 > m_memory.size()) return;
  setByte(a, static_cast<std::uint8_t>(v >> 8));
  setByte(a + 1, static_cast<std::uint8_t>(v));
}

void EmuModule::setLong(std::size_t a, std::uint32_t v) {
  if (a + 4 > m_memory.size()) return;
  setShort(a, static_cast<std::uint16_t>(v >> 16));
  setShort(a + 2, static_cast<std::uint16_t>(v));
}

// A later registration replaces any earlier handler for the same code.
void EmuModule::onButton(std::uint8_t code, Handler handler) { m_handlers[code] = std::move(handler); }

void EmuModule::acceptButtons(std::initializer_list<std::uint8_t> codes) {
  for (std::uint8_t code : codes) onButton(code, [](const Command&, Reply& r) { r.setStatus(STATUS_SUCCESS); });
}

void EmuModule::onCommand(const Command& c, Reply& r) {
  // Item codes are served before handlers are looked up, so a handler registered for them never
  // runs.
  if (c.code() >= ITEM_WRITE_BYTE && c.code() <= ITEM_READ_LONG) {
    serveItem(c, r);
    return;
  }
  auto it = m_handlers.find(c.code());
  if (it == m_handlers.end()) {
    r.setStatus(STATUS_FAILURE);
    return;
  }
  it->second(c, r);
}

void EmuModule::onDataPhase(const Command&, const std::vector<std::uint8_t>&, Reply& r) {
  r.setStatus(STATUS_SUCCESS);
}

void EmuModule::serveItem(const Command& c, Reply& r) {
  // 0x80/0x81 byte, 0x82/0x83 short, 0x84/0x85 long; odd codes read.
  const std::uint8_t code = c.code();
  // Size is 1 shifted by the pair index: 0x82 gives (2/2)=1, so 2 bytes, and 0x85 gives (5/2)=2,
  // so 4 bytes.
  const std::size_t size = std::size_t{1} << ((code - ITEM_WRITE_BYTE) / 2);
  const bool read = (code & 1) != 0;
  const std::size_t address = c.item();
  // The whole item must fit; with 16 bytes of memory, a long at address 13 fails.
  if (address + size > m_memory.size()) {
    r.setStatus(STATUS_FAILURE);
    return;
  }
  if (read) {
    // The hook runs before the value is fetched, so items it derives are current.
    onItemRead(address, size);
    if (size == 1) r.setValue8(getByte(address));
    else if (size == 2) r.setValue16(getShort(address));
    else r.setValue32(getLong(address));
  } else {
    // The value sits in the leading value bytes, most significant first.
    for (std::size_t i = 0; i < size; ++i) m_memory[address + i] = c.bytes[4 + i];
    // The hook sees the bytes already stored.
    onItemWritten(address, size);
  }
  r.setStatus(STATUS_SUCCESS);
}

} // namespace emu
