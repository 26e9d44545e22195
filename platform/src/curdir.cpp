// GetCurrentDirectoryA: the working folder in the form the Windows side
// expects when it lies under one of the root's drive folders.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "internal.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace {

std::string canonical(const std::string& path) {
  // getcwd yields a resolved path, so the root is resolved too before comparing; if realpath
  // fails, the root is compared as given.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// "<root>/c/work/x" -> "C:\work\x"; anything else stays a Linux path.
std::string windowsForm(const std::string& cwd) {
  std::string root = canonical(platform::rootFolder());
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (cwd.size() < root.size() + 2 || cwd.compare(0, root.size(), root) != 0 || cwd[root.size()] != '/')
    return cwd;
  const char drive = cwd[root.size() + 1];
  const std::size_t afterDrive = root.size() + 2;
  const bool letter = (drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z');
  // The drive part must be one letter followed by '/' or the end, so "<root>/cd" stays a Linux
  // path.
  if (!letter || (afterDrive < cwd.size() && cwd[afterDrive] != '/')) return cwd;
  std::string out;
  out += static_cast<char>(drive >= 'a' ? drive - 'a' + 'A' : drive);
  out += ":\\";
  // For "<root>/c" the start clamps to the end, so rest is empty and the result is "C:\".
  std::string rest = cwd.substr(std::min(afterDrive + 1, cwd.size()));
  for (char& c : rest)
    if (c == '/') c = '\\';
  return out + rest;
}

} // namespace

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) {
    platform::detail::setLastErrorFromErrno(errno);
    return 0;
  }
  const std::string folder = windowsForm(cwd.get());
  const DWORD length = static_cast<DWORD>(folder.size());
  // A null or short buffer gets the size needed including the terminator, while success returns
  // the length without it: "C:\work" gives 8 for size 7 and 7 for size 8.
  if (!buffer || size < length + 1) return length + 1;
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return length;
}
