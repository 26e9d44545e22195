// Colour-balance handles through libqelmix.so: single colours against a
// density task on the same pixels, each call converting its own colour,
// and handles that are unknown, removed or never were.
#include <cstring>

#include "qelmix_harness.h"

namespace {

constexpr const char* kProfiles = "C:\\profiles\\";
constexpr float kStep = 1.0f / 2048.0f;

struct Rgb {
  std::uint8_t r, g, b;
};

TNBalanceInput Colour(Rgb c) {
  TNBalanceInput in{};
  in.colourSpace = 0;
  in.channelCount = 3;
  in.sampleType = 3;
  in.precision = 8;
  in.samples[0] = c.r;
  in.samples[1] = c.g;
  in.samples[2] = c.b;
  return in;
}

struct Balance {
  float first = 99, second = 99;
};

class ApiBalanceTest : public QelmixApiTest {
 protected:
  void SetUp() override {
    QelmixApiTest::SetUp();
    ASSERT_TRUE(platform::makeFolders(kProfiles));
    Install("monitor generic PC.icc", kProfiles);
    ASSERT_EQ(TN(TNVInitialize)(), 0);
  }
  void TearDown() override {
    // Every handle and tree was given back.
    EXPECT_EQ(TN(TNVTerminate)(), 0);
    QelmixApiTest::TearDown();
  }

  static std::string Profile() { return std::string(kProfiles) + "monitor generic PC.icc"; }

  static TNColorBalanceHandle Create() {
    TNColorBalanceHandle h = nullptr;
    EXPECT_EQ(TN(TNColorBalanceCreate)(&h, Profile().c_str()), 0);
    EXPECT_NE(h, nullptr);
    return h;
  }

  static Balance Of(TNColorBalanceHandle h, Rgb c) {
    const TNBalanceInput in = Colour(c);
    float out[2] = {99, 99};
    EXPECT_EQ(TN(TNBalanceColor)(h, &in, out), 0);
    return {out[0], out[1]};
  }

