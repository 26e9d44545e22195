// Faults the emulated printer can be told to show, so that the host's error
// paths can be driven. A fault fires on the commands it matches (any, one
// module, or one module and code), for a number of commands or for good.
//
// Text form (command line and control file):
//   KIND[=VALUE][@MODULE[/CODE]][*COUNT]
//   busy=N      N replies whose first byte is 0xFE before the real one
//   pend=N      N replies of STATUS_PEND before the final one
//   message=T   a STATUS_MESSAGE reply carrying text T (at most 6 characters)
//   status=S    final status S: failure, fatal, or a number (e.g. 77 = unknown)
//   error1=N    the Control and Status module's "Error1 Code" byte becomes N
//   error=E     a printer failure: final status failure and "Error1 Code" E,
//               by name (door, film, jam, spread, calibration, temperature)
//               or number
//   silence=N   the next N reads get nothing
//   drop        the connection is closed and new ones refused until restored
//   short=N     the final reply has only N bytes (0..11; default 6)
//   garble      the final reply's bytes are scrambled
// MODULE and CODE are decimal or 0x-hex; COUNT is a number or "all"
// (default 1). Without @ the fault fires on the next command(s) of any kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace emu {

enum class FaultKind { Busy, Pend, Message, Status, Error1, DeviceError, Silence, Drop, ShortReply, Garble };

struct Fault {
  static constexpr int kAny = -1;
  static constexpr int kForever = 0;

  FaultKind kind = FaultKind::Status;
  int value = 1;        // rounds, status, code or byte count by kind
  std::string text;     // Message
  int module = kAny;    // kAny or a module id
  int code = kAny;      // kAny or a command code
  int count = 1;        // commands it fires on; kForever = every matching one

  bool matches(std::uint8_t m, std::uint8_t c) const {
    return (module == kAny || module == m) && (code == kAny || code == c);
  }
  std::string describe() const;

  // Shorthands for the common cases (fire on the next command, once).
  static Fault busy(int n) { return make(FaultKind::Busy, n); }
  static Fault pend(int n) { return make(FaultKind::Pend, n); }
  static Fault message(std::string t);
  static Fault status(int s) { return make(FaultKind::Status, s); }
  static Fault error1(int code) { return make(FaultKind::Error1, code); }
  static Fault deviceError(int code) { return make(FaultKind::DeviceError, code); }
  static Fault silence(int reads) { return make(FaultKind::Silence, reads); }
  static Fault drop() { return make(FaultKind::Drop, 0); }
  static Fault shortReply(int bytes) { return make(FaultKind::ShortReply, bytes); }
  static Fault garble() { return make(FaultKind::Garble, 0); }
  // Narrows the fault to a module (and code) and sets how often it fires.
  Fault& on(int moduleId, int commandCode = kAny) { module = moduleId; code = commandCode; return *this; }
  Fault& times(int n) { count = n; return *this; }

 private:
  static Fault make(FaultKind k, int v) { Fault f; f.kind = k; f.value = v; return f; }
};

// Device error codes of the printer's "Error1 Code" byte.
constexpr int kErrorSpreadMotor = 129;
constexpr int kErrorOutOfFilm = 133;
constexpr int kErrorFilmJam = 148;
constexpr int kErrorTemperature = 149;
constexpr int kErrorDoorOpen = 150;
constexpr int kErrorOutOfCalibration = 155;

// Parses the text form above; nullopt with a message on error.
std::optional<Fault> parseFault(const std::string& text, std::string* error);

} // namespace emu
