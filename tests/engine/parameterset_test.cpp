// The parameter set: each setter's limits (NaN refused), clears, the copy
// that re-checks, the 109-byte saved form.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "engine/tn_parameterset.h"
#include "foundation/tn_bytes.h"
#include "../foundation/data_root_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One setter trial: the call to make, whether it should be taken, how to read the item back, and
// the value expected afterwards.
struct SetterCase {
  const char* name;
  std::function<bool(TNParameterSet&)> set;
  bool given;
  std::function<double(const TNParameterSet&)> stored;
  double expected;
};

// The getters' answers are ignored so the stored value is read even when the item is unset; -99
// stays only for n outside 1 to 4.
double Tp(const TNParameterSet& s, int n) {
  double v = -99;
  if (n == 1) s.GetTargetParameter1(&v);
  if (n == 2) s.GetTargetParameter2(&v);
  if (n == 3) s.GetTargetParameter3(&v);
  if (n == 4) s.GetTargetParameter4(&v);
  return v;
}

// Returns -1 for an index at or beyond the count the set reports.
double Gamma(const TNParameterSet& s, int i) {
  double g[8];
  std::uint8_t n = 0;
  s.GetToneGammas(g, &n);
  return i < n ? g[i] : -1.0;
}

double Offset(const TNParameterSet& s, int i) {
  float a = 0, b = 0;
  s.GetDensityOffsets(&a, &b);
  return i == 0 ? a : b;
}

// Pads the values to nine entries of 1.0, so a count up to 9 never reads past the buffer when
// fewer values are listed.
bool Gammas(TNParameterSet& s, std::initializer_list<double> values, std::uint8_t count) {
  std::vector<double> v(values);
  v.resize(9, 1.0);
  return s.SetToneGammas(v.data(), count);
}

}  // namespace

TEST(ParameterSetTest, SettersApplyTheirLimits) {
  // The expected values show the defaults a refusal leaves: 0.0, 2.3, 1.35 and 1.0 for the target
  // parameters, zero offsets, and gammas of 1.0. They also show the clamps, for example tp1 within
  // -4 to 0.745 and tp2 within 0.755 to 14, infinity included. A set of all-1 gammas counts as
  // refused.
  const SetterCase cases[] = {
      {"tp1 clamped high", [](auto& s) { return s.SetTargetParameter1(1.0); }, true, [](auto& s) { return Tp(s, 1); }, 0.745},
      {"tp1 clamped low", [](auto& s) { return s.SetTargetParameter1(-9.0); }, true, [](auto& s) { return Tp(s, 1); }, -4.0},
      {"tp1 NaN", [](auto& s) { return s.SetTargetParameter1(kNaN); }, false, [](auto& s) { return Tp(s, 1); }, 0.0},
      {"tp2 clamped low", [](auto& s) { return s.SetTargetParameter2(0.2); }, true, [](auto& s) { return Tp(s, 2); }, 0.755},
      {"tp2 clamped high", [](auto& s) { return s.SetTargetParameter2(kInf); }, true, [](auto& s) { return Tp(s, 2); }, 14.0},
      {"tp2 NaN", [](auto& s) { return s.SetTargetParameter2(kNaN); }, false, [](auto& s) { return Tp(s, 2); }, 2.3},
      {"tp3 at 5", [](auto& s) { return s.SetTargetParameter3(5.0); }, true, [](auto& s) { return Tp(s, 3); }, 5.0},
      {"tp3 NaN", [](auto& s) { return s.SetTargetParameter3(kNaN); }, false, [](auto& s) { return Tp(s, 3); }, 1.35},
      {"tp4 above 2", [](auto& s) { return s.SetTargetParameter4(2.5); }, false, [](auto& s) { return Tp(s, 4); }, 1.0},
      {"tp4 NaN", [](auto& s) { return s.SetTargetParameter4(kNaN); }, false, [](auto& s) { return Tp(s, 4); }, 1.0},
      {"offsets both 0", [](auto& s) { return s.SetDensityOffsets(0, 0); }, false, [](auto& s) { return Offset(s, 0); }, 0.0},
      {"offsets at -1", [](auto& s) { return s.SetDensityOffsets(0.2f, -1.0f); }, true, [](auto& s) { return Offset(s, 1); }, -1.0},
      {"offset 1.5", [](auto& s) { return s.SetDensityOffsets(0.2f, 1.5f); }, false, [](auto& s) { return Offset(s, 0); }, 0.0},
      {"offset NaN", [](auto& s) { return s.SetDensityOffsets(std::nanf(""), 0.5f); }, false, [](auto& s) { return Offset(s, 1); }, 0.0},
      {"gammas all 1", [](auto& s) { return Gammas(s, {1.0, 1.0, 1.0}, 3); }, false, [](auto& s) { return Gamma(s, 3); }, 1.0},
      {"three gammas", [](auto& s) { return Gammas(s, {1.0, 1.2, 1.0}, 3); }, true, [](auto& s) { return Gamma(s, 1); }, 1.2},
      {"gamma below 0", [](auto& s) { return Gammas(s, {1.0, -0.5, 2.0, 1.0}, 4); }, false, [](auto& s) { return Gamma(s, 2); }, 1.0},
      {"gamma NaN", [](auto& s) { return Gammas(s, {2.0, kNaN}, 4); }, false, [](auto& s) { return Gamma(s, 0); }, 1.0},
      {"gamma infinite", [](auto& s) { return Gammas(s, {2.0, kInf}, 4); }, false, [](auto& s) { return Gamma(s, 0); }, 1.0},
      {"count 0", [](auto& s) { return Gammas(s, {2.0}, 0); }, false, [](auto& s) { return Gamma(s, 0); }, 1.0},
      {"count 9", [](auto& s) { return Gammas(s, {2.0}, 9); }, false, [](auto& s) { return Gamma(s, 0); }, 1.0},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    TNParameterSet s;
    // A refused value clears what was given before.
    s.SetTargetParameter1(0.5), s.SetTargetParameter2(3.0), s.SetTargetParameter3(2.0);
    s.SetTargetParameter4(0.5), s.SetDensityOffsets(0.5f, 0.5f), Gammas(s, {3.0, 3.0, 3.0, 3.0}, 4);
    // Every item is already set, so an accepted value leaves the flags unchanged, while a refusal
    // clears that item's flag and changes them.
    const std::uint32_t before = s.Flags();
    EXPECT_EQ(c.set(s), c.given);
    EXPECT_EQ(c.stored(s), c.expected);
    EXPECT_EQ(s.Flags() == before, c.given) << "the item's flag follows the answer";
  }

  TNParameterSet fresh;
  double g[8];
  std::uint8_t n = 0;
  // A fresh set reports no gammas given, yet still fills four gammas of 1.0 and has no flags.
  EXPECT_FALSE(fresh.GetToneGammas(g, &n));
  EXPECT_EQ(n, 4) << "four gammas of 1.0 when none were given";
  EXPECT_EQ(g[3], 1.0);
  EXPECT_EQ(fresh.Flags(), 0u);
}

