// The slow scan motor, spread motor and NV Ram modules against the emulated
// printer: the code each handler sends, the order and values of the item
// transfers, failures, and the NV Ram's guard over unread items.
#include <array>
#include <functional>

#include "emulated_printer.h"
#include "emulator/emu_motors.h"
#include "emulator/emu_nvram.h"
#include "emulator/emu_slow_scan.h"
#include "emulator/emu_spread.h"
#include "printer/nvram.h"
#include "printer/slow_scan_motor.h"
#include "printer/spread_motor.h"

namespace {

using emu::EventKind;
using emu::Fault;
using Bytes = std::vector<std::uint8_t>;

// Builds an 8-byte command: module, code, flags, item, then four value bytes.
Bytes cmd(int module, int code, int flags, int item = 0, std::array<std::uint8_t, 4> value = {}) {
  return {static_cast<std::uint8_t>(module), static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(flags),
          static_cast<std::uint8_t>(item), value[0], value[1], value[2], value[3]};
}
// Reads carry flags 0x81, and writes and buttons carry 0x01.
Bytes readByte(int module, int item) { return cmd(module, 0x81, 0x81, item); }
Bytes readShort(int module, int item) { return cmd(module, 0x83, 0x81, item); }
Bytes writeByte(int module, int item, std::uint8_t v) { return cmd(module, 0x80, 0x01, item, {v, 0, 0, 0}); }
// The high byte goes first, so 300 becomes 0x01, 0x2C.
Bytes writeShort(int module, int item, WORD v) {
  return cmd(module, 0x82, 0x01, item, {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 0, 0});
}
// A button is its code with flags 0x01, item 0 and no value.
Bytes button(int module, int code) { return cmd(module, code, 0x01); }

// Codes 0x80 to 0x85 are item transfers; any other code is treated as a button.
bool isItemCode(std::uint8_t code) { return code >= 0x80 && code <= 0x85; }

// The NV Ram's list order: (item id, size).
const std::pair<int, int> kNvRamItems[] = {
    {44, 1}, {0, 2},  {45, 1}, {47, 1}, {46, 1}, {48, 1}, {50, 1}, {49, 1}, {51, 1}, {53, 1}, {52, 1},
    {2, 2},  {59, 1}, {4, 2},  {55, 1}, {6, 2},  {57, 1}, {60, 1}, {30, 2}, {8, 2},  {10, 2}};

// A size of 1 maps to a byte read and a size of 2 to a short read.
std::vector<Bytes> nvRamReads() {
  std::vector<Bytes> out;
  for (const auto& [id, size] : kNvRamItems) out.push_back(size == 1 ? readByte(133, id) : readShort(133, id));
  return out;
}

class Motors : public EmulatedPrinter {
 protected:
  void SetUp() override {
    EmulatedPrinter::SetUp();
    emulator->withPrinter(emu::installMotorModules);
  }
  void clearTranscript() { emulator->transcript().clear(); }
  // commands() returns a fresh copy, so its entries can be moved out.
  std::vector<Bytes> buttonCommands() {
    std::vector<Bytes> out;
    for (Bytes& c : commands())
      if (!isItemCode(c[1])) out.push_back(std::move(c));
    return out;
  }
  // Runs fn against the emulator's module id inside withPrinter, so state is inspected on the
  // printer's side.
  template <class Fn>
  void withModule(std::uint8_t id, Fn fn) {
    emulator->withPrinter([&](emu::EmuPrinter& p) { fn(*p.module(id)); });
  }

