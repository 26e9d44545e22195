// The page print loop on a port record holding a page made here, against the
// emulated printer and the stand-in image-quality library: copies, set-up
// once per page, the door's Retry and Cancel, and the spread-motor eject.
#include <filesystem>
#include <fstream>
#include <thread>

#include "monitor_fixture.h"
#include "print_loop.h"
#include "printer/image.h"
#include "spread_fault_module.h"

namespace {

using emu::Fault;

class PrintLoopTest : public MonitorTest {
 protected:
  void SetUp() override {
    setenv("VIVORA_LIBDIR", STANDIN_DIR, 1);
    MonitorTest::SetUp();
    if (HasFatalFailure()) return;
    installTestLuts();
    port = openPort();
    ASSERT_NE(port, nullptr);
    // Each test starts inside an open job with JOB_FIRST_PAGE set; the message list is cleared
    // after the start so that only the loop's own messages are counted.
    ASSERT_TRUE(startDoc(port));
    platform::clearShownMessageBoxes();
  }

  // A landscape page of the printer's size, filled with a ramp.
  void makePage(int width = 580, int height = 480) { makePage(port, width, height); }
  static void makePage(IniPort* port, int width = 580, int height = 480) {
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    // The image object is put on the record where the print loop reads it; a zero width or height
    // gives a page without pixels.
    port->image.reset(new CImage(129, "Image", header, 0, port->device.get()));
    std::vector<BYTE> bits(port->image->getDibSize());
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 7);
    port->image->copyBits(nullptr, bits.data(), bits.size());
  }

  // Commands sent since the transcript was last cleared, as (module, code).
  std::vector<std::pair<int, int>> buttons() {
    std::vector<std::pair<int, int>> out;
    for (const auto& c : commands())
      if (c.size() >= 2 && !(c[1] >= 0x80 && c[1] <= 0x85)) out.emplace_back(c[0], c[1]);
    return out;
  }
  static std::size_t count(const std::vector<std::pair<int, int>>& list, std::pair<int, int> what) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), what));
  }
  unsigned lutDownloads() {
    return onModule<emu::ImageLutModule>(129, [](emu::ImageLutModule& m) { return m.lutDownloads(); });
  }

  IniPort* port = nullptr;
};

// kPing is the control-module button that installPrinter answers, counting pings and moving the
// door.
const std::pair<int, int> kPing{128, 136}, kHome{130, 0}, kInit{129, 3}, kLut{129, 2}, kImage{129, 0},
    kPrint{129, 4};

TEST_F(PrintLoopTest, TwoCopiesOfTheFirstPageAreSetUpOnce) {
  makePage();
  port->copyCount = 2;
  emulator->transcript().clear();
  EXPECT_TRUE(PrintPageCopies(port));

  const auto sent = buttons();
  ASSERT_FALSE(sent.empty());
  // The job start's check stands for the first copy: set-up comes first.
  EXPECT_EQ(sent.front(), kInit);
  EXPECT_EQ(count(sent, kInit), 1u);
  EXPECT_EQ(count(sent, kLut), 1u);
  EXPECT_EQ(count(sent, kImage), 1u);
  // Initialisation, look-up table and image go out once for the page, while the print command goes
  // out once per copy.
  EXPECT_EQ(count(sent, kPrint), 2u);
  EXPECT_EQ(prints(), 2u);
  EXPECT_TRUE(boxes().empty());
  // After the page both JOB_FIRST_PAGE and JOB_ABORTED are clear.
  EXPECT_FALSE(port->JobFlags & (JOB_FIRST_PAGE | JOB_ABORTED));
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(PrintLoopTest, LaterPagesAreCheckedBeforeEveryCopy) {
  makePage();
  port->JobFlags &= ~JOB_FIRST_PAGE;
  port->copyCount = 2;
  emulator->transcript().clear();
  EXPECT_TRUE(PrintPageCopies(port));
  const auto sent = buttons();
  // A later page has no job-start check to rely on, so a ping comes first and every copy starts
  // with a home move.
  EXPECT_EQ(sent.front(), kPing);
  EXPECT_EQ(count(sent, kHome), 2u);
  EXPECT_EQ(count(sent, kPrint), 2u);
}

TEST_F(PrintLoopTest, DoorOpenThenRetryPrintsThePage) {
  makePage();
  port->JobFlags &= ~JOB_FIRST_PAGE;
  setError1(150);
  // The next ping sees the door open and brings up the message; the ping after the Retry answer is
  // ping + 2, which clears the error, so the page prints once.
  doorClosesAtPing = pings + 2; // closed by the time the user answers
  platform::setScript({"retry"});
  EXPECT_TRUE(PrintPageCopies(port));
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, text(IDS_DOOR_OPEN));
  EXPECT_EQ(shown[0].type, 0x10035u);
  EXPECT_EQ(prints(), 1u);
  EXPECT_FALSE(port->JobFlags & JOB_ABORTED);
}

