// The exported profile functions. Handles are checked against the list of
// profiles this interface handed out, never dereferenced on trust.
#include "colour/tn_profile_exports.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "colour/tn_profile.h"
#include "foundation/tn_export.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_status.h"

namespace {

// Profiles handed out by TNProfileLoad and not yet removed. Each handle
// belongs to one thread at a time, but the list is shared by all of them.
std::mutex& LiveProfilesMutex() {
  // A function-local static is built on first use, so it exists whatever order static objects are
  // initialised in, and C++ makes that first construction thread-safe.
  static std::mutex mutex;
  return mutex;
}

// Read and changed only while LiveProfilesMutex is held; it holds the objects TNProfileLoad
// allocated, which TNProfileRemove deletes after taking them off.
std::vector<TNProfile*>& LiveProfiles() {
  static std::vector<TNProfile*> live;
  return live;
}

// The handle is only compared with the stored pointers, so a stale or foreign handle gives nullptr
// without being read.
TNProfile* LiveProfile(TNProfileHandle handle) {
  std::lock_guard<std::mutex> lock(LiveProfilesMutex());
  auto& live = LiveProfiles();
  const auto it = std::find(live.begin(), live.end(), static_cast<TNProfile*>(handle));
  return it == live.end() ? nullptr : *it;
}

void AddLiveProfile(TNProfile* profile) {
  std::lock_guard<std::mutex> lock(LiveProfilesMutex());
  LiveProfiles().push_back(profile);
}

// Takes the handle off the list; false when it was not live.
bool TakeLiveProfile(TNProfileHandle handle) {
  // Taking the entry off before TNProfileRemove deletes it means a second remove of the same
  // handle finds nothing and returns TN_PROFILE_INVALID instead of deleting again.
  std::lock_guard<std::mutex> lock(LiveProfilesMutex());
  auto& live = LiveProfiles();
  const auto it = std::find(live.begin(), live.end(), static_cast<TNProfile*>(handle));
  if (it == live.end()) return false;
  live.erase(it);
  return true;
}

struct TextTag {
  std::uint32_t tag;
  std::uint32_t type;       // the one type allowed; 0: either private text type
  bool clearsLengthOnType;  // a wrong type sets the length to 0
};

// Row order is the public index order listed in the exports header, so a new row goes at the end.
constexpr TextTag kTextTags[] = {
    {TNSig("desc"), TNSig("desc"), true},
    {TNSig("cprt"), TNSig("text"), true},
    {TNSig("K007"), TNSig("desc"), true},
    {TNSig("KES8"), 0, false},
};
constexpr std::int32_t kTextTagCount = sizeof kTextTags / sizeof kTextTags[0];

// Order within a set does not matter, since HasAll needs every tag; it stops at the first missing
// one.
constexpr std::uint32_t kSpatialSet0[] = {TNSig("KES1"), TNSig("KES3"), TNSig("KES2"), TNSig("KES7")};
constexpr std::uint32_t kSpatialSet1[] = {TNSig("KES1"), TNSig("KES3"), TNSig("KES4")};

template <std::size_t N>
bool HasAll(const TNProfile& p, const std::uint32_t (&tags)[N]) {
  for (std::uint32_t t : tags)
    if (!p.HasTag(t)) return false;
  return true;
}

// 0 when the set is known (answer set to whether every tag is present), else
// false.
bool AnswerSet(const TNProfile& p, std::int32_t set, std::uint8_t* answer) {
  // Callers preset the answer to 1, so this only lowers it; e.g. set 1 on a profile with KES1 and
  // KES3 but no KES4 leaves 0 and still returns true.
  if (set == 0) {
    if (!HasAll(p, kSpatialSet0)) *answer = 0;
    return true;
  }
  if (set == 1) {
    if (!HasAll(p, kSpatialSet1)) *answer = 0;
    return true;
  }
  *answer = 0;
  // Each caller turns this false into its own status code.
  return false;
}

bool TypeMatches(const TextTag& t, std::uint32_t type) {
  if (t.type != 0) return type == t.type;
  return type == TNSig("KESf") || type == TNSig("KESg");
}

// The text of a present tag whose type matched.
std::string ReadTextOf(TNProfile& p, const TextTag& t, std::uint32_t type) {
  // Only the ASCII part of a "desc" tag is given out; its Unicode and script parts are ignored.
  if (type == TNSig("desc")) {
    TNTextDescription d;
    p.ReadDesc(t.tag, d);
    return d.ascii;
  }
  TNTagText text;
  // TypeMatches lets only KESf or KESg through for a row whose type is 0, so the last branch reads
  // KESg.
  if (type == TNSig("text")) p.ReadText(t.tag, text);
  else if (type == TNSig("KESf")) p.ReadRotText(t.tag, text);
  else p.ReadMaskedText(t.tag, text);
  // Building from c_str cuts at the first NUL, so the size counts only the bytes before it; both
  // exports add one for the terminator.
  return std::string(text.text.c_str());
}

// Runs an export's body: a thrown status is its result.
template <class Body>
std::int32_t Guarded(Body&& body) {
  // TNException gives its code and bad_alloc gives TN_OUT_OF_MEMORY; any other exception passes
  // through.
  try {
    return body();
  } catch (const TNException& e) {
    return e.Code();
  } catch (const std::bad_alloc&) {
    return TN_OUT_OF_MEMORY;
  }
}

}  // namespace

// The handle is cleared before any work, so every failure after the argument checks leaves it
// null; until the profile is on the list the unique_ptr owns it, so an invalid file or a throw
// from AddLiveProfile deletes it.
TN_EXPORT std::int32_t TNProfileLoad(TNProfileHandle* handle, const char* path) {
  if (!TNIsInitialized()) return TN_NOT_INITIALISED;
  if (handle == nullptr || path == nullptr) return TN_NULL_ARGUMENT;
  *handle = nullptr;
  return Guarded([&]() -> std::int32_t {
    std::unique_ptr<TNProfile> profile(new TNProfile(path));
    if (!profile->IsValid()) return TN_PROFILE_INVALID;
    AddLiveProfile(profile.get());
    *handle = profile.release();
    return 0;
  });
}

