// Tree files, calculator cache files with their flag files, and the profile
// identity record. Every multi-byte field is little-endian.
#include <cstring>
#include <string>
#include <vector>

#include "colour/tn_coloroptions.h"
#include "colour/tn_profile.h"
#include "engine/tn_tree.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_objectarray.h"

namespace {

// ReadFile refuses any file whose first four bytes differ from these. WriteFile writes them, and
// TNTreeTextToBytes writes the same four bytes.
constexpr char kMagic[4] = {'e', 'r', 't', 'a'};
// Both versions are compared exactly on read. A tree or cache file carrying any other number is
// refused, not interpreted.
constexpr std::int32_t kTreeVersion = 2;
constexpr std::int32_t kCacheVersion = 2;
// In mode 1 this follows the node states. ReadNodeData stops when it reads it as an index, so in
// node data this value can never name a node.
constexpr std::uint16_t kEndOfNodeData = 0xFFFF;

// A short count, whether from end of file or an error, is reported as false. The callers turn that
// false into TN_SHORT_READ.
bool ReadBytes(std::FILE* file, void* buffer, std::size_t n) { return std::fread(buffer, 1, n, file) == n; }

bool ReadU16(std::FILE* file, std::uint16_t& value) {
  std::uint8_t b[2];
  if (!ReadBytes(file, b, 2)) return false;
  // The value is assembled byte by byte, so the result does not depend on host byte order. For
  // example, the bytes 34 12 give 0x1234.
  value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool ReadI32(std::FILE* file, std::int32_t& value) {
  std::uint8_t b[4];
  if (!ReadBytes(file, b, 4)) return false;
  // The result is signed. For example, the bytes FE FF FF FF give 0xFFFFFFFE, which converts to
  // -2, and ReadCacheList relies on this to reject negative counts.
  value = static_cast<std::int32_t>(std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                                    (std::uint32_t(b[3]) << 24));
  return true;
}

// Only the low 16 bits of v are kept. WriteFile checks linkCount against UINT16_MAX before passing
// it, because a larger value would be silently truncated here.
void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutI32(std::vector<std::uint8_t>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  // The lowest byte comes first. For example, 2 becomes 02 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

bool WriteBytes(std::FILE* file, const void* data, std::size_t n) { return std::fwrite(data, 1, n, file) == n; }

// Bytes left from the current position, or -1 when unknown.
std::int64_t Remaining(std::FILE* file) {
  // Seeks to the end to measure the file, then returns to where it was. For example, at position
  // 10 of a 100-byte file the result is 90.
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return end < here ? -1 : end - here;
}

// folder + prefix + name into out; false when it does not fit.
bool JoinPath(std::string& out, const char* folder, const char* prefix, const char* name) {
  // The path must be strictly shorter than kTNPathSize, which leaves room for the terminating
  // zero.
  out = std::string(folder) + prefix + name;
  return out.size() < kTNPathSize;
}

// The cache file and its flag file inside the folder; false for a name that
// is not a plain file name or a path that does not fit.
bool EntryPaths(const char* folder, const TNCacheEntry& entry, std::string& cachePath, std::string& flagPath) {
  // The flag path is the cache name with "Flag" in front, in the same folder. For example,
  // "QualCalc.dat" pairs with "FlagQualCalc.dat". Unplain names are rejected before any path is
  // built.
  return TNIsPlainFileName(entry.name) && JoinPath(cachePath, folder, "", entry.name) &&
         JoinPath(flagPath, folder, "Flag", entry.name);
}

// The flag file holds its own full path.
void WriteFlagFile(const std::string& flagPath) {
  // The file is opened in text mode. A failed open and a short write both throw TN_SHORT_WRITE,
  // with the flag path as the name.
  TNFilePtr flag(TNOpenFile(flagPath.c_str(), "wt"));
  if (!flag || !WriteBytes(flag.get(), flagPath.data(), flagPath.size()))
    TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_IO, flagPath.c_str());
  // release() hands the stream to TNCloseFile, so TNFilePtr does not close it a second time. A
  // failed close also throws.
  if (TNCloseFile(flag.release()) != 0) TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_IO, flagPath.c_str());
}

// A file counts as gone when removal succeeds, or when TNFileExists no longer finds it. An already
// absent file is therefore fine.
bool FileGone(const std::string& path) { return TNRemoveFile(path.c_str()) == 0 || !TNFileExists(path.c_str(), "rb"); }

// Any TNException from locating the folder is replaced by TN_TOOLBOX_FOLDER, carrying the caller's
// detail code.
void ToolboxFolder(char* folder, std::size_t size, std::int32_t detail) {
  try {
    TNGetDataLocation(kTNToolboxFilesLocation, folder, size);
  } catch (const TNException&) {
    TNThrowStatus(TN_TOOLBOX_FOLDER, detail, nullptr);
  }
}

}  // namespace

