/*
 * Opens an ICC profile from a path or from an adopted stream, checks its tag table against the
 * file size once at construction, and then serves bounded reads of tag data. Load records the file
 * size, validates each 12-byte table entry in turn, and reads the 128-byte header last. loaded_ is
 * set only when all of that succeeds, while tags_ and tagCount_ keep the entries that passed
 * before any failure. FindTag is the one lookup shared by the size, bounds and read methods, and
 * ReadTag checks with CheckInside before it touches the file. The file stays open until
 * destruction.
 */
#include "colour/tn_iccfile.h"

#include <cstring>
#include <string>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_status.h"

namespace {

constexpr std::uint64_t kTableStart = 132;  // header and the tag count
constexpr std::uint64_t kTagEntrySize = 12;

// Seeks to an absolute offset and reads exactly `bytes`; a failed seek or a short read gives
// false, so callers treat partial data as absent.
bool ReadAt(std::FILE* f, std::uint64_t offset, void* buffer, std::size_t bytes) {
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, bytes, f) == bytes;
}

// Builds the text passed with a tag error from the signature's bytes, most significant first, with
// non-printable bytes shown as '?': bytes 'a', 'b', 0x01, 'd' give "tag 'ab?d'".
std::string SignatureText(std::uint32_t s) {
  std::string text = "tag '";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((s >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text + "'";
}

}  // namespace

// A null path keeps an empty name and no file, so Load returns at once and the object stays
// unloaded.
TNIccFile::TNIccFile(const char* path) : path_(path ? path : "") {
  file_ = path ? TNOpenFile(path, "rb") : nullptr;
  LoadOrClose();
}

// The stream is adopted before anything can fail. If copying the name throws, the constructor
// closes the stream itself.
TNIccFile::TNIccFile(std::FILE* stream, const char* name) : file_(stream) {
  try {
    path_ = name ? name : "";
  } catch (...) {
    if (file_) std::fclose(file_);
    throw;
  }
  LoadOrClose();
}

// No destructor runs when loading throws (out of memory for a huge table).
void TNIccFile::LoadOrClose() {
  try {
    Load();
  } catch (...) {
    if (file_) std::fclose(file_);
    throw;
  }
}

TNIccFile::~TNIccFile() {
  if (file_) std::fclose(file_);
}

// Each failing step returns with loaded_ still 0; a bad file never throws here.
void TNIccFile::Load() {
  if (file_ == nullptr) return;
  if (fseeko(file_, 0, SEEK_END) != 0) return;
  const off_t end = ftello(file_);
  if (end < 0) return;
  fileSize_ = static_cast<std::uint64_t>(end);
  // A file shorter than the header plus the count word can hold no table.
  if (fileSize_ < kTableStart) return;

  std::uint8_t word[4];
  if (!ReadAt(file_, kHeaderSize, word, 4)) return;
  // The count word follows the header. With a 1000-byte file, (1000 - 132) / 12 = 72, so any
  // declared count above 72 is rejected before an entry is read.
  const std::uint32_t count = TNBigU32(word);
  // The table must fit the file before anything is allocated for it.
  if ((fileSize_ - kTableStart) / kTagEntrySize < count) return;

  // The table grows entry by entry as each is read and checked: a declared
  // count is only a claim (a sparse file can make it look as if it fits).
  const std::uint64_t tableEnd = kTableStart + kTagEntrySize * count;
  std::uint8_t entry[kTagEntrySize];
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entry i starts at 132 + 12i and holds signature, offset and size, which is why size comes
    // from byte 8 and offset from byte 4.
    if (!ReadAt(file_, kTableStart + kTagEntrySize * i, entry, sizeof entry)) return;
    TNTagRecord record{TNBigU32(entry), TNBigU32(entry + 8), TNBigU32(entry + 4)};
    const std::uint64_t offset = record.offset;
    const std::uint64_t size = record.size;
    // Tag data must start after the whole table and end within the file; both values are 64-bit
    // here, so offset + size cannot wrap.
    if (offset < tableEnd || offset > fileSize_ || size > fileSize_ || offset + size > fileSize_) return;
    tags_.push_back(record);
    tagCount_ = i + 1;
  }
  // The header is read only after the whole table has passed.
  if (!ReadAt(file_, 0, header_, kHeaderSize)) return;
  loaded_ = 1;
}