  // The colours as one row through a task that ends in printer density:
  // the two colour-difference channels of each pixel, as balance values.
  static std::vector<Balance> DensityTask(const std::vector<Rgb>& colours) {
    TNInstructions r{};
    TN(TNTaskInitInstructions)(&r);
    r.inputInMemory = r.outputInMemory = 1;
    r.switches[0] = 1;
    r.outputColourSpace = 2;
    std::snprintf(r.sourceProfileName, sizeof r.sourceProfileName, "%s", Profile().c_str());
    std::snprintf(r.destinationProfileName, sizeof r.destinationProfileName, "%s", Profile().c_str());
    RgbPixels row(static_cast<std::uint32_t>(colours.size()), 1);
    for (std::size_t i = 0; i < colours.size(); ++i) {
      row.Row(0)[3 * i] = colours[i].r;
      row.Row(0)[3 * i + 1] = colours[i].g;
      row.Row(0)[3 * i + 2] = colours[i].b;
    }
    std::vector<Balance> result;
    TNTaskHandle task = nullptr;
    EXPECT_EQ(TN(TNTaskCreate)(&task, &r), 0);
    if (!task) return result;
    TNImageDesc in{};
    in.channels = 3;
    in.width = row.width;
    in.height = 1;
    in.precision = 8;
    in.sampleType = 3;
    in.rowsPerTile = 1;
    TNImageDesc out{};
    EXPECT_EQ(TN(TNTaskCreateInputImage)(task, &in), 0);
    EXPECT_EQ(TN(TNTaskSetUp)(task), 0);
    EXPECT_EQ(TN(TNTaskGetOutputImageDescription)(task, &out), 0);
    EXPECT_EQ(out.width, row.width);
    EXPECT_EQ(out.height, 1u);
    EXPECT_EQ(out.sampleType, 4u);
    const TNRowRange rows{0, 1};
    TNPixelBlock block = row.Block(0);
    EXPECT_EQ(TN(TNTaskCopyInPixels)(task, &rows, &block), 0);
    std::vector<std::int16_t> density(std::size_t{out.width} * 3);
    TNPixelBlock dblock{};
    dblock.channelCount = 3;
    for (int c = 0; c < 3; ++c) {
      dblock.used[c] = 1;
      dblock.channel[c] = {density.data() + c, 4, 12, 0, 48, static_cast<std::int32_t>(out.width * 48)};
    }
    TNRowRange strip{};
    std::uint16_t count = 0;
    EXPECT_EQ(TN(TNTaskGetNextStrip)(task, &count, &strip), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(TN(TNTaskCopyOutPixels)(task, &strip, &dblock), 0);
    EXPECT_EQ(TN(TNTaskRemove)(task), 0);
    for (std::size_t i = 0; i < colours.size(); ++i)
      result.push_back({density[3 * i + 1] / -2048.0f, density[3 * i + 2] / -2048.0f});
    return result;
  }
};

// Colours, and greys where the chain itself departs from neutral.
const std::vector<Rgb> kColours = {{200, 40, 40},  {40, 180, 60},   {30, 60, 220},    {250, 230, 20}, {120, 90, 160},
                                   {10, 200, 200}, {255, 255, 255}, {0, 0, 0},        {16, 16, 16},   {254, 254, 254}};

}  // namespace

// Every grey is neutral to one density code. The first value is
// 3 (Dx - Dy) / 2048 with Dx and Dy rounded each on its own, so a grey whose
// codes straddle a rounding step gives 3/2048; the second is (Dy - Dz) / 2048.
// Greys 0 to 15 lie below the film's darkest transmittance (10^-2.3) and all
// their codes are 0. Left out: greys 16 to 25, within a factor of 2 of that
// transmittance, and 254, within 1% of the film's white (density 0): at the
// ends of the film curve the rounding of one XYZ code (1/170 of grey 16's
// Y), or the density converter's own white ratios, move a code by several
// (grey 16: 47 in Dx, grey 254: 2 in Dx).
// The same holds for 16-bit greys.
TEST_F(ApiBalanceTest, GreyHasNoBalance) {
  TNColorBalanceHandle h = Create();
  for (const bool wide : {false, true})
    for (int v = 0; v < 256; ++v) {
      if ((v >= 16 && v <= 25) || v == 254) continue;
      SCOPED_TRACE((wide ? "16-bit grey " : "grey ") + std::to_string(v));
      const auto g = static_cast<std::uint8_t>(v);
      TNBalanceInput in = Colour({g, g, g});
      if (wide) {
        in.sampleType = 5;
        in.precision = 16;
        const auto w = static_cast<std::uint16_t>(v * 257);
        const std::uint16_t samples[3] = {w, w, w};
        std::memcpy(in.samples, samples, sizeof samples);
      }
      float out[2] = {99, 99};
      ASSERT_EQ(TN(TNBalanceColor)(h, &in, out), 0);
      EXPECT_LE(std::fabs(out[0]), 3 * kStep);
      EXPECT_LE(std::fabs(out[1]), kStep);
    }
  EXPECT_EQ(TN(TNColorBalanceRemove)(h), 0);
}

TEST_F(ApiBalanceTest, ColoursMatchTheDensityTask) {
  const std::vector<Balance> task = DensityTask(kColours);
  ASSERT_EQ(task.size(), kColours.size());
  TNColorBalanceHandle h = Create();
  bool someColour = false;
  for (std::size_t i = 0; i < kColours.size(); ++i) {
    SCOPED_TRACE("colour " + std::to_string(i));
    const Balance b = Of(h, kColours[i]);
    EXPECT_NEAR(b.first, task[i].first, kStep * 0.5f);
    EXPECT_NEAR(b.second, task[i].second, kStep * 0.5f);
    someColour |= std::fabs(b.first) > 0.02f || std::fabs(b.second) > 0.02f;
  }
  EXPECT_TRUE(someColour) << "the colours gave no balance at all";
  EXPECT_EQ(TN(TNColorBalanceRemove)(h), 0);
}

// Each call converts its own colour: one handle answers as fresh handles do.
TEST_F(ApiBalanceTest, ColoursOnOneHandleEqualFreshHandles) {
  TNColorBalanceHandle shared = Create();
  for (Rgb c : kColours) {
    const Balance again = Of(shared, c);
    TNColorBalanceHandle fresh = Create();
    const Balance first = Of(fresh, c);
    EXPECT_EQ(TN(TNColorBalanceRemove)(fresh), 0);
    EXPECT_EQ(again.first, first.first);
    EXPECT_EQ(again.second, first.second);
  }
  EXPECT_EQ(TN(TNColorBalanceRemove)(shared), 0);
}

TEST_F(ApiBalanceTest, UnknownAndRemovedHandlesAre24) {
  TNColorBalanceHandle removed = Create();
  ASSERT_EQ(TN(TNColorBalanceRemove)(removed), 0);
  // A caller's block, even one starting with the magic, is no handle and is
  // left as it was.
  alignas(8) std::uint8_t block[272] = {};
  const std::uint32_t magic = 32364;
  std::uint8_t withMagic[272] = {};
  std::memcpy(withMagic, &magic, 4);
  auto* zeros = reinterpret_cast<TNColorBalanceHandle>(block);
  auto* magicBlock = reinterpret_cast<TNColorBalanceHandle>(withMagic);
  const TNBalanceInput in = Colour({100, 100, 100});
  float out[2] = {0, 0};
  for (TNColorBalanceHandle h : {removed, zeros, magicBlock}) {
    EXPECT_EQ(TN(TNColorBalanceRemove)(h), 24);
    EXPECT_EQ(TN(TNBalanceColor)(h, &in, out), 24);
  }
  EXPECT_EQ(std::count(block, block + sizeof block, 0), static_cast<long>(sizeof block));
  EXPECT_EQ(std::memcmp(withMagic, &magic, 4), 0);

  TNColorBalanceHandle live = Create();
  struct Case {
    const char* what;
    std::int32_t status, expected;
  } cases[] = {
      {"remove null", TN(TNColorBalanceRemove)(nullptr), 182},
      {"balance null handle", TN(TNBalanceColor)(nullptr, &in, out), 182},
      {"balance null input", TN(TNBalanceColor)(live, nullptr, out), 181},
      {"balance null out", TN(TNBalanceColor)(live, &in, nullptr), 181},
      {"create null out", TN(TNColorBalanceCreate)(nullptr, Profile().c_str()), 181},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  TNColorBalanceHandle none = live;
  EXPECT_EQ(TN(TNColorBalanceCreate)(&none, nullptr), 181);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(TN(TNColorBalanceRemove)(live), 0);
}

// 16-bit colours: the handle's chain takes their form, and the 8-bit form
// back (each change makes the conversion again). The 8-bit chain's own
// rounding reaches 3 codes.
TEST_F(ApiBalanceTest, SixteenBitColoursMatchEightBitOnes) {
  TNColorBalanceHandle h = Create();
  std::vector<Balance> wide;
  for (Rgb c : kColours) {
    TNBalanceInput in = Colour(c);
    in.sampleType = 5;
    in.precision = 16;
    const std::uint16_t samples[3] = {std::uint16_t(c.r * 257), std::uint16_t(c.g * 257), std::uint16_t(c.b * 257)};
    std::memcpy(in.samples, samples, sizeof samples);
    float out[2] = {99, 99};
    ASSERT_EQ(TN(TNBalanceColor)(h, &in, out), 0);
    wide.push_back({out[0], out[1]});
  }
  for (std::size_t i = 0; i < kColours.size(); ++i) {
    const Balance narrow = Of(h, kColours[i]);
    EXPECT_NEAR(wide[i].first, narrow.first, 4 * kStep) << i;
    EXPECT_NEAR(wide[i].second, narrow.second, 4 * kStep) << i;
  }
  EXPECT_EQ(TN(TNColorBalanceRemove)(h), 0);
}

// A refused colour leaves the handle working for the next one.
TEST_F(ApiBalanceTest, BadColourRecordsAreRefused) {
  TNColorBalanceHandle h = Create();
  const Balance before = Of(h, {200, 40, 40});
  struct Case {
    const char* what;
    std::uint8_t channels;
    std::int32_t sampleType;
    std::int32_t expected;
  } cases[] = {
      {"no channel", 0, 3, 34},     {"nine channels", 9, 3, 34}, {"sample type 0", 3, 0, 33},
      {"bit samples", 3, 1, 33},    {"sample type 10", 3, 10, 33},
  };
  for (const Case& c : cases) {
    TNBalanceInput in = Colour({1, 2, 3});
    in.channelCount = c.channels;
    in.sampleType = c.sampleType;
    float out[2] = {0, 0};
    EXPECT_EQ(TN(TNBalanceColor)(h, &in, out), c.expected) << c.what;
  }
  // One channel reaches the colour map, which refuses it; so does a form
  // the source chain cannot take.
  TNBalanceInput grey = Colour({1, 2, 3});
  grey.channelCount = 1;
  float out[2] = {0, 0};
  EXPECT_EQ(TN(TNBalanceColor)(h, &grey, out), 34);
  TNBalanceInput real = Colour({0, 0, 0});
  real.sampleType = 8;
  real.precision = 32;
  const float samples[3] = {0.5f, 0.25f, 0.75f};
  std::memcpy(real.samples, samples, sizeof samples);
  EXPECT_NE(TN(TNBalanceColor)(h, &real, out), 0);
  const Balance after = Of(h, {200, 40, 40});
  EXPECT_EQ(after.first, before.first);
  EXPECT_EQ(after.second, before.second);
  EXPECT_EQ(TN(TNColorBalanceRemove)(h), 0);
}

// A handle that cannot be built frees what it took; the result stays null.
TEST_F(ApiBalanceTest, FailedCreateLeavesNothing) {
  // Create has no initialisation guard: without the pools there is no block.
  ASSERT_EQ(TN(TNVTerminate)(), 0);
  TNColorBalanceHandle before = reinterpret_cast<TNColorBalanceHandle>(&before);
  EXPECT_EQ(TN(TNColorBalanceCreate)(&before, Profile().c_str()), 37);
  EXPECT_EQ(before, nullptr);
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  struct Case {
    const char* what;
    std::string profile;
    bool dropTree;
    std::int32_t expected;
  } cases[] = {
      {"missing profile", std::string(kProfiles) + "none.icc", false, 140},
      {"missing tree", Profile(), true, 161},
  };
  for (const Case& c : cases) {
    if (c.dropTree) std::filesystem::remove(Local(std::string(kToolbox) + TreeName(10)));
    TNColorBalanceHandle h = reinterpret_cast<TNColorBalanceHandle>(&h);
    EXPECT_EQ(TN(TNColorBalanceCreate)(&h, c.profile.c_str()), c.expected) << c.what;
    EXPECT_EQ(h, nullptr) << c.what;
  }
}

