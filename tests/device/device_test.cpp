// The device against the emulated printer: frames, the reply loop, the read
// schedule, the failure categories, and item reads and writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "emulated_printer.h"

namespace {

using emu::EventKind;
using emu::Fault;
using Bytes = std::vector<std::uint8_t>;

// One row of the frame table: the write's data length and, per frame, the length field and frame
// type the emulator saw.
struct FrameSplit {
  int length;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> frames; // length field, type
};

void PrintTo(const FrameSplit& split, std::ostream* os) { *os << split.length << " bytes"; }

class FrameSplits : public EmulatedPrinter, public ::testing::WithParamInterface<FrameSplit> {};

TEST_P(FrameSplits, WriteCutsTheBufferIntoFrames) {
  const FrameSplit& split = GetParam();
  Bytes data(static_cast<size_t>(split.length));
  // Neighbouring bytes differ by 7, so a frame carrying data from a wrong offset fails the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  COrvane device;
  ASSERT_TRUE(device.open(1));
  EXPECT_EQ(device.write(data.data(), split.length), split.length);
  const auto frames = waitForFrames(split.frames.size());
  ASSERT_EQ(frames.size(), split.frames.size());
  size_t offset = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(frames[i].length, split.frames[i].first);
    EXPECT_EQ(frames[i].frameType, split.frames[i].second);
    ASSERT_LE(offset + frames[i].bytes.size(), data.size());
    EXPECT_TRUE(std::equal(frames[i].bytes.begin(), frames[i].bytes.end(), data.begin() + offset));
    // The length field counts one byte more than the data the frame carries, so 650, the largest
    // field in the table, carries 649 bytes; 1300 bytes go as 649, 649 and 2, with fields 650, 650
    // and 3.
    offset += frames[i].length - 1;
  }
  // The frames together must cover exactly the data, with no byte missing or repeated.
  EXPECT_EQ(offset, data.size());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FrameSplits,
    ::testing::Values(FrameSplit{2, {{3, 0x60}}}, FrameSplit{7, {{8, 0x60}}},
                      FrameSplit{8, {{9, 0x50}}}, FrameSplit{649, {{650, 0x50}}},
                      FrameSplit{650, {{650, 0x60}, {2, 0x50}}},
                      FrameSplit{1298, {{650, 0x60}, {650, 0x60}}},
                      FrameSplit{1300, {{650, 0x60}, {650, 0x60}, {3, 0x50}}}),
    [](const auto& info) { return std::to_string(info.param.length); });