TEST_F(PrintLoopTest, DoorOpenThenCancelDropsTheRestOfTheJob) {
  makePage();
  port->JobFlags &= ~JOB_FIRST_PAGE;
  setError1(150);
  platform::setScript({"cancel"});
  // Cancel makes the loop return FALSE with ERROR_CANCELLED and mark the job aborted before
  // anything is printed.
  EXPECT_FALSE(PrintPageCopies(port));
  EXPECT_EQ(boxes().size(), 1u);
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  EXPECT_TRUE(port->JobFlags & JOB_ABORTED);
  EXPECT_EQ(prints(), 0u);

  emulator->transcript().clear();
  BYTE data[128] = {};
  DWORD written = 0;
  EXPECT_TRUE(OrvMonWritePort(port, data, sizeof data, &written));
  EXPECT_EQ(written, sizeof data);
  // Data written after the abort is accepted but sends nothing to the printer.
  EXPECT_TRUE(commands().empty());
}

TEST_F(PrintLoopTest, FailureAfterTheFirstCopyGoesOnWithoutNewSetUp) {
  makePage();
  port->JobFlags &= ~JOB_FIRST_PAGE;
  port->copyCount = 3;
  // The door opens before the second copy and is closed again at Retry.
  doorOpensAtPing = pings + 2;
  doorClosesAtPing = pings + 3;
  platform::setScript({"retry"});
  emulator->transcript().clear();
  EXPECT_TRUE(PrintPageCopies(port));
  const auto sent = buttons();
  // The retry resumes at the print step, so initialisation and image are still sent once while all
  // three copies print.
  EXPECT_EQ(count(sent, kInit), 1u);
  EXPECT_EQ(count(sent, kImage), 1u);
  EXPECT_EQ(count(sent, kPrint), 3u);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, text(IDS_DOOR_OPEN));
}

TEST_F(PrintLoopTest, SpreadMotorFaultIsEjectedWithoutAMessage) {
  makePage();
  // The fault answers one print command with the spread-motor error; the loop ejects the sheet,
  // prints again without a message and returns TRUE.
  emulator->addFault(Fault::deviceError(emu::kErrorSpreadMotor).on(129, 4));
  EXPECT_TRUE(PrintPageCopies(port));
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(ejects(), 1);
  EXPECT_FALSE(port->JobFlags & JOB_ABORTED);
}

