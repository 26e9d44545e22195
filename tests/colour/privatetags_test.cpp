// The private tag types on hand-made tags: layouts, the checks of their
// counts and sizes, the text codings, and resolutions.
#include <cfloat>
#include <functional>

#include "colour_fixture.h"

using iccw::Sig;

// Open writes a profile file from the given tags, opens it and keeps it in profile_. Each Open
// discards the previous profile, so a returned reference holds only until the next Open or
// TearDown.
class PrivateTagsTest : public ColourTest {
 protected:
  TNProfile& Open(const std::vector<iccw::Tag>& tags) {
    profile_ = std::make_unique<TNProfile>(Write(MakeProfile(tags)).c_str());
    EXPECT_TRUE(profile_->IsValid());
    return *profile_;
  }
  void TearDown() override {
    profile_.reset();
    ColourTest::TearDown();
  }
  std::unique_ptr<TNProfile> profile_;
};

TEST_F(PrivateTagsTest, PitchAndResolution) {
  // Get in kPerInch turns a stored pitch into 25.4 / pitch, so 1.0 gives 25.4 and 0.5 gives 50.8.
  iccw::Bytes tag = iccw::EncodePitch(1.0, 0.5);
  TNProfile& p = Open({{Sig("KES4"), tag}, {Sig("KES5"), iccw::EncodeVersion(1, 2)}});
  TNResolution r;
  p.ReadResolution(Sig("KES4"), r);
  EXPECT_EQ(r.xPitch, 1.0);
  EXPECT_EQ(r.yPitch, 0.5);
  double x = 0, y = 0;
  r.Get(TNResolution::kPerInch, x, y);
  EXPECT_DOUBLE_EQ(x, 25.4);
  EXPECT_DOUBLE_EQ(y, 50.8);
  // Both pitches are preset to 3, so the read of a tag of another type is seen to reset them.
  r = TNResolution(3, 3);
  p.ReadResolution(Sig("KES5"), r);  // another type: empty
  EXPECT_EQ(r.xPitch + r.yPitch, 0.0);

  TNResolution s;
  // Set divides 25.4 by the resolution. A resolution of 0 gives the pitch DBL_MAX instead of
  // dividing by zero, and GetFloat turns that back into 0.
  s.Set(TNResolution::kPerInch, 300, 0);
  EXPECT_DOUBLE_EQ(s.xPitch, 25.4 / 300);
  EXPECT_EQ(s.yPitch, DBL_MAX);
  float fx = 0, fy = 0;
  s.GetFloat(TNResolution::kPerInch, fx, fy);
  EXPECT_FLOAT_EQ(fx, 300.0f);
  EXPECT_EQ(fy, 0.0f) << "25.4 / the largest double";
  // A zero pitch reads back as the largest value of the output type: FLT_MAX from GetFloat,
  // DBL_MAX from Get.
  TNResolution zero;
  zero.GetFloat(TNResolution::kPerMetre, fx, fy);
  EXPECT_EQ(fx, FLT_MAX);
  zero.Get(TNResolution::kPerMetre, x, y);
  EXPECT_EQ(y, DBL_MAX);
  // Unit 4 in Set and unit -1 in Get are out of range. The checks show a zero sum for the pitches
  // after that Set and for the values from that Get.
  s.Set(4, 300, 300);
  EXPECT_EQ(s.xPitch + s.yPitch, 0.0);
  s.xPitch = 2;
  s.Get(-1, x, y);
  EXPECT_EQ(x + y, 0.0);

  // ResolutionUnitCode maps attribute 1 to 2, 2 to 1 and 3 to 0. Attribute 0 fails with status 229
  // and no detail.
  const std::pair<int, int> units[] = {{1, 2}, {2, 1}, {3, 0}};
  for (auto [attribute, unit] : units) EXPECT_EQ(ResolutionUnitCode(attribute), unit);
  TNLastError::Clear();
  EXPECT_EQ(StatusOf([] { ResolutionUnitCode(0); }), 229);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_NONE);
}

