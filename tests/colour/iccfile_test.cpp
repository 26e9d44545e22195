// Opening profiles, the header, and the standard tag readers on hand-made
// files: the table checks, bounded reads, and empty values for other types.
#include <cstring>
#include <functional>

#include "colour_fixture.h"

using iccw::Sig;

namespace {

// A tag of the given type whose payload follows the type and reserved word.
iccw::Bytes Typed(std::uint32_t type, std::vector<std::uint8_t> payload) {
  iccw::Bytes b;
  iccw::Writer w(b);
  w.Type(type);
  // The payload is appended raw, with no padding or count added.
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Writes each value as a big-endian 32-bit word, the byte order used in the profile.
iccw::Bytes Be32(std::initializer_list<std::uint32_t> values) {
  iccw::Bytes b;
  iccw::Writer w(b);
  for (auto v : values) w.U32(v);
  return b;
}

}  // namespace

class IccFileTest : public ColourTest {};

// The profile has a 128-byte header, the tag count at 128, and one 12-byte entry whose offset is
// at 136 and size at 140. Its data starts at 144. Each case changes one field, and loaded and
// valid report separately.
TEST_F(IccFileTest, TableChecksDecideLoadedAndValid) {
  const iccw::Bytes oneTag = MakeProfile({{Sig("wtpt"), iccw::EncodeXYZ({0.9642, 1, 0.8249})}});
  // The size of the whole one-tag file, used below to place the tag's end exactly at, or one byte
  // past, the end of the file.
  const std::uint32_t size = static_cast<std::uint32_t>(oneTag.size());
  struct Case {
    const char* name;
    std::function<void(iccw::Bytes&)> change;
    bool loaded, valid;
  } cases[] = {
      {"well formed", [](iccw::Bytes&) {}, true, true},
      {"exactly 132 bytes, no tags", [](iccw::Bytes& b) { b = MakeProfile({}); }, true, true},
      {"131 bytes", [](iccw::Bytes& b) { b = MakeProfile({}); b.pop_back(); }, false, false},
      {"empty file", [](iccw::Bytes& b) { b.clear(); }, false, false},
      {"tag data inside the tag table", [](iccw::Bytes& b) { Put32(b, 136, 140); }, false, false},
      {"tag data one byte past the end", [&](iccw::Bytes& b) { Put32(b, 140, size - 144 + 1); }, false, false},
      {"tag data ends at the end", [&](iccw::Bytes& b) { Put32(b, 140, size - 144); }, true, true},
      {"offset beyond the file", [](iccw::Bytes& b) { Put32(b, 136, 0xFFFFFFF0u); }, false, false},
      {"offset + size wraps 32 bits", [](iccw::Bytes& b) { Put32(b, 140, 0xFFFFFFF0u); }, false, false},
      {"tag count larger than the file", [](iccw::Bytes& b) { Put32(b, 128, 0x10000000u); }, false, false},
      {"signature in upper case", [](iccw::Bytes& b) { std::memcpy(&b[36], "ACSP", 4); }, true, false},
  };
  // "Offset + size wraps" works like this in 32 bits: 144 + 0xFFFFFFF0 wraps to 128, which would
  // look in range. The case shows the sum is checked without wrapping.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    iccw::Bytes b = oneTag;
    c.change(b);
    TNProfile p(Write(b).c_str());
    // The upper-case signature case shows that the tag table checks decide loaded, while the file
    // signature at byte 36 decides only valid.
    EXPECT_EQ(p.IsLoaded(), c.loaded);
    EXPECT_EQ(p.IsValid(), c.valid);
  }
  TNProfile missing((dir_ + "/none.icc").c_str());
  EXPECT_FALSE(missing.IsLoaded());
  char name[8];
  // The name is cut to fit the buffer: 7 characters plus a NUL.
  missing.GetFileName(name, sizeof name);
  EXPECT_STREQ(name, (dir_ + "/none.icc").substr(0, 7).c_str());
}