TN_EXPORT std::int32_t TNProfileRemove(TNProfileHandle handle) {
  if (!TNIsInitialized()) return TN_NOT_INITIALISED;
  if (handle == nullptr) return TN_NULL_HANDLE;
  if (!TakeLiveProfile(handle)) return TN_PROFILE_INVALID;
  delete static_cast<TNProfile*>(handle);
  return 0;
}

// Opens the file only for this call, with no handle; the answer is 1 from the start, AnswerSet
// lowers it and a thrown status sets it to 0.
TN_EXPORT std::int32_t TNProfileHasSpatialTags(const char* path, std::uint8_t* answer, std::int32_t tagSet) {
  if (answer) *answer = 1;
  if (!TNIsInitialized()) return TN_NOT_INITIALISED;
  if (answer == nullptr || path == nullptr) return TN_NULL_ARGUMENT;
  try {
    TNProfile profile(path);
    if (!profile.IsValid()) return TN_PROFILE_INVALID;
    // An unknown tag set returns TN_BAD_LUT here, while the handle version returns
    // TN_BAD_ARGUMENT.
    return AnswerSet(profile, tagSet, answer) ? 0 : TN_BAD_LUT;
  } catch (const TNException& e) {
    *answer = 0;
    return e.Code();
  } catch (const std::bad_alloc&) {
    *answer = 0;
    return TN_OUT_OF_MEMORY;
  }
}

TN_EXPORT std::int32_t TNProfHasSpatialTags(TNProfileHandle handle, std::uint8_t* answer, std::int32_t tagSet) {
  if (answer) *answer = 1;
  if (!TNIsInitialized()) return TN_NOT_INITIALISED;
  if (answer == nullptr) return TN_NULL_ARGUMENT;
  if (handle == nullptr) return TN_NULL_HANDLE;
  TNProfile* profile = LiveProfile(handle);
  if (profile == nullptr) return TN_PROFILE_INVALID;
  return AnswerSet(*profile, tagSet, answer) ? 0 : TN_BAD_ARGUMENT;
}

// Type mismatch clears the length only for rows with clearsLengthOnType, i.e. every row but KES8;
// a match gives bytes plus NUL, e.g. "abc" gives 4.
TN_EXPORT std::int32_t TNGetTextTagLength(TNProfileHandle handle, std::int32_t index, std::uint32_t* length) {
  if (!TNIsInitialized()) return TN_NOT_INITIALISED;
  if (length == nullptr) return TN_NULL_ARGUMENT;
  if (handle == nullptr) return TN_NULL_HANDLE;
  TNProfile* profile = LiveProfile(handle);
  if (profile == nullptr) return TN_PROFILE_INVALID;
  if (index < 0 || index >= kTextTagCount) return TN_BAD_ARGUMENT;
  const TextTag& t = kTextTags[index];
  if (!profile->HasTag(t.tag)) return TN_ATTR_ABSENT;
  return Guarded([&]() -> std::int32_t {
    const std::uint32_t type = profile->TagType(t.tag);
    if (!TypeMatches(t, type)) {
      if (t.clearsLengthOnType) *length = 0;
      return TN_PROFILE_INVALID;
    }
    *length = static_cast<std::uint32_t>(ReadTextOf(*profile, t, type).size() + 1);
    return 0;
  });
}

// Copies text.size()+1 bytes, the same count TNGetTextTagLength reports for this index.
TN_EXPORT std::int32_t TNRetrieveTextTag(TNProfileHandle handle, std::int32_t index, char* buffer) {
  if (!TNIsInitialized()) return TN_NOT_INITIALISED;
  if (index < 0 || index >= kTextTagCount) return TN_BAD_ARGUMENT;
  if (buffer == nullptr) return TN_NULL_ARGUMENT;
  if (handle == nullptr) return TN_NULL_HANDLE;
  TNProfile* profile = LiveProfile(handle);
  if (profile == nullptr) return TN_PROFILE_INVALID;
  const TextTag& t = kTextTags[index];
  if (!profile->HasTag(t.tag)) return TN_ATTR_ABSENT;
  return Guarded([&]() -> std::int32_t {
    const std::uint32_t type = profile->TagType(t.tag);
    if (!TypeMatches(t, type)) return TN_PROFILE_INVALID;
    const std::string text = ReadTextOf(*profile, t, type);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
  });
}

// first is zeroed before second is checked, so a null second still leaves *first at 0; the KES9
// tag must be of type KESh.
TN_EXPORT std::int32_t TNGetProfileVersion(TNProfileHandle handle, std::int32_t* first, std::int32_t* second) {
  if (!TNIsInitialized()) return TN_NOT_INITIALISED;
  if (handle == nullptr) return TN_NULL_HANDLE;
  if (first == nullptr) return TN_NULL_ARGUMENT;
  *first = 0;
  if (second == nullptr) return TN_NULL_ARGUMENT;
  *second = 0;
  TNProfile* profile = LiveProfile(handle);
  if (profile == nullptr) return TN_PROFILE_INVALID;
  const std::uint32_t kes9 = TNSig("KES9");
  if (!profile->HasTag(kes9)) return TN_ATTR_ABSENT;
  return Guarded([&]() -> std::int32_t {
    if (profile->TagType(kes9) != TNSig("KESh")) return TN_PROFILE_INVALID;
    profile->ReadVersion(kes9, *first, *second);
    return 0;
  });
}