// Null and empty names are rejected. So is a name containing '/', '\\' or ':', and any name
// containing "..", for example "a..b", even when no separator is present.
bool TNIsPlainFileName(const char* name) noexcept {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strpbrk(name, "/\\:") != nullptr) return false;
  return std::strstr(name, "..") == nullptr;
}

// Only the last path component is edited, in place: its second and third characters become 'a' and
// '8'. For example, "dir/abcd.tre" becomes "dir/aa8d.tre". A component shorter than three
// characters leaves the path unchanged and returns false.
bool TNAltTreeFileName(char* path) {
  char* name = path;
  for (char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  if (std::strlen(name) < 3) return false;
  name[1] = 'a';
  name[2] = '8';
  return true;
}

TNTree* OpenTreeFile(char* path, std::size_t size, TNProfileObject* source, TNProfileObject* destination,
                     TNProfileObject* secondSource, TNProfileObject* secondDestination) {
  // A zero terminator must lie within the first size bytes, because TNAltTreeFileName may rewrite
  // the buffer.
  if (path == nullptr || std::memchr(path, '\0', size) == nullptr) TNThrow(TN_NULL_ARGUMENT);
  // When the given file is missing, the path buffer is rewritten to the alternate name, and the
  // caller sees that name even if it is missing too.
  if (!TNFileExists(path, "rb")) {
    if (!TNAltTreeFileName(path) || !TNFileExists(path, "rb"))
      TNThrowStatus(TN_TREE_FILE, TN_DETAIL_DATA_FILE, path);
  }
  // On any failure while reading, the tree is destroyed and the exception is rethrown. The caller
  // gets either a fully read tree or an exception.
  TNTree* tree = new TNTree(source, destination, secondSource, secondDestination);
  try {
    tree->ReadFile(path);
  } catch (...) {
    TNObject::DestroyQuietly(tree);
    throw;
  }
  return tree;
}

// The layout is: magic, an i32 version, a u16 node count with 4 bytes per node, a u16 link count
// with 8 bytes per link, then a u16 mode. For example, 2 nodes and 1 link take 4+4+2+8+2+8+2 = 30
// bytes, and anything after that depends on the mode.
void TNTree::ReadFile(const char* path) {
  TNFilePtr file(TNOpenFile(path, "rb"));
  if (!file) TNThrowStatus(TN_FILE_OPEN, TN_DETAIL_DATA_FILE, path);
  std::FILE* f = file.get();

  char magic[4];
  if (!ReadBytes(f, magic, 4) || std::memcmp(magic, kMagic, 4) != 0)
    TNThrowStatus(TN_BAD_TREE_MAGIC, TN_DETAIL_DATA_FILE, path);
  std::int32_t version = 0;
  if (!ReadI32(f, version) || version != kTreeVersion) TNThrowStatus(TN_BAD_TREE_VERSION, TN_DETAIL_DATA_FILE, path);

  // Counts are 16-bit, so the records are read one by one into at most 64K
  // entries; a short file fails before any node is made.
  std::uint16_t count = 0;
  if (!ReadU16(f, count)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_DATA_FILE, path);
  std::vector<TNNodeRecord> nodeRecords(count);
  for (TNNodeRecord& r : nodeRecords)
    if (!ReadU16(f, r.kind) || !ReadU16(f, r.cacheType)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_DATA_FILE, path);
  if (!ReadU16(f, count)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_DATA_FILE, path);
  std::vector<TNLinkRecord> linkRecords(count);
  for (TNLinkRecord& r : linkRecords) {
    if (!ReadU16(f, r.sourceNode) || !ReadU16(f, r.sourceTag) || !ReadU16(f, r.targetNode) ||
        !ReadU16(f, r.targetTag))
      TNThrowStatus(TN_SHORT_READ, TN_DETAIL_DATA_FILE, path);
  }

  // Nodes must exist before the links are connected, since link records refer to nodes by index.
  AddNodes(static_cast<std::uint32_t>(nodeRecords.size()), nodeRecords.data());
  ConnectAll(static_cast<std::uint32_t>(linkRecords.size()), linkRecords.data());

  std::uint16_t mode = 0;
  if (!ReadU16(f, mode)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_DATA_FILE, path);
  // With colour options active, the structure is kept but nothing after the mode is read.
  if (TNColorOptionsActive()) return;
  // Any mode other than 1 or 2 reads nothing further.
  if (mode == 1) {
    ReadNodeData(f);
  } else if (mode == 2) {
    // Caches are loaded only when ReadCacheList found a non-empty list.
    if (ReadCacheList(f)) LoadCalculatorCaches();
  }
}

// Each record is a u16 node index followed by a state that the node reads itself. Records need not
// be in index order. Reading stops at kEndOfNodeData or after nodeCount_ records, whichever comes
// first. An index with no node throws.
void TNTree::ReadNodeData(std::FILE* file) {
  for (std::uint32_t n = 0; n < nodeCount_; ++n) {
    std::uint16_t index = 0;
    if (!ReadU16(file, index)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, nullptr);
    // Reaching the marker early is normal: nodes without a record keep their current state.
    if (index == kEndOfNodeData) return;
    TNNode* node = NodeOrNull(index);
    if (node == nullptr) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, nullptr);
    node->ReadState(file);
  }
}

