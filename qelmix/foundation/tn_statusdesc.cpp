/*
 * Builds a readable description of a status from the status text file. TNDescribeStatus finds the
 * file through TNStatusFilePath and reads it whole into one scratch-pool block. It then passes the
 * block to Assemble, which looks up lines with TNFindStatusText; that function walks the block
 * line by line through TNNextLine. The last-error record is only read here, never changed.
 */
#include "foundation/tn_statusdesc.h"

#include <cstdio>
#include <cstring>
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"

namespace {

// The status text file is a few kilobytes; anything far larger is not it.
constexpr std::int64_t kMaxStatusFile = 1 << 20;

// A plain range test that does not depend on the locale.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Appends `part` after `prefix` when the whole fits with room for the NUL.
bool AppendIfFits(char* buffer, int length, std::size_t& used, const char* prefix,
                  const char* part) {
  const std::size_t prefixLen = std::strlen(prefix);
  const std::size_t partLen = std::strlen(part);
  // Using >= keeps a byte for the NUL. With length 10 and used 5, " - " and "12" would need 10
  // bytes, so nothing is appended.
  if (used + prefixLen + partLen >= static_cast<std::size_t>(length)) return false;
  std::memcpy(buffer + used, prefix, prefixLen);
  // partLen + 1 copies the terminator as well, so the buffer stays terminated after every append.
  std::memcpy(buffer + used + prefixLen, part, partLen + 1);
  used += prefixLen + partLen;
  return true;
}


// Steps after the file is read: class text, code, then the record's details.
int Assemble(TNStatus status, char* buffer, int length, const char* block,
             std::size_t blockLength) {
  const std::uint16_t code = status.Code();
  const int found = TNFindStatusText(buffer, length, TNBriefClass(code), block, blockLength);
  // -1 (no line for the class) or 0 (empty text) is returned as is, with nothing appended.
  if (found <= 0) return found;
  std::size_t used = static_cast<std::size_t>(found);

  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(code));
  // Without its code a detail would read as the class text's own words.
  if (!AppendIfFits(buffer, length, used, " - ", digits)) return static_cast<int>(used);

  // The record's detail and text are added only when it holds this same code; a record left by
  // another failure is ignored.
  if (TNLastError::Code() == static_cast<std::int32_t>(code)) {
    // Negative detail numbers such as TN_DETAIL_NONE and TN_DETAIL_TEXT are not looked up.
    if (TNLastError::Detail() >= 0) {
      char detail[256];
      // 255 leaves the last byte of the 256-byte array for the terminator.
      if (TNFindStatusText(detail, 255, TNLastError::Detail(), block, blockLength) > 0)
        AppendIfFits(buffer, length, used, "; ", detail);
    }
    const char* text = TNLastError::Text();
    if (text && text[0] != '\0') AppendIfFits(buffer, length, used, " ", text);
  }
  return static_cast<int>(used);
}

}  // namespace

bool TNStatusFilePath(char* path, std::size_t size) {
  if (!path || size == 0) return false;
  try {
    TNReadDataLocation(kTNCommonFilesLocation, path, size);
  } catch (const TNException&) {
    return false;
  }
  const std::size_t used = std::strlen(path);
  const std::size_t nameLen = std::strlen(kTNStatusFileName);
  // The +1 is for the terminator; a name that does not fit fails instead of being cut.
  if (used + nameLen + 1 > size) return false;
  std::memcpy(path + used, kTNStatusFileName, nameLen + 1);
  return true;
}

bool TNNextLine(const char* block, std::size_t& position, char* line, std::size_t blockLength) {
  if (!block || position >= blockLength) return false;
  const char* start = block + position;
  const char* end = block + blockLength;
  // Stopping at p + 1 < end keeps the p[1] read inside the block.
  for (const char* p = start; p + 1 < end; ++p) {
    if (p[0] == '\r' && p[1] == '\n') {
      std::size_t len = static_cast<std::size_t>(p - start);
      // Only the copy is cut; position below still skips the whole line.
      if (len > kTNStatusLineSize - 1) len = kTNStatusLineSize - 1;
      std::memcpy(line, start, len);
      line[len] = '\0';
      position = static_cast<std::size_t>(p + 2 - block);
      return true;
    }
  }
  return false;
}

int TNFindStatusText(char* buffer, int length, std::int32_t number, const char* block,
                     std::size_t blockLength) {
  const std::uint32_t wanted = static_cast<std::uint16_t>(number);
  char line[kTNStatusLineSize];
  std::size_t position = 0;
  while (TNNextLine(block, position, line, blockLength)) {
    const std::size_t len = std::strlen(line);
    std::size_t i = 0;
    while (i < len && !IsDigit(line[i])) ++i;
    if (i == len) continue;
    // Saturates well above any wanted number, so long digit runs cannot wrap.
    std::uint32_t value = 0;
    while (i < len && IsDigit(line[i])) {
      // Once value passes 1000000 it stops growing and stays far above any 16-bit wanted number,
      // so it never matches.
      if (value < 1000000) value = value * 10 + static_cast<std::uint32_t>(line[i] - '0');
      ++i;
    }
    if (i == len) continue;  // the number runs to the end of the line
    const char* equals = std::strchr(line + i, '=');
    // A line needs an "=" with text after it; "12 x=" is skipped.
    if (!equals || equals[1] == '\0') continue;
    if (value != wanted) continue;
    // A matching line with no usable buffer returns 0 rather than -1.
    if (!buffer || length <= 0) return 0;
    std::size_t count = std::strlen(equals + 1);
    // With length 1 nothing is copied and buffer holds only the NUL.
    if (count > static_cast<std::size_t>(length) - 1) count = static_cast<std::size_t>(length) - 1;
    std::memcpy(buffer, equals + 1, count);
    buffer[count] = '\0';
    return static_cast<int>(count);
  }
  return -1;
}

int TNDescribeStatus(TNStatus status, char* buffer, int bufferLength) {
  if (!buffer || bufferLength <= 0) return 0;
  char path[kTNPathSize];
  if (!TNStatusFilePath(path, sizeof path)) return -1;
  // The whole file as one block of the scratch pool, NUL-terminated.
  char* block = nullptr;
  std::size_t blockLength = 0;
  {
    TNFilePtr file(TNOpenFile(path, "rb"));
    if (!file) return -1;
    const std::int64_t fileLength = TNFileLength(file.get());
    // Files of 4 bytes or fewer are rejected, as are files over the limit; the limit also keeps
    // blockLength + 1 small.
    if (fileLength <= 4 || fileLength > kMaxStatusFile) return -1;
    blockLength = static_cast<std::size_t>(fileLength);
    try {
      block = static_cast<char*>(TNPoolAlloc(TNScratchPool, blockLength + 1));
    } catch (const TNException&) {
      return -1;
    }
    if (std::fread(block, 1, blockLength, file.get()) != blockLength) {
      TNPoolFree(block);
      return -1;
    }
    // The extra byte lets the block also end as a C string; the line walk itself is bounded by
    // blockLength.
    block[blockLength] = '\0';
  }
  const int length = Assemble(status, buffer, bufferLength, block, blockLength);
  TNPoolFree(block);
  return length;
}