// The version digits are decoded as shown by the cases. The major byte is read as two decimal
// digits, so 0x12 gives 12. The minor byte's high and low nibbles give the minor and bug-fix
// digits, so 0x43 gives 4 and 3.
TEST_F(IccFileTest, HeaderFieldsAndVersionDigits) {
  iccw::Header h;
  h.cmm = Sig("abcd");
  h.deviceClass = Sig("mntr");
  h.colourSpace = Sig("RGB ");
  h.pcs = Sig("XYZ ");
  h.date = {1999, 12, 31, 23, 59, 58};
  h.platform = Sig("APPL");
  h.flags = 0x80000003u;
  h.manufacturer = Sig("KIMG");
  h.model = 0x12345678u;
  h.attributes[0] = 1;
  h.attributes[1] = 0xFFFFFFFFu;
  h.intent = 3;
  h.illuminant = {0.9642, 1.0, 0.8249};
  h.creator = Sig("crea");
  struct Version {
    std::uint8_t major, minor;
    std::uint16_t a, b, c;
  } versions[] = {{0x02, 0x10, 2, 1, 0}, {0x04, 0x20, 4, 2, 0}, {0x04, 0x43, 4, 4, 3}, {0x12, 0x00, 12, 0, 0}};
  for (const auto& v : versions) {
    h.version[0] = v.major;
    h.version[1] = v.minor;
    // A header with no tags is enough for every header field to be read back.
    TNProfile p(Write(iccw::AssembleProfile(h, {})).c_str());
    ASSERT_TRUE(p.IsValid());
    TNProfileHeader r;
    p.ReadHeader(r);
    EXPECT_EQ(r.majorVersion, v.a);
    EXPECT_EQ(r.minorVersion, v.b);
    EXPECT_EQ(r.bugFixVersion, v.c);
    EXPECT_EQ(r.cmmType, Sig("abcd"));
    EXPECT_EQ(r.deviceClass, Sig("mntr"));
    EXPECT_EQ(r.colourSpace, Sig("RGB "));
    EXPECT_EQ(r.pcs, Sig("XYZ "));
    EXPECT_EQ(r.dateTime.year, 1999);
    EXPECT_EQ(r.dateTime.seconds, 58);
    EXPECT_EQ(r.platform, Sig("APPL"));
    EXPECT_EQ(r.flags, 0x80000003u);
    EXPECT_EQ(r.model, 0x12345678u);
    EXPECT_EQ(r.attributes[0], 1u);
    EXPECT_EQ(r.attributes[1], 0xFFFFFFFFu);
    EXPECT_EQ(r.renderingIntent, 3u);
    EXPECT_EQ(r.illuminant.X, iccw::ToS15Fixed16(0.9642) / 65536.0);
    EXPECT_EQ(r.creator, Sig("crea"));
  }
}

