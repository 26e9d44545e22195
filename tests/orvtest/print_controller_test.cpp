// The print controller's failure handler, category by category, in-process
// against the emulated printer.
#include <fstream>

#include "emulated_printer.h"
#include "emulator/control_status.h"
#include "emulator/emu_image_lut.h"
#include "emulator/emu_spread.h"
#include "emulator/lut_file.h"
#include "emulator/vivora_printer_modules.h"
#include "orvtest/print_controller.h"
#include "orvtest/test_photo.h"
#include "spread_fault_module.h"

namespace {

class HandlerTest : public EmulatedPrinter {
 protected:
  void SetUp() override {
    EmulatedPrinter::SetUp();
    emulator->withPrinter(emu::installVivoraPrinterModules);
    // Prompts are switched off and the box record is emptied, so each test sees only the message
    // boxes its own handler calls show, answered from the script it sets.
    platform::setTerminalPrompts(false);
    platform::clearShownMessageBoxes();
  }
  void TearDown() override {
    // The script is emptied so answers a test did not use cannot reach the next test.
    platform::setScript({});
    platform::clearShownMessageBoxes();
    EmulatedPrinter::TearDown();
  }
  // Sets the device error code that module 128 reports. The static cast relies on module 128 being
  // a ControlStatusModule, as installed in SetUp.
  void setError1(std::uint8_t code) {
    emulator->withPrinter([code](emu::EmuPrinter& p) {
      static_cast<emu::ControlStatusModule*>(p.module(128))->setError1Code(code);
    });
  }
  // Reads the eject count of the spread motor at module 131 inside withPrinter and copies it out
  // through the captured reference.
  int ejects() {
    int n = 0;
    emulator->withPrinter([&n](emu::EmuPrinter& p) { n = static_cast<emu::EmuSpreadMotor*>(p.module(131))->ejectCount(); });
    return n;
  }
};

TEST_F(HandlerTest, EveryCategoryAnswersWithItsMessage) {
  using namespace orvtest_text;
  // Each row scripts one answer (or none) and states the expected result of handleError, the
  // logged category afterwards and the one box due. A null text means that no box may appear.
  const struct {
    const char* name;
    int category;
    std::uint8_t error1;  // the printer's device error code meanwhile
    const char* answer;   // null: no box is due
    const char* text;
    unsigned type;
    int expected;         // 0 retry, 1 stop
    int categoryAfter;
  } cases[] = {
      {"none", 0, 0, nullptr, nullptr, 0, 0, 0},
      {"disk full", 1, 0, nullptr, nullptr, 0, 1, 1},
      {"file missing retry", 2, 0, "retry", kFileMissing, 0x10015, 0, 0},
      {"out of memory cancel", 3, 0, "cancel", kOutOfMemory, 0x10015, 1, 3},
      {"communication cancel", 4, 0, "cancel", kCommunication, 0x10015, 1, 4},
      {"communication retry reopens", 4, 0, "retry", kCommunication, 0x10015, 0, 0},
      {"device failure without code", 5, 0, nullptr, nullptr, 0, 1, 0},
      {"device failure: door", 5, 150, "cancel", kTrayOpen, 0x10035, 1, 8},
      {"device failure: calibration", 5, 155, "retry", kOutOfCalibration, 0x10035, 0, 0},
      {"device internal retry", 6, 0, "retry", kDeviceInternal, 0x10015, 0, 0},
      {"out of film cancel", 9, 0, "cancel", kOutOfFilm, 0x10035, 1, 9},
      {"film jam", 10, 0, "cancel", kFilmJam, 0x10015, 1, 10},
      {"temperature retry", 12, 0, "retry", kTemperature, 0x10035, 0, 0},
      {"software", -1, 0, "cancel", kSoftware, 0x10015, 1, -1},
      {"system", -2, 0, "cancel", kSystem, 0x10015, 1, -2},
      {"connection", -3, 0, nullptr, nullptr, 0, 1, -3},
      {"unknown", 42, 0, nullptr, nullptr, 0, 1, 42},
  };
  // One device and one controller serve every row. Before each row the error code, the box record
  // and the script are reset, so only the controller's own state carries over from one row to the
  // next.
  COrvane device(1);
  CPrintController controller(&device, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setError1(c.error1);
    platform::clearShownMessageBoxes();
    platform::setScript(c.answer ? std::vector<std::string>{c.answer} : std::vector<std::string>{});
    theLog.setLastError(c.category);
    EXPECT_EQ(controller.handleError(), c.expected);
    EXPECT_EQ(theLog.getLastError(), c.categoryAfter);
    const auto shown = platform::shownMessageBoxes();
    // A row with no text passes only if nothing at all was shown, not merely if its box is
    // missing.
    if (!c.text) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.text);
    EXPECT_EQ(shown[0].type, c.type);
  }
  // The logged category is shared with later tests, so it is returned to 0.
  theLog.setLastError(0);
}

