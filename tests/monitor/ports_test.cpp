// Ports and jobs through the monitor table: records and their names, busy
// ports and jobs, the port monitor below, printer data and the log files.
#include <cstring>

#include "monitor_fixture.h"
#include "platform/winspool.h"

namespace {

using PortsTest = MonitorTest;

TEST_F(PortsTest, TableFillsOnlyTheMonitorsEntries) {
  EXPECT_EQ(monitor.pfnEnumPorts, nullptr);
  EXPECT_EQ(monitor.pfnOpenPort, nullptr);
  EXPECT_EQ(monitor.pfnAddPort, nullptr);
  EXPECT_EQ(monitor.pfnConfigurePort, nullptr);
  EXPECT_EQ(monitor.pfnDeletePort, nullptr);
  EXPECT_EQ(monitor.pfnSetPortTimeOuts, nullptr);
  EXPECT_NE(monitor.pfnOpenPortEx, nullptr);
  EXPECT_NE(monitor.pfnGetPrinterDataFromPort, nullptr);
  // A null table pointer is refused rather than written through.
  EXPECT_FALSE(InitializeMonitorEx(nullptr, nullptr));
}

TEST_F(PortsTest, SamePortInAnotherCaseIsBusy) {
  IniPort* port = openPort("LPT2:");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->deviceInstance, 2);
  EXPECT_EQ(FakePortMonitor::lastOpened, "LPT2:");
  // The lookup ignores case, which is why the second open below counts as the same port.
  EXPECT_EQ(FindPortEntry(pIniFirstPort, "lpt2:"), port);