TEST_F(EmulatedPrinter, PingIsOneFrameAndEndsOnSuccess) {
  COrvane device;
  // No open comes first: send opens the port itself and, as the next check shows, leaves it
  // closed.
  CCommand ping(MODULE_CONTROL_STATUS, 136, FLAGS_CHANGE, &device);
  EXPECT_TRUE(ping.send());
  EXPECT_FALSE(device.isOpen());
  const auto frames = events(EventKind::Frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frameType, 0x50);
  EXPECT_EQ(frames[0].length, 9u);
  // Eight command bytes, 0x88 being the code 136; the frame's length field of 9 is these plus one.
  EXPECT_EQ(commands(), (std::vector<Bytes>{{0x80, 0x88, 0x01, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(ping.getReplyBytes()[2], STATUS_SUCCESS);
  EXPECT_EQ(theLog.getLastError(), 0);
}

// A command with a data phase, like the LUT and image transfers.
class DataCommand : public CCommand {
 public:
  DataCommand(COrvane* device, size_t size, BOOL outcome)
      : CCommand(MODULE_IMAGE, 2, FLAGS_CHANGE, device), data(size, 0x5A), outcome(outcome) {}
  // A write that sent nothing fails the callback outright; otherwise the constructor's outcome
  // decides, so a failed data phase needs no port fault.
  BOOL sendCallBack() override {
    if (device->write(data.data(), static_cast<int>(data.size())) == 0) return FALSE;
    return outcome;
  }
  Bytes data;
  BOOL outcome;
};

TEST_F(EmulatedPrinter, DataCommandSendsTwoBytesThenItsDataPhase) {
  COrvane device;
  DataCommand lut(&device, 700, TRUE);
  EXPECT_TRUE(lut.send());
  const auto frames = events(EventKind::Frame);
  // The first frame carries just 0x81 and the code 2; the 700 data bytes then take two more frames
  // of 649 and 51.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].frameType, 0x60);
  EXPECT_EQ(frames[0].bytes, (Bytes{0x81, 0x02}));
  const auto phases = emulator->dataPhases();
  ASSERT_EQ(phases.size(), 1u);
  EXPECT_EQ(phases[0].bytes.size(), 700u);
}

TEST_F(EmulatedPrinter, FailedDataPhaseIsNotUndoneByAGoodReply) {
  COrvane device;
  DataCommand lut(&device, 100, FALSE);
  // send fails because the data phase did, though the printer's reply status is success.
  EXPECT_FALSE(lut.send());
  EXPECT_EQ(reads(), 1u); // the reply was still taken, keeping the exchange in step
  EXPECT_EQ(lut.getReplyBytes()[2], STATUS_SUCCESS);
}

TEST_F(EmulatedPrinter, PendThenSuccessReadsTwice) {
  emulator->addFault(Fault::pend(1));
  EXPECT_TRUE(ping());
  EXPECT_EQ(reads(), 2u);
}

TEST_F(EmulatedPrinter, PendRoundsAreUnlimitedEachWithItsFullBudget) {
  // Forty pending rounds do not use up the default budget: all 41 replies are read and the ping
  // succeeds.
  emulator->addFault(Fault::pend(40));
  EXPECT_TRUE(ping());
  EXPECT_EQ(reads(), 41u);
}

TEST_F(EmulatedPrinter, MessageTextIsLoggedAndTheReplyReadAgain) {
  emulator->addFault(Fault::message("ABC"));
  EXPECT_TRUE(ping());
  EXPECT_EQ(reads(), 2u);
  // From reply byte 1 on: the status byte 0x1B sits inside the text.
  EXPECT_NE(sequenceLog().find(": A\x1b" "BC"), std::string::npos) << sequenceLog();
}

TEST_F(EmulatedPrinter, BusyRepliesAreWaitedOut) {
  emulator->addFault(Fault::busy(2));
  EXPECT_TRUE(ping());
  EXPECT_EQ(reads(), 3u);
  // Two busy replies give waits of 10 and then 50 ms, the first steps of the read schedule.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{10, 50}));
}

// A budget in ms and the number of reads a printer that stays busy gets within it.
struct Schedule {
  int budget;
  size_t tries;
};

void PrintTo(const Schedule& schedule, std::ostream* os) { *os << schedule.budget << " ms"; }

class ReadSchedule : public EmulatedPrinter, public ::testing::WithParamInterface<Schedule> {};

TEST_P(ReadSchedule, BusyPrinterIsTriedOnTheDelayScheduleUntilTheBudgetIsSpent) {
  emulator->addFault(Fault::busy(1000));
  EXPECT_FALSE(ping(GetParam().budget));
  EXPECT_EQ(reads(), GetParam().tries);
  std::vector<std::uint32_t> expected{10, 50, 250};
  // Waits go 10, 50, 250 and then 1250 each, and reading stops once they add up to the budget:
  // 10+50+250+1250 = 1560 reaches 1000 after 4 reads, and 310 plus twelve waits of 1250, 15310,
  // reaches 15000 after 15, where eleven would give only 14060.
  expected.resize(GetParam().tries, 1250);
  EXPECT_EQ(clock.sleeps(), expected);
  EXPECT_EQ(theLog.getLastError(), ERR_COMMUNICATION);
  EXPECT_NE(theLog.getPreviousLine().find("orvane.READ timeout failed"), std::string::npos)
      << theLog.getPreviousLine();
}

INSTANTIATE_TEST_SUITE_P(Budgets, ReadSchedule,
                         ::testing::Values(Schedule{1000, 4}, Schedule{15000, 15}),
                         [](const auto& info) { return std::to_string(info.param.budget); });

TEST_F(EmulatedPrinter, EmptyReplyReopensThePortAndReadsOn) {
  // One empty reply: the device connects a second time and the second read gets the answer.
  emulator->silence(1);
  EXPECT_TRUE(ping());
  EXPECT_EQ(reads(), 2u);
  EXPECT_EQ(events(EventKind::Connect).size(), 2u);
}

TEST_F(EmulatedPrinter, NotConnectedEndsTheReadAtOnce) {
  emulator->addFault(Fault::drop());
  COrvane device;
  CCommand ping(MODULE_CONTROL_STATUS, 136, FLAGS_CHANGE, &device);
  EXPECT_FALSE(ping.send());
  EXPECT_EQ(device.getStatus(), STATUS_DEVICE_NOT_CONNECTED_NT);
  // A dropped connection ends the read without any wait from the schedule.
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(theLog.getLastError(), ERR_COMMUNICATION);
  EXPECT_NE(theLog.getPreviousLine().find("orvane.READ timeout failed (0xc000009d)"),
            std::string::npos)
      << theLog.getPreviousLine();
}

TEST_F(EmulatedPrinter, ShortReplyFailsInsteadOfCopyingPartOfIt) {
  // The item at 4 holds 0x012C, so a complete reply would have changed value.
  ASSERT_TRUE(emulator->setMemory(MODULE_NV_RAM, 4, {0x01, 0x2C}));
  emulator->addFault(Fault::shortReply(9));
  COrvane device;
  WORD value = 0xBEEF;
  EXPECT_FALSE(device.readShort(MODULE_NV_RAM, 4, &value));
  // The cut reply leaves the output as it was instead of filling it from the bytes that came.
  EXPECT_EQ(value, 0xBEEF);
  EXPECT_EQ(theLog.getLastError(), ERR_COMMUNICATION);
}

struct FinalStatus {
  int status;
  const char* text;
};

void PrintTo(const FinalStatus& status, std::ostream* os) { *os << "status " << status.status; }

class FailureStatus : public EmulatedPrinter, public ::testing::WithParamInterface<FinalStatus> {};

TEST_P(FailureStatus, SetsDeviceFailureUnlessACategoryIsPending) {
  emulator->addFault(Fault::status(GetParam().status).times(2));
  EXPECT_FALSE(ping());
  EXPECT_EQ(theLog.getLastError(), ERR_DEVICE_FAILURE);
  // Status 0, 255 and any other value each log their own text, all with the same number in
  // parentheses and ERR_DEVICE_FAILURE.
  EXPECT_EQ(theLog.getPreviousLine(), std::string("FATAL ERROR - (5) ") + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FailureStatus,
    ::testing::Values(FinalStatus{0, "orvane returned a STATUS_FAILURE function status"},
                      FinalStatus{255, "orvane returned a STATUS_FATAL function status"},
                      FinalStatus{77, "orvane returned an unknown function status"}),
    [](const auto& info) { return std::to_string(info.param.status); });

TEST_F(EmulatedPrinter, PendingCategoryRefusesEveryCommandWithoutTouchingThePort) {
  // A category already set blocks every command before the port is touched.
  theLog.setLastError(ERR_DOOR_OPEN);
  COrvane device;
  CCommand ping(MODULE_CONTROL_STATUS, 136, FLAGS_CHANGE, &device);
  EXPECT_FALSE(ping.send());
  BYTE b = 7;
  EXPECT_FALSE(device.readByte(MODULE_NV_RAM, 0, &b));
  EXPECT_FALSE(device.writeLong(MODULE_NV_RAM, 0, 1));
  // The refused read leaves its output unchanged, and the pending category stays as it was.
  EXPECT_EQ(b, 7);
  EXPECT_EQ(theLog.getLastError(), ERR_DOOR_OPEN);
  EXPECT_EQ(theLog.getPreviousLine(), "Warning - Cannot send when Last Error set");
  for (const auto& e : emulator->transcript().events())
    EXPECT_EQ(e.kind, EventKind::Note) << e.line(); // nothing but the emulator's own notes
}

TEST_F(EmulatedPrinter, ItemWritesAndReadsRoundTripMostSignificantByteFirst) {
  COrvane device;
  EXPECT_TRUE(device.writeByte(MODULE_NV_RAM, 1, 0xA7));
  EXPECT_TRUE(device.writeShort(MODULE_NV_RAM, 2, 300));
  EXPECT_TRUE(device.writeLong(MODULE_NV_RAM, 4, 0x12345678));
  const Bytes memory = emulator->memory(MODULE_NV_RAM);
  ASSERT_GE(memory.size(), 8u);
  // Values are stored most significant byte first: 300 as 0x01, 0x2C and 0x12345678 as 0x12, 0x34,
  // 0x56, 0x78.
  EXPECT_EQ(Bytes(memory.begin() + 1, memory.begin() + 8),
            (Bytes{0xA7, 0x01, 0x2C, 0x12, 0x34, 0x56, 0x78}));
  BYTE b = 0;
  WORD s = 0;
  DWORD l = 0;
  EXPECT_TRUE(device.readByte(MODULE_NV_RAM, 1, &b));
  EXPECT_TRUE(device.readShort(MODULE_NV_RAM, 2, &s));
  EXPECT_TRUE(device.readLong(MODULE_NV_RAM, 4, &l));
  EXPECT_EQ(b, 0xA7);
  EXPECT_EQ(s, 300);
  EXPECT_EQ(l, 0x12345678u);
  // Each command is module 133, an opcode whose low bit marks a read (0x80/0x81 byte, 0x82/0x83
  // short, 0x84/0x85 long), 0x01 for a write or 0x81 for a read, the address, then the value
  // left-aligned in four bytes, all zero in reads.
  EXPECT_EQ(commands(), (std::vector<Bytes>{{133, 0x80, 0x01, 1, 0xA7, 0, 0, 0},
                                            {133, 0x82, 0x01, 2, 0x01, 0x2C, 0, 0},
                                            {133, 0x84, 0x01, 4, 0x12, 0x34, 0x56, 0x78},
                                            {133, 0x81, 0x81, 1, 0, 0, 0, 0},
                                            {133, 0x83, 0x81, 2, 0, 0, 0, 0},
                                            {133, 0x85, 0x81, 4, 0, 0, 0, 0}}));
}

TEST_F(EmulatedPrinter, ResetReachesThePrinterAndLeavesThePortClosed) {
  COrvane device;
  // Reset works on a closed device and leaves it closed; on an open one it reaches the printer
  // too.
  EXPECT_TRUE(device.reset());
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(events(EventKind::Reset).size(), 1u);
  ASSERT_TRUE(device.open(1));
  EXPECT_TRUE(device.reset());
  EXPECT_EQ(events(EventKind::Reset).size(), 2u);
}

TEST_F(EmulatedPrinter, OpenOfAMissingPortNamesWhatItTriedAndWhy) {
  // 120 characters of name make the socket path longer than a Unix socket address can hold.
  const std::string longPath = "unix:" + root + "/" + std::string(120, 's') + ".sock";
  const struct {
    std::string target;
    std::string why;
  } cases[] = {
      {"unix:" + root + "/nothing.sock", "No such file or directory"},
      {root + "/lp0", "No such file or directory"},
      {root, "Is a directory"},
      {longPath, "socket path too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    setenv("VIVORA_LPT1", c.target.c_str(), 1);
    theLog.setLastError(0);
    COrvane device;
    EXPECT_FALSE(device.open(1));
    EXPECT_EQ(theLog.getLastError(), ERR_COMMUNICATION);
    EXPECT_EQ(theLog.getPreviousLine(),
              "FATAL ERROR - (4) CreateFile \"LPT1\" failed (" + c.target + ": " + c.why + ")");
    // After the failed open, a read returns 0.
    EXPECT_EQ(device.read(nullptr, 8, 1000), 0);
  }
}

// A registry that is there but cannot be read fails the open with its
// reason: it may name another printer than the default port. Only a registry
// that is absent, or silent on the port, gives the default.
TEST_F(EmulatedPrinter, AnUnreadableRegistryFailsThePortOpenWithItsReason) {
  // The fixture's socket target, kept to set again for the environment case and at the end.
  const std::string socket = std::getenv("VIVORA_LPT1");
  const std::string registry = platform::registryFile();
  const struct {
    const char* what;
    bool unreadable;   // a folder in the registry file's place
    const char* file;  // else the file's text, or null for none
    bool environment;  // VIVORA_LPT1 names the emulator
    std::string target;
  } cases[] = {
      {"unreadable", true, nullptr, false, ""},
      {"unreadable, the environment first", true, nullptr, true, socket},
      {"no registry file", false, nullptr, false, "/dev/lp0"},
      {"no entry for the port", false, "[HKEY_LOCAL_MACHINE\\Software\\Vivora\\Ports]\n\"LPT2\"=sz:/dev/usb/lp3\n", false,
       "/dev/lp0"},
      {"an entry for the port", false, "[HKEY_LOCAL_MACHINE\\Software\\Vivora\\Ports]\n\"LPT1\"=sz:/dev/usb/lp3\n", false,
       "/dev/usb/lp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no registry file; a folder in its place makes it unreadable.
    std::filesystem::remove_all(registry);
    if (c.unreadable) std::filesystem::create_directories(registry);
    if (c.file) std::ofstream(registry) << c.file;
    if (c.environment) setenv("VIVORA_LPT1", socket.c_str(), 1);
    else unsetenv("VIVORA_LPT1");
    // Empty for an unreadable registry unless VIVORA_LPT1 is set, which then comes first; /dev/lp0
    // when the file is absent or has no LPT1 entry; else the entry itself.
    EXPECT_EQ(platform::portTarget(1), c.target);
    // Only the cases with no target go on to check that the open fails with the registry's reason.
    if (!c.target.empty()) continue;
    theLog.setLastError(0);
    COrvane device;
    EXPECT_FALSE(device.open(1));
    EXPECT_EQ(theLog.getLastError(), ERR_COMMUNICATION);
    EXPECT_EQ(theLog.getPreviousLine(),
              "FATAL ERROR - (4) CreateFile \"LPT1\" failed (cannot read " + registry + ": Is a directory)");
  }
  // Restores the fixture's state; the final open shows the emulator is reached again.
  std::filesystem::remove_all(registry);
  setenv("VIVORA_LPT1", socket.c_str(), 1);
  COrvane device;
  EXPECT_TRUE(device.open(1));
}

TEST(DeviceReads, SizesOutsideOneToSixteenFailWithoutThePort) {
  COrvane device;
  BYTE buffer[32];
  theLog.setLastError(0);
  // Neither size reaches the port, which was never opened, and no category is set.
  EXPECT_EQ(device.read(buffer, 0, 1000), 0);
  EXPECT_EQ(device.read(buffer, 17, 1000), 0);
  EXPECT_EQ(theLog.getLastError(), 0);
}

TEST(DeviceErrorCodes, MapToCategories) {
  // 133 and 152 both map to out of film, 155 and 160 to out of calibration, and 154, 161 and 0 to
  // internal.
  const std::pair<int, int> table[] = {
      {129, ERR_SPREAD_MOTOR}, {133, ERR_OUT_OF_FILM},        {152, ERR_OUT_OF_FILM},
      {148, ERR_FILM_JAM},     {149, ERR_TEMPERATURE},        {150, ERR_DOOR_OPEN},
      {155, ERR_OUT_OF_CALIBRATION}, {160, ERR_OUT_OF_CALIBRATION}, {154, ERR_DEVICE_INTERNAL},
      {161, ERR_DEVICE_INTERNAL},    {0, ERR_DEVICE_INTERNAL}};
  for (const auto& [code, category] : table) {
    SCOPED_TRACE(code);
    EXPECT_EQ(COrvane::errorCategory(code), category);
  }
  EXPECT_EQ(theLog.getLastError(), 0); // the code is only a warning
}

// A port whose buffer has room for the first and last frames of a write but
// not for the one between: the lost middle frame must fail the write.
TEST(DeviceWrites, FailedMiddleFrameFailsTheWrite) {
  char pattern[] = "/tmp/vivora-pipe-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string fifo = std::string(pattern) + "/lpt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A read-write, non-blocking open of the FIFO holds one end itself, so opening does not wait for
  // a reader and the device's writes always find one.
  int keeper = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(keeper, 0);
  // The capacity is fixed at 4096 bytes, and the fill leaves exactly 1000 free.
  ASSERT_EQ(fcntl(keeper, F_SETPIPE_SZ, 4096), 4096);
  const Bytes fill(4096 - 1000, 0);
  ASSERT_EQ(::write(keeper, fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));

  platform::VirtualClock clock;
  // This test has no fixture, so it sets its own virtual clock and port and undoes both at the
  // end.
  platform::setClock(&clock);
  setenv("VIVORA_LPT1", fifo.c_str(), 1);
  theLog.setLastError(0);
  {
    // The device goes out of scope before the cleanup, so its port is closed before the FIFO is
    // removed.
    COrvane device;
    ASSERT_TRUE(device.open(1));
    const Bytes data(649 * 2 + 5, 0x11); // frames of 653, 653 and 9 bytes
    // The first 653-byte frame fits, leaving 347; the second does not; the 9-byte last one fits
    // again, yet the whole write returns 0.
    EXPECT_EQ(device.write(data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(theLog.getLastError(), ERR_COMMUNICATION);
  }
  theLog.setLastError(0);
  unsetenv("VIVORA_LPT1");
  platform::setClock(nullptr);
  ::close(keeper);
  ::unlink(fifo.c_str());
  ::rmdir(pattern);
}

} // namespace
