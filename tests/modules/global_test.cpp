// CGlobal, the Control and Status module, against the emulated printer's
// module 128: the reads at construction, the buttons, and printer faults
// read back through "Error1 Code".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulated_printer.h"
#include "emulator/control_status.h"
#include "printer/global.h"

namespace {

using emu::ControlStatusModule;

// Adds module 128, the control and status emulation, to the emulated printer before each test.
class GlobalTest : public EmulatedPrinter {
 protected:
  void SetUp() override {
    EmulatedPrinter::SetUp();
    emulator->addModule(std::make_unique<ControlStatusModule>());
  }
  // The change is made through withPrinter, so it happens on the emulator's side of the printer
  // rather than through host commands.
  void setError1(std::uint8_t code) {
    emulator->withPrinter([&](emu::EmuPrinter& p) {
      static_cast<ControlStatusModule*>(p.module(128))->setError1Code(code);
    });
  }
  // (code, item) of every command the printer saw.
  std::vector<std::pair<int, int>> codesAndItems() {
    std::vector<std::pair<int, int>> out;
    // Byte 1 of a command is its code and byte 3 its item. A command shorter than 4 bytes is
    // recorded with item -1.
    for (const auto& c : commands()) out.emplace_back(c[1], c.size() > 3 ? c[3] : -1);
    return out;
  }
};

// System State, System Status, System Errors, DownLoad Status, Pca Status,
// Enc Status, Spread Status, Error1 Code, Function Status.
const std::vector<std::pair<int, int>> kReads = {{0x81, 4}, {0x83, 2}, {0x83, 0}, {0x81, 9}, {0x81, 6},
                                                 {0x81, 7}, {0x81, 8}, {0x81, 10}, {0x81, 5}};

// The preset bytes 6 to 9 come back as Pca 6, Enc 7, Spread 8 and DownLoad 9, which matches item
// ids 6 to 9 in kReads, so an item id here doubles as its memory address.
TEST_F(GlobalTest, ConstructionReadsTheNineItemsInOrder) {
  emulator->setMemory(128, 6, {0x06, 0x07, 0x08, 0x09});
  COrvane device(1);
  CGlobal global(&device);
  EXPECT_EQ(codesAndItems(), kReads);
  // Every read carries the flags byte 0x81.
  for (const auto& c : commands()) EXPECT_EQ(c[2], 0x81);
  const CGlobal::Memory& m = global.getMemory();
  // The module refreshes its state bytes from the error code when read.
  EXPECT_EQ(m.systemState, ControlStatusModule::kStateReady);
  EXPECT_EQ(m.systemStatus, ControlStatusModule::kStatusPowered);
  EXPECT_EQ(m.systemErrors, 0);
  EXPECT_EQ(m.pcaStatus, 6);
  EXPECT_EQ(m.encStatus, 7);
  EXPECT_EQ(m.downloadStatus, 9);
  EXPECT_EQ(global.getError1Code(), 0);
  EXPECT_EQ(std::string(global.name()), "Control and Status");
  EXPECT_EQ(global.getModuleId(), 128);

  std::vector<std::string> labels;
  for (const auto& item : global.getItems()) {
    labels.push_back(item->getLabel());
    EXPECT_EQ(item->getAccess(), ACCESS_READ);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"System State", "System Status", "System Errors",
                                              "DownLoad Status", "Pca Status", "Enc Status",
                                              "Spread Status", "Error1 Code", "Function Status"}));
}

