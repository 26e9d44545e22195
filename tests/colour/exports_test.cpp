// The exported profile functions: their guards in order, the status of each
// path, handles checked against the live profiles, and the last-error record
// left as an earlier call left it.
#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "colour/tn_profile_exports.h"
#include "colour_fixture.h"
#include "our_profiles.h"

using iccw::Sig;

// Fixture for the exported profile functions. SetUp writes five profile files to the test folder.
// Load records every handle it hands out in open_, and TearDown removes each of those handles
// before the base fixture tears down.
class ProfileExportsTest : public ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    // Content 0 carries the masked private text and content 1 the rotated one. TextTags and
    // ProfileVersion rely on that difference between the two files.
    printer_ = Write(iccw::EncodeProfile(iccw::PrinterProfileContent(0)), "printer.icc");
    rotated_ = Write(iccw::EncodeProfile(iccw::PrinterProfileContent(1)), "rotated.icc");
    // Every tag here is present but either empty or stored as a type the exports reject. The
    // description is an empty desc. cprt is stored as desc, KES8 as plain text, and KES9 holds
    // text that is no version. TextTags and ProfileVersion expect TN_PROFILE_INVALID for those
    // tags.
    plain_ = Write(MakeProfile({
                       {Sig("desc"), iccw::EncodeDesc("")},
                       {Sig("cprt"), iccw::EncodeDesc("copyright as desc")},
                       {Sig("K007"), iccw::EncodeDesc("model")},
                       {Sig("KES8"), iccw::EncodeText("plain text")},
                       {Sig("KES9"), iccw::EncodeText("not a version")},
                       {Sig("KES1"), iccw::EncodeCurveSet({})},
                       {Sig("KES3"), iccw::EncodeCurveSet({})},
                       {Sig("KES2"), iccw::EncodeTableGrid(0, 0, {})},
                       {Sig("KES4"), iccw::EncodePitch(0.1, 0.1)},
                   }),
                   "plain.icc");
    // A header with no tags, so every text and version query on it answers TN_ATTR_ABSENT.
    bare_ = Write(MakeProfile({}), "bare.icc");
    // 400 bytes of 'x': long enough to read a header from, but not a profile, so loading it fails
    // with TN_PROFILE_INVALID.
    notIcc_ = Write(iccw::Bytes(400, 'x'), "text.icc");
  }
  void TearDown() override {
    // Removal statuses are ignored, because Load also records the nullptr of a failed load.
    for (TNProfileHandle h : open_) TNProfileRemove(h);
    ColourTest::TearDown();
  }

  // Records the handle even when the load fails, so TearDown sees every handle that was handed
  // out.
  TNProfileHandle Load(const std::string& path) {
    TNProfileHandle h = nullptr;
    EXPECT_EQ(TNProfileLoad(&h, path.c_str()), 0) << path;
    open_.push_back(h);
    return h;
  }

  // Sets a last-error record the call under test must leave alone.
  static void MarkLastError() { TNLastError::Set(77, 5, "earlier call"); }
  // Each exported call reports only through its status. Any of the three fields changing means the
  // call wrote the last-error record.
  static void ExpectLastErrorKept() {
    EXPECT_EQ(TNLastError::Code(), 77);
    EXPECT_EQ(TNLastError::Detail(), 5);
    EXPECT_STREQ(TNLastError::Text(), "earlier call");
  }

  std::string printer_, rotated_, plain_, bare_, notIcc_;
  std::vector<TNProfileHandle> open_;
};

