// Root opens any file whatever its mode, so a test of what a mode refuses
// runs its program as nobody when the tests run as root.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vivora_test {

// The prefix of a shell command that runs it as nobody ("" when the tests
// do not run as root), or nothing when root cannot drop to nobody here.
inline std::optional<std::string> UnprivilegedPrefix() {
  if (::geteuid() != 0) return std::string();
  if (std::system("command -v setpriv >/dev/null") != 0) return std::nullopt;
  return std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ");
}

} // namespace vivora_test