TEST_F(PrivateTagsTest, CurveSetsInTableOrder) {
  // Each entry lists the kind, n, a reserved word, a scale and the values. For kinds 2 and 3 with
  // n = 2, four values come back.
  const std::vector<iccw::CurveEntry> curves = {
      {1, 3, 77, 2.0, {0, 32768, 65535}},
      {2, 2, 0, 0.5, {1, 2, 3, 4}},
      {3, 2, 0, 1.0, {9, 8, 7, 6}},
  };
  TNProfile& p = Open({{Sig("KES1"), iccw::EncodeCurveSet(curves)},
                       {Sig("KES3"), iccw::EncodeCurveSet({})},
                       {Sig("KESx"), iccw::EncodeCurveSet({{7, 5, 0, 1.0, {}}})}});
  TNCurveSet set;
  p.ReadCurveSet(Sig("KES1"), set);
  ASSERT_EQ(set.count, 3u);
  EXPECT_EQ(set.Curve(0).kind, 1);
  EXPECT_EQ(set.Curve(0).reserved, 77u);
  // The scale is kept as s15Fixed16, so 2.0 is 131072. Value(1) scales entry 1 by it: 32768 /
  // 65536 x 2.0 = 1.0.
  EXPECT_EQ(set.Curve(0).scaleFixed, 2 * 65536);
  EXPECT_EQ(set.Curve(0).Value(1), 32768 / 65536.0 * 2.0);
  EXPECT_EQ(set.Curve(1).values, (std::vector<std::uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(set.Curve(2).values.size(), 4u);
  EXPECT_EQ(StatusOf([&] { set.Curve(3); }), TN_INDEX_RANGE);

  p.ReadCurveSet(Sig("KES3"), set);
  EXPECT_EQ(set.count, 0u) << "N = 0: an empty set, its entries would start at 16";
  p.ReadCurveSet(Sig("KESx"), set);
  ASSERT_EQ(set.count, 1u);
  EXPECT_TRUE(set.Curve(0).values.empty()) << "another kind has no values";

  set.count = 9;
  p.ReadCurveSet(Sig("none"), set);
  EXPECT_EQ(set.count, 9u) << "an absent tag leaves the set as it was";
}

TEST_F(PrivateTagsTest, TableGridEntriesAndBreakPoints) {
  // An entry holds n, a matrix scale, a curve scale, an n x n table and break points. The 0.25
  // curve scale is stored as 0.25 x 65536 = 0x4000.
  iccw::GridEntry odd{3, 1.5, 0.25, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 20, 30, 40}};
  iccw::GridEntry even{2, 1.0, 2.0, {11, 12, 13, 14}, {}};
  const iccw::Bytes tag = iccw::EncodeTableGrid(1, 2, {odd, even});
  TNProfile& p = Open({{Sig("KES2"), tag}});
  TNTableGrid grid;
  p.ReadTableGrid(Sig("KES2"), grid);
  ASSERT_EQ(grid.entryCount, 2u);
  const TNGridEntry& e = grid.Entry(0, 0);
  EXPECT_EQ(e.n, 3);
  EXPECT_EQ(e.table[8], 9);
  EXPECT_EQ(e.matrixScale, 1.5);
  EXPECT_EQ(e.curveScaleFixed, 0x4000u);
  // n = 3: the break points follow 12 + 18 bytes and 2 bytes of padding.
  EXPECT_EQ(grid.entrySizes[0], 12u + 18 + 2 + 8);
  EXPECT_EQ(e.breakPoints, (std::vector<std::uint16_t>{10, 20, 30, 40}));
  EXPECT_EQ(grid.Entry(0, 1).table, (std::vector<std::uint16_t>{11, 12, 13, 14}));
  // The grid is 1 x 2, so Entry(0, 1) exists and Entry(1, 0) is out of range.
  EXPECT_EQ(StatusOf([&] { grid.Entry(1, 0); }), TN_INDEX_RANGE);
}

TEST_F(PrivateTagsTest, CountsAndSizesAreChecked) {
  const iccw::Bytes set = iccw::EncodeCurveSet({{1, 4, 0, 1.0, {1, 2, 3, 4}}});
  const iccw::Bytes grid = iccw::EncodeTableGrid(1, 1, {{2, 1.0, 1.0, {1, 2, 3, 4}, {5, 6}}});
  // Each case damages a copy of one well-formed tag at one place, stores it as tagx and expects
  // the reader to refuse it with TN_PROFILE_INVALID. The case names tell what the bytes control:
  // in the curve set, byte 12 the count, the word at 16 the entry size, byte 20 the kind and bytes
  // 22 to 23 n. In the grid, bytes 12 and 13 the grid size, byte 20 the entry's n and byte 22 its
  // break points.
  struct Case {
    const char* name;
    iccw::Bytes tag;
    std::function<void(iccw::Bytes&)> change;
    std::function<void(TNProfile&)> read;
  } cases[] = {
      {"more than three curves", set, [](iccw::Bytes& b) { b[12] = 4; },
       [](TNProfile& p) { TNCurveSet s; p.ReadCurveSet(Sig("tagx"), s); }},
      {"curve values beyond their entry", set, [](iccw::Bytes& b) { b[16 + 4 + 3] = 5; },
       [](TNProfile& p) { TNCurveSet s; p.ReadCurveSet(Sig("tagx"), s); }},
      {"curve entry size beyond the tag", set, [](iccw::Bytes& b) { Put32(b, 16, 0x01000000); },
       [](TNProfile& p) { TNCurveSet s; p.ReadCurveSet(Sig("tagx"), s); }},
      {"curve entry shorter than its fields", set, [](iccw::Bytes& b) { Put32(b, 16, 8); },
       [](TNProfile& p) { TNCurveSet s; p.ReadCurveSet(Sig("tagx"), s); }},
      {"kind 3 with n x n past the entry", set, [](iccw::Bytes& b) { b[20] = 3; b[22] = 0xFF; b[23] = 0xFF; },
       [](TNProfile& p) { TNCurveSet s; p.ReadCurveSet(Sig("tagx"), s); }},
      {"grid larger than its size table", grid, [](iccw::Bytes& b) { b[12] = 200; b[13] = 200; },
       [](TNProfile& p) { TNTableGrid g; p.ReadTableGrid(Sig("tagx"), g); }},
      {"grid table past its entry", grid, [](iccw::Bytes& b) { b[20] = 9; },
       [](TNProfile& p) { TNTableGrid g; p.ReadTableGrid(Sig("tagx"), g); }},
      {"grid break points past their entry", grid, [](iccw::Bytes& b) { b[22] = 0x10; },
       [](TNProfile& p) { TNTableGrid g; p.ReadTableGrid(Sig("tagx"), g); }},
      {"pitch tag cut short", iccw::EncodePitch(1, 1), [](iccw::Bytes& b) { b.resize(18); },
       [](TNProfile& p) { TNResolution r; p.ReadResolution(Sig("tagx"), r); }},
      {"version tag cut short", iccw::EncodeVersion(1, 2), [](iccw::Bytes& b) { b.resize(14); },
       [](TNProfile& p) { std::int32_t a, c; p.ReadVersion(Sig("tagx"), a, c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    iccw::Bytes tag = c.tag;
    c.change(tag);
    // The profile still opens as valid; only reading the damaged tag fails.
    TNProfile& p = Open({{Sig("tagx"), tag}});
    EXPECT_EQ(StatusOf([&] { c.read(p); }), TN_PROFILE_INVALID);
  }
}

TEST_F(PrivateTagsTest, TextsNumbersAndVersion) {
  const std::array<std::uint8_t, 4> key = {0x01, 0xFE, 0x33, 0x80};
  TNProfile& p = Open({
      {Sig("KES8"), iccw::EncodeMaskedText("line one\r\nline two\rend\r\n", key)},
      {Sig("KESr"), iccw::EncodeRotText("Hello, World! xyz ABC")},
      {Sig("KESs"), iccw::Bytes{'K', 'E', 'S', 'g', 0, 0, 0, 0, 1, 2, 3}},
      {Sig("KES7"), iccw::EncodeQuad({0.0, 2.3, -1.0, 1.35})},
      {Sig("KES9"), iccw::EncodeVersion(3, -7)},
  });
  TNTagText text;
  // CR LF and a lone CR both come back as LF.
  p.ReadMaskedText(Sig("KES8"), text);
  EXPECT_EQ(text.text, "line one\nline two\nend\n");
  p.ReadRotText(Sig("KESr"), text);
  EXPECT_EQ(text.text, "Hello, World! xyz ABC");
  // This tag holds only three bytes after its first eight.
  p.ReadMaskedText(Sig("KESs"), text);
  EXPECT_EQ(text.text, "") << "fewer than four masked bytes";
  p.ReadRotText(Sig("KES8"), text);
  EXPECT_EQ(text.text, "") << "another type";

  // Stored letters really are rotated, and the mask hides the text.
  const iccw::Bytes rotated = iccw::EncodeRotText("abc");
  // Bytes 8 to 10 hold the stored letters of abc.
  EXPECT_NE(std::string(rotated.begin() + 8, rotated.begin() + 11), "abc");
  const iccw::Bytes masked = iccw::EncodeMaskedText("plain", key);
  EXPECT_EQ(std::string(masked.begin() + 10, masked.end()).find("plain"), std::string::npos);

  double quad[4];
  // Quad values are stored as s15Fixed16, so 2.3 reads back as its fixed-point rounding rather
  // than as 2.3.
  p.ReadQuad(Sig("KES7"), quad);
  EXPECT_EQ(quad[0], 0.0);
  EXPECT_EQ(quad[1], iccw::ToS15Fixed16(2.3) / 65536.0);
  EXPECT_EQ(quad[2], -1.0);
  p.ReadQuad(Sig("KES9"), quad);
  EXPECT_EQ(quad[1], 0.0);
  // Version parts are signed, so -7 survives. Both outputs start at 1, so reading the quad tag is
  // seen to reset them.
  std::int32_t a = 1, b = 1;
  p.ReadVersion(Sig("KES9"), a, b);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, -7);
  p.ReadVersion(Sig("KES7"), a, b);
  EXPECT_EQ(a + b, 0);
}
