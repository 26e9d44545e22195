// The registry file is edited by hand: whatever it holds must parse without
// harm, and a value written next to the garbage must read back unchanged.
#include "platform/platform.h"
#include "platform/win32.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const std::string root = [] {
    char tmpl[] = "/tmp/vivora-fuzz-registry-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) std::abort();
    platform::setRootFolder(made);
    return std::string(made);
  }();
  const std::string file = platform::registryFile();
  const std::string tmp = file + ".in";
  if (std::FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  std::rename(tmp.c_str(), file.c_str()); // a new file each run, so it is read again

  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Vivora", &key) == ERROR_SUCCESS) {
    std::uint8_t buf[64];
    for (const char* name : {"", "LibraryDir", "Answers", "fatal"}) {
      DWORD type = 0, len = sizeof buf;
      RegQueryValueExA(key, name, nullptr, &type, buf, &len);
    }
    RegCloseKey(key);
  }
  const std::string value(reinterpret_cast<const char*>(data), size > 40 ? 40 : size);
  const std::string stored = value.substr(0, value.find('\0'));
  if (platform::setRegistryString("HKLM\\Software\\Vivora\\Fuzz", "Value", value)) {
    if (platform::registryString("HKLM\\Software\\Vivora\\Fuzz", "Value") != stored) std::abort();
  }
  return 0;
}