// After the pools are destroyed, all seven exports stop at the initialisation check. They do this
// before looking at their arguments, and they leave the last-error record alone.
TEST_F(ProfileExportsTest, EveryFunctionAnswers183BeforeInitialisation) {
  TNProfileHandle h = Load(printer_);
  // An open profile holds nothing in the pools: its handle may outlive them.
  ASSERT_EQ(TNDestroyLibraryPools(), 0u);
  std::uint8_t answer = 0;
  std::int32_t a = 0, b = 0;
  // Several calls pass null pointers or index 4 on purpose. If argument checks ran before the
  // initialisation check, those calls would answer TN_NULL_ARGUMENT or TN_BAD_ARGUMENT instead.
  const std::function<std::int32_t()> calls[] = {
      [&] { return TNProfileLoad(&h, printer_.c_str()); },
      [&] { return TNProfileRemove(h); },
      [&] { return TNProfileHasSpatialTags(nullptr, nullptr, 0); },
      [&] { return TNProfHasSpatialTags(nullptr, &answer, 0); },
      [&] { return TNGetTextTagLength(nullptr, 0, nullptr); },
      [&] { return TNRetrieveTextTag(nullptr, 4, nullptr); },
      [&] { return TNGetProfileVersion(h, &a, &b); },
  };
  for (const auto& call : calls) {
    MarkLastError();
    EXPECT_EQ(call(), TN_NOT_INITIALISED);
    ExpectLastErrorKept();
  }
  // Recreates the pools so that TearDown's removals, and the tests after this one, run on an
  // initialised library.
  TNCreateLibraryPools();
}

TEST_F(ProfileExportsTest, LoadAndRemove) {
  // Seeded with a non-null value so the next check can show that a failed load writes nullptr.
  TNProfileHandle h = reinterpret_cast<TNProfileHandle>(1);
  MarkLastError();
  EXPECT_EQ(TNProfileLoad(&h, notIcc_.c_str()), TN_PROFILE_INVALID);
  EXPECT_EQ(h, nullptr);
  // A missing file answers the same status as a file that is not a profile.
  EXPECT_EQ(TNProfileLoad(&h, (dir_ + "/missing.icc").c_str()), TN_PROFILE_INVALID);
  EXPECT_EQ(TNProfileLoad(nullptr, printer_.c_str()), TN_NULL_ARGUMENT);
  EXPECT_EQ(TNProfileLoad(&h, nullptr), TN_NULL_ARGUMENT);
  ASSERT_EQ(TNProfileLoad(&h, printer_.c_str()), 0);
  ASSERT_NE(h, nullptr);
  // Neither the failed loads nor the successful one wrote the last-error record.
  ExpectLastErrorKept();

  int notAProfile = 0;
  // The address of a local int is not among the live profiles, so it is refused rather than used.
  EXPECT_EQ(TNProfileRemove(&notAProfile), TN_PROFILE_INVALID);
  EXPECT_EQ(TNProfileRemove(nullptr), TN_NULL_HANDLE);
  EXPECT_EQ(TNProfileRemove(h), 0);
  // The first removal takes the handle off the live list, so removing it a second time fails.
  EXPECT_EQ(TNProfileRemove(h), TN_PROFILE_INVALID) << "a removed handle is no longer live";
  ExpectLastErrorKept();
}

