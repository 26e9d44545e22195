// An ICC profile file opened for reading: header, tag table, and bounded,
// big-endian reads of tag data on demand. The file stays open while the
// object lives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Status codes of the colour area.
enum : std::uint16_t {
  TN_BAD_ARGUMENT = 1,        // text index or tag set outside its table
  TN_BAD_LUT = 52,            // lut precision / tag set of the file-path query
  TN_PROFILE_INVALID = 140,   // not a profile, wrong tag type, tag data outside the tag
  TN_COLOR_OPTIONS = 225,     // malformed colour options file
  TN_BAD_SETTING = 229,
};

// A four-character signature as the 32-bit number the file stores.
constexpr std::uint32_t TNSig(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

struct TNTagRecord {
  std::uint32_t signature;
  std::uint32_t size;    // bytes of data
  std::uint32_t offset;  // from the start of the file
};

class TNIccFile {
 public:
  static constexpr std::uint32_t kHeaderSize = 128;

  // Opens the path ("rb") and reads the header and the tag table. Never
  // throws for a file problem: the object is then not loaded.
  explicit TNIccFile(const char* path);
  // The same over a stream the object adopts (closed on destruction); `name`
  // is kept as the file name.
  TNIccFile(std::FILE* stream, const char* name);
  virtual ~TNIccFile();
  TNIccFile(const TNIccFile&) = delete;
  TNIccFile& operator=(const TNIccFile&) = delete;

  bool IsLoaded() const { return loaded_ != 0; }
  std::uint32_t TagCount() const { return tagCount_; }
  // Record i in file order (i below TagCount, else 32).
  const TNTagRecord& TagAt(std::uint32_t i) const;
  bool HasTag(std::uint32_t signature) const { return FindTag(signature) >= 0; }
  // Index of the first record with the signature, -1 when absent.
  std::int32_t FindTag(std::uint32_t signature) const;
  std::uint32_t TagSize(std::uint32_t signature) const;

  // Reads count elements of elementSize bytes from `offset` within the tag
  // and turns 2- and 4-byte elements from big-endian to native. False for an
  // absent tag (nothing read). A read that would leave the tag throws 140
  // with detail 210 and the tag's signature as text; a short read 66/204.
  bool ReadTag(std::uint32_t signature, void* destination, std::uint64_t offset, std::uint64_t count,
               std::uint32_t elementSize);
  // Throws as ReadTag does when the elements would not lie inside the tag
  // (an absent tag counts as size 0).
  void CheckInside(std::uint32_t signature, std::uint64_t offset, std::uint64_t count,
                   std::uint32_t elementSize) const;
  // Convenience forms of ReadTag for one big-endian field.
  std::uint32_t ReadU32(std::uint32_t signature, std::uint64_t offset);
  std::uint16_t ReadU16(std::uint32_t signature, std::uint64_t offset);
  std::uint8_t ReadU8(std::uint32_t signature, std::uint64_t offset);

  const char* FileName() const { return path_.c_str(); }
  // The path, at most length - 1 characters, always terminated.
  void GetFileName(char* buffer, std::size_t length) const;
  void CopyHeader(std::uint8_t* buffer) const;
  const std::uint8_t* RawHeader() const { return header_; }
  std::uint64_t FileSize() const { return fileSize_; }

 private:
  void Load();
  void LoadOrClose();

  // The table and the path live on the heap, not in the library pools, so a
  // profile handle that outlives the pools never frees into a dead pool.
  std::vector<TNTagRecord> tags_;
  std::uint8_t header_[kHeaderSize] = {};
  std::string path_;
  std::uint8_t loaded_ = 0;
  std::uint32_t tagCount_ = 0;
  std::FILE* file_ = nullptr;
  std::uint64_t fileSize_ = 0;
};

// Big-endian field helpers for byte buffers.
inline std::uint32_t TNBigU32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint16_t TNBigU16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
// s15Fixed16 and u16Fixed16 numbers.
inline double TNS15Fixed16(std::uint32_t v) { return static_cast<std::int32_t>(v) / 65536.0; }
inline double TNU16Fixed16(std::uint32_t v) { return v / 65536.0; }