  COrvane device;
};

// ---- every handler: its button's code, its label, its answer ---------------

struct HandlerCase {
  const char* name;
  int module;
  int code;
  const char* logLine;
  std::function<BOOL(COrvane*)> run;
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

// Each run builds a new module on the given device, whose constructor does its own reads, and then
// calls the handler once.
template <class M>
std::function<BOOL(COrvane*)> on(int id, const char* name, BOOL (M::*handler)()) {
  return [=](COrvane* device) {
    M module(id, name, device);
    return (module.*handler)();
  };
}

// Off, Enable Spreading and Disable Spreading all send code 3 and differ only in the enable value
// they write first.
const HandlerCase kHandlers[] = {
    {"SlowScanTest", 130, 5, "Slow Scan Motor: Test", on(130, "Slow Scan Motor", &CSlowScanMotor::test)},
    {"HomeHead", 130, 0, "Slow Scan Motor: Home Head", on(130, "Slow Scan Motor", &CSlowScanMotor::homeHead)},
    {"MoveHeadRel", 130, 1, "Slow Scan Motor: Move Head Rel.", on(130, "Slow Scan Motor", &CSlowScanMotor::moveHeadRel)},
    {"MoveHeadAbs", 130, 2, "Slow Scan Motor: Move Head Abs.", on(130, "Slow Scan Motor", &CSlowScanMotor::moveHeadAbs)},
    {"MoveHeadEnd", 130, 3, "Slow Scan Motor: Move Head End", on(130, "Slow Scan Motor", &CSlowScanMotor::moveHeadEnd)},
    {"MoveHeadSop", 130, 4, "Slow Scan Motor: Move Head SOP", on(130, "Slow Scan Motor", &CSlowScanMotor::moveHeadSop)},
    {"SpreadTest", 131, 0, "Spread Motor: Test", on(131, "Spread Motor", &CSpreadMotor::test)},
    {"EjectFilm", 131, 1, "Spread Motor: Eject Film", on(131, "Spread Motor", &CSpreadMotor::ejectFilm)},
    {"On", 131, 2, "Spread Motor: On", on(131, "Spread Motor", &CSpreadMotor::on)},
    {"Off", 131, 3, "Spread Motor: Off", on(131, "Spread Motor", &CSpreadMotor::off)},
    {"EnableSpreading", 131, 3, "Spread Motor: Enable Spreading", on(131, "Spread Motor", &CSpreadMotor::enableSpreading)},
    {"DisableSpreading", 131, 3, "Spread Motor: Disable Spreading", on(131, "Spread Motor", &CSpreadMotor::disableSpreading)},
    {"NvRamGet", 133, 0, "NV Ram: Get", on(133, "NV Ram", &CNvRam::get)},
    {"NvRamSet", 133, 1, "NV Ram: Set", on(133, "NV Ram", &CNvRam::set)},
    {"NvRamTest", 133, 2, "NV Ram: Test", on(133, "NV Ram", &CNvRam::test)},
};

class Handlers : public Motors, public ::testing::WithParamInterface<HandlerCase> {};

// Exactly one non-item command must be sent, the handler's own button, and the category must stay
// clear.
TEST_P(Handlers, SendTheCodeOfTheirOwnButton) {
  const HandlerCase& c = GetParam();
  EXPECT_TRUE(c.run(&device));
  EXPECT_EQ(buttonCommands(), (std::vector<Bytes>{button(c.module, c.code)}));
  EXPECT_NE(sequenceLog().find(c.logLine), std::string::npos) << sequenceLog();
  EXPECT_EQ(theLog.getLastError(), 0);
}

// Both failure and fatal replies give false and ERR_DEVICE_FAILURE. The category is reset and the
// transcript cleared on each pass so that the two statuses are checked independently.
TEST_P(Handlers, FailureOrFatalReplyGivesFalse) {
  const HandlerCase& c = GetParam();
  for (int status : {emu::STATUS_FAILURE, emu::STATUS_FATAL}) {
    SCOPED_TRACE(status);
    theLog.setLastError(0);
    clearTranscript();
    emulator->addFault(Fault::status(status).on(c.module, c.code));
    EXPECT_FALSE(c.run(&device));
    EXPECT_EQ(theLog.getLastError(), ERR_DEVICE_FAILURE);
    // The read-back after the command is refused while the category is
    // pending: the command is the last thing the printer sees.
    const auto sent = commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), button(c.module, c.code));
  }
}