const TNTagRecord& TNIccFile::TagAt(std::uint32_t i) const {
  // Bounded by tagCount_, the number of validated entries, not by the count declared in the file.
  if (i >= tagCount_) TNThrow(TN_INDEX_RANGE);
  return tags_[i];
}

// Linear scan in file order, so with duplicate signatures the first one wins for every lookup.
std::int32_t TNIccFile::FindTag(std::uint32_t signature) const {
  for (std::uint32_t i = 0; i < tagCount_; ++i)
    if (tags_[i].signature == signature) return static_cast<std::int32_t>(i);
  return -1;
}

std::uint32_t TNIccFile::TagSize(std::uint32_t signature) const {
  const std::int32_t i = FindTag(signature);
  // An absent tag reports size 0, so a direct CheckInside call rejects any non-empty read of it.
  return i < 0 ? 0 : tags_[i].size;
}

bool TNIccFile::ReadTag(std::uint32_t signature, void* destination, std::uint64_t offset, std::uint64_t count,
                        std::uint32_t elementSize) {
  const std::int32_t i = FindTag(signature);
  if (i < 0) return false;
  const TNTagRecord& tag = tags_[i];
  // Every read stays inside its tag (and so inside the file, checked at open).
  CheckInside(signature, offset, count, elementSize);
  // CheckInside has bounded count x elementSize by the 32-bit tag size, so the product fits
  // size_t.
  const std::size_t bytes = static_cast<std::size_t>(count * elementSize);
  if (bytes == 0) return true;
  if (!ReadAt(file_, std::uint64_t{tag.offset} + offset, destination, bytes))
    TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, SignatureText(signature).c_str());
  auto* p = static_cast<std::uint8_t*>(destination);
  // Elements of any other size stay in file byte order.
  if (elementSize == 2) {
    for (std::size_t k = 0; k < bytes; k += 2) {
      const std::uint16_t v = TNBigU16(p + k);
      std::memcpy(p + k, &v, 2);
    }
  } else if (elementSize == 4) {
    for (std::size_t k = 0; k < bytes; k += 4) {
      const std::uint32_t v = TNBigU32(p + k);
      std::memcpy(p + k, &v, 4);
    }
  }
  return true;
}

void TNIccFile::CheckInside(std::uint32_t signature, std::uint64_t offset, std::uint64_t count,
                            std::uint32_t elementSize) const {
  const std::uint64_t size = TagSize(signature);
  // An elementSize of 0 is rejected first, which also keeps the division defined. For a 20-byte
  // tag, offset 8 and 4-byte elements, (20 - 8) / 4 = 3: a count of 3 passes and 4 throws.
  if (elementSize == 0 || offset > size || count > (size - offset) / elementSize)
    TNThrowStatus(TN_PROFILE_INVALID, TN_DETAIL_PROFILE_TAG, SignatureText(signature).c_str());
}

std::uint32_t TNIccFile::ReadU32(std::uint32_t signature, std::uint64_t offset) {
  std::uint32_t v = 0;
  // For an absent tag nothing is read and v stays 0, so these forms return 0; a read past the tag
  // still throws.
  ReadTag(signature, &v, offset, 1, 4);
  return v;
}

std::uint16_t TNIccFile::ReadU16(std::uint32_t signature, std::uint64_t offset) {
  std::uint16_t v = 0;
  ReadTag(signature, &v, offset, 1, 2);
  return v;
}

std::uint8_t TNIccFile::ReadU8(std::uint32_t signature, std::uint64_t offset) {
  std::uint8_t v = 0;
  ReadTag(signature, &v, offset, 1, 1);
  return v;
}

void TNIccFile::GetFileName(char* buffer, std::size_t length) const {
  if (buffer == nullptr || length == 0) return;
  const char* source = path_.c_str();
  std::size_t n = path_.size();
  // Leaves room for the terminator: a 7-character path with length 4 gives 3 characters and '\0'.
  if (n > length - 1) n = length - 1;
  std::memcpy(buffer, source, n);
  buffer[n] = '\0';
}

// The caller's buffer must hold kHeaderSize bytes; the copy is all zeros when loading stopped
// before the header was read.
void TNIccFile::CopyHeader(std::uint8_t* buffer) const { std::memcpy(buffer, header_, kHeaderSize); }
