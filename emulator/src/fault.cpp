/*
 * Turns fault specifications written as text into Fault values, and formats a Fault back into that
 * text. parseFault removes an optional "*COUNT" suffix, then an optional "@MODULE[/CODE]", then
 * splits NAME=ARG and checks the argument against the rules for that kind. describe writes the
 * same pieces back in the same order. For example, "busy=3@5/2*4" gives Busy with value 3, module
 * 5, code 2 and count 4, and describe prints that same string.
 */
#include "emulator/fault.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "emulator/emu_module.h"

namespace emu {

namespace {

// Each name is the word parseFault reads for that kind; the device-error kind is spelled "error".
const char* kindName(FaultKind k) {
  switch (k) {
    case FaultKind::Busy: return "busy";
    case FaultKind::Pend: return "pend";
    case FaultKind::Message: return "message";
    case FaultKind::Status: return "status";
    case FaultKind::Error1: return "error1";
    case FaultKind::DeviceError: return "error";
    case FaultKind::Silence: return "silence";
    case FaultKind::Drop: return "drop";
    case FaultKind::ShortReply: return "short";
    case FaultKind::Garble: return "garble";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

// Decimal or 0x-hex, whole string, within [lo, hi].
bool parseNumber(const std::string& s, long lo, long hi, int* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

} // namespace

Fault Fault::message(std::string t) {
  Fault f = make(FaultKind::Message, 0);
  f.text = std::move(t);
  return f;
}

std::string Fault::describe() const {
  std::string s = kindName(kind);
  switch (kind) {
    case FaultKind::Message: s += "=" + text; break;
    case FaultKind::Drop:
    case FaultKind::Garble: break;
    default: s += "=" + std::to_string(value);
  }
  if (module != kAny) {
    s += "@" + std::to_string(module);
    if (code != kAny) s += "/" + std::to_string(code);
  }
  // A count of kForever is written as "all", the same word parseFault accepts.
  s += "*" + (count == kForever ? std::string("all") : std::to_string(count));
  return s;
}

std::optional<Fault> parseFault(const std::string& textIn, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Fault> {
    if (error) *error = "bad fault \"" + textIn + "\": " + why;
    return std::nullopt;
  };
  std::string text = textIn;
  Fault f;

  // Suffixes first: "*COUNT", then "@MODULE[/CODE]". A message text may not
  // hold '@' or '*'.
  if (auto star = text.rfind('*'); star != std::string::npos) {
    const std::string c = text.substr(star + 1);
    if (c == "all") f.count = Fault::kForever;
    else if (!parseNumber(c, 1, 1000000, &f.count)) return fail("count must be a positive number or \"all\"");
    text.erase(star);
  }
  if (auto at = text.rfind('@'); at != std::string::npos) {
    std::string target = text.substr(at + 1);
    text.erase(at);
    std::string codeText;
    if (auto slash = target.find('/'); slash != std::string::npos) {
      codeText = target.substr(slash + 1);
      target.erase(slash);
      // A command code is read only after '@' and a module; "/CODE" alone is not recognised.
      if (!parseNumber(codeText, 0, 255, &f.code)) return fail("command code must be 0..255");
    }
    if (!parseNumber(target, 0, 255, &f.module)) return fail("module must be 0..255");
  }

  std::string name = text, arg;
  bool hasArg = false;
  if (auto eq = text.find('='); eq != std::string::npos) {
    name = text.substr(0, eq);
    arg = text.substr(eq + 1);
    hasArg = true;
  }
  // Without '=' the kind's default is used, so "busy" means one round. "busy=" has an empty
  // argument, which parseNumber rejects.
  auto number = [&](long lo, long hi, int dflt) -> bool {
    if (!hasArg) {
      f.value = dflt;
      return true;
    }
    return parseNumber(arg, lo, hi, &f.value);
  };

  if (name == "busy" || name == "pend" || name == "silence") {
    f.kind = name == "busy" ? FaultKind::Busy : name == "pend" ? FaultKind::Pend : FaultKind::Silence;
    if (!number(1, 100000, 1)) return fail("rounds must be 1..100000");
  } else if (name == "message") {
    f.kind = FaultKind::Message;
    // Without '=' the message text is empty, and it is accepted as such.
    if (arg.size() > 6) return fail("a message carries at most 6 characters");
    f.text = arg;
  } else if (name == "status") {
    f.kind = FaultKind::Status;
    // The words failure, fatal and success map to their status constants; pend and message are
    // turned away towards their own fault kinds.
    if (arg == "failure") f.value = STATUS_FAILURE;
    else if (arg == "fatal") f.value = STATUS_FATAL;
    else if (arg == "success") f.value = STATUS_SUCCESS;
    else if (arg == "pend" || arg == "message") return fail("use the pend or message fault instead");
    else if (!parseNumber(arg, 0, 255, &f.value)) return fail("status must be failure, fatal, success or 0..255");
  } else if (name == "error1") {
    f.kind = FaultKind::Error1;
    // hasArg is tested first, so the default of 0 never applies: a bare "error1" fails.
    if (!hasArg || !number(0, 255, 0)) return fail("error1 needs a code 0..255");
  } else if (name == "error") {
    f.kind = FaultKind::DeviceError;
    static const std::pair<const char*, int> kNames[] = {
        {"door", kErrorDoorOpen},     {"film", kErrorOutOfFilm},         {"jam", kErrorFilmJam},
        {"spread", kErrorSpreadMotor}, {"calibration", kErrorOutOfCalibration}, {"temperature", kErrorTemperature}};
    bool named = false;
    // If no name matches, the argument must be a number; a bare "error" fails.
    for (const auto& [n, code] : kNames)
      if (arg == n) {
        f.value = code;
        named = true;
      }
    if (!named && (!hasArg || !number(0, 255, 0)))
      return fail("error needs door, film, jam, spread, calibration, temperature or a code 0..255");
  } else if (name == "drop" || name == "garble") {
    f.kind = name == "drop" ? FaultKind::Drop : FaultKind::Garble;
    f.value = 0;
    if (hasArg) return fail(name + " takes no value");
  } else if (name == "short") {
    f.kind = FaultKind::ShortReply;
    // A bare "short" means a 6-byte reply.
    if (!number(0, 11, 6)) return fail("a short reply has 0..11 bytes");
  } else {
    return fail("unknown kind \"" + name + "\"");
  }
  return f;
}

} // namespace emu