  EXPECT_EQ(openPort("lpt2:"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  // The busy check comes before the port monitor is asked, so it saw only the first open.
  EXPECT_EQ(FakePortMonitor::opens, 1);
  EXPECT_NE(sequenceLog().find("Port already open"), std::string::npos);
}

TEST_F(PortsTest, NamesThatAreNoParallelPortBecomeLpt1AfterMessage710) {
  for (const char* name : {"FILE:", "COM1:", "LPT", "LPTx:", "LPT12:", "LPT0:"}) {
    SCOPED_TRACE(name);
    platform::clearShownMessageBoxes();
    IniPort* port = openPort(name);
    ASSERT_NE(port, nullptr);
    // Only LPT followed by a digit from 1 to 9 is kept; every other name is replaced by LPT1:, and
    // the port monitor is opened with that name.
    EXPECT_STREQ(port->pName, "LPT1:");
    EXPECT_EQ(port->deviceInstance, 1);
    EXPECT_EQ(FakePortMonitor::lastOpened, "LPT1:");
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, text(IDS_PORT_NOT_SUPPORTED));
    // In Windows MessageBox flags, 0x10010 is MB_SETFOREGROUND with MB_ICONHAND and only an OK
    // button.
    EXPECT_EQ(shown[0].type, 0x10010u);
    EXPECT_EQ(shown[0].caption, kMonitorAppName);
    ASSERT_TRUE(OrvMonClosePort(port));
  }
  platform::clearShownMessageBoxes();
  // A lower-case name without the colon still counts as a parallel port, so no message is shown.
  ASSERT_NE(openPort("lpt3"), nullptr);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(PortsTest, FailedPortMonitorOpenLeavesNoRecord) {
  FakePortMonitor::openSucceeds = false;
  EXPECT_EQ(openPort("LPT1:"), nullptr);
  // The port monitor's error code is passed through unchanged; no record and no printer handle are
  // left behind.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(pIniFirstPort, nullptr);
  EXPECT_EQ(platform::openPrinterCount(), 0);
  EXPECT_NE(sequenceLog().find("OpenPort LPT1: : Failed"), std::string::npos);
  // The name is free again.
  FakePortMonitor::openSucceeds = true;
  EXPECT_NE(openPort("LPT1:"), nullptr);
}

TEST_F(PortsTest, RecordsAreListedInOpeningOrderAndOnlyListedOnesAreDeleted) {
  IniPort* first = openPort("LPT1:");
  IniPort* second = openPort("LPT2:");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(pIniFirstPort, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(platform::openPrinterCount(), 2);

  IniPort stranger;
  MonitorSection section;
  // A record that is not in the list is refused and the list is left as it was; deleting a listed
  // one also closes its printer handle, so the count drops from 2 to 1.
  EXPECT_FALSE(DeletePortEntry(&stranger));
  EXPECT_TRUE(DeletePortEntry(first));
  EXPECT_EQ(pIniFirstPort, second);
  EXPECT_EQ(platform::openPrinterCount(), 1);
}

TEST_F(PortsTest, HandlesThatAreNoOpenPortAreRefused) {
  IniPort stranger;
  DWORD n = 0;
  BYTE data[4] = {};
  // Every entry first checks that the handle is a listed record and fails otherwise, with
  // ERROR_INVALID_HANDLE on job start.
  EXPECT_FALSE(OrvMonStartDocPort(&stranger, nullptr, 1, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(OrvMonWritePort(&stranger, data, sizeof data, &n));
  EXPECT_FALSE(OrvMonEndDocPort(nullptr));
  EXPECT_FALSE(OrvMonClosePort(&stranger));
  EXPECT_FALSE(OrvMonReadPort(&stranger, data, sizeof data, &n));
  // A refused read reports zero bytes.
  EXPECT_EQ(n, 0u);
}

TEST_F(PortsTest, JobStartBuildsTheJobAndASecondStartIsBusy) {
  IniPort* port = openPort();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(startDoc(port));
  EXPECT_EQ(GetLastError(), 0u);
  // A job start marks the document started and the job open, sets JOB_FIRST_PAGE and builds the
  // device and global objects.
  EXPECT_EQ(port->PortStatus, PORT_DOC_STARTED | PORT_JOB_OPEN);
  EXPECT_EQ(port->JobFlags, JOB_FIRST_PAGE);
  EXPECT_EQ(port->jobId, 7u);
  EXPECT_TRUE(port->device && port->global);
  EXPECT_TRUE(boxes().empty());

  const COrvane* device = port->device.get();
  EXPECT_FALSE(startDoc(port, "Kestrin Photo Printer", 8));
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  // A second start while a job is open is refused with ERROR_BUSY and leaves the device object and
  // job id of the first job in place.
  EXPECT_EQ(port->device.get(), device);
  EXPECT_EQ(port->jobId, 7u);

  ASSERT_TRUE(OrvMonEndDocPort(port));
  EXPECT_EQ(port->PortStatus, 0u);
  // Ending the job clears the status, releases the device, global and image objects and closes the
  // printer handle.
  EXPECT_FALSE(port->device || port->global || port->image);
  EXPECT_EQ(platform::openPrinterCount(), 0);
}

TEST_F(PortsTest, PrinterNameChangeReopensThePrinter) {
  IniPort* port = openPort("LPT1:", "Old Name");
  ASSERT_TRUE(startDoc(port, "New Name"));
  // When the name given at job start differs from the one given at open, the record takes the new
  // name and opens the printer again, which the sequence log records.
  EXPECT_STREQ(port->printerName, "New Name");
  EXPECT_NE(port->hPrinter, nullptr);
  EXPECT_NE(sequenceLog().find("Printer Name Change: old = Old Name, new = New Name"), std::string::npos);
}

TEST_F(PortsTest, PrinterMemoryIsAnsweredDuringAJobOnly) {
  IniPort* port = openPort();
  char out[8] = {};
  DWORD needed = 0;
  char name[] = "available memory";
  // Before a job starts there is no memory value to answer with.
  EXPECT_FALSE(OrvMonGetPrinterDataFromPort(port, 0, name, nullptr, 0, out, sizeof out, &needed));

  ASSERT_TRUE(startDoc(port));
  for (const char* value : {"available memory", "Installed Memory"}) {
    SCOPED_TRACE(value);
    std::string v = value;
    std::memset(out, 0, sizeof out);
    ASSERT_TRUE(OrvMonGetPrinterDataFromPort(port, 0, v.data(), nullptr, 0, out, sizeof out, &needed));
    EXPECT_EQ(needed, 4u);
    // Little-endian 0x00019000 is 102400; out[4] stays zero, so only four bytes are written for
    // either value name.
    EXPECT_EQ(std::vector<char>(out, out + 5), (std::vector<char>{0x00, static_cast<char>(0x90), 0x01, 0x00, 0}));
  }
  EXPECT_EQ(port->availableMemory, 102400u);
  EXPECT_EQ(port->installedMemory, 102400u);

  char other[] = "Free Memory";
  EXPECT_FALSE(OrvMonGetPrinterDataFromPort(port, 0, other, nullptr, 0, out, sizeof out, &needed));
  // A 3-byte buffer is too small: the call fails with ERROR_INSUFFICIENT_BUFFER but still reports
  // the 4 bytes needed.
  EXPECT_FALSE(OrvMonGetPrinterDataFromPort(port, 0, name, nullptr, 0, out, 3, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, 4u);

  const std::size_t before = resets();
  // The reset control sends exactly one reset to the printer and returns FALSE; control 3 sends
  // none.
  EXPECT_FALSE(OrvMonGetPrinterDataFromPort(port, kControlResetDevice, name, nullptr, 0, out, sizeof out, &needed));
  EXPECT_EQ(resets(), before + 1);
  EXPECT_FALSE(OrvMonGetPrinterDataFromPort(port, 3, name, nullptr, 0, out, sizeof out, &needed));
  EXPECT_EQ(resets(), before + 1);
}

TEST_F(PortsTest, EveryJobWritesANewSequenceFile) {
  IniPort* port = openPort();
  int number = theLog.getSequenceFileNumber();
  for (int job = 0; job < 2; ++job) {
    ASSERT_TRUE(startDoc(port, "Kestrin Photo Printer", static_cast<DWORD>(job)));
    ASSERT_TRUE(OrvMonEndDocPort(port));
    // Each job moves to the next sequence file and the number wraps after nine, for example 9
    // becomes (9 + 1) % 10 = 0.
    EXPECT_EQ(theLog.getSequenceFileNumber(), (number + 1) % 10);
    number = theLog.getSequenceFileNumber();
  }
}

TEST_F(PortsTest, ClosingAPortEndsItsJobAndThePortMonitorsPort) {
  IniPort* port = openPort();
  ASSERT_TRUE(startDoc(port));
  ASSERT_TRUE(OrvMonClosePort(port));
  // Closing a port during a job ends the job, closes the port monitor's port once and removes the
  // record.
  EXPECT_EQ(FakePortMonitor::closes, 1);
  EXPECT_EQ(pIniFirstPort, nullptr);
  EXPECT_EQ(platform::openPrinterCount(), 0);
}

TEST_F(PortsTest, DataOutsideAJobIsReportedAndDropped) {
  IniPort* port = openPort();
  BYTE data[16] = {};
  DWORD written = 0;
  EXPECT_TRUE(OrvMonWritePort(port, data, sizeof data, &written));
  // Data outside a job is counted as written so the spooler does not send it again, but the
  // software-problem message is shown.
  EXPECT_EQ(written, sizeof data);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, text(IDS_SOFTWARE_PROBLEM));
  // 31 is ERROR_GEN_FAILURE in Windows.
  EXPECT_EQ(GetLastError(), 31u);
}

TEST_F(PortsTest, JobStartsWhileThePrinterIsNotReadyAndCancelAbortsIt) {
  IniPort* port = openPort();
  setError1(150);
  platform::setScript({"cancel"});
  // The job start succeeds even though the printer is not ready: the door message with Retry and
  // Cancel (0x10035) is shown, and Cancel only marks the job aborted.
  ASSERT_TRUE(startDoc(port));
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, text(IDS_DOOR_OPEN));
  EXPECT_EQ(shown[0].type, 0x10035u);
  EXPECT_TRUE(port->JobFlags & JOB_ABORTED);
  EXPECT_EQ(GetLastError(), 0u);

  BYTE data[64] = {};
  DWORD written = 0;
  EXPECT_TRUE(OrvMonWritePort(port, data, sizeof data, &written));
  EXPECT_EQ(written, sizeof data);
  // Data for an aborted job is taken in full and dropped without a second message.
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(PortsTest, JobStartWithoutPrinterOffersRetryAndReopensThePort) {
  IniPort* port = openPort();
  emulator->dropConnections();
  platform::setScript({"retry", "ok"});
  // Retry makes the monitor try the port again; when that fails too, the message comes back with
  // OK only (0x10030) and the start still returns TRUE.
  ASSERT_TRUE(startDoc(port));
  const auto shown = boxes();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, text(IDS_COMMUNICATION));
  EXPECT_EQ(shown[0].type, 0x10035u);
  // The port still cannot be opened: the message again, with OK only.
  EXPECT_EQ(shown[1].text, text(IDS_COMMUNICATION));
  EXPECT_EQ(shown[1].type, 0x10030u);
  // The connections are brought back before TearDown closes the port.
  emulator->restoreConnections();
}

} // namespace
