// Any bytes read as an ICC profile by the monitor's profile list.
#include <cstddef>
#include <cstdint>

#include "profile_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ProfileInfo info;
  ParseProfileInfo(data, size, &info);
  return 0;
}
