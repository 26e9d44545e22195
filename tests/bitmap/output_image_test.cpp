// COutputImage: where the line writers put each colour, and a whole page sent
// to the emulated printer, which decodes what arrived back into planes.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "emulated_printer.h"
#include "emulator/printer_image.h"
#include "printer/output_image.h"

namespace {

// The offsets below take a segment as 580 bytes and the page as 480 lines; a buffer line holds the
// three colour segments, 3 * 580 = 1740 bytes.
constexpr int kW = COutputImage::kSegment;
constexpr int kH = COutputImage::kLines;

// A plane whose every byte depends on colour, line and pixel.
std::vector<BYTE> plane(int colour) {
  // Each byte mixes colour, line and pixel, so a byte in the wrong plane, line or column shows up
  // in the comparison.
  std::vector<BYTE> p(static_cast<std::size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p[y * kW + x] = static_cast<BYTE>(x * 7 + y * 13 + colour * 101 + 1);
  return p;
}

// planes[0] goes to green, [1] to red and [2] to blue; the decoded page's planes are compared in
// that same order.
void fill(COutputImage& image, const std::vector<BYTE> (&planes)[3]) {
  for (int y = 0; y < kH; ++y) {
    ASSERT_TRUE(image.writeGreenLine(planes[0].data() + y * kW, kW, y, 1));
    ASSERT_TRUE(image.writeRedLine(planes[1].data() + y * kW, kW, y, 1));
    ASSERT_TRUE(image.writeBlueLine(planes[2].data() + y * kW, kW, y, 1));
  }
}

class OutputImageTest : public EmulatedPrinter {
 protected:
  void SetUp() override {
    EmulatedPrinter::SetUp();
    // Without this module, pages() would have nothing to return.
    emulator->addModule(std::make_unique<emu::ImageDataModule>());
  }
  std::vector<emu::PrinterImage> pages() {
    std::vector<emu::PrinterImage> out;
    emulator->withPrinter([&](emu::EmuPrinter& p) {
      // The module in the MODULE_IMAGE slot is the ImageDataModule added in SetUp.
      out = static_cast<emu::ImageDataModule*>(p.module(MODULE_IMAGE))->pages();
    });
    return out;
  }
  std::string errorLog() const {
    std::string text;
    // The DOS path is mapped under the test root; a missing file gives an empty string.
    if (std::FILE* f = std::fopen(platform::translatePath("C:\\WINDOWS\\TEMP\\err000.txt").c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }
};

TEST_F(OutputImageTest, LineWritersPlaceEachColourWithItsDisplacement) {
  COrvane device(1);
  struct Case {
    int colour, line, landscape;
    std::size_t offset;
  } cases[] = {
      {COutputImage::kRed, 0, 0, 2320},   // buffer line 1, bytes 580..1159
      {COutputImage::kBlue, 0, 0, 4640},  // buffer line 2, bytes 1160..1739
      {COutputImage::kGreen, 0, 0, 0},
      {COutputImage::kGreen, 479, 0, 479 * 1740},
      {COutputImage::kBlue, 479, 0, 838680 - 580},
      {COutputImage::kGreen, 0, 1, 479 * 1740},
      {COutputImage::kGreen, 479, 1, 0},
      {COutputImage::kRed, 479, 1, 2320},
  };
  // 600 bytes, more than a segment; only 580 nonzero bytes may appear.
  const std::vector<BYTE> line(600, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.colour) + " line " + std::to_string(c.line) + " landscape " +
                 std::to_string(c.landscape));
    COutputImage image(MODULE_IMAGE, 0, &device);
    ASSERT_NE(image.getBuffer(), nullptr);
    image.setLandscape(c.landscape);
    // A line longer than a segment is cut to it.
    ASSERT_TRUE(image.writeLine(line.data(), 600, c.line, 1, c.colour));
    const BYTE* b = image.getBuffer();
    std::size_t written = 0;
    for (std::size_t i = 0; i < COutputImage::kBufferSize; ++i) written += b[i] != 0;
    EXPECT_EQ(written, 580u);
    EXPECT_EQ(b[c.offset], 0x5A);
    EXPECT_EQ(b[c.offset + 579], 0x5A);
  }
}

TEST_F(OutputImageTest, LineRangesAreCheckedInEveryBuild) {
  COrvane device(1);
  COutputImage image(MODULE_IMAGE, 0, &device);
  const std::vector<BYTE> line(580, 0x77);
  struct Case {
    int first, count, length, colour;
    bool accepted;
  } cases[] = {
      {0, 480, 580, 0, true}, {479, 1, 580, 2, true}, {0, 0, 580, 1, true},
      {-1, 1, 580, 0, false}, {480, 1, 580, 0, false}, {479, 2, 580, 0, false},
      {0, -1, 580, 0, false}, {0, 1, -5, 0, false},   {0, 1, 580, 3, false},
      {0, 1, 580, -1, false}, {100, 2147483647, 580, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count) + " len " + std::to_string(c.length));
    EXPECT_EQ(image.writeLine(line.data(), c.length, c.first, c.count, c.colour), c.accepted ? TRUE : FALSE);
  }
  // The same source goes to every line of the range.
  for (int y = 0; y < kH; ++y) EXPECT_EQ(image.getBuffer()[y * 1740 + 300], 0x77);
}

TEST_F(OutputImageTest, PageArrivesInFramesAndDecodesToTheSourcePlanes) {
  const std::vector<BYTE> planes[3] = {plane(0), plane(1), plane(2)};
  for (int landscape : {0, 1}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    // Cleared so the frame counts below cover only this page.
    emulator->transcript().clear();
    COrvane device(1);
    COutputImage image(MODULE_IMAGE, 0, &device);
    image.setLandscape(landscape);
    fill(image, planes);
    ASSERT_TRUE(image.send());

    // The two-byte command, then 1292 full frames and one of the last 172 bytes.
    const std::vector<emu::Event> frames = events(emu::EventKind::Frame);
    // 838680 bytes at 649 per 650-byte frame: 1292 * 649 = 838508, leaving 172 for a last frame of
    // 173. Each frame carries one type byte, 0x60 for the full frames and 0x50 for the last.
    ASSERT_EQ(frames.size(), 1u + 1293u);
    EXPECT_EQ(frames[0].length, 3u);
    EXPECT_EQ(frames[1].length, 650u);
    EXPECT_EQ(frames[1].frameType, 0x60);
    EXPECT_EQ(frames.back().length, 173u);
    EXPECT_EQ(frames.back().frameType, 0x50);
    const std::vector<emu::Event> ends = events(emu::EventKind::DataPhaseEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].length, 838680u);

    const std::vector<emu::PrinterImage> received = pages();
    ASSERT_FALSE(received.empty());
    const emu::PrinterImage& page = received.back();
    EXPECT_TRUE(page.marginsClear);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < kH; ++y) {
        const int source = landscape ? kH - 1 - y : y;
        ASSERT_TRUE(std::equal(page.plane(c).begin() + y * kW, page.plane(c).begin() + (y + 1) * kW,
                               planes[c].begin() + source * kW))
            << "colour " << c << " line " << y;
      }
  }
  EXPECT_NE(sequenceLog().find("sendCallBack: buffer (0x"), std::string::npos);
  EXPECT_NE(sequenceLog().find("size (838680)"), std::string::npos);
}

