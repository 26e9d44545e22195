// The ICC profile list: classes by mask, descriptions, the maker's tag, and
// files that are no profiles or point outside themselves.
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "profile_list.h"
#include "temp_root.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// put32 stores v big-endian, growing the buffer first when the four bytes lie past its end; v =
// 132 written at 128 gives bytes 0, 0, 0, 132 at 128..131.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// putSig copies exactly four characters with no terminator and grows the buffer the same way, so s
// must hold at least four characters.
void putSig(Bytes& b, std::size_t at, const char* s) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
}

// Tag is one entry of the tag table: its four-character signature, and the bytes that profile()
// places in the data area.
struct Tag {
  const char* sig;
  Bytes data;
};

// A profile: header, tag table, tag data in order.
Bytes profile(const char* deviceClass, const std::vector<Tag>& tags, int version = 2) {
  // The 128-byte header starts zeroed; byte 8 takes the version, offset 12 the device class and
  // offset 36 the "acsp" signature that a profile file carries.
  Bytes b(128, 0);
  b[8] = static_cast<std::uint8_t>(version);
  putSig(b, 12, deviceClass);
  putSig(b, 36, "acsp");
  // The tag count goes at 128, followed by 12-byte entries (signature, offset, size) from 132.
  // Data begins right after the table: with two tags the first data lands at 132 + 24 = 156, and
  // 20 bytes of it put the second at 176.
  put32(b, 128, static_cast<std::uint32_t>(tags.size()));
  std::size_t data = 132 + 12 * tags.size();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    putSig(b, 132 + 12 * i, tags[i].sig);
    put32(b, 136 + 12 * i, static_cast<std::uint32_t>(data));
    put32(b, 140 + 12 * i, static_cast<std::uint32_t>(tags[i].data.size()));
    // put32 only grew the buffer to the end of the entry just written, so this pads it to the data
    // offset before appending; later tags find the buffer already that long.
    b.resize(data);
    b.insert(b.end(), tags[i].data.begin(), tags[i].data.end());
    data = b.size();
  }
  return b;
}

// The desc body is the signature, four zero bytes, a big-endian count that includes the NUL, then
// the text and NUL; "Film" gives count 5 at offset 8 and text from 12.
Bytes desc(const std::string& text) {
  Bytes b;
  putSig(b, 0, "desc");
  put32(b, 8, static_cast<std::uint32_t>(text.size() + 1));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

class ProfileListTest : public TempRoot {
 protected:
  // Every test writes into C:\Profiles, which translatePath maps onto the temporary root, so the
  // folder must exist before write().
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(platform::makeFolders("C:\\Profiles"));
  }
  void write(const std::string& name, const Bytes& bytes) {
    std::ofstream out(platform::translatePath("C:\\Profiles\\" + name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Each node becomes name|description|class|maker-tag flag, so a whole listing compares as one
  // vector; the strings are copied out before FreeProfileList releases the nodes.
  std::vector<std::string> list(WORD mask) {
    ProfileListNode* nodes = nullptr;
    EXPECT_EQ(GetProfileList("C:\\Profiles", mask, &nodes), PROFILE_LIST_OK);
    std::vector<std::string> out;
    for (auto* n = nodes; n; n = n->next)
      out.push_back(std::string(n->name) + "|" + n->description + "|" + std::to_string(n->profileClass) +
                    "|" + std::to_string(n->hasMakerTag));
    FreeProfileList(nodes);
    return out;
  }
};

TEST_F(ProfileListTest, ProfilesAreListedByClassWithTheirDescriptions) {
  write("a_monitor.icc", profile("mntr", {{"desc", desc("Generic monitor")}}));
  write("b_printer.ICC", profile("prtr", {{"desc", desc("Film")}, {"KES1", Bytes(8, 1)}}));
  write("c_scanner.icc", profile("scnr", {}));
  write("d_link.icc", profile("link", {}));
  write("notes.txt", profile("prtr", {}));

  // Mask 0 lists every class in file-name order; the upper-case .ICC extension counts but
  // notes.txt does not, and only the KES1 tag sets the maker flag.
  EXPECT_EQ(list(0), (std::vector<std::string>{"a_monitor.icc|Generic monitor|4|0", "b_printer.ICC|Film|2|1",
                                               "c_scanner.icc||1|0", "d_link.icc||0|0"}));
  // A mask of two class bits keeps exactly the profiles of those two classes.
  EXPECT_EQ(list(PROFILE_CLASS_PRINTER | PROFILE_CLASS_SCANNER),
            (std::vector<std::string>{"b_printer.ICC|Film|2|1", "c_scanner.icc||1|0"}));
}

TEST_F(ProfileListTest, FilesThatAreNoReadableProfilesAreSkipped) {
  Bytes noSignature = profile("prtr", {});
  putSig(noSignature, 36, "xxxx");
  Bytes tooManyTags = profile("prtr", {});
  // A count this large puts the tag table far past the end of the file.
  put32(tooManyTags, 128, 0x10000000);
  Bytes tagOutside = profile("prtr", {{"desc", desc("Far")}});
  // The first tag's offset now points well outside the file.
  put32(tagOutside, 136, 0x7FFFFFF0);
  Bytes longCount = profile("prtr", {{"desc", desc("Short")}});
  // The tag data starts at 132 + 12 = 144, so the count sits at 144 + 8 = 152.
  put32(longCount, 132 + 12 + 8, 0xFFFFFFFF); // desc's own count past its tag

  write("1.icc", noSignature);
  // Version 1 in byte 8.
  write("2.icc", profile("prtr", {}, 1));
  // Shorter than the 128-byte header.
  write("3.icc", Bytes(60, 0));
  write("4.icc", tooManyTags);
  write("5.icc", tagOutside);
  write("6.icc", longCount);

  // Only the header and the tag table decide whether a file is listed. A tag outside the file
  // costs 5.icc just its description, and an overlong count still leaves "Short", cut at its tag's
  // end.
  EXPECT_EQ(list(0), (std::vector<std::string>{"5.icc||2|0", "6.icc|Short|2|0"}));
  ProfileInfo info;
  // A bad signature and a missing file both give the same unreadable status.
  EXPECT_EQ(ReadProfileInfo("C:\\Profiles\\1.icc", &info), PROFILE_LIST_UNREADABLE);
  EXPECT_EQ(ReadProfileInfo("C:\\Profiles\\missing.icc", &info), PROFILE_LIST_UNREADABLE);
  ProfileListNode* nodes = nullptr;
  // A missing folder has a status of its own and leaves the out pointer null.
  EXPECT_EQ(GetProfileList("C:\\Nowhere", 0, &nodes), PROFILE_LIST_NO_FOLDER);
  EXPECT_EQ(nodes, nullptr);
}

TEST_F(ProfileListTest, DescriptionsAreCutAt254Bytes) {
  // 400 characters, well past the cut.
  write("long.icc", profile("mntr", {{"desc", desc(std::string(400, 'd'))}}));
  ProfileInfo info;
  ASSERT_EQ(ReadProfileInfo("C:\\Profiles\\long.icc", &info), PROFILE_LIST_OK);
  // The stored description keeps 254 characters.
  EXPECT_EQ(info.description, std::string(254, 'd'));
}

} // namespace