// Each button sends one command, then repeats all nine reads. The command's first byte 0x80 is
// module 128, followed by the button code and flags 0x01. commandCode maps the handler back to the
// same code.
TEST_F(GlobalTest, ButtonsSendTheirCodeThenReadEveryItem) {
  COrvane device(1);
  CGlobal global(&device);
  struct Button {
    BOOL (CGlobal::*handler)();
    int code;
    const char* label;
  } buttons[] = {{&CGlobal::Ping, 136, "Ping"},
                 {&CGlobal::initialize, 135, "Initialize"},
                 {&CGlobal::downloadCode, 137, "Download Code"},
                 {&CGlobal::abort, 138, "Abort"}};
  for (const Button& b : buttons) {
    SCOPED_TRACE(b.label);
    emulator->transcript().clear();
    EXPECT_TRUE((global.*b.handler)());
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u + kReads.size());
    EXPECT_EQ(sent[0], (std::vector<std::uint8_t>{0x80, static_cast<std::uint8_t>(b.code), 0x01, 0, 0, 0, 0, 0}));
    const auto seen = codesAndItems();
    EXPECT_EQ((std::vector<std::pair<int, int>>(seen.begin() + 1, seen.end())), kReads);
    EXPECT_EQ(global.commandCode(b.handler), b.code);
    EXPECT_NE(sequenceLog().find(std::string("Control and Status: ") + b.label), std::string::npos);
  }
  // After the four buttons, the read-back status bytes both hold 1.
  EXPECT_EQ(global.getMemory().downloadStatus, 1);
  EXPECT_EQ(global.getMemory().functionStatus, 1);
}

// Reset has code 134 but sends no module command. The emulator sees it only as one Reset event.
TEST_F(GlobalTest, ResetSendsNoModuleCommand) {
  COrvane device(1);
  CGlobal global(&device);
  emulator->transcript().clear();
  EXPECT_TRUE(global.reset());
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(events(emu::EventKind::Reset).size(), 1u);
  EXPECT_EQ(global.commandCode(&CGlobal::reset), 134);
}

// With connections dropped, opening LPT1 fails and the category becomes ERR_COMMUNICATION.
// Construction then gives up, so no command ever reaches the printer.
TEST_F(GlobalTest, PrinterSwitchedOffStopsAtTheFirstRead) {
  emulator->dropConnections();
  COrvane device(1);
  CGlobal global(&device);
  EXPECT_EQ(theLog.getLastError(), ERR_COMMUNICATION);
  EXPECT_TRUE(commands().empty());
  const std::string log = sequenceLog();
  EXPECT_NE(log.find("CreateFile \"LPT1\" failed"), std::string::npos);
  // The other eight reads were never tried.
  EXPECT_EQ(log.find("Cannot send when Last Error set"), std::string::npos);
  EXPECT_EQ(log.find("readModuleData \"System Status\""), std::string::npos);
  emulator->restoreConnections();
}

// Each Error1 code is paired with the category COrvane::errorCategory gives it. The state is
// cleared first so that the healthy Ping succeeds. A fault makes Ping fail with
// ERR_DEVICE_FAILURE, and the reads after it are refused, so the code is seen only by a new
// CGlobal built once the category is cleared. Spread status reads 1 only for code 129.
TEST_F(GlobalTest, PrinterFaultsReachTheFailureCategoryThroughError1Code) {
  const struct {
    std::uint8_t code;
    int category;
  } faults[] = {{150, ERR_DOOR_OPEN},          {133, ERR_OUT_OF_FILM},        {152, ERR_OUT_OF_FILM},
                {148, ERR_FILM_JAM},           {149, ERR_TEMPERATURE},        {129, ERR_SPREAD_MOTOR},
                {155, ERR_OUT_OF_CALIBRATION}, {160, ERR_OUT_OF_CALIBRATION}, {77, ERR_DEVICE_INTERNAL}};
  for (const auto& f : faults) {
    SCOPED_TRACE(static_cast<int>(f.code));
    setError1(0);
    theLog.setLastError(0);
    COrvane device(1);
    CGlobal global(&device);
    EXPECT_TRUE(global.Ping());

    setError1(f.code);
    EXPECT_FALSE(global.Ping());
    EXPECT_EQ(theLog.getLastError(), ERR_DEVICE_FAILURE);
    // The reads after the ping are refused while the category is pending.
    EXPECT_EQ(global.getError1Code(), 0);

    // What a print flow does: clear the category and ask for the code.
    theLog.setLastError(0);
    CGlobal again(&device);
    EXPECT_EQ(again.getError1Code(), f.code);
    EXPECT_EQ(again.getMemory().systemState, ControlStatusModule::kStateFault);
    EXPECT_EQ(again.getMemory().spreadStatus, f.code == 129 ? 1 : 0);
    EXPECT_EQ(COrvane::errorCategory(again.getError1Code()), f.category);
  }
  // theLog is shared by the whole process, so the category is cleared for the tests that follow.
  theLog.setLastError(0);
}

} // namespace