TEST_F(OutputImageTest, PrioritiesAreRestoredWhateverTheOutcome) {
  // Starting below normal lets the checks show the priority was put back, not just left at normal.
  ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
  const DWORD processClass = GetPriorityClass(GetCurrentProcess());
  {
    COrvane device(1);
    COutputImage image(MODULE_IMAGE, 0, &device);
    EXPECT_TRUE(image.send());
  }
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), processClass);
  {
    // A device that is not open fails the first write.
    COrvane device(1);
    COutputImage image(MODULE_IMAGE, 0, &device);
    // Calling the callback straight, without send, checks that the priorities are also put back
    // after a failed write.
    EXPECT_FALSE(image.sendCallBack());
    EXPECT_EQ(theLog.getLastError(), ERR_COMMUNICATION);
  }
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), processClass);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL); // refused to an ordinary user: harmless
}

// Takes from this process the right to raise its priority, as an ordinary
// user's process has none.
void dropPriorityRights() {
  const rlimit none{0, 0};
  // A nice limit of 0 stops the process lowering its nice value, that is, raising its priority.
  setrlimit(RLIMIT_NICE, &none);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  // If the capabilities cannot be read, only the limit above applies.
  if (syscall(SYS_capget, &header, caps) != 0) return;
  for (auto& c : caps) {
    // Clears CAP_SYS_NICE from the effective and permitted sets.
    c.effective &= ~(1u << (CAP_SYS_NICE % 32));
    c.permitted &= ~(1u << (CAP_SYS_NICE % 32));
  }
  syscall(SYS_capset, &header, caps);
}

TEST_F(OutputImageTest, RefusedRaiseIsOnlyAWarning) {
  // The check runs in a child process, so the rights are dropped only there. The child prints its
  // results and exits 0 only if all of them hold, and the expected text shows which one failed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dropPriorityRights();
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
        const DWORD processClass = GetPriorityClass(GetCurrentProcess());
        COrvane device(1);
        COutputImage image(MODULE_IMAGE, 0, &device);
        const bool sent = image.send();
        const std::string log = errorLog();
        const bool warned = log.find("Warning - SetPriorityClass: Failed") != std::string::npos &&
                            log.find("Warning - SetThreadPriority: Failed") != std::string::npos;
        const bool restored = GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_BELOW_NORMAL &&
                              GetPriorityClass(GetCurrentProcess()) == processClass;
        std::fprintf(stderr, "sent %d warned %d restored %d pages %zu category %d\n", sent, warned, restored,
                     pages().size(), theLog.getLastError());
        std::exit(sent && warned && restored && pages().size() == 1 && theLog.getLastError() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "sent 1 warned 1 restored 1 pages 1 category 0");
}

TEST_F(OutputImageTest, DecoderTakesOnlyWholePrinterImages) {
  // kSize zero bytes decode; one byte fewer is refused as not a whole image.
  std::vector<std::uint8_t> bytes(emu::PrinterImage::kSize, 0);
  EXPECT_TRUE(emu::decodePrinterImage(bytes.data(), bytes.size()).has_value());
  EXPECT_FALSE(emu::decodePrinterImage(bytes.data(), bytes.size() - 1).has_value());
  bytes[0 * 1740 + 580] = 1; // red of buffer line 0 is never written
  EXPECT_FALSE(emu::decodePrinterImage(bytes.data(), bytes.size())->marginsClear);
}

} // namespace
