// Shift descriptors through libqelmix.so: tree 12 measures a picture handed
// in by rows or read from a file, on our film profile, and answers the
// balance's shifts as nine numbers.
#include <array>
#include <cstring>
#include <fstream>
#include <functional>

#include "qelmix_harness.h"

namespace {

constexpr const char* kProfiles = "C:\\profiles\\";
using Shift = std::array<float, 9>;

// A flat picture of one colour.
RgbPixels Flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // RgbPixels holds three bytes per pixel in r, g, b order, as the writes below use.
  RgbPixels p(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.Row(y) + 3 * x;
      px[0] = r, px[1] = g, px[2] = b;
    }
  return p;
}

// A 24-bit bottom-up BMP of the picture.
void WriteBmp(const std::string& path, RgbPixels& p) {
  // Each BMP row is padded to a multiple of 4 bytes. A width of 301 gives 903 bytes, padded to
  // 904, and a width of 64 gives 192 with no padding.
  const std::uint32_t rowBytes = (p.width * 3 + 3) & ~3u;
  std::vector<std::uint8_t> b;
  // put appends the n low bytes of v in little-endian order.
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // This is the 14-byte file header. 0x4D42 writes 'B' then 'M', followed by the file size, a zero
  // reserved field and the pixel offset 54 (14 + 40).
  put(0x4D42, 2), put(54 + rowBytes * p.height, 4), put(0, 4), put(54, 4);
  // This is the 40-byte info header. A positive height marks the rows as stored bottom-up, with
  // one plane and 24 bits per pixel.
  put(40, 4), put(p.width, 4), put(p.height, 4), put(1, 2), put(24, 2);
  // Compression, image size, both resolutions and both colour counts are all left at zero.
  for (int i = 0; i < 6; ++i) put(0, 4);
  for (std::uint32_t s = 0; s < p.height; ++s) {
    // The first stored row is the picture's last one.
    const std::uint8_t* row = p.Row(p.height - 1 - s);
    for (std::uint32_t x = 0; x < p.width; ++x)
      for (int c = 2; c >= 0; --c) b.push_back(row[3 * x + c]);
    // The row is padded with zero bytes up to rowBytes.
    b.resize(b.size() + rowBytes - p.width * 3, 0);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class ApiShiftTest : public QelmixApiTest {
 protected:
  void SetUp() override {
    QelmixApiTest::SetUp();
    ASSERT_TRUE(platform::makeFolders(kProfiles));
    Install("Orv_000.icc", kProfiles);
    // Every test runs between this Initialize and the Terminate in TearDown, which must find no
    // task or memory left.
    ASSERT_EQ(TN(TNVInitialize)(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(TN(TNVTerminate)(), 0) << "a task or memory left behind";
    QelmixApiTest::TearDown();
  }

  static TNShiftInstructions Request(std::int32_t inMemory) {
    TNShiftInstructions s;
    // The defaults are written first, and only the fields below are changed.
    TN(TNShiftInitInstructions)(&s);
    // With 1 the rows are handed in by copy-in. With 0 the task reads the picture from inputPath.
    s.inMemory = inMemory;
    std::snprintf(s.profileName, sizeof s.profileName, "%sOrv_000.icc", kProfiles);
    return s;
  }

  // A shift task with the picture described and set up.
  static TNTaskHandle SetUpInMemory(const RgbPixels& p) {
    TNShiftInstructions s = Request(1);
    TNTaskHandle task = nullptr;
    EXPECT_EQ(TN(TNCreateShiftDescriptor)(&task, &s), 0);
    // 32 rows per tile are asked for, but CopyIn uses the count the task reports.
    const TNImageDesc d = Described(p, 32);
    EXPECT_EQ(TN(TNTaskCreateInputImage)(task, &d), 0);
    EXPECT_EQ(TN(TNTaskSetUp)(task), 0);
    return task;
  }

  static void CopyIn(TNTaskHandle task, RgbPixels& p) {
    std::uint16_t tile = 0;
    ASSERT_EQ(TN(TNTaskGetInputImageRowsPerTile)(task, &tile), 0);
    ASSERT_GT(tile, 0);
    // The last tile stops at the picture's height. With 32-row tiles and 203 rows it covers rows
    // 192 to 203.
    for (std::uint32_t y = 0; y < p.height; y += tile) {
      const TNRowRange rows{y, std::min<std::uint32_t>(y + tile, p.height)};
      TNPixelBlock block = p.Block(y);
      ASSERT_EQ(TN(TNTaskCopyInPixels)(task, &rows, &block), 0) << "rows from " << y;
    }
  }

  static Shift FromMemory(RgbPixels& p) {
    Shift shift{};
    TNTaskHandle task = SetUpInMemory(p);
    CopyIn(task, p);
    // The shift is read only after every row has been copied in. Before that the call answers 189.
    EXPECT_EQ(TN(TNGetShift)(task, shift.data()), 0);
    EXPECT_EQ(TN(TNTaskRemove)(task), 0);
    return shift;
  }

  // Channels 1 and 2 (colour difference) of a flat picture in printer
  // density, from a task converting it on the same profile.
  static std::array<int, 2> DensityColour(RgbPixels& p) {
    TNInstructions r{};
    TN(TNTaskInitInstructions)(&r);
    // The density picture comes back in memory, to be read by copy-out.
    r.inputInMemory = r.outputInMemory = 1;
    r.switches[0] = 1;
    r.outputColourSpace = 2;
    r.destinationChainOptions = {4, 12};
    std::snprintf(r.sourceProfileName, sizeof r.sourceProfileName, "%sOrv_000.icc", kProfiles);
    std::snprintf(r.destinationProfileName, sizeof r.destinationProfileName, "%sOrv_000.icc", kProfiles);
    TNTaskHandle task = nullptr;
    EXPECT_EQ(TN(TNTaskCreate)(&task, &r), 0);
    const TNImageDesc d = Described(p, 64);
    EXPECT_EQ(TN(TNTaskCreateInputImage)(task, &d), 0);
    EXPECT_EQ(TN(TNTaskSetUp)(task), 0);
    TNImageDesc out{};
    EXPECT_EQ(TN(TNTaskGetOutputImageDescription)(task, &out), 0);
    // The output is checked to be in colour space 2 before its samples are read as density.
    EXPECT_EQ(out.colourSpace, 2u);
    CopyIn(task, p);
    std::vector<std::int16_t> density(std::size_t{out.width} * out.height * 3);
    // Strips are taken until the task reports a count of 0.
    for (;;) {
      TNRowRange strip{};
      std::uint16_t count = 0;
      EXPECT_EQ(TN(TNTaskGetNextStrip)(task, &count, &strip), 0);
      if (count == 0) break;
      TNPixelBlock b{};
      b.channelCount = 3;
      for (int c = 0; c < 3; ++c) {
        b.used[c] = 1;
        // Each channel points at its own sample within the interleaved int16 buffer, starting at
        // the strip's first row.
        b.channel[c] = {density.data() + std::size_t{strip.first} * out.width * 3 + c, 4, 12, 0, 48,
                        static_cast<std::int32_t>(out.width * 48)};
      }
      EXPECT_EQ(TN(TNTaskCopyOutPixels)(task, &strip, &b), 0);
    }
    EXPECT_EQ(TN(TNTaskRemove)(task), 0);
    // This is the sample index of the centre pixel. For a 240 x 160 output it is (80 * 240 + 120)
    // * 3 = 57960.
    const std::size_t middle = (std::size_t{out.height / 2} * out.width + out.width / 2) * 3;
    // Channel 0 is skipped. Only the two colour-difference channels are returned.
    return {density[middle + 1], density[middle + 2]};
  }

  Shift FromFile(RgbPixels& p) {
    // The file is written at the local path of the name, while the task is given the name itself.
    const std::string name = std::string(kCommon) + "shift.bmp";
    WriteBmp(Local(name), p);
    TNShiftInstructions s = Request(0);
    s.format = 2;
    std::snprintf(s.inputPath, sizeof s.inputPath, "%s", name.c_str());
    Shift shift{};
    TNTaskHandle task = nullptr;
    EXPECT_EQ(TN(TNCreateShiftDescriptor)(&task, &s), 0);
    // No input image is described. Set-up and TNTaskExecute take the picture from the file.
    EXPECT_EQ(TN(TNTaskSetUp)(task), 0);
    EXPECT_EQ(TN(TNTaskExecute)(task), 0);
    EXPECT_EQ(TN(TNGetShift)(task, shift.data()), 0);
    EXPECT_EQ(TN(TNTaskRemove)(task), 0);
    return shift;
  }
};

}  // namespace


// A flat tinted grey: every population of the balance is the one colour, so
// each colour pair is that colour's difference from neutral, reversed.
TEST_F(ApiShiftTest, TintedGreyShiftsAgainstItsTint) {
  const struct {
    const char* what;
    std::uint8_t r, g, b;
  } greys[] = {{"grey", 128, 128, 128}, {"warm", 150, 128, 110}, {"cool", 110, 128, 150}};
  // Index 0 of the shift is the grey's, which the tint loop further down compares against.
  Shift shifts[3];
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(greys[i].what);
    RgbPixels p = Flat(240, 160, greys[i].r, greys[i].g, greys[i].b);
    shifts[i] = FromMemory(p);
    const std::array<int, 2> colour = DensityColour(p);
    // The pairs sit at indices 1 and 2, 3 and 4, and 5 and 6. Each one is expected to equal the
    // density colour negated and divided by 2048.
    for (int pair = 0; pair < 3; ++pair)  // average, highlight, brightest
      for (int c = 0; c < 2; ++c)
        EXPECT_FLOAT_EQ(shifts[i][1 + 2 * pair + c], -colour[c] / 2048.0f) << "pair " << pair << " channel " << c;
  }
  // The tints pull the shift apart the opposite ways around the grey's.
  for (int c = 1; c <= 2; ++c)
    EXPECT_LT((shifts[1][c] - shifts[0][c]) * (shifts[2][c] - shifts[0][c]), 0.0f) << "channel " << c;
}

// A tinted grey ramp read from a BMP file by TNTaskExecute measures as when
// its rows are handed in.
TEST_F(ApiShiftTest, MemoryAndFileGiveOneShift) {
  // The odd size 301 x 203 makes the BMP rows need padding and leaves a short last tile.
  RgbPixels p = TestPhoto(301, 203);
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      std::uint8_t* px = p.Row(y) + 3 * x;
      // Each pixel becomes a tinted grey of its mean level. A pixel of (100, 50, 30) has level 60
      // and becomes (74, 60, 50).
      const int level = (px[0] + px[1] + px[2]) / 3;
      px[0] = static_cast<std::uint8_t>(std::min(level + 14, 255));
      px[1] = static_cast<std::uint8_t>(level);
      px[2] = static_cast<std::uint8_t>(std::max(level - 10, 0));
    }
  const Shift memory = FromMemory(p);
  const Shift file = FromFile(p);
  EXPECT_NE(memory[0], 0.0f) << "the exposure was not measured";
  // All nine values, index 0 included, must agree between the two ways in.
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(file[i], memory[i]) << "value " << i;
}

// The shift exists once the copy completing the input ran the balance;
// asking earlier answers 189, which the task keeps (the next call is 226).
TEST_F(ApiShiftTest, ShiftBeforeThePixelsIs189) {
  // The picture has 100 rows. Stage 2 copies in only a 64-row top of the same colour, so the input
  // never completes.
  RgbPixels p = Flat(64, 100, 120, 128, 136);
  for (int stage = 0; stage < 3; ++stage) {
    SCOPED_TRACE(stage == 0 ? "before set-up" : stage == 1 ? "before any pixel" : "before the last rows");
    TNShiftInstructions s = Request(1);
    TNTaskHandle task = nullptr;
    ASSERT_EQ(TN(TNCreateShiftDescriptor)(&task, &s), 0);
    const TNImageDesc d = Described(p, 32);
    ASSERT_EQ(TN(TNTaskCreateInputImage)(task, &d), 0);
    if (stage >= 1) {
      ASSERT_EQ(TN(TNTaskSetUp)(task), 0);
    }
    if (stage == 2) {
      RgbPixels top = Flat(64, 64, 120, 128, 136);
      // CopyIn sends only the 64 rows of top, which leaves rows 64 to 99 missing.
      CopyIn(task, top);
    }
    // Only shift[0] is set to 7, and the rest start at zero.
    float shift[9] = {7};
    EXPECT_EQ(TN(TNGetShift)(task, shift), 189);
    EXPECT_EQ(shift[0], 7.0f) << "written on failure";
    // The 189 sticks, so the same call then answers 226.
    EXPECT_EQ(TN(TNGetShift)(task, shift), 226);
    EXPECT_EQ(TN(TNTaskRemove)(task), 0);
  }
}

// A shift task makes no image: the output calls answer 22 (the copy-out
// then leaves the task failed), and a task reading a file has no strips.
TEST_F(ApiShiftTest, NoOutputAndNoStripsFromAFile) {
  RgbPixels p = Flat(64, 48, 128, 128, 128);
  WriteBmp(Local(std::string(kCommon) + "shift.bmp"), p);
  TNImageDesc desc{};
  TNRowRange rows{0, 16};
  TNPixelBlock block = p.Block(0);
  std::uint16_t count = 0;
  // This is the value passed by pointer to the quick edit.
  const std::int32_t edit = 0;
  const struct {
    const char* what;
    bool file;
    std::function<std::int32_t(TNTaskHandle)> call;
    std::int32_t first, again;
  } cases[] = {
      {"copy out", false, [&](TNTaskHandle t) { return TN(TNTaskCopyOutPixels)(t, &rows, &block); }, 22, 226},
      {"output description", false, [&](TNTaskHandle t) { return TN(TNTaskGetOutputImageDescription)(t, &desc); },
       22, 226},
      {"quick edit (no sticky status)", false,
       [&](TNTaskHandle t) { return TN(TNTaskQuickEdit)(t, 0, 4, &edit); }, 22, 22},
      {"copy in from a file", true, [&](TNTaskHandle t) { return TN(TNTaskCopyInPixels)(t, &rows, &block); }, 22, 226},
      {"next strip from a file", true, [&](TNTaskHandle t) { return TN(TNTaskGetNextStrip)(t, &count, &rows); }, 22,
       226},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TNShiftInstructions s = Request(c.file ? 0 : 1);
    // The format and path are set for every case, but the in-memory tasks still take their rows by
    // copy-in.
    s.format = 2;
    std::snprintf(s.inputPath, sizeof s.inputPath, "%sshift.bmp", kCommon);
    TNTaskHandle task = nullptr;
    ASSERT_EQ(TN(TNCreateShiftDescriptor)(&task, &s), 0);
    const TNImageDesc d = Described(p, 16);
    // A task reading a file gets no input image description.
    if (!c.file) {
      ASSERT_EQ(TN(TNTaskCreateInputImage)(task, &d), 0);
    }
    ASSERT_EQ(TN(TNTaskSetUp)(task), 0);
    // Each call runs twice. The second answer shows whether the first left the task failed.
    EXPECT_EQ(c.call(task), c.first);
    EXPECT_EQ(c.call(task), c.again);
    EXPECT_EQ(TN(TNTaskRemove)(task), 0);
  }
}

TEST_F(ApiShiftTest, RequestsThatMakeNoTask) {
  // The handle points at itself, a value each failing call must leave unchanged.
  TNTaskHandle sentinel = reinterpret_cast<TNTaskHandle>(&sentinel);
  const struct {
    const char* what;
    void (*change)(TNShiftInstructions&);
    bool withTree;
    std::int32_t status;
  } cases[] = {
      {"profile name", [](TNShiftInstructions& s) { std::memset(s.profileName, 'A', sizeof s.profileName); }, false,
       187},
      {"second profile name",
       [](TNShiftInstructions& s) { std::memset(s.secondProfileName, 'A', sizeof s.secondProfileName); }, false, 187},
      {"input path of a file",
       [](TNShiftInstructions& s) { s.inMemory = 0, std::memset(s.inputPath, 'A', sizeof s.inputPath); }, false, 187},
      {"no tree 12", [](TNShiftInstructions&) {}, false, 161},
      {"a profile that is not there",
       [](TNShiftInstructions& s) { std::snprintf(s.profileName, sizeof s.profileName, "%sNone.icc", kProfiles); },
       true, 140},
  };
  const std::string tree = Local(std::string(kToolbox) + TreeName(12));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Tree 12 is installed only for the missing-profile case. The name cases run without it and
    // are still expected to answer 187 rather than 161.
    if (c.withTree)
      Install(TreeName(12), kToolbox);
    else
      std::filesystem::remove(tree);
    TNShiftInstructions s = Request(1);
    c.change(s);
    TNTaskHandle task = sentinel;
    EXPECT_EQ(TN(TNCreateShiftDescriptor)(&task, &s), c.status);
    EXPECT_EQ(task, sentinel) << "the result changed";
  }

  TNShiftInstructions s = Request(1);
  TNTaskHandle task = sentinel;
  float shift[9];
  // A null result pointer or a null request answers 181.
  EXPECT_EQ(TN(TNCreateShiftDescriptor)(nullptr, &s), 181);
  EXPECT_EQ(TN(TNCreateShiftDescriptor)(&task, nullptr), 181);
  EXPECT_EQ(TN(TNGetShift)(nullptr, shift), 181);
  EXPECT_EQ(TN(TNGetShift)(task, nullptr), 181);
  // After terminating, both calls answer 183.
  ASSERT_EQ(TN(TNVTerminate)(), 0);
  EXPECT_EQ(TN(TNCreateShiftDescriptor)(&task, &s), 183);
  EXPECT_EQ(TN(TNGetShift)(task, shift), 183);
  // Initializing again lets TearDown's Terminate answer 0.
  ASSERT_EQ(TN(TNVInitialize)(), 0);
}

