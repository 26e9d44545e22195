// The module framework: items mirrored from the printer at construction,
// moving all items, the button sequence, and the value-list items.
#include "emulated_printer.h"
#include "printer/module.h"

namespace {

using emu::EventKind;
using emu::Fault;
using Bytes = std::vector<std::uint8_t>;

// Button code for Home, which the emulated slow scan module is told to accept in SetUp.
constexpr int kHome = 0x10;

// A minimal module with byte, short and long items at addresses 0, 2 and 4, a local text item and
// one button. Its constructor reads from the printer straight away, so the device must be ready
// before it is built.
class Widget : public CModule {
 public:
  Widget(COrvane* device, int access) : CModule(MODULE_SLOW_SCAN_MOTOR, "Widget", device) {
    addItem(std::make_unique<CByteItem>(0, &speed, "Speed", 0, 0, access));
    addItem(std::make_unique<CShortItem>(2, &position, "Position", 1, 0, access));
    addItem(std::make_unique<CLongItem>(4, &steps, "Steps", 2, 0, access));
    addItem(std::make_unique<CTextItem>(&note, "Note", 3, 0));
    addButton(kHome, "Home", 0, 1, &Widget::home);
    readModuleData();
  }
  // The button is looked up by its own handler, which is how runButtonCommand finds the code and
  // label.
  BOOL home() { return runButtonCommand(&Widget::home); }
  // This handler is never passed to addButton, so the lookups by it find nothing.
  BOOL unbound() { return TRUE; }

  BYTE speed = 0;
  std::int16_t position = 0;
  std::int32_t steps = 0;
  std::string note = "local";
};

class ModuleTest : public EmulatedPrinter {
 protected:
  void SetUp() override {
    EmulatedPrinter::SetUp();
    emulator->withPrinter([](emu::EmuPrinter& p) { p.module(MODULE_SLOW_SCAN_MOTOR)->acceptButtons({kHome}); });
    // The bytes are most significant first: speed 7, position 0xFF38 = -200, steps 0x000186A0 =
    // 100000.
    ASSERT_TRUE(emulator->setMemory(MODULE_SLOW_SCAN_MOTOR, 0,
                                    {7, 0, 0xFF, 0x38, 0x00, 0x01, 0x86, 0xA0}));
  }
  std::vector<int> commandCodes() {
    std::vector<int> codes;
    for (const Bytes& c : commands()) codes.push_back(c[1]);
    return codes;
  }
  COrvane device;
};

// Only the three printer items are read, with codes 0x81, 0x83 and 0x85 for byte, short and long.
// The local text item keeps "local".
TEST_F(ModuleTest, BuildingReadsEveryReadableItemFromThePrinter) {
  Widget widget(&device, ACCESS_READ_WRITE);
  EXPECT_EQ(widget.speed, 7);
  EXPECT_EQ(widget.position, -200);
  EXPECT_EQ(widget.steps, 100000);
  EXPECT_EQ(widget.note, "local");
  EXPECT_EQ(commandCodes(), (std::vector<int>{0x81, 0x83, 0x85}));
  const std::string log = sequenceLog();
  EXPECT_NE(log.find(": Widget: started\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": readModuleData \"Position\" (-200)\n"), std::string::npos) << log;
}

// Values are written most significant first: 200, then -2 as FF FE, then -70000 as FF FE EE 90.
TEST_F(ModuleTest, WriteModuleDataMovesEveryWritableItem) {
  Widget widget(&device, ACCESS_READ_WRITE);
  widget.speed = 200;
  widget.position = -2;
  widget.steps = -70000;
  EXPECT_TRUE(widget.writeModuleData());
  EXPECT_TRUE(widget.apply());
  EXPECT_EQ(emulator->memory(MODULE_SLOW_SCAN_MOTOR).at(0), 200);
  const Bytes memory = emulator->memory(MODULE_SLOW_SCAN_MOTOR);
  EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 8),
            (Bytes{200, 0, 0xFF, 0xFE, 0xFF, 0xFE, 0xEE, 0x90}));
  EXPECT_NE(sequenceLog().find("writeModuleData \"Steps\" (-70000)"), std::string::npos);
}

TEST_F(ModuleTest, ReadOnlyItemsSendNothingOnWrite) {
  Widget widget(&device, ACCESS_READ);
  const size_t before = commands().size();
  EXPECT_TRUE(widget.writeModuleData());
  EXPECT_EQ(commands().size(), before);
}