// The path query and the handle query must agree on the answer for each spatial tag set. Set
// numbers outside 0 and 1 answer different statuses: TN_BAD_LUT by path and TN_BAD_ARGUMENT by
// handle.
TEST_F(ProfileExportsTest, SpatialTagSets) {
  struct Case {
    const std::string* path;
    std::int32_t set;
    std::int32_t byPath, byHandle;  // statuses
    std::uint8_t answer;
  } cases[] = {
      {&printer_, 0, 0, 0, 1},
      {&printer_, 1, 0, 0, 1},
      {&plain_, 0, 0, 0, 0},  // no KES7
      {&plain_, 1, 0, 0, 1},
      {&bare_, 1, 0, 0, 0},
      {&printer_, 2, TN_BAD_LUT, TN_BAD_ARGUMENT, 0},
      {&printer_, -1, TN_BAD_LUT, TN_BAD_ARGUMENT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.path + " set " + std::to_string(c.set));
    MarkLastError();
    // Seeded with 7 so the check shows that every call writes the answer, including the failing
    // ones with a bad set, which write 0.
    std::uint8_t answer = 7;
    EXPECT_EQ(TNProfileHasSpatialTags(c.path->c_str(), &answer, c.set), c.byPath);
    EXPECT_EQ(answer, c.answer);
    TNProfileHandle h = Load(*c.path);
    answer = 7;
    EXPECT_EQ(TNProfHasSpatialTags(h, &answer, c.set), c.byHandle);
    EXPECT_EQ(answer, c.answer);
    ExpectLastErrorKept();
  }
  // Seeded with 0 so that the expected 1 shows each failing call below has already written 1
  // before its check fails.
  std::uint8_t answer = 0;
  EXPECT_EQ(TNProfileHasSpatialTags(notIcc_.c_str(), &answer, 0), TN_PROFILE_INVALID);
  EXPECT_EQ(answer, 1) << "an invalid profile leaves the first answer";
  answer = 0;
  EXPECT_EQ(TNProfileHasSpatialTags(nullptr, &answer, 0), TN_NULL_ARGUMENT);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(TNProfileHasSpatialTags(printer_.c_str(), nullptr, 0), TN_NULL_ARGUMENT);
  answer = 0;
  EXPECT_EQ(TNProfHasSpatialTags(nullptr, &answer, 0), TN_NULL_HANDLE);
  EXPECT_EQ(answer, 1);
  int bogus = 0;
  // Any non-null pointer that is not a live handle is refused.
  EXPECT_EQ(TNProfHasSpatialTags(&bogus, &answer, 0), TN_PROFILE_INVALID);
  // Load registers this handle, so TearDown removes it.
  EXPECT_EQ(TNProfHasSpatialTags(Load(printer_), nullptr, 0), TN_NULL_ARGUMENT);
}

TEST_F(ProfileExportsTest, TextTags) {
  const iccw::ProfileContent masked = iccw::PrinterProfileContent(0);
  const iccw::ProfileContent rotated = iccw::PrinterProfileContent(1);
  TNProfileHandle hm = Load(printer_), hr = Load(rotated_), hp = Load(plain_), hb = Load(bare_);
  std::string maskedText = masked.privateText;
  // Builds the masked text as it reads back: each CR LF pair loses its CR, then each lone CR
  // becomes LF. For example, "a\r\nb\rc" becomes "a\nb\nc".
  for (std::size_t at; (at = maskedText.find("\r\n")) != std::string::npos;) maskedText.erase(at, 1);
  for (char& ch : maskedText)
    if (ch == '\r') ch = '\n';

  struct Case {
    TNProfileHandle h;
    std::int32_t index;
    std::int32_t status;
    std::string text;
  } cases[] = {
      {hm, 0, 0, masked.description},  {hm, 1, 0, masked.copyright}, {hm, 2, 0, masked.modelName},
      {hm, 3, 0, maskedText},          {hr, 3, 0, rotated.privateText},
      {hp, 0, 0, ""},                                     // an empty description
      {hb, 0, TN_ATTR_ABSENT, ""},     {hb, 3, TN_ATTR_ABSENT, ""},
      {hp, 1, TN_PROFILE_INVALID, ""},  // "cprt" of type "desc"
      {hp, 3, TN_PROFILE_INVALID, ""},  // "KES8" of type "text"
      {hm, 4, TN_BAD_ARGUMENT, ""},    {hm, -1, TN_BAD_ARGUMENT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index) + " text " + c.text);
    MarkLastError();
    // Seeded with 999 so that any write to the length shows up.
    std::uint32_t length = 999;
    EXPECT_EQ(TNGetTextTagLength(c.h, c.index, &length), c.status);
    // Filled with '#' so that a buffer the call never touched can be recognised.
    char buffer[256];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(TNRetrieveTextTag(c.h, c.index, buffer), c.status);
    if (c.status == 0) {
      // The length counts the terminating NUL, so "abc" reports 4.
      EXPECT_EQ(length, c.text.size() + 1);
      EXPECT_EQ(std::string(buffer), c.text);
    } else {
      EXPECT_EQ(buffer[0], '#') << "the buffer is untouched";
      // A wrong type clears the length, except for the private text.
      const bool cleared = c.status == TN_PROFILE_INVALID && c.index != 3;
      EXPECT_EQ(length, cleared ? 0u : 999u);
    }
    ExpectLastErrorKept();
  }
  std::uint32_t length = 0;
  EXPECT_EQ(TNRetrieveTextTag(hm, 4, nullptr), TN_BAD_ARGUMENT) << "the index is checked before the buffer";
  EXPECT_EQ(TNRetrieveTextTag(hm, 0, nullptr), TN_NULL_ARGUMENT);
  // The length variable stands in as a non-null buffer, so the null handle is the only fault in
  // this call.
  EXPECT_EQ(TNRetrieveTextTag(nullptr, 0, reinterpret_cast<char*>(&length)), TN_NULL_HANDLE);
  EXPECT_EQ(TNGetTextTagLength(hm, 0, nullptr), TN_NULL_ARGUMENT);
  EXPECT_EQ(TNGetTextTagLength(nullptr, 0, &length), TN_NULL_HANDLE);
  int bogus = 0;
  EXPECT_EQ(TNGetTextTagLength(&bogus, 0, &length), TN_PROFILE_INVALID);
}

