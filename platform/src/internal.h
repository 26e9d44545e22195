// Helpers shared by the platform sources; not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::detail {

std::string toLower(std::string s);
bool equalsNoCase(const std::string& a, const std::string& b);

// Sets GetLastError from errno for a file operation.
void setLastErrorFromErrno(int err);

// Writes all of `data`, or as much as the reader takes; a reader that went
// away raises no SIGPIPE in the host. Answers the bytes written; when short,
// errno says why.
size_t writeQuietly(int fd, const void* data, size_t size);

} // namespace platform::detail