// A status of 0 on the short read counts as a failure. Speed is reread as 9, position keeps -200,
// and steps is never asked for, so it keeps 42. Two commands are sent, and the category becomes
// ERR_DEVICE_FAILURE.
TEST_F(ModuleTest, FailedReadStopsAtThatItem) {
  Widget widget(&device, ACCESS_READ_WRITE);
  widget.steps = 42;
  ASSERT_TRUE(emulator->setMemory(MODULE_SLOW_SCAN_MOTOR, 0, {9, 0, 0, 5, 0, 0, 0, 6}));
  emulator->addFault(Fault::status(0).on(MODULE_SLOW_SCAN_MOTOR, ITEM_READ_SHORT));
  const size_t before = commands().size();
  EXPECT_FALSE(widget.readModuleData());
  EXPECT_EQ(widget.speed, 9);
  EXPECT_EQ(widget.position, -200); // the failed read leaves the old value
  EXPECT_EQ(widget.steps, 42);      // and later items are not asked for
  EXPECT_EQ(commands().size(), before + 2);
  EXPECT_EQ(theLog.getLastError(), ERR_DEVICE_FAILURE);
}

// A button first writes every item (0x80, 0x82, 0x84), then sends its code with flags 0x01, then
// reads every item back.
TEST_F(ModuleTest, ButtonWritesSendsThenReads) {
  Widget widget(&device, ACCESS_READ_WRITE);
  emulator->transcript().clear();
  EXPECT_TRUE(widget.home());
  EXPECT_EQ(commandCodes(), (std::vector<int>{0x80, 0x82, 0x84, kHome, 0x81, 0x83, 0x85}));
  EXPECT_EQ(commands()[3], (Bytes{MODULE_SLOW_SCAN_MOTOR, kHome, 0x01, 0, 0, 0, 0, 0}));
  EXPECT_NE(sequenceLog().find(": Widget: Home\n"), std::string::npos);
}

TEST_F(ModuleTest, ButtonLookupByHandler) {
  // With no device and local items, constructing and looking up buttons reaches no printer.
  Widget widget(nullptr, ACCESS_LOCAL);
  EXPECT_EQ(widget.commandCode(&Widget::home), kHome);
  EXPECT_STREQ(widget.commandLabel(&Widget::home), "Home");
  EXPECT_EQ(widget.commandCode(&Widget::unbound), 255);
  EXPECT_EQ(widget.commandLabel(&Widget::unbound), nullptr);
  EXPECT_TRUE(commands().empty()); // local items never reach the printer
}

// The stored int indexes a choice table ended by nullptr. A value past the table, such as 5,
// selects nothing. The last two arguments come back as the control's width and height.
TEST(ValueListItem, LoadsTheChoiceAtTheValueAndSavesTheChosenIndex) {
  const char* const choices[] = {"No", "YES", nullptr};
  int value = 1;
  CValueListItem item(&value, "Fatal", choices, 0, 0, 70, 32);
  EXPECT_STREQ(item.loadSelection(), "YES");
  EXPECT_EQ(item.getCurrent(), 1);
  EXPECT_EQ(item.controlWidth(), 70);
  EXPECT_EQ(item.controlHeight(), 32);
  EXPECT_EQ(item.getAccess(), ACCESS_LOCAL);
  item.setCurrent(0);
  item.saveSelection();
  EXPECT_EQ(value, 0);
  value = 5;
  EXPECT_EQ(item.loadSelection(), nullptr); // outside the table: nothing to select
}

// Choices are the listed modules' names. setIndex with an index outside the list (7) leaves the
// chosen pointer unchanged, and getIndex returns 0 for a module that is not in the list.
TEST(ModuleListItem, ChoicesAreTheModuleNames) {
  CModule first(1, "First", nullptr);
  CModule second(2, "Second", nullptr);
  CModule* chosen = &second;
  CModuleListItem item(&chosen, "Module", {&first, &second}, 0, 0, 70, 32);
  EXPECT_EQ(item.choiceCount(), 2);
  EXPECT_STREQ(item.loadSelection(), "Second");
  item.setIndex(0);
  EXPECT_EQ(chosen, &first);
  item.setIndex(7);
  EXPECT_EQ(chosen, &first);
  CModule other(3, "Other", nullptr);
  chosen = &other;
  EXPECT_EQ(item.getIndex(), 0);
}

} // namespace