class ParameterSetFileTest : public DataRootTest {};

TEST_F(ParameterSetFileTest, SavedFormAndTheCheckingCopy) {
  TNParameterSet s;
  s.SetDensityOffsets(0.25f, -0.5f);
  const double gammas[3] = {0.8, 1.0, 1.7};
  s.SetToneGammas(gammas, 3);
  s.SetTargetParameter2(9.5);

  const std::string path = root_ + "/set.bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  s.WriteState(f);
  // The saved form is exactly 109 bytes.
  EXPECT_EQ(std::ftell(f), 109);
  std::fclose(f);

  // Saved data are read as they are: a target parameter 1 of 3.0 out of range.
  f = std::fopen(path.c_str(), "r+b");
  std::uint8_t raw[109];
  ASSERT_EQ(std::fread(raw, 1, sizeof raw, f), sizeof raw);
  // Byte 0 holds the flags, and the target parameter 1 sits as a little-endian double at offset
  // 93; the edit sets both so the item reads as given.
  raw[0] |= TN_PARAM_TARGET_1;
  TNPutLEDouble(raw + 93, 3.0);
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(raw, 1, sizeof raw, f);
  std::fseek(f, 0, SEEK_SET);
  TNParameterSet back;
  // ReadState stores the values as read, applying no limits.
  back.ReadState(f);
  std::fclose(f);

  float a = 0, b = 0;
  EXPECT_TRUE(back.GetDensityOffsets(&a, &b));
  EXPECT_EQ(a, 0.25f);
  EXPECT_EQ(b, -0.5f);
  double g[8];
  std::uint8_t n = 0;
  EXPECT_TRUE(back.GetToneGammas(g, &n));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(g[2], 1.7);
  double v = 0;
  EXPECT_TRUE(back.GetTargetParameter1(&v));
  EXPECT_EQ(v, 3.0) << "read unchecked";
  EXPECT_TRUE(back.GetTargetParameter2(&v));
  EXPECT_EQ(v, 9.5);

  // The copy constructor passes each value through its setter again, so 3.0 becomes 0.745 while
  // the flags stay the same.
  const TNParameterSet copy(back);
  EXPECT_TRUE(copy.GetTargetParameter1(&v));
  EXPECT_EQ(v, 0.745) << "the copy checks again";
  EXPECT_EQ(copy.Flags(), back.Flags());
  EXPECT_TRUE(copy.GetToneGammas(g, &n));
  EXPECT_EQ(n, 3);
  // Clone keeps the unchecked 3.0, and the caller owns the clone and must release it.
  TNObject* clone = back.Clone();
  EXPECT_TRUE(static_cast<TNParameterSet*>(clone)->GetTargetParameter1(&v));
  EXPECT_EQ(v, 3.0) << "a clone copies member by member";
  TNRefObject::Release(static_cast<TNRefObject*>(clone));

  // Short reads and writes.
  f = std::fopen(path.c_str(), "wb");
  // Only 50 of the 109 bytes are written, so ReadState throws TN_SHORT_READ with detail
  // TN_DETAIL_IO.
  std::fwrite(raw, 1, 50, f);
  std::fclose(f);
  f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(StatusAndDetail([&] { back.ReadState(f); }), std::make_pair(int(TN_SHORT_READ), int(TN_DETAIL_IO)));
  std::fclose(f);
  f = std::fopen("/dev/full", "wb");
  // Unbuffered, so the write failure on /dev/full shows up inside WriteState instead of at fclose.
  std::setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_EQ(StatusAndDetail([&] { s.WriteState(f); }).first, TN_SHORT_WRITE);
  std::fclose(f);
}
