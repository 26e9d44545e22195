// The image-quality binding and TNV against the stand-in library: the
// instructions it receives, the failure categories, missing pieces, and the
// strip loop.
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "printer/dib.h"
#include "printer/output_image.h"
#include "printer/tnv.h"
#include "printer/tnvapi.h"
#include "standin_fixture.h"

namespace {

// Reads the four bytes at offset at as a little-endian unsigned value, lowest byte first; each
// char goes through uint8_t before widening so a byte of 0x80 or more cannot sign-extend into the
// upper bits. Bytes 01 00 00 00 give 1.
std::uint32_t u32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}
// Copies the same four little-endian bytes into a float with memcpy, so a float field of the
// record can be compared exactly with a literal such as 580.0f.
float f32(const std::string& s, std::size_t at) {
  const std::uint32_t bits = u32(s, at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
// One byte read as 0 to 255; text() reads a NUL-terminated string starting at the offset, so a
// field whose first byte is zero compares equal to "".
int u8(const std::string& s, std::size_t at) { return std::uint8_t(s[at]); }
std::string text(const std::string& s, std::size_t at) { return std::string(s.c_str() + at); }

// A bitmap whose every byte tells where it is.
std::unique_ptr<CDib> patternDib(int width, int height) {
  // Every pixel is written as blue = x + y, green = y and red = x, each cut to a byte, so a test
  // can work out from a copied byte which row and column it came from. The header sets only width
  // and height; 480 and 580 go to the CDib constructor as they stand.
  BITMAPINFOHEADER header{};
  header.biWidth = width;
  header.biHeight = height;
  auto dib = std::make_unique<CDib>(header, 480, 580);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows are reached through GetStride() rather than 3 * width, since the stride can hold
      // padding; each pixel takes three bytes in blue, green, red order.
      BYTE* p = dib->GetBits() + static_cast<std::size_t>(y) * dib->GetStride() + 3 * x;
      p[0] = static_cast<BYTE>(x + y); // blue
      p[1] = static_cast<BYTE>(y);     // green
      p[2] = static_cast<BYTE>(x);     // red
    }
  return dib;
}

class Binding : public StandIn {};

// Each film type from 0 to 2, with the image-quality flag off and then on, is converted once, and
// the record the library received is read back field by field at fixed byte offsets.
TEST_F(Binding, InstructionBytesPerFilmTypeAndImageQualityFlag) {
  // The ProfilesDir value ends in a backslash, and the expected profile paths below show file
  // names appended to it directly.
  ASSERT_TRUE(platform::setRegistryString("HKLM\\Software\\Kestrin Imaging\\ProfilesDir", "", "C:\\Profiles\\"));
  auto dib = patternDib(64, 40);
  for (int film = 0; film <= 2; ++film)
    for (int enabled = 0; enabled <= 1; ++enabled) {
      SCOPED_TRACE("film type " + std::to_string(film) + ", image-quality flag " + std::to_string(enabled));
      COutputImage output(MODULE_IMAGE, 0, nullptr);
      {
        // The inner scope ends the TNV object's life before instructions() reads back what was
        // recorded.
        TNV tnv(dib.get());
        tnv.setTnvEnabled(enabled);
        ASSERT_TRUE(tnv.GetPreferences(static_cast<signed char>(film)));
        ASSERT_TRUE(tnv.dibToImageBuffer(&output));
      }
      const std::string r = instructions();
      ASSERT_EQ(r.size(), 5240u);
      EXPECT_EQ(u8(r, 0), enabled) << "colour match";
      EXPECT_EQ(u8(r, 1), enabled) << "sharpness";
      EXPECT_EQ(u8(r, 3), 0) << "automatic exposure";
      EXPECT_EQ(u8(r, 5), 1) << "a switch the printer side leaves alone";
      EXPECT_EQ(u8(r, 17), 1) << "resize";
      EXPECT_EQ(u8(r, 22), enabled) << "manual lightness";
      EXPECT_EQ(u32(r, 224), 1u);
      EXPECT_EQ(u32(r, 228), 1u);
      EXPECT_EQ(text(r, 232), "");
      EXPECT_EQ(text(r, 488), "");
      EXPECT_EQ(u32(r, 744), 0u);
      EXPECT_EQ(u32(r, 748), 0u);
      EXPECT_EQ(text(r, 752), "C:\\Profiles\\monitor generic PC.icc");
      // The film number becomes the last digit of the output profile's name, so film 2 expects
      // Orv_002.icc.
      EXPECT_EQ(text(r, 1008), "C:\\Profiles\\Orv_00" + std::to_string(film) + ".icc");
      EXPECT_EQ(u32(r, 1264), 1u) << "intent keeps the library's default";
      EXPECT_EQ(u32(r, 1320), 3u);
      EXPECT_EQ(u32(r, 1324), 0u);
      EXPECT_EQ(f32(r, 1328), 580.0f);
      EXPECT_EQ(u8(r, 2108), 1) << "two-stage reduction";
      EXPECT_EQ(u32(r, 1380), 3u);
      EXPECT_EQ(u8(r, 1384), 8);
      EXPECT_EQ(u32(r, 1388), 3u);
      EXPECT_EQ(u8(r, 1392), 8);
      // With the flag on, both floats at 1400 and 1432 are 0; with it off they are 1.5 and 2.5.
      EXPECT_EQ(f32(r, 1400), enabled ? 0.0f : 1.5f);
      EXPECT_EQ(f32(r, 1432), enabled ? 0.0f : 2.5f);
      EXPECT_EQ(theLog.getLastError(), 0);
    }
  const auto init = callsOf("TNVOverrideDataLocation");
  ASSERT_FALSE(init.empty());
  // The data location is compared as a literal string, doubled backslash included, and the same
  // path is expected to reach TNRemoveTNVData.
  EXPECT_EQ(init.back(), "TNVOverrideDataLocation c:\\Program Files\\Common Files\\\\Kestrin Imaging\\TNV_DATA");
  EXPECT_EQ(callsOf("TNRemoveTNVData").back(), "TNRemoveTNVData c:\\Program Files\\Common Files\\\\Kestrin Imaging\\TNV_DATA");
}

TEST_F(Binding, PreviewRectangleRowsBecomePrinterLines) {
  // Width 37: rows padded to 112 bytes; the rectangle starts 5 rows up and 3 in.
  auto dib = patternDib(37, 20);
  // Going by the comment above, the rectangle is 3 columns in and 5 rows up, 30 columns wide and
  // 10 rows tall.
  dib->SetPreviewRect(3, 5, 30, 10);
  COutputImage output(MODULE_IMAGE, 0, nullptr);
  {
    TNV tnv(dib.get());
    ASSERT_TRUE(tnv.GetPreferences(0));
    ASSERT_TRUE(tnv.dibToImageBuffer(&output));
  }
  const BYTE* buffer = output.getBuffer();
  for (int line = 0; line < 10; ++line)
    for (int x = 0; x < 30; ++x) {
      const int m = 5 + line, column = 3 + x;
      ASSERT_EQ(buffer[COutputImage::segmentOffset(line, COutputImage::kRed, false) + x], BYTE(column)) << line;
      ASSERT_EQ(buffer[COutputImage::segmentOffset(line, COutputImage::kGreen, false) + x], BYTE(m)) << line;
      ASSERT_EQ(buffer[COutputImage::segmentOffset(line, COutputImage::kBlue, false) + x], BYTE(column + m)) << line;
    }
  EXPECT_EQ(buffer[COutputImage::segmentOffset(10, COutputImage::kRed, false)], 0) << "nothing past the rectangle";
}

TEST_F(Binding, OutputOfMoreThan480LinesFillsThePage) {
  auto dib = patternDib(100, 600);
  dib->SetPreviewRect(0, 0, 100, 600);
  COutputImage output(MODULE_IMAGE, 0, nullptr);
  {
    TNV tnv(dib.get());
    ASSERT_TRUE(tnv.GetPreferences(0));
    ASSERT_TRUE(tnv.dibToImageBuffer(&output));
  }
  EXPECT_EQ(output.getBuffer()[COutputImage::segmentOffset(479, COutputImage::kGreen, false)], BYTE(479));
  EXPECT_EQ(countOf(errorLog(), "refused"), 0) << "no line past 480 is written";
}

TEST_F(Binding, MissingProfilesDirIsWrittenWithItsDefault) {
  // Only a value named Other is set, so the unnamed ProfilesDir value is absent; GetPreferences
  // must write TNV::kDefaultProfilesDir back to the registry and build the profile path from it.
  ASSERT_TRUE(platform::setRegistryString("HKLM\\Software\\Kestrin Imaging\\ProfilesDir", "Other", "x"));
  auto dib = patternDib(8, 8);
  TNV tnv(dib.get());
  ASSERT_TRUE(tnv.GetPreferences(1));
  EXPECT_EQ(platform::registryString("HKLM\\Software\\Kestrin Imaging\\ProfilesDir", "").value_or("?"),
            TNV::kDefaultProfilesDir);
  // The record is read as sizeof(TNInstructions) raw bytes through tnv.instructions(); offset 1008
  // holds the output profile path.
  EXPECT_EQ(text(std::string(reinterpret_cast<const char*>(tnv.instructions()), sizeof(TNInstructions)), 1008),
            std::string(TNV::kDefaultProfilesDir) + "Orv_001.icc");
}

TEST_F(Binding, PathsThatDoNotFitAreRefusedAndKept) {
  auto dib = patternDib(8, 8);
  const std::string key = "HKLM\\Software\\Kestrin Imaging\\ProfilesDir";
  // The two folders are 304 and 244 characters long. Each must make GetPreferences fail with
  // ERR_SOFTWARE, leave the registry value untouched and create no task.
  const std::string longer = "C:\\" + std::string(300, 'p') + "\\";
  const std::string tooLongForField = "C:\\" + std::string(240, 'p') + "\\";
  for (const std::string& folder : {longer, tooLongForField}) {
    SCOPED_TRACE(folder.size());
    theLog.setLastError(0);
    ASSERT_TRUE(platform::setRegistryString(key, "", folder));
    {
      TNV tnv(dib.get());
      EXPECT_FALSE(tnv.GetPreferences(0));
      EXPECT_EQ(theLog.getLastError(), ERR_SOFTWARE);
      COutputImage output(MODULE_IMAGE, 0, nullptr);
      EXPECT_FALSE(tnv.dibToImageBuffer(&output));
    }
    EXPECT_EQ(platform::registryString(key, "").value_or("?"), folder) << "the user's setting is not overwritten";
    EXPECT_TRUE(callsOf("TNTaskCreate").empty()) << "no conversion after a refused setting";
  }
  // The common files folder the same way.
  theLog.setLastError(0);
  // The common files folder gets the same overlong value; here the failure already shows in the
  // constructor, and the library stays unbound.
  ASSERT_TRUE(platform::setRegistryString("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                                          longer));
  {
    TNV tnv(dib.get());
    EXPECT_EQ(theLog.getLastError(), ERR_SOFTWARE);
    EXPECT_FALSE(TNVAPI_IsBound());
  }
}

TEST_F(Binding, LibraryStatusesMapToFailureCategories) {
  struct Case {
    int status;
    int category;
    const char* text;
  };
  // Each case makes TNVInitialize fail with status, names the failure category expected, and,
  // where text is not null, a piece of the message expected in the previous log line.
  const Case cases[] = {
      {1, ERR_SYSTEM, "status 1."},        {2, ERR_SYSTEM, "status 2."},
      {3, ERR_OUT_OF_MEMORY, "status 3."}, {18, ERR_OUT_OF_MEMORY, "status 18."},
      {19, ERR_DISK_FULL, "status 19."},   {66, ERR_DISK_FULL, "status 66."},
      {173, ERR_DISK_FULL, nullptr},       {192, ERR_DISK_FULL, nullptr},
      {113, ERR_FILE_MISSING, nullptr},    {140, ERR_FILE_MISSING, nullptr},
      {158, ERR_FILE_MISSING, nullptr},    {161, ERR_FILE_MISSING, nullptr},
      {48, ERR_SOFTWARE, "damaged"},       {49, ERR_SOFTWARE, "damaged"},
      {35, ERR_SOFTWARE, "cannot handle"}, {87, ERR_SOFTWARE, "cannot handle"},
      {194, ERR_SOFTWARE, "cannot handle"}, {196, ERR_SOFTWARE, "cannot handle"},
      {195, ERR_SOFTWARE, "status 195."},  {183, ERR_SOFTWARE, "status 183."},
      {22, ERR_SOFTWARE, nullptr},         {-7, ERR_SOFTWARE, nullptr},
  };
  auto dib = patternDib(8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status));
    theLog.setLastError(0);
    // The third argument 1 overwrites the previous case's setting, so only this case's status is
    // injected.
    setenv("QELMIX_STANDIN_FAIL", ("TNVInitialize=" + std::to_string(c.status)).c_str(), 1);
    // The FATAL ERROR count taken here lets the check after the scope count only entries made by
    // this case.
    const int fatalBefore = countOf(errorLog(), "FATAL ERROR");
    {
      TNV tnv(dib.get());
      EXPECT_EQ(theLog.getLastError(), c.category);
      if (c.text) {
        EXPECT_NE(theLog.getPreviousLine().find(c.text), std::string::npos) << theLog.getPreviousLine();
      }
      EXPECT_FALSE(tnv.GetPreferences(0)) << "no record after a failed start";
      COutputImage output(MODULE_IMAGE, 0, nullptr);
      EXPECT_FALSE(tnv.dibToImageBuffer(&output));
    }
    // GetPreferences and dibToImageBuffer fail again after the failed start, yet exactly one fatal
    // entry may be added, and the last error stays the category of the first failure.
    EXPECT_EQ(countOf(errorLog(), "FATAL ERROR") - fatalBefore, 1) << "one entry: the first failure's category stands";
    EXPECT_EQ(theLog.getLastError(), c.category);
  }
}

TEST_F(Binding, FailedStartIsTerminatedAndUnloaded) {
  // Whether TNVInitialize or TNVOverrideDataLocation fails, the library must be initialised once
  // with 1, terminated once with 0, loaded first and unloaded last.
  for (const char* failing : {"TNVInitialize=65", "TNVOverrideDataLocation=21"}) {
    SCOPED_TRACE(failing);
    // Deleting the log restarts the fixture's call record, so callsOf sees only this pass.
    std::remove((root + "/standin.log").c_str());
    setenv("QELMIX_STANDIN_FAIL", failing, 1);
    auto dib = patternDib(8, 8);
    { TNV tnv(dib.get()); }
    EXPECT_EQ(callsOf("TNVInitialize"), std::vector<std::string>{"TNVInitialize 1"});
    EXPECT_EQ(callsOf("TNVTerminate"), std::vector<std::string>{"TNVTerminate 0"});
    EXPECT_EQ(calls().front(), "load");
    EXPECT_EQ(calls().back(), "unload");
    EXPECT_FALSE(loaded("full"));
  }
}

TEST_F(Binding, BindingCodesMapToFailureCategories) {
  // HandleTNVError maps code 1 to ERR_OUT_OF_MEMORY and every other listed code to ERR_SOFTWARE;
  // code 0, checked after the loop, leaves the last error at 0.
  const std::pair<int, int> cases[] = {{1, ERR_OUT_OF_MEMORY}, {2, ERR_SOFTWARE}, {3, ERR_SOFTWARE},
                                       {6, ERR_SOFTWARE},      {7, ERR_SOFTWARE}, {8, ERR_SOFTWARE},
                                       {5, ERR_SOFTWARE},      {14, ERR_SOFTWARE}};
  auto dib = patternDib(8, 8);
  TNV tnv(dib.get());
  for (const auto& [code, category] : cases) {
    SCOPED_TRACE("code " + std::to_string(code));
    theLog.setLastError(0);
    tnv.HandleTNVError(code);
    EXPECT_EQ(theLog.getLastError(), category);
  }
  theLog.setLastError(0);
  tnv.HandleTNVError(0);
  EXPECT_EQ(theLog.getLastError(), 0);
}

TEST_F(Binding, MissingLibraryOrExportIsAFileMissing) {
  struct Case {
    const char* variant;
    bool startFails;
    const char* missing;
  };
  // With none no library loads; without the TNVOverrideDataLocation export the start fails;
  // without TNTaskGetNextStrip the start succeeds and only the conversion fails. Each case must
  // end in ERR_FILE_MISSING with the missing piece named in the fatal message.
  const Case cases[] = {{"none", true, "qelmix.dll"},
                        {"TNVOverrideDataLocation", true, "TNVOverrideDataLocation"},
                        {"TNTaskGetNextStrip", false, "TNTaskGetNextStrip"}};
  auto dib = patternDib(8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    std::remove((root + "/standin.log").c_str());
    theLog.setLastError(0);
    useVariant(c.variant);
    const int fatalBefore = countOf(errorLog(), "FATAL ERROR");
    {
      TNV tnv(dib.get());
      EXPECT_EQ(TNVAPI_IsBound(), c.startFails ? FALSE : TRUE);
      tnv.GetPreferences(0);
      COutputImage output(MODULE_IMAGE, 0, nullptr);
      EXPECT_FALSE(tnv.dibToImageBuffer(&output));
      EXPECT_EQ(theLog.getLastError(), ERR_FILE_MISSING);
      EXPECT_NE(lastFatal().find(c.missing), std::string::npos) << lastFatal();
    }
    EXPECT_EQ(countOf(errorLog(), "FATAL ERROR") - fatalBefore, 1);
    EXPECT_FALSE(loaded(c.variant));
    // Initialised as often as terminated, loaded as often as unloaded.
    EXPECT_EQ(callsOf("TNVInitialize").size(), callsOf("TNVTerminate").size());
    EXPECT_EQ(callsOf("load").size(), callsOf("unload").size());
    // However the failure happens, each TNVInitialize, load and TNTaskCreate must be matched by
    // its TNVTerminate, unload and TNTaskRemove.
    EXPECT_EQ(countCalls("TNTaskCreate"), countCalls("TNTaskRemove"));
  }
  // Without the library every start tries to load it again.
  std::remove((root + "/standin.log").c_str());
  useVariant("none");
  // The binding lock is held for the direct TNVAPI_Init calls; it is a recursive mutex.
  std::lock_guard<std::recursive_mutex> lock(TNVAPI_BindingLock());
  EXPECT_EQ(TNVAPI_Init(nullptr), TNVAPI_LIBRARY_FAILED);
  useVariant("full");
  EXPECT_EQ(TNVAPI_Init(nullptr), TNVAPI_OK);
  EXPECT_EQ(TNVAPI_Init(nullptr), TNVAPI_OK);
  // The second TNVAPI_Init finds the library already bound and returns TNVAPI_OK without a second
  // TNVInitialize.
  EXPECT_EQ(callsOf("TNVInitialize").size(), 1u) << "a bound library is not initialised twice";
  TNVAPI_Deinit();
}

// Three threads each convert four images, twelve bindings in all; every conversion must succeed,
// and the call log must show the bindings strictly one after another.
TEST_F(Binding, OneBindingAtATimeAcrossThreads) {
  constexpr int kThreads = 3;
  constexpr int kImages = 4;
  int converted[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &converted] {
      auto dib = patternDib(40 + t, 30);
      for (int i = 0; i < kImages; ++i) {
        COutputImage output(MODULE_IMAGE, 0, nullptr);
        TNV tnv(dib.get());
        tnv.GetPreferences(0);
        converted[t] += tnv.dibToImageBuffer(&output) ? 1 : 0;
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(converted[t], kImages);
  // Each binding runs from its load to its unload before the next one starts.
  const auto lines = calls();
  std::size_t i = 0;
  // Each binding must open with load and then TNVInitialize 1, show no TNVInitialize 2 before its
  // unload, and the walk must end exactly at the log's last line, so nothing interleaves or
  // trails.
  for (int image = 0; image < kThreads * kImages; ++image) {
    ASSERT_LT(i, lines.size());
    EXPECT_EQ(lines[i], "load");
    EXPECT_EQ(lines[i + 1], "TNVInitialize 1");
    while (i < lines.size() && lines[i] != "unload") {
      EXPECT_NE(lines[i], "TNVInitialize 2");
      ++i;
    }
    ++i;
  }
  EXPECT_EQ(i, lines.size());
}

// The strip loop run directly: an interleaved input of `height` rows, planar
// output, with the stand-in steered by the environment.
class StripLoop : public StandIn {
 protected:
  // 50 pixels, so each interleaved input row is 150 bytes.
  static constexpr int kWidth = 50;

  void SetUp() override {
    StandIn::SetUp();
    // The binding lock is taken before TNVAPI_Init and held until TearDown, so every TNVAPI call
    // of the test runs under it.
    lock = std::unique_lock<std::recursive_mutex>(TNVAPI_BindingLock());
    ASSERT_EQ(TNVAPI_Init(nullptr), TNVAPI_OK);
    record = TNVAPI_CreateNewTree();
    ASSERT_NE(record, nullptr);
  }
  void TearDown() override {
    std::free(out[0]);
    TNVAPI_DeleteTree(record);
    TNVAPI_Deinit();
    lock.unlock();
    StandIn::TearDown();
  }

  int run(int height, DWORD flags = 0x11) {
    // Channel c of pixel (x, y) is x * 3 + y * 7 + c * 50, cut to a byte; pixel (1, 2), channel 2
    // holds 3 + 14 + 100 = 117.
    input.assign(static_cast<std::size_t>(kWidth) * 3 * height, 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) input[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] = BYTE(x * 3 + y * 7 + c * 50);
    BYTE* p = input.data();
    // p, p + 1 and p + 2 are the first bytes of the three channels within one interleaved buffer
    // with rows of kWidth * 3 bytes; the planar results come back through out[0..2].
    return TNVAPI_ProcessImage(record, kWidth, static_cast<WORD>(height), kWidth * 3, flags, p, p + 1, p + 2,
                               &outWidth, &outHeight, 0x12, 1, &out[0], &out[1], &out[2]);
  }
  std::vector<std::string> copiedOut() const {
    std::vector<std::string> ranges;
    // TNTaskCopyOutPixels and its space are 20 characters, so what remains of each logged line is
    // the copied row range, such as "0 5".
    for (const auto& line : callsOf("TNTaskCopyOutPixels ")) ranges.push_back(line.substr(20));
    return ranges;
  }
  void expectPassThrough(int height, bool swapped = false) {
    ASSERT_EQ(outWidth, kWidth);
    ASSERT_EQ(outHeight, height);
    for (int c = 0; c < 3; ++c) {
      // With swapped set, output channel 0 is checked against input channel 2 and channel 2
      // against channel 0; channel 1 stays.
      const int from = swapped ? 2 - c : c;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x)
          ASSERT_EQ(out[c][static_cast<std::size_t>(y) * kWidth + x],
                    input[(static_cast<std::size_t>(y) * kWidth + x) * 3 + from])
              << "channel " << c << " row " << y << " column " << x;
    }
  }
  void expectTaskGone() {
    // A failed or stalled task must be removed exactly once, with out[0] left null, and a further
    // TNVAPI_NextStrip must report TNVAPI_LIBRARY_FAILED.
    EXPECT_EQ(countCalls("TNTaskRemove"), 1u);
    EXPECT_EQ(out[0], nullptr);
    WORD tile = 1, strip = 1;
    TNVAPI_GetStripRows(&tile, &strip);
    DWORD rows = 0;
    EXPECT_EQ(TNVAPI_NextStrip(&rows), TNVAPI_LIBRARY_FAILED) << "no task left";
  }

  std::unique_lock<std::recursive_mutex> lock;
  TNInstructions* record = nullptr;
  std::vector<BYTE> input;
  WORD outWidth = 0, outHeight = 0;
  BYTE* out[3] = {};
};

TEST_F(StripLoop, ShortStripsAndAShortLastStrip) {
  setenv("QELMIX_STANDIN_TILE_ROWS", "10", 1);
  setenv("QELMIX_STANDIN_STRIPS", "5,0,7", 1);
  ASSERT_EQ(run(37), TNVAPI_OK);
  expectPassThrough(37);
  // The expected copies are 5 and 7 rows, then 16, then the last 9 of 37; the strip of 0 rows adds
  // no copy.
  EXPECT_EQ(copiedOut(), (std::vector<std::string>{"0 5", "5 12", "12 28", "28 37"}));
  EXPECT_EQ(countCalls("TNTaskRemove"), 1u);
}

TEST_F(StripLoop, CopiesAreRoundedToWholeStrips) {
  setenv("QELMIX_STANDIN_STRIPS", "40", 1);
  ASSERT_EQ(run(50), TNVAPI_OK);
  expectPassThrough(50);
  // With strips of 40 rows over 50, the expected copies are 32 rows, then 16, then the last 2.
  EXPECT_EQ(copiedOut(), (std::vector<std::string>{"0 32", "32 48", "48 50"}));
}

TEST_F(StripLoop, RedAndBlueExchangedByTheFlag) {
  ASSERT_EQ(run(20, 0x11 | TNVAPI_SWAP_RED_BLUE), TNVAPI_OK);
  expectPassThrough(20, true);
}

TEST_F(StripLoop, StalledLibraryEndsTheLoop) {
  setenv("QELMIX_STANDIN_STRIPS", "8", 1);
  setenv("QELMIX_STANDIN_STALL", "1", 1);
  // A library that stops advancing after strips of 8 rows ends the loop with TNVAPI_STALLED.
  EXPECT_EQ(run(40), TNVAPI_STALLED);
  expectTaskGone();
}

TEST_F(StripLoop, StripsOfNoRowsAreRefused) {
  setenv("QELMIX_STANDIN_STRIP_ROWS", "0", 1);
  // A strip of zero rows ends the run with TNVAPI_BAD_DESCRIPTION.
  EXPECT_EQ(run(40), TNVAPI_BAD_DESCRIPTION);
  expectTaskGone();
}

TEST_F(StripLoop, FailingCallEndsTheTaskWithItsStatus) {
  for (const char* failing : {"TNTaskCopyInPixels=21", "TNTaskGetNextStrip=5", "TNTaskCopyOutPixels=66",
                              "TNTaskSetUp=29"}) {
    SCOPED_TRACE(failing);
    std::remove((root + "/standin.log").c_str());
    setenv("QELMIX_STANDIN_FAIL", failing, 1);
    EXPECT_EQ(run(40), TNVAPI_LIBRARY_FAILED);
    int status = 0;
    TNVAPI_GetLastTNVStatus(&status);
    // The injected status is the number after '=', so TNTaskCopyOutPixels=66 expects 66 from
    // TNVAPI_GetLastTNVStatus.
    EXPECT_EQ(status, std::atoi(std::strchr(failing, '=') + 1));
    expectTaskGone();
  }
}

TEST_F(StripLoop, SecondSetUpLeavesTheFirstTask) {
  TNVOutputDesc desc;
  std::vector<BYTE> rows(kWidth * 3 * 4);
  ASSERT_EQ(TNVAPI_SetUpTask(record, kWidth, 4, kWidth * 3, 0x11, &desc, 0x12, 4, 100), TNVAPI_OK);
  EXPECT_EQ(desc.width, kWidth);
  EXPECT_EQ(desc.rowBytes, 52) << "rounded up to the row alignment";
  // A second TNVAPI_SetUpTask while a task exists returns TNVAPI_TASK_READY and creates no new
  // task.
  EXPECT_EQ(TNVAPI_SetUpTask(record, kWidth, 4, kWidth * 3, 0x11, &desc, 0x12, 1, 100), TNVAPI_TASK_READY);
  EXPECT_EQ(countCalls("TNTaskCreate"), 1u);
  EXPECT_EQ(TNVAPI_CopyIn(rows.data(), rows.data() + 1, rows.data() + 2, 4), TNVAPI_OK);
  // The first TNVAPI_CopyIn already delivered all 4 rows, so the second returns
  // TNVAPI_ALL_ROWS_IN; the second TNVAPI_EndTask adds no TNTaskRemove.
  EXPECT_EQ(TNVAPI_CopyIn(rows.data(), rows.data() + 1, rows.data() + 2, 4), TNVAPI_ALL_ROWS_IN);
  TNVAPI_EndTask();
  TNVAPI_EndTask();
  EXPECT_EQ(countCalls("TNTaskRemove"), 1u);
}

TEST_F(StripLoop, WideImagesAreResizedTo580) {
  // With this setting the 1160 by 20 input comes back 580 wide and 10 tall; the input is all 9, so
  // the last byte of the third plane is 9.
  TNVAPI_SetResize(record, 1, 580);
  std::vector<BYTE> wide(1160 * 3 * 20, 9);
  ASSERT_EQ(TNVAPI_ProcessImage(record, 1160, 20, 1160 * 3, 0x11, wide.data(), wide.data() + 1, wide.data() + 2,
                                &outWidth, &outHeight, 0x12, 1, &out[0], &out[1], &out[2]),
            TNVAPI_OK);
  EXPECT_EQ(outWidth, 580);
  EXPECT_EQ(outHeight, 10);
  EXPECT_EQ(out[2][580 * 10 - 1], 9);
}

} // namespace
