// The error handler's table: failure category and form -> message, buttons,
// the user's answer, the handler's answer, the abort flag, the system error
// and what the printer saw; and the readiness check it is paired with.
#include "monitor_fixture.h"
#include "print_loop.h"
#include "printer/global.h"

namespace {

class HandlerTest : public MonitorTest {
 protected:
  // If the base SetUp failed fatally, this returns before opening the port, so port stays null.
  void SetUp() override {
    MonitorTest::SetUp();
    if (HasFatalFailure()) return;
    port = openPort();
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(startDoc(port));
    // Clears any boxes shown while opening the port and starting the document, so only the
    // handler's boxes are counted.
    platform::clearShownMessageBoxes();
  }
  IniPort* port = nullptr;
};

// Written as the system error before every call. A case that expects kUnchanged means the handler
// left the system error alone.
constexpr DWORD kUnchanged = 0xABCD;

// One row of the handler table: the category, form, printer error code and scripted answer go in,
// and the rest is what should come out.
struct HandlerCase {
  const char* name;
  int category;
  bool interactive;
  std::uint8_t error1;   // the printer's device error code meanwhile
  const char* answer;    // the user's answer, or null when no box is due
  int message;           // 0: no box
  unsigned type;
  int expected;          // HANDLER_RETRY or HANDLER_STOP
  bool aborted;
  DWORD systemError;
  // Resets and ejects are counted as increases during the one call.
  std::size_t resets;
  int ejects;
};

// In the category-5 rows the printer's code picks the message. 155 shows 708 like calibration, 150
// shows 705 like the door, 129 acts like the spread motor rows, and 0 falls back to 703, the
// communication message.
const HandlerCase kCases[] = {
    {"none", 0, true, 0, nullptr, 0, 0, HANDLER_STOP, false, 0, 0, 0},
    {"disk full", 1, true, 0, "ok", 700, 0x10010, HANDLER_STOP, true, 112, 0, 0},
    {"file missing", 2, false, 0, "ok", 701, 0x10010, HANDLER_STOP, true, 2, 0, 0},
    {"out of memory", 3, true, 0, "ok", 702, 0x10030, HANDLER_STOP, true, 14, 0, 0},
    {"communication retry", 4, true, 0, "retry", 703, 0x10035, HANDLER_RETRY, false, 0, 1, 0},
    {"communication cancel", 4, true, 0, "cancel", 703, 0x10035, HANDLER_STOP, true, 1223, 0, 0},
    {"connection, not interactive", -3, false, 0, "ok", 703, 0x10030, HANDLER_STOP, true, 31, 1, 0},
    {"device internal", 6, true, 0, "ok", 704, 0x10010, HANDLER_STOP, true, 31, 1, 0},
    {"spread motor", 7, true, 129, nullptr, 0, 0, HANDLER_RETRY, false, 0, 0, 1},
    {"spread motor, not interactive", 7, false, 129, nullptr, 0, 0, HANDLER_STOP, true, kUnchanged, 0, 0},
    {"door retry", 8, true, 0, "retry", 705, 0x10035, HANDLER_RETRY, false, 0, 0, 0},
    {"out of film cancel", 9, true, 0, "cancel", 706, 0x10035, HANDLER_STOP, true, 1223, 0, 0},
    {"film jam, not interactive", 10, false, 0, "ok", 707, 0x10030, HANDLER_STOP, true, 31, 0, 0},
    {"calibration retry", 11, true, 0, "retry", 708, 0x10035, HANDLER_RETRY, false, 0, 0, 0},
    {"temperature, not interactive", 12, false, 0, "ok", 709, 0x10030, HANDLER_STOP, true, 31, 0, 0},
    {"software", -1, true, 0, "ok", 712, 0x10010, HANDLER_STOP, true, 31, 0, 0},
    {"system", -2, false, 0, "ok", 711, 0x10010, HANDLER_STOP, true, 31, 0, 0},
    {"port not supported", -4, true, 0, "ok", 710, 0x10010, HANDLER_STOP, true, kUnchanged, 0, 0},
    {"invalid handle", -5, true, 0, "ok", 713, 0x10010, HANDLER_STOP, true, 31, 0, 0},
    {"unknown", 42, true, 0, nullptr, 0, 0, HANDLER_STOP, true, kUnchanged, 0, 0},
    // A printer failure status: the printer's own error code decides.
    {"device failure: calibration", 5, true, 155, "retry", 708, 0x10035, HANDLER_RETRY, false, 0, 0, 0},
    {"device failure: door, not interactive", 5, false, 150, "ok", 705, 0x10030, HANDLER_STOP, true, 31, 0, 0},
    {"device failure without code", 5, true, 0, "cancel", 703, 0x10035, HANDLER_STOP, true, 1223, 0, 0},
    {"device failure: spread motor", 5, true, 129, nullptr, 0, 0, HANDLER_RETRY, false, 0, 0, 1},
};

TEST_F(HandlerTest, EveryCategoryInBothForms) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    setError1(c.error1);
    platform::clearShownMessageBoxes();
    platform::setScript(c.answer ? std::vector<std::string>{c.answer} : std::vector<std::string>{});
    // JobFlags is cleared so the abort check sees only this call.
    port->JobFlags = 0;
    const std::size_t resetsBefore = resets();
    const int ejectsBefore = ejects();
    theLog.setLastError(c.category);
    SetLastError(kUnchanged);