bool TNTree::ReadCacheList(std::FILE* file) {
  std::int32_t count = 0;
  if (!ReadI32(file, count)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_DATA_FILE, nullptr);
  // The old list is cleared before any failure point, so a failed read leaves the tree with no
  // cache list.
  cacheList_.clear();
  if (count == 0) return false;
  // The count is checked against the file before anything is allocated.
  const std::int64_t remaining = Remaining(file);
  // Each entry needs kTNCacheEntrySize bytes. A count whose total exceeds what is left, and any
  // negative count, are refused before the vector is sized.
  if (count < 0 || remaining < 0 || std::int64_t{count} * kTNCacheEntrySize > remaining)
    TNThrowStatus(TN_SHORT_READ, TN_DETAIL_DATA_FILE, nullptr);
  std::vector<TNCacheEntry> list(static_cast<std::size_t>(count));
  for (TNCacheEntry& e : list) {
    // Each entry is a u16 node index followed by a fixed-size name field.
    if (!ReadU16(file, e.node) || !ReadBytes(file, e.name, sizeof e.name))
      TNThrowStatus(TN_SHORT_READ, TN_DETAIL_DATA_FILE, nullptr);
    // An unterminated name is emptied, which no load or save will use.
    if (std::memchr(e.name, '\0', sizeof e.name) == nullptr) e.name[0] = '\0';
  }
  // The list is installed only after every entry has been read, so a partial list is never kept.
  cacheList_ = std::move(list);
  return true;
}