TEST_F(ApiShiftTest, InitInstructionsWritesTheDefaults) {
  TNShiftInstructions s;
  // 0xEE marks every byte, so any byte the call leaves unwritten still shows it.
  std::memset(&s, 0xEE, sizeof s);
  TN(TNShiftInitInstructions)(&s);
  // A null pointer is passed only to show the call returns without touching anything.
  TN(TNShiftInitInstructions)(nullptr);
  const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(&s);
  // le32 reads a little-endian 32-bit value at a byte offset.
  auto le32 = [&](int at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24; };
  EXPECT_EQ(le32(456), 16u) << "input colour space";
  EXPECT_EQ(le32(972), 2u);
  EXPECT_EQ(le32(988), 1u) << "morphMode";
  EXPECT_EQ(b[992] | b[993] << 8, 5) << "morphWindow";
  EXPECT_EQ(b[994], 1) << "morphByte";
  // These reserved bytes inside or beside the named fields must keep 0xEE.
  for (int at : {190, 191, 978, 979, 995}) EXPECT_EQ(b[at], 0xEE) << "reserved byte " << at << " written";
  // Everything else is 0.
  for (int at = 0; at < 4096; ++at) {
    // The bytes checked above are 456 to 459, 972 to 975 and 988 to 994, plus the reserved bytes.
    // Every other byte in the first 4096 must be zero.
    const bool named = (at >= 456 && at < 460) || (at >= 972 && at < 976) || (at >= 988 && at < 995) ||
                       at == 190 || at == 191 || at == 978 || at == 979 || at == 995;
    if (!named) {
      EXPECT_EQ(b[at], 0) << "byte " << at;
    }
  }
}