// Reads each standard tag type back from a single hand-made profile.
TEST_F(IccFileTest, StandardReadersGiveTheTagValues) {
  const std::vector<std::uint16_t> table = {0, 1000, 40000, 65535};
  TNProfile p(Write(MakeProfile({
                        {Sig("wtpt"), iccw::EncodeXYZ({0.5, -1.25, 2.0})},
                        {Sig("rTRC"), iccw::EncodeCurve(table)},
                        {Sig("gTRC"), iccw::EncodeCurve({})},
                        {Sig("bTRC"), iccw::EncodeCurve({0x01CD})},
                        {Sig("cprt"), iccw::EncodeText("free to use")},
                        {Sig("desc"), iccw::EncodeDesc("My profile")},
                        {Sig("calt"), iccw::EncodeDateTime({2024, 2, 29, 1, 2, 3})},
                    }))
                  .c_str());
  ASSERT_TRUE(p.IsValid());
  TNXYZNumber xyz;
  p.ReadXYZ(Sig("wtpt"), xyz);
  EXPECT_EQ(xyz.X, 0.5);
  EXPECT_EQ(xyz.Y, -1.25);
  EXPECT_EQ(xyz.Z, 2.0);

  TNCurveTable curve;
  p.ReadCurve(Sig("rTRC"), curve);
  ASSERT_EQ(curve.count, 4u);
  // Each curve entry is 2 bytes. An empty curve reads back with count 0, and a one-entry curve
  // keeps its single value.
  EXPECT_EQ(curve.width, 2u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(curve.Value(i), table[i]);
  p.ReadCurve(Sig("gTRC"), curve);
  EXPECT_EQ(curve.count, 0u);
  p.ReadCurve(Sig("bTRC"), curve);
  ASSERT_EQ(curve.count, 1u);
  EXPECT_EQ(curve.Value(0), 0x01CDu);

  TNTagText text;
  p.ReadText(Sig("cprt"), text);
  EXPECT_EQ(text.text, "free to use");
  TNTextDescription desc;
  p.ReadDesc(Sig("desc"), desc);
  EXPECT_EQ(desc.ascii, "My profile");
  // The ASCII count includes the NUL: 10 letters give 11. The writer adds a Unicode copy of the
  // same length, ending in 0, and no script part.
  EXPECT_EQ(desc.asciiCount, 11u);
  EXPECT_EQ(desc.unicodeLanguage, Sig("enUS"));
  ASSERT_EQ(desc.unicodeCount, 11u);
  EXPECT_EQ(desc.unicode[0], 'M');
  EXPECT_EQ(desc.unicode[10], 0);
  EXPECT_EQ(desc.scriptCount, 0);
  TNDateTime date;
  p.ReadDateTime(Sig("calt"), date);
  EXPECT_EQ(date.year, 2024);
  EXPECT_EQ(date.day, 29);
  EXPECT_EQ(date.seconds, 3);
}

// A tag of another type, a tag too short for its type, and an absent tag all read as zeroed or
// empty values rather than keeping the old contents.
TEST_F(IccFileTest, OtherTypesAndAbsentTagsGiveEmptyValues) {
  TNProfile p(Write(MakeProfile({{Sig("wtpt"), iccw::EncodeText("not an XYZ")},
                                 {Sig("tiny"), iccw::Bytes{'X', 'Y', 'Z', ' ', 0, 0}}}))
                  .c_str());
  ASSERT_TRUE(p.IsValid());
  EXPECT_EQ(p.TagType(Sig("wtpt")), Sig("text"));
  EXPECT_EQ(p.TagType(Sig("tiny")), 0u) << "a tag too short for its type field has no type";
  EXPECT_EQ(p.TagType(Sig("none")), 0u);
  TNXYZNumber xyz{1, 2, 3};
  p.ReadXYZ(Sig("wtpt"), xyz);
  // The seeded 1, 2 and 3 are all cleared, so the sum is 0.
  EXPECT_EQ(xyz.X + xyz.Y + xyz.Z, 0.0);
  // Reading the 6-byte tag must not fail.
  p.ReadXYZ(Sig("tiny"), xyz);
  TNTextDescription desc;
  desc.ascii = "old";
  p.ReadDesc(Sig("wtpt"), desc);
  EXPECT_EQ(desc.ascii, "");
  EXPECT_TRUE(desc.unicode.empty());
  TNCurveTable curve;
  p.ReadCurve(Sig("none"), curve);
  EXPECT_EQ(curve.count, 0u);
  TNLutInfo info;
  p.ReadLutInfo(Sig("wtpt"), info);
  EXPECT_EQ(info.precision, 0u);
  TNDateTime date{1, 1, 1, 1, 1, 1};
  p.ReadDateTime(Sig("wtpt"), date);
  EXPECT_EQ(date.year, 0);
  // ReadTag reports an absent tag by returning false.
  EXPECT_FALSE(p.ReadTag(Sig("none"), &date, 0, 1, 2));
}

// Each tag holds only its type and reserved words. Both text readers return an empty string,
// replacing "old".
TEST_F(IccFileTest, TextTagsOfJustTheirTypeReadAsEmpty) {
  TNProfile p(Write(MakeProfile({{Sig("KES8"), Typed(Sig("text"), {})}, {Sig("KESf"), Typed(Sig("KESf"), {})}}))
                  .c_str());
  ASSERT_TRUE(p.IsValid());
  TNTagText text;
  text.text = "old";
  p.ReadText(Sig("KES8"), text);
  EXPECT_EQ(text.text, "");
  text.text = "old";
  p.ReadRotText(Sig("KESf"), text);
  EXPECT_EQ(text.text, "");
}

// Each tag declares a count or size that its bytes cannot hold. The read must fail with
// TN_PROFILE_INVALID and record the profile-tag detail, not read past the tag.
TEST_F(IccFileTest, CountsThatLeaveTheTagAreRefused) {
  struct Case {
    const char* name;
    iccw::Bytes tag;
    std::function<void(TNProfile&)> read;
  } cases[] = {
      {"curv count past the tag", Typed(Sig("curv"), Be32({3, 0x00010002})),
       [](TNProfile& p) { TNCurveTable c; p.ReadCurve(Sig("tagx"), c); }},
      {"curv count near 2^32", Typed(Sig("curv"), Be32({0xFFFFFFFFu})),
       [](TNProfile& p) { TNCurveTable c; p.ReadCurve(Sig("tagx"), c); }},
      {"desc ASCII count past the tag", Typed(Sig("desc"), Be32({0x7FFFFFFF, 0})),
       [](TNProfile& p) { TNTextDescription d; p.ReadDesc(Sig("tagx"), d); }},
      {"desc Unicode count past the tag", Typed(Sig("desc"), Be32({1, 0, 0, 1000})),
       [](TNProfile& p) { TNTextDescription d; p.ReadDesc(Sig("tagx"), d); }},
      {"XYZ shorter than three numbers", Typed(Sig("XYZ "), Be32({1, 2})),
       [](TNProfile& p) { TNXYZNumber x; p.ReadXYZ(Sig("tagx"), x); }},
      {"mft2 grid larger than the tag", Typed(Sig("mft2"), Be32({0x0F0FFF00})),
       [](TNProfile& p) { TNLutInfo i; p.ReadLutInfo(Sig("tagx"), i); }},
      {"mft1 tables past the tag", Typed(Sig("mft1"), [] {
         // The first word gives 3 inputs, 3 outputs and 2 grid points, followed by an identity
         // matrix. Resizing to 40 + 10 bytes leaves only 10 bytes of tables, so output table 2
         // lies past the end.
         iccw::Bytes b = Be32({0x03030200, 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000});
         b.resize(40 + 10);
         return b;
       }()),
       [](TNProfile& p) { TNCurveTable c; p.ReadLutTable(Sig("tagx"), TNProfile::kOutputTables, 2, c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNProfile p(Write(MakeProfile({{Sig("tagx"), c.tag}})).c_str());
    ASSERT_TRUE(p.IsValid());
    // Cleared so that the detail checked below comes from this read alone.
    TNLastError::Clear();
    EXPECT_EQ(StatusOf([&] { c.read(p); }), TN_PROFILE_INVALID);
    EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_PROFILE_TAG);
  }
}

TEST_F(IccFileTest, DescWithoutTrailingPartsKeepsItsAscii) {
  // Writers that stop after the ASCII part.
  iccw::Bytes tag = Typed(Sig("desc"), Be32({4}));
  tag.insert(tag.end(), {'a', 'b', 'c', 'd'});
  TNProfile p(Write(MakeProfile({{Sig("desc"), tag}})).c_str());
  TNTextDescription d;
  p.ReadDesc(Sig("desc"), d);
  EXPECT_EQ(d.ascii, "abc") << "the last ASCII byte is forced to NUL";
  EXPECT_EQ(d.unicodeCount, 0u);
}

TEST_F(IccFileTest, LutElementsAtTheirOffsets) {
  // 3 inputs, 3 outputs, 33 grid points, 1024 input and 4096 output entries.
  iccw::Lut lut;
  lut.grid = 33;
  lut.matrix = {1.5, -2, 0.25, 0, 1, 0, 0, 0, 1};
  for (int c = 0; c < 3; ++c) {
    std::vector<std::uint16_t> in(1024), out(4096);
    for (int k = 0; k < 1024; ++k) in[k] = static_cast<std::uint16_t>(k * 64 + c);
    for (int k = 0; k < 4096; ++k) out[k] = static_cast<std::uint16_t>(k * 16 + c);
    lut.inputTables.push_back(in);
    lut.outputTables.push_back(out);
  }
  for (int k = 0; k < 33 * 33 * 33 * 3; ++k) lut.clut.push_back(static_cast<std::uint16_t>(k * 7));
  const iccw::Bytes tag = iccw::EncodeLut(lut);
  // The 52 bytes are the type and reserved words (8), the channel and grid bytes (4), the matrix
  // (36) and the two entry counts (4). The input tables, grid and output tables follow, at 2 bytes
  // per entry.
  ASSERT_EQ(tag.size(), 52u + 3 * 1024 * 2 + 33 * 33 * 33 * 3 * 2 + 3 * 4096 * 2);

  TNProfile p(Write(MakeProfile({{Sig("A2B0"), tag}})).c_str());
  TNLutInfo info;
  p.ReadLutInfo(Sig("A2B0"), info);
  EXPECT_EQ(info.precision, 16u);
  EXPECT_EQ(info.gridPoints, 33u);
  EXPECT_EQ(info.inputEntries, 1024u);
  EXPECT_EQ(info.outputEntries, 4096u);
  TNMatrix3x3 m;
  p.ReadLutMatrix(Sig("A2B0"), m);
  EXPECT_EQ(m.Get(0, 0), 1.5);
  EXPECT_EQ(m.Get(0, 1), -2.0);
  EXPECT_EQ(m.Get(2, 2), 1.0);
  TNCurveTable t;
  p.ReadLutTable(Sig("A2B0"), TNProfile::kInputTables, 2, t);
  ASSERT_EQ(t.count, 1024u);
  // Input table 2 holds k * 64 + 2, so entry 1 is 66.
  EXPECT_EQ(t.Value(1), 64u + 2);
  p.ReadLutTable(Sig("A2B0"), TNProfile::kOutputTables, 1, t);
  ASSERT_EQ(t.count, 4096u);
  EXPECT_EQ(t.Value(4095), 4095u * 16 + 1);
  // Only channels 0 to 2 exist.
  EXPECT_EQ(StatusOf([&] { p.ReadLutTable(Sig("A2B0"), TNProfile::kOutputTables, 3, t); }), TN_INDEX_RANGE);
  TNClutData grid;
  p.ReadLutGrid(Sig("A2B0"), grid);
  ASSERT_EQ(grid.data.size(), lut.clut.size());
  EXPECT_EQ(grid.data, lut.clut);
  EXPECT_EQ(grid.bytesPerEntry, 2u);
  // The first input varies fastest: stepping one node along the inputs moves 1, 33 and 33 * 33
  // nodes.
  EXPECT_EQ(grid.strides.strides, (std::vector<std::uint32_t>{1, 33, 33 * 33}));

  // The same layout in 8 bits: 256-entry tables, one byte per entry.
  iccw::Lut small;
  // wide = false selects 8-bit tables, which have 256 entries each.
  small.wide = false;
  small.grid = 2;
  small.inputTables.assign(3, std::vector<std::uint16_t>(256, 7));
  small.outputTables.assign(3, std::vector<std::uint16_t>(256, 9));
  for (int k = 0; k < 8 * 3; ++k) small.clut.push_back(static_cast<std::uint16_t>(k * 10));
  TNProfile p8(Write(MakeProfile({{Sig("B2A0"), iccw::EncodeLut(small)}}), "p8.icc").c_str());
  p8.ReadLutInfo(Sig("B2A0"), info);
  EXPECT_EQ(info.precision, 8u);
  EXPECT_EQ(info.outputEntries, 256u);
  p8.ReadLutTable(Sig("B2A0"), TNProfile::kOutputTables, 2, t);
  EXPECT_EQ(t.width, 1u);
  EXPECT_EQ(t.Value(255), 9u);
  p8.ReadLutGrid(Sig("B2A0"), grid);
  EXPECT_EQ(grid.bytesPerEntry, 1u);
  EXPECT_EQ(grid.data, small.clut);
}

// Clone opens its own profile, so the two Profile pointers differ. Each object is released once.
TEST_F(IccFileTest, ProfileObjectHoldsTheOpenProfile) {
  const std::string path = Write(MakeProfile({}));
  auto* object = new TNProfileObject(path.c_str());
  EXPECT_EQ(object->ClassId(), 0x201d);
  EXPECT_TRUE(object->IsValid());
  auto* copy = static_cast<TNProfileObject*>(object->Clone());
  EXPECT_TRUE(copy->IsValid());
  EXPECT_NE(copy->Profile(), object->Profile());
  TNRefObject::Release(copy);
  TNRefObject::Release(object);
  auto* bad = new TNProfileObject((dir_ + "/missing.icc").c_str());
  EXPECT_FALSE(bad->IsValid());
  TNRefObject::Release(bad);
}

// A new matrix reads 0 everywhere. Get and At refuse any row of 2 or more and any column of 5 or
// more with TN_INDEX_RANGE.
TEST_F(IccFileTest, MatrixElementsStartAtZeroAndCheckTheirIndex) {
  TNMatrix m(2, 5);
  EXPECT_EQ(m.Get(1, 4), 0.0);
  *m.At(1, 4) = 3.5;
  EXPECT_EQ(m.RowTable()[1][4], 3.5);
  EXPECT_EQ(StatusOf([&] { m.Get(2, 0); }), TN_INDEX_RANGE);
  EXPECT_EQ(StatusOf([&] { m.At(0, 5); }), TN_INDEX_RANGE);
}