void TNTree::LoadCalculatorCaches() {
  // Unlike SaveCalculatorCaches, an empty list here is an error and throws rather than being a
  // no-op.
  if (cacheList_.empty()) TNThrow(TN_NULL_ARGUMENT);
  char folder[kTNFolderSize];
  ToolboxFolder(folder, sizeof folder, TN_DETAIL_DATA_FILE);
  for (const TNCacheEntry& entry : cacheList_) {
    std::string cachePath, flagPath;
    // Entries whose names are not plain, or whose paths do not fit, are skipped without any error.
    if (!EntryPaths(folder, entry, cachePath, flagPath)) continue;
    // A flag left behind means the cache was being written when the
    // process ended: neither file can be trusted.
    if (TNFileExists(flagPath.c_str(), "r")) {
      TNRemoveFile(flagPath.c_str());
      TNRemoveFile(cachePath.c_str());
      continue;
    }
    // A missing cache file is skipped, and the node keeps the state it has.
    TNFilePtr cache(TNOpenFile(cachePath.c_str(), "rb"));
    if (!cache) continue;
    // A null node still has its cache header checked and its flag cleared, but no state is read
    // from the file.
    TNNode* node = NodeOrNull(entry.node);
    try {
      // The flag goes down before reading. If the process ends inside ReadState, the next load
      // finds the flag and removes both files.
      WriteFlagFile(flagPath);
      std::int32_t version = 0;
      if (!ReadI32(cache.get(), version) || version != kCacheVersion)
        TNThrowStatus(TN_BAD_TREE_VERSION, TN_DETAIL_IO, cachePath.c_str());
      // This 16-bit field is read only to advance past it; its value is not checked.
      std::uint16_t ignored = 0;
      if (!ReadU16(cache.get(), ignored)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, cachePath.c_str());
      if (node) node->ReadState(cache.get());
      // The cache is closed before the flag is removed. Removing the flag marks a completed read.
      cache.reset();
      TNRemoveFile(flagPath.c_str());
    } catch (const TNException&) {
      // The node computes its state anew; the failure stays in the
      // last-error record.
      cache.reset();
      // Because of &&, removing the flag is attempted only once the cache file is gone.
      bool clean = FileGone(cachePath) && FileGone(flagPath);
      try {
        if (node) node->Reset();
      } catch (...) {
        clean = false;
      }
      // Only a failed cleanup leaves this loop with an exception. A read failure that cleaned up
      // moves on to the next entry.
      if (!clean) TNThrowStatus(TN_CACHE_CLEANUP, TN_DETAIL_NONE, nullptr);
    }
  }
}

void TNTree::SaveCalculatorCaches() {
  // An empty list is simply nothing to save, unlike LoadCalculatorCaches.
  if (cacheList_.empty()) return;
  char folder[kTNFolderSize];
  ToolboxFolder(folder, sizeof folder, TN_DETAIL_NONE);
  for (const TNCacheEntry& entry : cacheList_) {
    std::string cachePath, flagPath;
    if (!EntryPaths(folder, entry, cachePath, flagPath)) continue;
    {
      // For each entry, the flag is written before the cache. A flag that cannot be opened ends
      // the whole save, so later entries are not written.
      TNFilePtr flag(TNOpenFile(flagPath.c_str(), "wt"));
      if (!flag) return;
      if (!WriteBytes(flag.get(), flagPath.data(), flagPath.size()) || TNCloseFile(flag.release()) != 0)
        TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_IO, flagPath.c_str());
    }
    TNFilePtr cache(TNOpenFile(cachePath.c_str(), "wb"));
    // A cache file that cannot be opened leaves its flag behind, so the next load removes both.
    if (!cache) continue;
    try {
      std::vector<std::uint8_t> head;
      PutI32(head, kCacheVersion);
      if (!WriteBytes(cache.get(), head.data(), head.size()))
        TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_IO, cachePath.c_str());
      // Without its node the cache would be a bare version: the flag stays,
      // so the next load drops it.
      NodeAt(entry.node)->WriteState(cache.get(), entry.node);
      if (TNCloseFile(cache.release()) != 0) TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_IO, cachePath.c_str());
      // The flag is removed only after a successful close, so its absence means the cache is
      // complete.
      TNRemoveFile(flagPath.c_str());
    } catch (const TNException&) {
      // The exception is not propagated. The flag stays, so the half-written cache is discarded at
      // the next load.
      cache.reset();
    }
  }
}

