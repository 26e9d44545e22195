// Root opens any file whatever its mode, so a test of what a mode refuses
// runs its program as nobody when the tests run as root.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace vivora_test {

// The prefix of a shell command that runs it as nobody ("" when the tests do
// not run as root), or nothing when root cannot drop to nobody here. When it
// drops, the test's `folder` is given `mode` first, so that nobody can work
// in it; a folder that cannot be given it fails the test and answers nothing.
inline std::optional<std::string> UnprivilegedPrefix(const std::string& folder, mode_t mode) {
  if (::geteuid() != 0) return std::string();
  if (std::system("command -v setpriv >/dev/null") != 0) return std::nullopt;
  if (::chmod(folder.c_str(), mode) != 0) {
    ADD_FAILURE() << "cannot open " << folder << " to nobody: " << std::strerror(errno);
    return std::nullopt;
  }
  return std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ");
}

} // namespace vivora_test
