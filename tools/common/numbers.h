// Numbers typed on a tool's command line, read whole or refused.
#pragma once

#include <string_view>

namespace vivora_tools {

// Reads all of `text` as a whole number from `low` to `high`: decimal
// digits, "-" before them only, and with `hex` also "0x" and hex digits.
// Spaces, "+", a fraction, an exponent or anything after the digits refuse
// it, as does a value out of range; `*value` is then left alone.
bool parseInteger(std::string_view text, long long low, long long high, long long* value, bool hex = false);

template <class T>
bool parseInteger(std::string_view text, long long low, long long high, T* value, bool hex = false) {
  long long v = 0;
  if (!parseInteger(text, low, high, &v, hex)) return false;
  *value = static_cast<T>(v);
  return true;
}

} // namespace vivora_tools