// Modes 0 and 1 write the tree file, and mode 2 writes only the cache files, not the tree. Nothing
// happens when the mode is out of range, the tree is not prepared_, or colour options are active.
void TNTree::SaveData(const char* path, std::int32_t mode) {
  if (mode < 0 || mode >= 3 || !prepared_ || TNColorOptionsActive()) return;
  if (mode == 2) {
    SaveCalculatorCaches();
  } else {
    WriteFile(path, mode);
  }
}

// All header bytes are built in memory before the file is opened. A missing node or an oversized
// link count therefore throws before the existing file is truncated.
void TNTree::WriteFile(const char* path, std::int32_t mode) {
  if (mode < 0 || mode >= 3) return;
  // An emptied slot has no record to write; the file would not read back.
  for (std::uint16_t i = 0; i < nodeCount_; ++i)
    if (NodeOrNull(i) == nullptr) TNThrowStatus(TN_MISSING, TN_DETAIL_DATA_FILE, path);

  // Both the node count and the link count must precede their records. Links are gathered in their
  // own buffer and appended once counted.
  std::vector<std::uint8_t> head(kMagic, kMagic + 4);
  PutI32(head, kTreeVersion);
  PutU16(head, nodeCount_);
  for (std::uint16_t i = 0; i < nodeCount_; ++i) {
    TNNode* node = NodeOrNull(i);
    PutU16(head, static_cast<std::uint32_t>(node->kind));
    PutU16(head, static_cast<std::uint32_t>(node->cacheType));
  }
  std::vector<std::uint8_t> links;
  std::uint32_t linkCount = 0;
  for (std::uint16_t i = 0; i < nodeCount_; ++i) {
    TNNode* node = NodeOrNull(i);
    // Each bound binding on node i becomes one link record, with node i and binding.tag as its
    // target.
    for (std::uint16_t b = 0; b < node->BindingCount(); ++b) {
      const TNBinding& binding = node->Bindings()[b];
      // Only a bound value of exactly 1 is written; other values produce no link.
      if (binding.bound != 1) continue;
      PutU16(links, binding.sourceNode);
      PutU16(links, binding.sourceTag);
      PutU16(links, i);
      PutU16(links, binding.tag);
      ++linkCount;
    }
  }
  // The count field is 16 bits. For example, 65536 links throws rather than wrapping to 0.
  if (linkCount > UINT16_MAX) TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_DATA_FILE, path);
  PutU16(head, linkCount);
  head.insert(head.end(), links.begin(), links.end());
  PutU16(head, static_cast<std::uint32_t>(mode));

  TNFilePtr file(TNOpenFile(path, "wb"));
  if (!file) TNThrowStatus(TN_TREE_FILE, TN_DETAIL_DATA_FILE, path);
  if (!WriteBytes(file.get(), head.data(), head.size())) TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_DATA_FILE, path);
  // In mode 1, node states follow in index order and end with the marker. Modes 0 and 2 end the
  // file at the mode field.
  if (mode == 1) {
    for (std::uint16_t i = 0; i < nodeCount_; ++i) NodeOrNull(i)->WriteState(file.get(), i);
    std::vector<std::uint8_t> end;
    PutU16(end, kEndOfNodeData);
    if (!WriteBytes(file.get(), end.data(), end.size())) TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_DATA_FILE, path);
  }
  // release() hands the stream to TNCloseFile, so TNFilePtr does not close it again. A failed
  // close throws TN_FILE_CLOSE.
  if (TNCloseFile(file.release()) != 0) TNThrowStatus(TN_FILE_CLOSE, TN_DETAIL_DATA_FILE, path);
}

// ---- profile identity -------------------------------------------------------------------

