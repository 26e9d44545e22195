// Helpers shared by the platform sources; not part of the public interface.
#pragma once

#include <cstdint>
#include <string>

namespace platform::detail {

std::string toLower(std::string s);
bool equalsNoCase(const std::string& a, const std::string& b);

// Sets GetLastError from errno for a file operation.
void setLastErrorFromErrno(int err);

} // namespace platform::detail
