// Records that our transport carries on the emulator's Unix socket in place
// of a parallel cable. A real device gets only the printer's frames; on the
// socket the host also says when it reads (so the emulator sees where a data
// phase ends, which frame types cannot mark) and when it resets the port.
//
// Every record is: tag (1 byte), length (4 bytes, little-endian), payload.
//   host -> printer
//     'W'  payload = bytes written to the port (one WriteFile)
//     'R'  payload = 4 bytes little-endian: the host reads up to N bytes
//     'X'  payload empty: the reset control code (IOCTL_PAR_RESET)
//   printer -> host, exactly one per 'R' and per 'X', in order
//     'D'  payload = 0..N bytes the printer has to say (0 = nothing now)
//     'A'  payload = 4 bytes little-endian status: reset answer (0 = success,
//          else the NT status the driver would leave in GetLastError)
#pragma once

#include <cstdint>

namespace platform::lpt {

constexpr char kWrite = 'W';
constexpr char kRead = 'R';
constexpr char kReset = 'X';
constexpr char kData = 'D';
constexpr char kResetAnswer = 'A';
constexpr std::uint32_t kMaxPayload = 1u << 20; // a record larger than this is a protocol error

} // namespace platform::lpt