    EXPECT_EQ(HandlePrintError(port, c.interactive), c.expected);

    const auto shown = boxes();
    if (c.message == 0) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].text, text(static_cast<unsigned>(c.message)));
      EXPECT_EQ(shown[0].type, c.type);
    }
    EXPECT_EQ((port->JobFlags & JOB_ABORTED) != 0, c.aborted);
    EXPECT_EQ(GetLastError(), c.systemError);
    EXPECT_EQ(resets() - resetsBefore, c.resets);
    EXPECT_EQ(ejects() - ejectsBefore, c.ejects);
    // A retry also clears the failure category.
    if (c.expected == HANDLER_RETRY) {
      EXPECT_EQ(theLog.getLastError(), 0);
    }
  }
}

TEST_F(HandlerTest, CommunicationRetryThatCannotReopenThePortEndsLikeTheQuietForm) {
  // With connections dropped, the retry cannot reopen the port. The second scripted answer then
  // meets the same box type as the quiet connection row, with the same system error and abort.
  emulator->dropConnections();
  platform::setScript({"retry", "ok"});
  theLog.setLastError(ERR_COMMUNICATION);
  EXPECT_EQ(HandlePrintError(port, TRUE), HANDLER_STOP);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].type, 0x10035u);
  EXPECT_EQ(shown[1].type, 0x10030u);
  EXPECT_EQ(GetLastError(), 31u);
  EXPECT_TRUE(port->JobFlags & JOB_ABORTED);
  // Restores connections so the port works again for the fixture's teardown.
  emulator->restoreConnections();
}

TEST_F(HandlerTest, FailureCategoryChangesEvenWithFatalEntriesSwitchedOff) {
  theLog.setLevel(LOG_FATAL, false);
  setError1(150);
  platform::setScript({"cancel"});
  theLog.setLastError(ERR_DEVICE_FAILURE);
  EXPECT_EQ(HandlePrintError(port, TRUE), HANDLER_STOP);
  // Switched back on before the assertions, so an early return from ASSERT_EQ cannot leave fatal
  // entries off.
  theLog.setLevel(LOG_FATAL, true);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, text(IDS_DOOR_OPEN));
}

// With no device error the check passes, and 130 is the last command. 150 then maps to
// ERR_DOOR_OPEN, and 152 maps to ERR_OUT_OF_FILM unless LOG_DEBUG3 is on.
TEST_F(HandlerTest, ReadinessCheckReadsTheDeviceErrorAndHomesTheHead) {
  EXPECT_TRUE(CheckDeviceReady(port));
  const auto sent = commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()[0], 130); // Home Head is the last command

  setError1(150);
  EXPECT_FALSE(CheckDeviceReady(port));
  EXPECT_EQ(theLog.getLastError(), ERR_DOOR_OPEN);

  // 152 is taken as no error while debug level 3 is on.
  theLog.setLastError(0);
  setError1(152);
  EXPECT_FALSE(CheckDeviceReady(port));
  EXPECT_EQ(theLog.getLastError(), ERR_OUT_OF_FILM);
  theLog.setLevel(LOG_DEBUG3, true);
  theLog.setLastError(0);
  EXPECT_TRUE(CheckDeviceReady(port));
  theLog.setLevel(LOG_DEBUG3, false);
}

TEST_F(HandlerTest, PingGivesUpAfterFiveTries) {
  // The fault answers the first five 128/136 commands with status 0. The count starts at before,
  // so it covers only this call's tries, and the sixth ping, after the fault runs out, succeeds.
  emulator->addFault(emu::Fault::status(0).on(128, 136).times(5));
  const auto before = commands().size();
  EXPECT_FALSE(PingGlobal(port->global.get()));
  std::size_t pings = 0;
  const auto sent = commands();
  for (std::size_t i = before; i < sent.size(); ++i) pings += sent[i][0] == 128 && sent[i][1] == 136;
  EXPECT_EQ(pings, 5u);
  EXPECT_TRUE(PingGlobal(port->global.get()));
}

} // namespace