// KES9 gives two version numbers: 1.0 for the masked printer profile and 1.1 for the rotated one.
// The outputs are seeded with -1 so the checks show both are written, with zeros on every failing
// case.
TEST_F(ProfileExportsTest, ProfileVersion) {
  TNProfileHandle hm = Load(printer_), hr = Load(rotated_), hp = Load(plain_), hb = Load(bare_);
  struct Case {
    TNProfileHandle h;
    std::int32_t status, first, second;
  } cases[] = {{hm, 0, 1, 0}, {hr, 0, 1, 1}, {hb, TN_ATTR_ABSENT, 0, 0}, {hp, TN_PROFILE_INVALID, 0, 0}};
  for (const auto& c : cases) {
    MarkLastError();
    std::int32_t first = -1, second = -1;
    EXPECT_EQ(TNGetProfileVersion(c.h, &first, &second), c.status);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    ExpectLastErrorKept();
  }
  std::int32_t first = -1;
  EXPECT_EQ(TNGetProfileVersion(hm, &first, nullptr), TN_NULL_ARGUMENT);
  EXPECT_EQ(first, 0) << "the first result is cleared before the second is checked";
  EXPECT_EQ(TNGetProfileVersion(hm, nullptr, &first), TN_NULL_ARGUMENT);
  EXPECT_EQ(TNGetProfileVersion(nullptr, nullptr, nullptr), TN_NULL_HANDLE);
  int bogus = 0;
  // A pointer that is not a live handle is refused before either output is used.
  EXPECT_EQ(TNGetProfileVersion(&bogus, &first, &first), TN_PROFILE_INVALID);
}

TEST_F(ProfileExportsTest, CorruptTagsAnswerAStatus) {
  // A description whose count runs past its tag.
  iccw::Bytes b = MakeProfile({{Sig("desc"), iccw::EncodeDesc("abc")}});
  // Offset 8 into the tag data is just past the type and reserved words, which is the desc ASCII
  // count. Setting it to 0x10000 makes the count run far beyond the tag.
  Put32(b, TagDataOffset(b, 0) + 8, 0x10000);
  TNProfileHandle h = Load(Write(b, "corrupt.icc"));
  std::uint32_t length = 5;
  EXPECT_EQ(TNGetTextTagLength(h, 0, &length), TN_PROFILE_INVALID);
  char buffer[8] = "#";
  EXPECT_EQ(TNRetrieveTextTag(h, 0, buffer), TN_PROFILE_INVALID);
  EXPECT_EQ(buffer[0], '#');
}