// With a category already pending, the module neither connects nor sends, and the pending category
// is kept.
TEST_P(Handlers, PendingCategorySendsNothing) {
  theLog.setLastError(ERR_DOOR_OPEN);
  EXPECT_FALSE(GetParam().run(&device));
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(events(EventKind::Connect).empty());
  EXPECT_EQ(theLog.getLastError(), ERR_DOOR_OPEN);
}

INSTANTIATE_TEST_SUITE_P(AllButtons, Handlers, ::testing::ValuesIn(kHandlers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- slow scan motor ---------------------------------------------------------

TEST_F(Motors, HomeHeadOnAFreshModuleWritesZeroedSettingsFirst) {
  CSlowScanMotor motor(MODULE_SLOW_SCAN_MOTOR, "Slow Scan Motor", &device);
  EXPECT_TRUE(motor.homeHead());
  EXPECT_EQ(commands(), (std::vector<Bytes>{readByte(130, 8), writeByte(130, 6, 0), writeByte(130, 7, 0),
                                            cmd(130, 0x84, 0x01, 0), writeShort(130, 4, 0),
                                            button(130, 0), readByte(130, 8)}));
  EXPECT_EQ(motor.getFunctionStatus(), STATUS_SUCCESS);
}

TEST_F(Motors, SlowScanSettingsReachThePrinterMostSignificantByteFirst) {
  CSlowScanMotor motor(MODULE_SLOW_SCAN_MOTOR, "Slow Scan Motor", &device);
  motor.setPulseTolerance(7);
  motor.setStallTimeout(200);
  motor.setRelLineCount(-2);
  motor.setAbsLineNumber(300);
  EXPECT_TRUE(motor.moveHeadAbs());
  EXPECT_EQ(emulator->memory(130), (Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x2C, 7, 200, STATUS_SUCCESS}));
  // Relative moves are signed: two lines back from 300.
  EXPECT_TRUE(motor.moveHeadRel());
  int line = -1;
  withModule(130, [&](emu::EmuModule& m) { line = static_cast<emu::EmuSlowScanMotor&>(m).headLine(); });
  EXPECT_EQ(line, 298);
}

TEST_F(Motors, MoveBeyondTheHeadTravelFailsAndTheHeadStays) {
  CSlowScanMotor motor(MODULE_SLOW_SCAN_MOTOR, "Slow Scan Motor", &device);
  motor.setAbsLineNumber(-1);
  EXPECT_FALSE(motor.moveHeadAbs());
  EXPECT_EQ(theLog.getLastError(), ERR_DEVICE_FAILURE);
  int line = -1;
  withModule(130, [&](emu::EmuModule& m) { line = static_cast<emu::EmuSlowScanMotor&>(m).headLine(); });
  EXPECT_EQ(line, 0);
  EXPECT_EQ(emulator->memory(130)[8], STATUS_FAILURE);
}

// ---- spread motor ------------------------------------------------------------

TEST_F(Motors, EjectFilmWritesTheTimeoutAndTheEnableReadFromThePrinter) {
  ASSERT_TRUE(emulator->setMemory(131, 1, {1}));
  CSpreadMotor motor(MODULE_SPREAD_MOTOR, "Spread Motor", &device);
  EXPECT_EQ(motor.getSpreadEnable(), 1);
  EXPECT_EQ(motor.getPickOpenTimeout(), 3);
  EXPECT_TRUE(motor.ejectFilm());
  EXPECT_EQ(commands(), (std::vector<Bytes>{readByte(131, 1), readByte(131, 2), writeByte(131, 0, 3),
                                            writeByte(131, 1, 1), button(131, 1), readByte(131, 1),
                                            readByte(131, 2)}));
  EXPECT_EQ(motor.getFunctionStatus(), STATUS_SUCCESS);
}

// Enable Spreading always writes 0 and Disable Spreading always writes 1, whatever value is held.
// Off writes the value it already holds, and the enable is then read back from the printer.
TEST_F(Motors, SpreadingButtonsWriteTheirEnableValueOffKeepsItsOwn) {
  const struct {
    BOOL (CSpreadMotor::*handler)();
    BYTE held;
    BYTE written;
  } cases[] = {{&CSpreadMotor::enableSpreading, 1, 0},
               {&CSpreadMotor::disableSpreading, 0, 1},
               {&CSpreadMotor::off, 1, 1},
               {&CSpreadMotor::off, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << int(c.held) << " written " << int(c.written));
    CSpreadMotor motor(MODULE_SPREAD_MOTOR, "Spread Motor", &device);
    motor.setSpreadEnable(c.held);
    clearTranscript();
    EXPECT_TRUE((motor.*c.handler)());
    const auto sent = commands();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1], writeByte(131, 1, c.written));
    EXPECT_EQ(sent[2], button(131, 3));
    EXPECT_EQ(motor.getSpreadEnable(), c.written); // read back from the printer
  }
}