TEST_F(HandlerTest, CancelledTrayMessageLeavesTheCancelledError) {
  COrvane device(1);
  CPrintController controller(&device, nullptr);
  platform::setScript({"cancel"});
  // The Win32 last error is zeroed before the call, so ERROR_CANCELLED afterwards can only come
  // from handleError.
  theLog.setLastError(ERR_DOOR_OPEN);
  SetLastError(0);
  EXPECT_EQ(controller.handleError(), 1);
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  theLog.setLastError(0);
}

// Each of the first kMaxEjectRetries spread-motor failures ejects once and returns 0 with no box.
// The next one ejects no more, returns 1 after the scripted cancel and shows the internal-device
// text. For example, with a limit of 3 the eject count reads 1, 2, 3 and then stays at 3.
TEST_F(HandlerTest, SpreadMotorIsEjectedSilentlyThreeTimesThenReportedAsInternal) {
  COrvane device(1);
  CPrintController controller(&device, nullptr);
  for (int i = 1; i <= CPrintController::kMaxEjectRetries; ++i) {
    setError1(emu::kErrorSpreadMotor);
    theLog.setLastError(ERR_SPREAD_MOTOR);
    EXPECT_EQ(controller.handleError(), 0);
    EXPECT_EQ(ejects(), i);
  }
  EXPECT_TRUE(platform::shownMessageBoxes().empty());
  platform::setScript({"cancel"});
  theLog.setLastError(ERR_SPREAD_MOTOR);
  EXPECT_EQ(controller.handleError(), 1);
  EXPECT_EQ(ejects(), CPrintController::kMaxEjectRetries);
  const auto shown = platform::shownMessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, orvtest_text::kDeviceInternal);
  theLog.setLastError(0);
}

TEST_F(HandlerTest, PingTriesFiveTimesAndOpenPrinterFindsThePort) {
  COrvane device(1);
  CPrintController controller(&device, nullptr);
  // The fault answers status 0 for five matching commands. The failing ping spends all five and
  // logs ERR_DEVICE_FAILURE, so the following ping meets no fault.
  emulator->addFault(emu::Fault::status(0).on(128, 136).times(5));
  EXPECT_FALSE(controller.ping());
  EXPECT_EQ(theLog.getLastError(), ERR_DEVICE_FAILURE);
  EXPECT_TRUE(controller.ping()) << "the fault is spent";
  // openPrinter must leave port 1 recorded on the device while closing the port again.
  EXPECT_TRUE(controller.openPrinter());
  EXPECT_EQ(device.getPort(), 1);
  EXPECT_FALSE(device.isOpen()) << "the port is closed again";
}

// Module 128 of a printer whose film runs out: the person at the printer
// loads a new pack once the host has read the out-of-film code.
class FilmLoadingControl : public emu::ControlStatusModule {
 public:
  FilmLoadingControl() { setPingWhileFaulted(true); }
  // The base module answers first. Only when the reply to a read of kError1Code carries kOutOfFilm
  // in byte 4 are 10 more films loaded, so the refill happens after the host has read the code.
  void onCommand(const emu::Command& c, emu::Reply& r) override {
    emu::ControlStatusModule::onCommand(c, r);
    if (c.code() == emu::ITEM_READ_BYTE && c.item() == kError1Code && r.bytes[4] == kOutOfFilm) {
      printer()->loadFilm(10);
      ++loads;
    }
  }
  int loads = 0;
};