namespace {

// Tag and type signatures built by TNSig from four characters. CalibrationDate accepts the 'calt'
// tag only with the 'dtim' type.
constexpr std::uint32_t kCalt = TNSig("calt");
constexpr std::uint32_t kDtim = TNSig("dtim");

// The field order here is the order both written and compared, so the same layout is used by
// WriteProfileIdentity and MatchProfileIdentity.
void DateFields(const TNDateTime& d, std::uint16_t out[6]) {
  const std::uint16_t v[6] = {d.month, d.day, d.year, d.hours, d.minutes, d.seconds};
  std::memcpy(out, v, sizeof v);
}

// 0 without a 'calt' tag, 1 with one (its date in `date`); 50 for another type.
std::uint8_t CalibrationDate(TNProfile* profile, std::uint16_t date[6]) {
  if (!profile->HasTag(kCalt)) return 0;
  // A 'calt' tag of any type other than 'dtim' throws TN_CALT_TYPE instead of returning a value.
  if (profile->TagType(kCalt) != kDtim) TNThrow(TN_CALT_TYPE);
  TNDateTime d;
  profile->ReadDateTime(kCalt, d);
  DateFields(d, date);
  return 1;
}

void HeaderDate(TNProfile* profile, std::uint16_t date[6]) {
  TNProfileHeader header;
  profile->ReadHeader(header);
  DateFields(header.dateTime, date);
}

// Writing an identity needs a profile and throws TN_MISSING without one. Matching instead returns
// false.
TNProfile* ProfileOf(const TNProfileObject* object) {
  if (object == nullptr || object->Profile() == nullptr) TNThrow(TN_MISSING);
  return object->Profile();
}

}  // namespace

// The record is a 256-byte zero-padded file name, six u16 header date fields and one flag byte.
// The six u16 'calt' date fields follow only when the flag is 1. That gives 269 bytes, or 281 with
// the date.
void WriteProfileIdentity(std::FILE* file, const TNProfileObject* object) {
  TNProfile* profile = ProfileOf(object);
  std::uint16_t header[6], calt[6] = {};
  HeaderDate(profile, header);
  const std::uint8_t hasCalt = CalibrationDate(profile, calt);

  std::vector<std::uint8_t> out(256, 0);
  // The vector starts as 256 zeros, so every byte after the name's terminator is written as 0.
  profile->GetFileName(reinterpret_cast<char*>(out.data()), 256);
  for (std::uint16_t v : header) PutU16(out, v);
  out.push_back(hasCalt);
  if (hasCalt)
    for (std::uint16_t v : calt) PutU16(out, v);
  if (!WriteBytes(file, out.data(), out.size())) TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_IO, nullptr);
}

// The whole record is read before any comparison. It consumes exactly the bytes
// WriteProfileIdentity wrote for the same flag value.
bool MatchProfileIdentity(std::FILE* file, const TNProfileObject* object) {
  char storedName[256];
  std::uint16_t stored[6];
  std::uint8_t storedCalt = 0;
  if (!ReadBytes(file, storedName, sizeof storedName)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, nullptr);
  for (std::uint16_t& v : stored)
    if (!ReadU16(file, v)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, nullptr);
  if (!ReadBytes(file, &storedCalt, 1)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, nullptr);
  std::uint16_t storedCaltDate[6] = {};
  // Only a flag of exactly 1 is followed by a date. Any other flag value consumes no date bytes.
  if (storedCalt == 1) {
    for (std::uint16_t& v : storedCaltDate)
      if (!ReadU16(file, v)) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, nullptr);
  }
  // Forcing a terminator keeps strcmp within the buffer even if the stored name filled all 256
  // bytes.
  storedName[255] = '\0';
  // Without a profile the record is still consumed, so what follows it is
  // read from the right place; it matches nothing.
  if (object == nullptr || object->Profile() == nullptr) return false;
  TNProfile* profile = object->Profile();

  char name[256];
  profile->GetFileName(name, sizeof name);
  // The name, header date, 'calt' presence and 'calt' date must all be equal for a match.
  if (std::strcmp(name, storedName) != 0) return false;
  std::uint16_t header[6];
  HeaderDate(profile, header);
  if (std::memcmp(header, stored, sizeof header) != 0) return false;
  // A stored flag of 0 matches only a profile with no 'calt' tag.
  if (storedCalt == 0) return !profile->HasTag(kCalt);
  // A flag other than 0 or 1 never matches.
  if (storedCalt != 1 || !profile->HasTag(kCalt)) return false;
  std::uint16_t calt[6];
  CalibrationDate(profile, calt);
  return std::memcmp(calt, storedCaltDate, sizeof calt) == 0;
}