// Ejecting film clears Error1 in module 128 only when it holds 129; 150 is left in place.
TEST_F(Motors, EjectFilmClearsOnlyASpreadMotorFault) {
  for (std::uint8_t error : {129, 150}) {
    SCOPED_TRACE(int(error));
    ASSERT_TRUE(emulator->setMemory(128, emu::EmuSpreadMotor::kError1Address, {error}));
    CSpreadMotor motor(MODULE_SPREAD_MOTOR, "Spread Motor", &device);
    EXPECT_TRUE(motor.ejectFilm());
    EXPECT_EQ(emulator->memory(128)[emu::EmuSpreadMotor::kError1Address], error == 129 ? 0 : error);
  }
}

// ---- NV Ram ------------------------------------------------------------------

TEST_F(Motors, NvRamReadsEveryItemInListOrderAndAnswersTheFrameCounterWithoutIo) {
  ASSERT_TRUE(emulator->setMemory(133, 0, {0x01, 0x2C}));
  CNvRam nvram(MODULE_NV_RAM, "NV Ram", &device);
  EXPECT_EQ(commands(), nvRamReads());
  EXPECT_EQ(nvram.getFrameCounter(), emu::EmuNvRam::kFilmPack);
  const auto& items = nvram.getItems();
  ASSERT_EQ(items.size(), 21u);
  EXPECT_EQ(*static_cast<const WORD*>(items[1]->getValue()), 300); // "Film Cycles"

  clearTranscript();
  ASSERT_TRUE(emulator->setMemory(133, 44, {3}));
  EXPECT_EQ(nvram.getFrameCounter(), emu::EmuNvRam::kFilmPack);
  // Only what the host sent counts: the emulator notes a closed connection
  // on its own thread, maybe after the transcript was cleared.
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(reads(), 0u);
}

// get first writes the 20 writable items, starting with the edited frame counter (7) and ending
// with item 10. It then sends button 0 and rereads all 21 items: 20 + 1 + 21 commands.
TEST_F(Motors, GetSendsEditedValuesFirstThenReadsEverythingBack) {
  CNvRam nvram(MODULE_NV_RAM, "NV Ram", &device);
  nvram.setFrameCounter(7);
  clearTranscript();
  EXPECT_TRUE(nvram.get());
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 20u + 1u + 21u);
  EXPECT_EQ(sent.front(), writeByte(133, 44, 7));
  EXPECT_EQ(sent[19], writeShort(133, 10, 600)); // the last write is item 10
  EXPECT_EQ(sent[20], button(133, 0));
  EXPECT_EQ(std::vector<Bytes>(sent.begin() + 21, sent.end()), nvRamReads());
  for (const Bytes& c : sent) EXPECT_NE(c, writeByte(133, 59, 0)) << "function status is read-only";
  // Get reloads the stored copy: the edit was never stored with Set.
  EXPECT_EQ(nvram.getFrameCounter(), emu::EmuNvRam::kFilmPack);
  nvram.setFrameCounter(7);
  EXPECT_TRUE(nvram.set());
  EXPECT_TRUE(nvram.get());
  EXPECT_EQ(nvram.getFrameCounter(), 7);
}

