/*
 * Finds the folders of the library's data files, joins file names to them, and wraps stdio calls
 * so failures become thrown statuses or plain return codes. A folder comes from the default value
 * of a registry key under HKEY_LOCAL_MACHINE or, for the Toolbox path only, from an override held
 * in process-wide state. Non-empty folders are stored ending in a separator, so the prefix helpers
 * can put one straight in front of a name. The path helpers catch their own exceptions and return
 * them as status codes.
 */
#include "foundation/tn_datafiles.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "foundation/tn_status.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace {

// The override of the Toolbox folder. One thread at a time uses the library,
// so these take no lock.
char gOverrideFolder[kTNFolderSize] = {0};
bool gOverrideOn = false;

bool EndsWithSeparator(const char* s, std::size_t len) {
  return len > 0 && (s[len - 1] == '\\' || s[len - 1] == '/');
}

// Copies a folder and adds the separator it lacks, so file names appended
// later never run into its last part. False when it does not fit.
bool CopyFolder(const char* src, std::size_t len, char* dst, std::size_t size) {
  // An empty folder stays empty; a folder of 7 characters without a separator needs 8 plus a
  // terminator, so size must be at least 9.
  const bool addSeparator = len > 0 && !EndsWithSeparator(src, len);
  const std::size_t need = len + (addSeparator ? 1 : 0);
  if (need + 1 > size) return false;
  std::memcpy(dst, src, len);
  if (addSeparator) dst[len] = '\\';
  dst[need] = '\0';
  return true;
}

// Prefixes `name` in place with `folder`; false when the result does not fit.
bool Prefix(char* name, std::size_t size, const char* folder) {
  const std::size_t folderLen = std::strlen(folder);
  const std::size_t nameLen = strnlen(name, size);
  // nameLen equal to size means no terminator lies in the buffer; a folder of 8 and a name of 10
  // fit a size of 19 exactly.
  if (nameLen == size || folderLen + nameLen + 1 > size) return false;
  // memmove because the ranges overlap; it shifts the name together with its terminator, and runs
  // only once the whole result is known to fit.
  std::memmove(name + folderLen, name, nameLen + 1);
  std::memcpy(name, folder, folderLen);
  return true;
}

template <class GetFolder>
std::uint16_t PrefixWithLocation(char* name, std::size_t size, const char* location,
                                 GetFolder getFolder) {
  // On any failure the name is left as it was, since the folder is read and the fit checked before
  // the name changes.
  if (!name || size == 0) return TN_NULL_ARGUMENT;
  try {
    char folder[kTNFolderSize];
    getFolder(location, folder, sizeof folder);
    if (!Prefix(name, size, folder)) TNThrowStatus(TN_VALUE_RANGE, TN_DETAIL_TEXT, name);
    return 0;
  } catch (const TNException& e) {
    return e.Code();
  }
}

std::string Join(const char* folder, const char* name) {
  // Null parts count as empty and nothing goes between them, so the folder must already end in a
  // separator.
  return std::string(folder ? folder : "") + (name ? name : "");
}

}  // namespace

// ---- data locations -------------------------------------------------------------

void TNReadDataLocation(const char* name, char* folder, std::size_t size) {
  const std::string keyPath = std::string(kTNDataLocationKey) + (name ? name : "");
  HKEY key = nullptr;
  bool ok = RegOpenKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str(), &key) == ERROR_SUCCESS;
  char value[512];
  DWORD type = REG_NONE;
  DWORD length = sizeof value;
  if (ok) {
    // Reads the key's unnamed default value; only string types are accepted.
    ok = RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<LPBYTE>(value), &length) ==
             ERROR_SUCCESS &&
         (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(key);
  }
  if (ok) {
    // The stored string need not carry its terminator.
    const std::size_t len = strnlen(value, length < sizeof value ? length : sizeof value - 1);
    ok = folder && size > 0 && CopyFolder(value, len, folder, size);
  }
  // A missing key, another value type, no buffer or a folder too long all throw with the key path
  // as the detail.
  if (!ok) TNThrowStatus(TN_DATA_LOCATION, TN_DETAIL_TEXT, keyPath.c_str());
}

void TNGetDataLocation(const char* name, char* folder, std::size_t size) {
  if (!gOverrideOn) {
    TNReadDataLocation(name, folder, size);
    return;
  }
  const std::size_t len = std::strlen(gOverrideFolder);
  // The override already carries its separator from CopyFolder, so it is copied verbatim with its
  // terminator.
  if (!folder || len + 1 > size)
    TNThrowStatus(TN_VALUE_RANGE, TN_DETAIL_TEXT, gOverrideFolder);
  std::memcpy(folder, gOverrideFolder, len + 1);
}

