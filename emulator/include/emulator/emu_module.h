// An emulated printer module: a byte-addressed memory that the data-item
// commands read and write, and handlers for its button commands. Modules with
// behaviour of their own derive from EmuModule and override the hooks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace emu {

class EmuPrinter;

// Function status byte of a reply.
enum FunctionStatus : std::uint8_t {
  STATUS_FAILURE = 0,
  STATUS_SUCCESS = 1,
  STATUS_PEND = 2,
  STATUS_MESSAGE = 27,
  STATUS_FATAL = 255,
};

// Module ids of the printer.
enum ModuleId : std::uint8_t {
  MODULE_CONTROL = 128,
  MODULE_IMAGE = 129,
  MODULE_SLOW_SCAN = 130,
  MODULE_SPREAD = 131,
  MODULE_NVRAM = 133,
};

// Data-item command codes.
enum ItemCode : std::uint8_t {
  ITEM_WRITE_BYTE = 0x80,
  ITEM_READ_BYTE = 0x81,
  ITEM_WRITE_SHORT = 0x82,
  ITEM_READ_SHORT = 0x83,
  ITEM_WRITE_LONG = 0x84,
  ITEM_READ_LONG = 0x85,
};

// One module command as it came in a frame. The image and LUT data commands
// arrive as two bytes; the other bytes are then 0.
struct Command {
  std::array<std::uint8_t, 8> bytes{};
  bool twoByte = false;

  std::uint8_t module() const { return bytes[0]; }
  std::uint8_t code() const { return bytes[1]; }
  std::uint8_t flags() const { return bytes[2]; }
  std::uint8_t item() const { return bytes[3]; }
  std::uint32_t value() const; // bytes 4..7, most significant first
};

// The eight reply bytes: module, code, status, item, value (MSB first).
// Starts as an echo of the command with STATUS_FAILURE.
struct Reply {
  std::array<std::uint8_t, 8> bytes{};

  explicit Reply(const Command& c);
  void setStatus(std::uint8_t status) { bytes[2] = status; }
  std::uint8_t status() const { return bytes[2]; }
  void setValue8(std::uint8_t v);
  void setValue16(std::uint16_t v);
  void setValue32(std::uint32_t v);
};

class EmuModule {
 public:
  using Handler = std::function<void(const Command&, Reply&)>;
  static constexpr std::size_t kDefaultMemorySize = 256;

  EmuModule(std::uint8_t id, std::string name, std::size_t memorySize = kDefaultMemorySize);
  virtual ~EmuModule() = default;
  EmuModule(const EmuModule&) = delete;
  EmuModule& operator=(const EmuModule&) = delete;

  std::uint8_t id() const { return m_id; }
  const std::string& name() const { return m_name; }

  // The module's memory as the data items address it.
  std::vector<std::uint8_t>& memory() { return m_memory; }
  const std::vector<std::uint8_t>& memory() const { return m_memory; }
  // Big-endian accessors; out-of-range addresses read 0 and write nothing.
  std::uint8_t getByte(std::size_t address) const;
  std::uint16_t getShort(std::size_t address) const;
  std::uint32_t getLong(std::size_t address) const;
  void setByte(std::size_t address, std::uint8_t v);
  void setShort(std::size_t address, std::uint16_t v);
  void setLong(std::size_t address, std::uint32_t v);

  // Binds a button code; the handler sets the reply's status.
  void onButton(std::uint8_t code, Handler handler);
  // Binds codes whose only effect is STATUS_SUCCESS.
  void acceptButtons(std::initializer_list<std::uint8_t> codes);

  // Every eight-byte command for this module. The default serves the
  // data-item codes from memory and the others from the bound handlers;
  // an unbound code answers STATUS_FAILURE.
  virtual void onCommand(const Command& c, Reply& r);

  // True when an eight-byte command starts a data phase (the frames that
  // follow it up to the host's next read are data). The two-byte image and
  // LUT commands of module 129 always do.
  virtual bool startsDataPhase(const Command& c) const { return false; }
  // The end of a data phase: every data byte the host sent after the command.
  // The default keeps nothing of its own and answers STATUS_SUCCESS.
  virtual void onDataPhase(const Command& c, const std::vector<std::uint8_t>& data, Reply& r);

  // Hooks around the data items, e.g. to refresh a sensor before a read or
  // to act on a written setting.
  virtual void onItemRead(std::size_t address, std::size_t size) {}
  virtual void onItemWritten(std::size_t address, std::size_t size) {}

  // The printer the module belongs to (null until added to one): other
  // modules and the output folder are reached through it.
  EmuPrinter* printer() const { return m_printer; }

 private:
  friend class EmuPrinter;
  void serveItem(const Command& c, Reply& r);

  std::uint8_t m_id;
  std::string m_name;
  std::vector<std::uint8_t> m_memory;
  std::map<std::uint8_t, Handler> m_handlers;
  EmuPrinter* m_printer = nullptr;
};

} // namespace emu