class PrintJobTest : public HandlerTest {
 protected:
  void SetUp() override {
    // The environment variable is set before the base SetUp runs. The files are written under root
    // + "/c/...", which is where the Windows-style paths given to makeFolders and printJob are
    // found.
    setenv("VIVORA_LIBDIR", STANDIN_DIR, 1);
    HandlerTest::SetUp();
    ASSERT_TRUE(platform::makeFolders("C:\\scratch\\"));
    ASSERT_TRUE(platform::makeFolders("c:\\Program Files\\Common Files\\Kestrin Imaging\\Lutfiles\\"));
    write(root + "/c/Program Files/Common Files/Kestrin Imaging/Lutfiles/" + emu::lutFileName('H', 2, 2),
          emu::encodeLut(emu::makeLut('H', 2, 2)));
    write(root + "/c/scratch/testimag.bmp", orvtest::makeTestPhoto(580, 480));
  }
  static void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Each call opens its own device on port 1 and builds a fresh controller, so no controller state
  // links one print job to another.
  BOOL print(int copies) {
    COrvane device(1);
    device.open(1);
    CPrintController controller(&device, nullptr);
    return controller.printJob(1, copies, "C:\\scratch\\testimag.bmp", 0, 0, 2, 0);
  }
  std::size_t films() {
    std::size_t n = 0;
    // A copy counts once module 129 has recorded a print file, so refused print commands do not
    // add to this count.
    emulator->withPrinter([&](emu::EmuPrinter& p) { n = dynamic_cast<emu::ImageLutModule*>(p.module(129))->printFiles().size(); });
    return n;
  }
  int printCommands() {
    int n = 0;
    // This counts every print command sent to module 129, refused ones included, so it can exceed
    // films().
    for (const auto& e : emulator->transcript().events(emu::EventKind::Command))
      n += e.bytes.size() >= 2 && e.bytes[0] == 129 && e.bytes[1] == emu::ImageLutModule::kPrintImage;
    return n;
  }
};

TEST_F(PrintJobTest, SpreadFaultClearedOnEveryCopyStillGivesEveryCopy) {
  // The fault module raises a spread fault on every copy. Four copies therefore need four ejects
  // and four films, and any box shown fails the test.
  emulator->withPrinter([](emu::EmuPrinter& p) { p.addModule(std::make_unique<SpreadFaultEveryCopy>()); });
  EXPECT_TRUE(print(4));
  EXPECT_EQ(films(), 4u);
  EXPECT_EQ(ejects(), 4);
  for (const auto& box : platform::shownMessageBoxes()) ADD_FAILURE() << box.text;
}

TEST_F(PrintJobTest, OutOfFilmAsksForFilmAndRetryPrintsTheRest) {
  int loads = 0;
  emulator->withPrinter([](emu::EmuPrinter& p) {
    p.setFilmRunsOut(true);
    p.addModule(std::make_unique<FilmLoadingControl>());
  });
  platform::setScript({"retry"});
  // With 12 copies the film runs out once. The single scripted retry answers the one out-of-film
  // box, and the refused copy is sent again, which gives 13 print commands for 12 films.
  EXPECT_TRUE(print(12));
  emulator->withPrinter([&](emu::EmuPrinter& p) { loads = static_cast<FilmLoadingControl*>(p.module(128))->loads; });
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(films(), 12u) << "none lost or doubled";
  EXPECT_EQ(printCommands(), 13) << "copy 11 once refused";
  const auto shown = platform::shownMessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, orvtest_text::kOutOfFilm);
  EXPECT_EQ(shown[0].type, 0x10035u);
}

} // namespace