// A printer whose NV Ram cannot answer one item.
class NvRamFailingItem : public emu::EmuNvRam {
 public:
  explicit NvRamFailingItem(int item) : failing(item) {}
  void onCommand(const emu::Command& c, emu::Reply& r) override {
    if (c.code() == emu::ITEM_READ_BYTE && c.item() == failing) {
      r.setStatus(emu::STATUS_FAILURE);
      return;
    }
    EmuNvRam::onCommand(c, r);
  }
  int failing;
};

// The constructor stops at item 45, the third in list order, so wasRead holds only for list
// positions 0 and 1. test then writes just those two items before its button, and the printer's
// memory stays as it was except for the function status. After that, set writes all twenty items.
TEST_F(Motors, ConstructorStopsAtTheFirstFailedReadAndOnlyReadItemsAreEverWritten) {
  auto failing = std::make_unique<NvRamFailingItem>(45); // the third item
  NvRamFailingItem* printerSide = failing.get();
  emulator->addModule(std::move(failing));
  ASSERT_TRUE(emulator->setMemory(133, 0, {0x00, 0x09}));
  CNvRam nvram(MODULE_NV_RAM, "NV Ram", &device);
  EXPECT_EQ(commands(), (std::vector<Bytes>{readByte(133, 44), readShort(133, 0), readByte(133, 45)}));
  EXPECT_EQ(theLog.getLastError(), ERR_DEVICE_FAILURE);
  EXPECT_TRUE(nvram.wasRead(0) && nvram.wasRead(1));
  EXPECT_FALSE(nvram.wasRead(2));
  EXPECT_EQ(nvram.getFrameCounter(), emu::EmuNvRam::kFilmPack);

  // The flow clears the category; the printer answers again. Test writes the
  // two items it knows and nothing else, so the printer's values survive.
  theLog.setLastError(0);
  // The change goes through withPrinter, so the emulator's thread sees it.
  emulator->withPrinter([&](emu::EmuPrinter&) { printerSide->failing = -1; });
  Bytes expected = emulator->memory(133);
  expected[emu::EmuNvRam::kFunctionStatus] = emu::STATUS_SUCCESS;
  clearTranscript();
  EXPECT_TRUE(nvram.test());
  const auto sent = commands();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(std::vector<Bytes>(sent.begin(), sent.begin() + 3),
            (std::vector<Bytes>{writeByte(133, 44, 10), writeShort(133, 0, 9), button(133, 2)}));
  EXPECT_EQ(emulator->memory(133), expected);

  // Everything has now been read: the next pass writes all twenty.
  clearTranscript();
  EXPECT_TRUE(nvram.set());
  EXPECT_EQ(buttonCommands().size(), 1u);
  EXPECT_EQ(commands().size(), 20u + 1u + 21u);
}

// A module built while a category is pending reads nothing and marks nothing as read. Its later
// test therefore sends the button with no writes before it.
TEST_F(Motors, NvRamBuiltWhileACategoryIsPendingWritesNothingLater) {
  theLog.setLastError(ERR_COMMUNICATION);
  CNvRam nvram(MODULE_NV_RAM, "NV Ram", &device);
  theLog.setLastError(0);
  EXPECT_TRUE(nvram.test());
  const auto sent = commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), button(133, 2)); // no write before the command
  EXPECT_EQ(nvram.getFrameCounter(), emu::EmuNvRam::kFilmPack);
}

// Three exposures after loading two frames leave the counter at 0 rather than going below it, and
// a fresh get agrees.
TEST_F(Motors, FilmCounterGoesDownWithEachExposedPrintAndStopsAtZero) {
  emulator->withPrinter([](emu::EmuPrinter& p) {
    auto& nvram = static_cast<emu::EmuNvRam&>(*p.module(MODULE_NV_RAM));
    nvram.loadFilm(2);
    for (int i = 0; i < 3; ++i) nvram.onFilmExposed();
  });
  CNvRam nvram(MODULE_NV_RAM, "NV Ram", &device);
  EXPECT_EQ(nvram.getFrameCounter(), 0);
  EXPECT_TRUE(nvram.get()); // the stored copy agrees
  EXPECT_EQ(nvram.getFrameCounter(), 0);
}

} // namespace
