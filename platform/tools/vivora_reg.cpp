// vivora-reg: sets and reads registry values from scripts.
//   vivora-reg set-sz KEY NAME VALUE
//   vivora-reg set-dword KEY NAME N
//   vivora-reg get KEY NAME
//   vivora-reg delete KEY NAME
// KEY starts with a hive (HKLM\Software\Vivora\Ports); NAME "" is the
// default value. Exit codes: 0 done, 1 no such value, 2 bad usage, 3 the
// registry file could not be read or written.
#include "platform/platform.h"
#include "platform/win32.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: vivora-reg set-sz KEY NAME VALUE\n"
               "       vivora-reg set-dword KEY NAME N\n"
               "       vivora-reg get KEY NAME\n"
               "       vivora-reg delete KEY NAME\n"
               "The registry is %s ($VIVORA_ROOT/registry.txt).\n",
               platform::registryFile().c_str());
}

bool parseDword(const char* text, std::uint32_t* out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || !*text || *end || text[0] == '-' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// A registry file that is there but cannot be read is told as such, never
// taken for one without the value.
bool unreadable() {
  const std::string why = platform::registryReadFailure();
  if (why.empty()) return false;
  std::fprintf(stderr, "vivora-reg: %s\n", why.c_str());
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    usage(stdout);
    return 0;
  }
  if (argc < 4) {
    usage(stderr);
    return 2;
  }
  const std::string cmd = argv[1], key = argv[2], name = argv[3];
  if (cmd == "set-sz" && argc == 5) {
    if (!platform::setRegistryString(key, name, argv[4])) {
      if (unreadable()) return 3;
      std::fprintf(stderr, "vivora-reg: cannot set %s\\%s\n", key.c_str(), name.c_str());
      return 3;
    }
    return 0;
  }
  if (cmd == "set-dword" && argc == 5) {
    std::uint32_t v = 0;
    if (!parseDword(argv[4], &v)) {
      std::fprintf(stderr, "vivora-reg: not a 32-bit number: %s\n", argv[4]);
      return 2;
    }
    if (!platform::setRegistryDword(key, name, v)) {
      if (unreadable()) return 3;
      std::fprintf(stderr, "vivora-reg: cannot set %s\\%s\n", key.c_str(), name.c_str());
      return 3;
    }
    return 0;
  }
  if (cmd == "get" && argc == 4) {
    if (auto s = platform::registryString(key, name)) {
      std::printf("%s\n", s->c_str());
      return 0;
    }
    if (auto d = platform::registryDword(key, name)) {
      std::printf("%u\n", static_cast<unsigned>(*d));
      return 0;
    }
    if (unreadable()) return 3;
    if (auto line = platform::registryUnreadableLine(key, name)) {
      std::fprintf(stderr,
                   "vivora-reg: line %d of %s is meant for %s\\%s but cannot be read "
                   "(a value is \"name\"=type:data): %s\n",
                   line->number, platform::registryFile().c_str(), key.c_str(), name.c_str(), line->text.c_str());
      return 1;
    }
    std::fprintf(stderr, "vivora-reg: no string or dword value %s\\%s\n", key.c_str(), name.c_str());
    return 1;
  }
  if (cmd == "delete" && argc == 4) {
    if (!platform::deleteRegistryValue(key, name)) {
      if (unreadable()) return 3;
      std::fprintf(stderr, "vivora-reg: no value %s\\%s\n", key.c_str(), name.c_str());
      return 1;
    }
    return 0;
  }
  usage(stderr);
  return 2;
}
