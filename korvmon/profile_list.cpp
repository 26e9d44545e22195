// ICC profile list: every offset and size read from a profile is checked
// against the file before it is used.
#include "profile_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <vector>

#include "platform/platform.h"

namespace {

// ICC layout: a 128-byte header, then a 4-byte tag count, then 12-byte entries of signature,
// offset and size, all big-endian.
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kTagEntrySize = 12;
constexpr std::size_t kMaxDescription = 254;
// 64 << 20 is 67,108,864 bytes. readWhole rejects larger files, which keeps the buffer bounded.
constexpr std::uint64_t kMaxProfileSize = 64u << 20;

// The profile's bytes; every index is checked by the caller.
struct Bytes {
  const BYTE* data;
  std::size_t length;
  std::size_t size() const { return length; }
  BYTE operator[](std::size_t i) const { return data[i]; }
};

// The caller must make sure at + 4 <= size. Bytes 00 00 01 02 give 258.
std::uint32_t be32(const Bytes& d, std::size_t at) {
  return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) |
         (std::uint32_t(d[at + 2]) << 8) | std::uint32_t(d[at + 3]);
}

// Checks the bounds itself, so a signature past the end compares as absent instead of being read.
bool signatureAt(const Bytes& d, std::size_t at, const char* sig) {
  return at + 4 <= d.size() && std::memcmp(d.data + at, sig, 4) == 0;
}

// The size comes from ftell at the end of the file. A seek failure, a negative size, an oversized
// file or a short read all give false. An empty file reads as an empty vector, which
// ParseProfileInfo then rejects as too short.
bool readWhole(const std::string& path, std::vector<BYTE>* out) {
  std::FILE* f = platform::openFile(path, "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0 && static_cast<std::uint64_t>(size) <= kMaxProfileSize &&
       std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(static_cast<std::size_t>(size));
    ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  std::fclose(f);
  return ok;
}

// The text of a 'desc' (textDescriptionType) or 'mluc' tag's first record.
std::string descriptionText(const Bytes& d, std::size_t offset, std::size_t size) {
  std::string text;
  if (signatureAt(d, offset, "desc") && size >= 12) {
    // The count at offset + 8 is clamped to the tag's own bytes, and strnlen stops at the first
    // NUL. The caller has already kept offset + size inside the file.
    const std::size_t count = std::min<std::size_t>(be32(d, offset + 8), size - 12);
    const char* s = reinterpret_cast<const char*>(d.data + offset + 12);
    text.assign(s, strnlen(s, count));
  } else if (signatureAt(d, offset, "mluc") && size >= 28 && be32(d, offset + 8) > 0) {
    const std::uint64_t length = be32(d, offset + 20);
    const std::uint64_t start = be32(d, offset + 24);
    // The first record's length and start are relative to the tag. These two checks keep the
    // record inside the tag, and 64-bit values stop the sum from wrapping. With length 6, i takes
    // 0, 2 and 4; an odd last byte is dropped.
    if (start <= size && length <= size - start) {
      // UTF-16BE; characters outside ASCII become '?'.
      for (std::uint64_t i = 0; i + 1 < length; i += 2) {
        const unsigned c = (unsigned(d[offset + start + i]) << 8) | d[offset + start + i + 1];
        if (c == 0) break;
        text += c < 0x80 ? static_cast<char>(c) : '?';
      }
    }
  }
  if (text.size() > kMaxDescription) text.resize(kMaxDescription);
  return text;
}

bool isIccName(const char* name) {
  const std::size_t n = std::strlen(name);
  // More than four characters are needed, so a bare ".icc" is refused. The suffix is matched
  // without regard to case, so "A.ICC" is taken.
  return n > 4 && strcasecmp(name + n - 4, ".icc") == 0;
}

} // namespace

int ReadProfileInfo(const std::string& path, ProfileInfo* info) {
  std::vector<BYTE> d;
  if (!readWhole(path, &d)) return PROFILE_LIST_UNREADABLE;
  return ParseProfileInfo(d.data(), d.size(), info);
}