void TNSetDataLocationOverride(const char* folder) {
  if (!folder) TNThrow(TN_NULL_ARGUMENT);
  if (!CopyFolder(folder, std::strlen(folder), gOverrideFolder, sizeof gOverrideFolder)) {
    // The stored folder is emptied before the throw and the on flag is left as it was.
    gOverrideFolder[0] = '\0';
    TNThrowStatus(TN_VALUE_RANGE, TN_DETAIL_TEXT, folder);
  }
  gOverrideOn = true;
}

void TNClearDataLocationOverride() { gOverrideOn = false; }

bool TNIsDataLocationOverridden() { return gOverrideOn; }

std::uint16_t TNImagingPath(char* name, std::size_t size) {
  // Reads the registry directly, so the override affects only TNToolboxPath.
  return PrefixWithLocation(name, size, kTNImagingFilesLocation, TNReadDataLocation);
}

std::uint16_t TNToolboxPath(char* name, std::size_t size) {
  return PrefixWithLocation(name, size, kTNToolboxFilesLocation, TNGetDataLocation);
}

// ---- files ----------------------------------------------------------------------------

void TNFileCloser::operator()(std::FILE* f) const {
  if (f) std::fclose(f);
}

std::FILE* TNOpenFile(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  return platform::openFile(name, mode);
}

int TNCloseFile(std::FILE* stream) {
  // A null stream and a failed fclose both give -1.
  if (!stream) return -1;
  return std::fclose(stream) == 0 ? 0 : -1;
}

int TNRemoveFile(const char* name) {
  return name && platform::removeFile(name) ? 0 : -1;
}

bool TNFileExists(const char* name, const char* mode) {
  std::FILE* f = TNOpenFile(name, mode);
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool TNFileExistsIn(const char* folder, const char* name) {
  return TNFileExists(Join(folder, name).c_str(), "r");
}

int TNDeleteFileIn(const char* folder, const char* name) {
  const std::string path = Join(folder, name);
  // Anything there counts, a folder too (it cannot be deleted as a file).
  if (!platform::fileExists(path)) return 0;
  // Clear the read-only attribute first, as the owner's write bit (of the
  // file itself, never of what a link points to).
  if (const auto resolved = platform::resolvePath(path)) {
    struct stat st {};
    // lstat examines a link itself; only regular files lacking the owner write bit are changed,
    // and 07777 keeps just the permission bits of st_mode.
    if (::lstat(resolved->c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
      ::chmod(resolved->c_str(), (st.st_mode | S_IWUSR) & 07777);
  }
  return platform::removeFile(path) ? 0 : 1;
}

std::size_t TNWriteChecked(const void* data, std::size_t itemSize, std::size_t count,
                           std::FILE* stream) {
  // Zero items report success without touching the stream; a null stream or buffer counts as a
  // short transfer and throws.
  if (itemSize == 0 || count == 0) return count;
  const std::size_t written = stream && data ? std::fwrite(data, itemSize, count, stream) : 0;
  if (written < count) TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_IO, nullptr);
  return written;
}

std::size_t TNReadChecked(void* buffer, std::size_t itemSize, std::size_t count, std::FILE* stream) {
  if (itemSize == 0 || count == 0) return count;
  const std::size_t read = stream && buffer ? std::fread(buffer, itemSize, count, stream) : 0;
  if (read < count) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, nullptr);
  return read;
}

void TNSeekChecked(std::FILE* stream, std::int64_t offset, int origin) {
  if (!stream || fseeko(stream, static_cast<off_t>(offset), origin) != 0)
    TNThrowStatus(TN_SEEK, TN_DETAIL_IO, nullptr);
}

void TNReadTag(std::FILE* stream, const char* tag, std::size_t n) {
  constexpr std::size_t kMaxTag = 16;
  if (!tag || n > kMaxTag) TNThrow(TN_INDEX_RANGE);
  // One byte longer than the largest tag and zeroed, so stored stays terminated; with n of 0
  // nothing is read and the comparison matches.
  char stored[kMaxTag + 1] = {0};
  TNReadChecked(stored, n, 1, stream);
  // A different tag is reported as a short read with the magic detail.
  if (std::strncmp(stored, tag, n) != 0) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, nullptr);
}

std::int64_t TNFileLength(std::FILE* stream) {
  // Leaves the stream at its start; any failure gives 0, the same answer as an empty file.
  if (!stream || fseeko(stream, 0, SEEK_END) != 0) return 0;
  const off_t length = ftello(stream);
  if (length < 0 || fseeko(stream, 0, SEEK_SET) != 0) return 0;
  return static_cast<std::int64_t>(length);
}