TEST_F(ProfileExportsTest, HugeDeclaredTagCountIsRefusedAtItsFirstBadEntry) {
  // Sparse files that look long enough for the table they declare; the first
  // entry already points into the table.
  auto peakKiB = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
  };
  // Each count makes a table of many megabytes or more. The last count would overflow 32 bits once
  // multiplied by 12.
  for (const std::uint32_t count : {0x04000000u, 0x10000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    iccw::Bytes b = MakeProfile({{Sig("wtpt"), iccw::EncodeXYZ({0.9642, 1, 0.8249})}});
    // Byte 128 holds the tag count. Offset 0 in the first entry points into the header and table,
    // so the loader can refuse the file at entry one.
    Put32(b, 128, count);
    Put32(b, 136, 0);
    const std::string path = Write(b, "sparse.icc");
    std::error_code ec;
    // 128 header bytes, a 4-byte count and 12 bytes per entry make the file exactly as long as the
    // declared table. For count 0x04000000 that is 132 + 805306368 = 805306500 bytes. The 64-bit
    // product keeps 0xFFFFFFFF from wrapping.
    std::filesystem::resize_file(path, 132 + 12 * std::uint64_t{count}, ec);
    if (ec) continue;  // no sparse file this large here
    // ru_maxrss is a peak, so the growth of that peak over the load bounds what the load
    // allocated.
    const long before = peakKiB();
    const auto start = std::chrono::steady_clock::now();
    TNProfileHandle h = nullptr;
    EXPECT_EQ(TNProfileLoad(&h, path.c_str()), TN_PROFILE_INVALID);
    // The time and memory limits hold only if the load neither reads nor allocates the whole
    // declared table.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_LT(peakKiB() - before, 64 * 1024) << "KiB more at the peak";
    std::filesystem::remove(path);
  }
}

// Both threads load, read and remove concurrently, 5000 rounds each, with separate files.
TEST_F(ProfileExportsTest, TwoThreadsEachWithTheirOwnHandles) {
  // Each thread loads, reads and removes its own profiles; only the list of
  // live handles is shared.
  constexpr int kRounds = 5000;
  auto run = [](const std::string& path, int* failures) {
    for (int round = 0; round < kRounds; ++round) {
      TNProfileHandle h = nullptr;
      std::uint32_t length = 0;
      // A failing load, length query or removal, or an empty length, each count as one failure for
      // that round.
      if (TNProfileLoad(&h, path.c_str()) != 0 || TNGetTextTagLength(h, 0, &length) != 0 || length == 0 ||
          TNProfileRemove(h) != 0)
        ++*failures;
    }
  };
  int failures[2] = {0, 0};
  // Each thread gets its own failure slot, so the counters are not shared.
  std::thread first(run, printer_, &failures[0]);
  std::thread second(run, rotated_, &failures[1]);
  first.join();
  second.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
}

TEST(ProfileExportsLibrary, TheSharedLibraryExportsTheProfileFunctions) {
  // RTLD_NOW resolves every symbol when the library opens, so a missing dependency fails here
  // rather than at a later call.
  void* lib = dlopen(VIVORA_QELMIX_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"TNProfileLoad", "TNProfileRemove", "TNProfileHasSpatialTags", "TNProfHasSpatialTags",
                           "TNGetTextTagLength", "TNRetrieveTextTag", "TNGetProfileVersion"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  auto load = reinterpret_cast<TNProfileLoadFn>(dlsym(lib, "TNProfileLoad"));
  TNProfileHandle h = nullptr;
  if (load) {
    // Nothing has created pools through this library handle, so the call stops at the
    // initialisation check before the path would matter.
    EXPECT_EQ(load(&h, "x.icc"), TN_NOT_INITIALISED);
  }
  dlclose(lib);
}