int ParseProfileInfo(const BYTE* data, std::size_t size, ProfileInfo* info) {
  // The file must hold the header plus the tag count. d[8] is the header's major version byte, and
  // anything below 2 is rejected. info is left untouched on these early returns.
  if (!data || size < kHeaderSize + 4) return PROFILE_LIST_UNREADABLE;
  const Bytes d{data, size};
  if (!signatureAt(d, 36, "acsp") || d[8] < 2) return PROFILE_LIST_UNREADABLE;
  *info = ProfileInfo{};
  if (signatureAt(d, 12, "scnr")) info->profileClass = PROFILE_CLASS_SCANNER;
  else if (signatureAt(d, 12, "prtr")) info->profileClass = PROFILE_CLASS_PRINTER;
  else if (signatureAt(d, 12, "mntr")) info->profileClass = PROFILE_CLASS_MONITOR;

  const std::uint64_t count = be32(d, kHeaderSize);
  // The bound is the number of whole entries that fit after the count. For size 168 it is (168 -
  // 132) / 12 = 3, so every entry read below ends inside the file.
  if (count > (d.size() - kHeaderSize - 4) / kTagEntrySize) return PROFILE_LIST_UNREADABLE;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = kHeaderSize + 4 + static_cast<std::size_t>(i) * kTagEntrySize;
    const std::uint64_t offset = be32(d, entry + 4);
    const std::uint64_t length = be32(d, entry + 8);
    // A tag that points outside the file is skipped, not treated as an error.
    if (offset > d.size() || length > d.size() - offset) continue; // a tag outside the file
    if (signatureAt(d, entry, "KES1")) info->hasMakerTag = true;
    // Only the first 'desc' tag whose text is not empty is used. If a tag yields empty text, a
    // later 'desc' tag is tried.
    if (signatureAt(d, entry, "desc") && info->description.empty())
      info->description = descriptionText(d, static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }
  return PROFILE_LIST_OK;
}

int GetProfileList(const char* folder, WORD classMask, ProfileListNode** list) {
  if (!list) return PROFILE_LIST_NO_MEMORY;
  *list = nullptr;
  // A null folder, a path that cannot be resolved or a folder that cannot be opened all give
  // PROFILE_LIST_NO_FOLDER. The names are sorted by byte value, so the order depends on case.
  const auto dir = folder ? platform::resolvePath(folder) : std::nullopt;
  DIR* d = dir ? opendir(dir->c_str()) : nullptr;
  if (!d) return PROFILE_LIST_NO_FOLDER;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (isIccName(e->d_name)) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());

  ProfileListNode** tail = list;
  for (const auto& name : names) {
    ProfileInfo info;
    // The path is built from the folder string as passed, not from the resolved one, with a
    // backslash added when it is missing.
    std::string path = std::string(folder);
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    if (ReadProfileInfo(path + name, &info) != PROFILE_LIST_OK) continue;
    // A mask of 0 takes every profile, including those of class 0. Any other mask drops class-0
    // profiles.
    if (classMask != 0 && (info.profileClass & classMask) == 0) continue;
    auto* node = static_cast<ProfileListNode*>(std::malloc(sizeof(ProfileListNode)));
    // One block holds the name, a NUL, the description and another NUL, hence the + 2. "a.icc"
    // with "sRGB" takes 5 + 4 + 2 = 11 bytes.
    char* text = static_cast<char*>(std::malloc(name.size() + info.description.size() + 2));
    // On failure the nodes built so far are freed and *list is set to null, so the caller is never
    // left holding a partial list.
    if (!node || !text) {
      std::free(node);
      std::free(text);
      FreeProfileList(*list);
      *list = nullptr;
      return PROFILE_LIST_NO_MEMORY;
    }
    std::memcpy(text, name.c_str(), name.size() + 1);
    node->name = text;
    node->description = text + name.size() + 1;
    std::memcpy(node->description, info.description.c_str(), info.description.size() + 1);
    node->profileClass = info.profileClass;
    node->hasMakerTag = info.hasMakerTag ? 1 : 0;
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
  }
  return PROFILE_LIST_OK;
}

void FreeProfileList(ProfileListNode* list) {
  while (list) {
    ProfileListNode* next = list->next;
    // Freeing name also frees description, because both live in one block.
    std::free(list->name);
    std::free(list);
    list = next;
  }
}