TEST_F(PrintLoopTest, SpreadMotorFaultClearedOnEveryCopyStillGivesEveryCopy) {
  makePage();
  // The added module raises the spread-motor fault on every copy; each fault ends in one eject and
  // every copy still prints.
  emulator->withPrinter([](emu::EmuPrinter& p) { p.addModule(std::make_unique<SpreadFaultEveryCopy>()); });
  port->copyCount = 4;
  EXPECT_TRUE(PrintPageCopies(port));
  EXPECT_EQ(prints(), 4u);
  EXPECT_EQ(ejects(), 4);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(PrintLoopTest, SpreadMotorFaultThatStaysEndsAsDeviceProblemAfterThreeEjects) {
  makePage();
  emulator->addFault(Fault::deviceError(emu::kErrorSpreadMotor).on(129, 4).times(Fault::kForever));
  // When the fault never clears, the loop stops after kMaxEjectsWithoutProgress ejects, shows the
  // device-internal message and returns FALSE.
  EXPECT_FALSE(PrintPageCopies(port));
  EXPECT_EQ(ejects(), kMaxEjectsWithoutProgress);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, text(IDS_DEVICE_INTERNAL));
  emulator->clearFaults();
}

TEST_F(PrintLoopTest, SetUpStepThatFailsWithoutCategoryStopsThePage) {
  makePage(0, 0); // a page without pixels: the image send fails and says nothing
  EXPECT_FALSE(PrintPageCopies(port));
  EXPECT_EQ(prints(), 0u);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, text(IDS_SOFTWARE_PROBLEM));
  // A set-up failure that carries no error category is reported as a software problem, both on
  // screen and in the log.
  EXPECT_EQ(theLog.getLastError(), ERR_SOFTWARE);
}

// Two spooler threads, each with a job on its own port and printer; run
// under the thread sanitizer this shows the monitor's shared state guarded.
TEST_F(PrintLoopTest, JobsOnTwoPortsRunFromTwoThreads) {
  emu::EmulatorOptions options;
  // The second emulator listens on its own socket, and VIVORA_LPT2 sends LPT2 to it, so each
  // thread drives its own printer.
  options.socketPath = root + "/lpt2.sock";
  emu::Emulator second(options);
  PingScript secondScript;
  installPrinter(second, secondScript);
  std::string error;
  ASSERT_TRUE(second.start(&error)) << error;
  setenv("VIVORA_LPT2", ("unix:" + options.socketPath).c_str(), 1);
  // The fixture's port is closed first so the thread can open LPT1: again instead of getting
  // ERROR_BUSY.
  ASSERT_TRUE(OrvMonClosePort(port));

  auto job = [this](const char* name, BOOL* printed) {
    MONITOR portMonitor = FakePortMonitor::table();
    HANDLE h = nullptr;
    std::string n = name, printer = std::string("Printer on ") + name;
    if (!monitor.pfnOpenPortEx(n.data(), printer.data(), &h, &portMonitor)) return;
    IniPort* p = static_cast<IniPort*>(h);
    if (monitor.pfnStartDocPort(p, printer.data(), 1, 1, nullptr)) {
      makePage(p);
      p->copyCount = 2;
      *printed = PrintPageCopies(p);
      monitor.pfnEndDocPort(p);
    }
    monitor.pfnClosePort(p);
  };
  BOOL first = FALSE, other = FALSE;
  std::thread a(job, "LPT1:", &first);
  std::thread b(job, "LPT2:", &other);
  a.join();
  b.join();
  unsetenv("VIVORA_LPT2");
  second.stop();
  EXPECT_TRUE(first);
  EXPECT_TRUE(other);
  unsigned secondPrints = 0;
  second.withPrinter([&](emu::EmuPrinter& p) {
    secondPrints = static_cast<emu::ImageLutModule*>(p.module(129))->prints();
  });
  // The fixture's port printed nothing before it was closed, so both printers show exactly the two
  // copies of their own thread's job.
  EXPECT_EQ(prints(), 2u);
  EXPECT_EQ(secondPrints, 2u);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(PrintLoopTest, NoCopiesPrintsNothing) {
  makePage();
  port->copyCount = 0;
  emulator->transcript().clear();
  // With no copies the loop returns TRUE without sending any command.
  EXPECT_TRUE(PrintPageCopies(port));
  EXPECT_TRUE(buttons().empty());
}

} // namespace
