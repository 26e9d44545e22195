/*
 * Reads a whole command-line integer: a leading minus is taken off by hand, a 0x or 0X prefix
 * picks base 16, and std::from_chars must use every remaining digit as an unsigned magnitude
 * before sign and limits apply.
 */
#include "numbers.h"

#include <charconv>

namespace vivora_tools {

bool parseInteger(std::string_view text, long long low, long long high, long long* value, bool hex) {
  const bool negative = !text.empty() && text[0] == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  int base = 10;
  if (hex && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  // from_chars takes a "-" of its own; one after ours would be a second sign.
  if (digits.empty() || digits[0] == '-') return false;
  unsigned long long magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  constexpr unsigned long long kLimit = 1ull << 63;
  // Only a negative value may reach 2^63; 0 - magnitude then wraps in unsigned arithmetic to the
  // smallest long long.
  if (magnitude > (negative ? kLimit : kLimit - 1)) return false;
  const long long v = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

} // namespace vivora_tools
