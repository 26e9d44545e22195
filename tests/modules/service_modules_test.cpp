// The diagnostics module with the firmware download and the factory test
// module, against the emulated printer's modules 132 and 134: what goes on
// the wire, what arrives, the refusals, and vivora-cmd running a button.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "emulated_printer.h"
#include "emulator/emu_service_modules.h"
#include "emulator/intel_hex.h"
#include "orvtest/factory_test.h"
#include "printer/diag.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool isItemCode(std::uint8_t code) { return code >= 0x80 && code <= 0x85; }

class ServiceModules : public EmulatedPrinter {
 protected:
  // Runs the base SetUp, then swaps its emulator for one that also has an output folder. The old
  // emulator is stopped before its replacement starts on the same root + "/lpt1.sock" path.
  void SetUp() override {
    EmulatedPrinter::SetUp();
    // Again, with a folder for what the printer renders and saves.
    emulator->stop();
    emu::EmulatorOptions options;
    options.socketPath = root + "/lpt1.sock";
    options.outputDir = root + "/out";
    std::filesystem::create_directories(options.outputDir);
    emulator = std::make_unique<emu::Emulator>(options);
    std::string error;
    ASSERT_TRUE(emulator->start(&error)) << error;
    ASSERT_TRUE(platform::makeFolders("C:\\fw\\"));
    // Prompts are off and the script is empty, so a test that needs a dialog answer must script
    // its own.
    platform::setTerminalPrompts(false);
    platform::setScript({});
  }
  void TearDown() override {
    // Clears the system-folder failure switch and the script before the base teardown, so one
    // test's settings do not carry into the next.
    platform::setSystemDirectoryFails(false);
    platform::setScript({});
    EmulatedPrinter::TearDown();
  }

  // Stores the bytes under root/c/fw and returns the same file as the C: path the module opens.
  // For example, put("fw.hex", t) returns "C:\\fw\\fw.hex".
  std::string put(const std::string& name, const std::string& bytes) {
    std::ofstream(root + "/c/fw/" + name, std::ios::binary) << bytes;
    return "C:\\fw\\" + name;
  }
  // Reads the whole file as bytes. A path that cannot be opened gives an empty vector.
  static Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Copies module 132's download records from inside withPrinter. Each call returns the list as it
  // stands at that moment.
  std::vector<emu::EmuDiagnostics::Download> downloads() {
    std::vector<emu::EmuDiagnostics::Download> out;
    emulator->withPrinter([&](emu::EmuPrinter& p) { out = static_cast<emu::EmuDiagnostics*>(p.module(132))->downloads(); });
    return out;
  }
  // The commands that are no item transfers.
  std::vector<Bytes> buttonCommands() {
    // Moving out is fine here because commands() returns a temporary whose lifetime the range-for
    // extends. Every command is expected to have at least two bytes.
    std::vector<Bytes> out;
    for (Bytes& c : commands())
      if (!isItemCode(c[1])) out.push_back(std::move(c));
    return out;
  }
  // (frame type, payload bytes) of the frames inside data phases.
  std::vector<std::pair<int, int>> dataFrames() {
    std::vector<std::pair<int, int>> out;
    // Frames count only between a DataPhaseStart and the next DataPhaseEnd. The payload is the
    // frame length less one, so a frame of length 650 is recorded as (type, 649).
    bool inside = false;
    for (const auto& e : emulator->transcript().events()) {
      if (e.kind == emu::EventKind::DataPhaseStart) inside = true;
      if (e.kind == emu::EventKind::DataPhaseEnd) inside = false;
      if (inside && e.kind == emu::EventKind::Frame) out.emplace_back(e.frameType, static_cast<int>(e.length) - 1);
    }
    return out;
  }
};

// The frames one device write of n bytes makes: 649-byte pieces, the last one
// of type 0x50.
void addWrite(std::vector<std::pair<int, int>>& frames, int n) {
  // For n = 1024 this gives (0x60, 649) then (0x50, 375). For n = 649 the loop never runs and
  // gives a single (0x50, 649). For n = 0 it gives no frame at all.
  for (; n > 649; n -= 649) frames.emplace_back(0x60, 649);
  if (n > 0) frames.emplace_back(0x50, n);
}

// For each size, checks the received bytes, the announced size, the emulator's decode, the saved
// copy, the last five commands and the frame layout of the data phase.
TEST_F(ServiceModules, FirmwareArrivesByteExactInBlocksOfTheModulesSize) {
  for (const int size : {1000, 2048, 70000}) {
    SCOPED_TRACE(size);
    const std::string text = emu::firmwareHex(size);
    // firmwareHex must return exactly size characters, or every expected count below would be off.
    ASSERT_EQ(text.size(), static_cast<std::size_t>(size));
    COrvane device(1);
    CDiag diag(MODULE_DIAGNOSTICS, "Diagnostics", &device);
    diag.setFileName(put("fw.hex", text));
    emulator->transcript().clear();
    ASSERT_TRUE(diag.sendFile()) << sequenceLog();
    EXPECT_EQ(diag.getFileSizeItem(), size & 0xFFFF) << "70,000 is 4,464 in 16 bits";

    const auto got = downloads().back();
    EXPECT_EQ(got.bytes, Bytes(text.begin(), text.end()));
    EXPECT_EQ(got.announced, size & 0xFFFF);
    EXPECT_TRUE(got.decoded) << got.error;
    EXPECT_EQ(fileBytes(got.file), got.bytes);

    // The four settings, then the command; nothing is read back.
    const auto sent = commands();
    // The size item carries the 16-bit size as high byte then low byte. For 70000 that is 4464 =
    // 0x1170, giving 0x11 then 0x70. For 2048 it gives 0x08 then 0x00.
    const std::vector<Bytes> expected = {
        {132, 0x82, 0x01, 0, 0, 0, 0, 0},
        {132, 0x82, 0x01, 2, 0, 0, 0, 0},
        {132, 0x82, 0x01, 4, static_cast<std::uint8_t>((size >> 8) & 0xFF), static_cast<std::uint8_t>(size & 0xFF), 0, 0},
        {132, 0x80, 0x01, 6, 0, 0, 0, 0},
        {132, 7, 0x01, 0, 0, 0, 0, 0}};
    ASSERT_GE(sent.size(), expected.size());
    // Only the last five commands are compared, so any traffic before the file settings is
    // ignored.
    EXPECT_EQ(std::vector<Bytes>(sent.end() - 5, sent.end()), expected);
    std::vector<std::pair<int, int>> frames;
    // For 1000 no whole block is sent and the remainder gives (0x60, 649), (0x50, 351). For 70000,
    // 68 blocks of 1024 are followed by a remainder of 368.
    for (int i = 0; i < size / 1024; ++i) addWrite(frames, 1024);
    addWrite(frames, size % 1024); // 2048: nothing after its two blocks
    EXPECT_EQ(dataFrames(), frames);
  }
}

TEST_F(ServiceModules, FilesThatCannotGoAreRefusedBeforeAnythingIsSent) {
  const std::string large = put("large.hex", "");
  // resize_file makes the file one byte over CSendDiag::kMaxFileSize without writing any data.
  std::filesystem::resize_file(root + "/c/fw/large.hex", CSendDiag::kMaxFileSize + 1);
  const struct {
    std::string file;
    int category;
    std::string entry;
  } cases[] = {
      {"C:\\fw\\none.hex", ERR_FILE_MISSING, "CreateFile \"C:\\fw\\none.hex\" failed"},
      {put("empty.hex", ""), ERR_SYSTEM, "HEX file \"C:\\fw\\empty.hex\" is empty"},
      {large, ERR_SYSTEM, "HEX file \"C:\\fw\\large.hex\" is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    COrvane device(1);
    CDiag diag(MODULE_DIAGNOSTICS, "Diagnostics", &device);
    diag.setFileName(c.file);
    emulator->transcript().clear();
    // The category is zeroed before each case, so the check after sendFile sees only this call's
    // category.
    theLog.setLastError(0);
    EXPECT_FALSE(diag.sendFile());
    EXPECT_EQ(theLog.getLastError(), c.category);
    EXPECT_NE(sequenceLog().find(c.entry), std::string::npos);
    EXPECT_TRUE(commands().empty()) << "the fatal entry refuses the item writes too";
  }
  // Clears the category left by the last refused case.
  theLog.setLastError(0);
  // None of the three refusals reached module 132.
  EXPECT_TRUE(downloads().empty());
}

TEST_F(ServiceModules, DamagedFileGoesUnchangedAndThePrintersRefusalFailsTheButton) {
  std::string text = emu::firmwareHex(500);
  // Changes that character by flipping its lowest bit, so the file length stays the same.
  text[text.find('\r') - 1] ^= 1; // the first record's checksum
  COrvane device(1);
  CDiag diag(MODULE_DIAGNOSTICS, "Diagnostics", &device);
  diag.setFileName(put("bad.hex", text));
  EXPECT_FALSE(diag.sendFile());
  // The host sends the file as it is, and the emulator's failed decode comes back as
  // ERR_DEVICE_FAILURE.
  EXPECT_EQ(theLog.getLastError(), ERR_DEVICE_FAILURE);
  theLog.setLastError(0);
  ASSERT_EQ(downloads().size(), 1u);
  EXPECT_EQ(downloads()[0].bytes, Bytes(text.begin(), text.end()));
  EXPECT_FALSE(downloads()[0].decoded);
  EXPECT_NE(downloads()[0].error.find("checksum"), std::string::npos);
}

TEST_F(ServiceModules, SendTakesTheDefaultFileOfTheSystemFolder) {
  ASSERT_TRUE(platform::makeFolders("C:\\WINDOWS\\SYSTEM\\"));
  const std::string text = emu::firmwareHex(300);
  std::ofstream(root + "/c/WINDOWS/SYSTEM/KesViv.hex", std::ios::binary) << text;
  // With the system-folder lookup working and with it failing, send() ends up with the same
  // default path and sends the same bytes.
  for (const bool systemFolderFails : {false, true}) {
    SCOPED_TRACE(systemFolderFails);
    platform::setSystemDirectoryFails(systemFolderFails);
    COrvane device(1);
    CDiag diag(MODULE_DIAGNOSTICS, "Diagnostics", &device);
    EXPECT_TRUE(diag.send()) << sequenceLog();
    EXPECT_EQ(diag.getFileName(), "C:\\WINDOWS\\SYSTEM\\KesViv.hex");
    EXPECT_EQ(downloads().back().bytes, Bytes(text.begin(), text.end()));
  }
  // Two downloads, one for each pass of the loop.
  EXPECT_EQ(downloads().size(), 2u);
}

TEST_F(ServiceModules, SendFileAsksForAFileOnlyWhenNoneIsNamed) {
  COrvane device(1);
  CDiag diag(MODULE_DIAGNOSTICS, "Diagnostics", &device);
  const std::string file = put("asked.hex", emu::firmwareHex(100));
  emulator->transcript().clear();
  // With no file named, sendFile shows the file dialog. The scripted "cancel" makes it return
  // false before any command goes out.
  platform::setScript({"cancel"});
  EXPECT_FALSE(diag.sendFile());
  EXPECT_TRUE(commands().empty()) << "cancelled: no traffic";
  platform::setScript({file});
  // browse takes the scripted path as its answer and only sets the file name.
  EXPECT_TRUE(diag.browse());
  EXPECT_EQ(diag.getFileName(), file);
  EXPECT_TRUE(commands().empty()) << "Browse only chooses";
  EXPECT_TRUE(diag.sendFile()) << "named: no dialog, no script needed";
  EXPECT_EQ(downloads().size(), 1u);
}

TEST_F(ServiceModules, EveryButtonSendsItsCode) {
  COrvane device(1);
  CDiag diag(MODULE_DIAGNOSTICS, "Diagnostics", &device);
  CFactoryTest factory(MODULE_FACTORY_TEST, "Factory Test", &device);
  // Lines to print is set before Print Lines runs.
  factory.setLinesToPrint(12);
  const struct {
    CModule* module;
    std::vector<std::pair<std::string, int>> buttons; // label, code
  } modules[] = {
      {&diag,
       {{"Upload Memory", 0}, {"LED Calibrate", 1}, {"Power On Tests", 2}, {"Intensity Uniformity", 3},
        {"Beam Profile", 4}, {"Set Brightness", 5}, {"Contrast Ratio", 6}}},
      {&factory,
       {{"LED On", 0}, {"LED Off", 1}, {"LED Read", 2}, {"Red LED Read", 20}, {"Green LED Read", 21},
        {"Blue LED Read", 22}, {"Fill Img", 6}, {"Fill Img Val", 7}, {"RGB Off", 8}, {"Red On", 9},
        {"Green On", 10}, {"Blue On", 11}, {"Factory Mode", 23}, {"Red Pulse", 15}, {"Green Pulse", 16},
        {"Blue Pulse", 17}, {"RGB Pulse", 18}, {"Print Buf", 19}, {"Sync Mode", 12}, {"Print Lines", 13},
        {"Temp Read", 3}}},
  };
  for (const auto& m : modules) {
    std::size_t commandButtons = 0;
    // The download button is recognised by code 255 or by the label "Send File". It is left out of
    // the count and out of the order check.
    auto download = [](const CCommandButton& b) { return b.code == 255 || std::string(b.label) == "Send File"; };
    // The bool adds as 0 or 1.
    for (const CCommandButton& b : m.module->getButtons()) commandButtons += !download(b);
    EXPECT_EQ(commandButtons, m.buttons.size()) << m.module->name();
    std::size_t at = 0;
    for (const CCommandButton& b : m.module->getButtons()) {
      if (download(b)) continue; // the download's own tests
      ASSERT_LT(at, m.buttons.size());
      SCOPED_TRACE(b.label);
      EXPECT_EQ(b.label, m.buttons[at].first) << "in the module's order";
      emulator->transcript().clear();
      // Calls the button's handler through its member pointer on the CModule.
      EXPECT_TRUE((m.module->*(b.handler))());
      const auto sent = buttonCommands();
      // Each button makes exactly one command that is not an item transfer. For example, diag's
      // "LED Calibrate" gives {module id, 1, 0x01, 0, 0, 0, 0, 0}.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], (Bytes{static_cast<std::uint8_t>(m.module->getModuleId()),
                                static_cast<std::uint8_t>(m.buttons[at].second), 0x01, 0, 0, 0, 0, 0}));
      ++at;
    }
  }
  std::size_t prints = 0;
  // Module 134 records one print file for Print Buf and one for Print Lines. The second lands in
  // the out folder set up in SetUp.
  emulator->withPrinter([&](emu::EmuPrinter& p) { prints = static_cast<emu::EmuFactoryTest*>(p.module(134))->printFiles().size(); });
  EXPECT_EQ(prints, 2u) << "Print Buf and Print Lines";
  EXPECT_TRUE(std::filesystem::exists(root + "/out/factory0002.ppm"));
}

TEST_F(ServiceModules, FactoryReadingsAreNeverWrittenAndComeBackAfterEachCommand) {
  COrvane device(1);
  CFactoryTest factory(MODULE_FACTORY_TEST, "Factory Test", &device);
  factory.setSyncMode(2);
  factory.setImageFill(77);
  // Red On runs before the transcript is cleared, so only the two reads' traffic is collected
  // below.
  EXPECT_TRUE(factory.redOn());
  emulator->transcript().clear();
  EXPECT_TRUE(factory.redLedRead());
  EXPECT_EQ(factory.getLedReading(), emu::EmuFactoryTest::kLitReading[0]);
  EXPECT_TRUE(factory.temperatureRead());
  EXPECT_EQ(factory.getTemperatureReading(), emu::EmuFactoryTest::kTemperatureReading);
  // Writes: sync mode, image fill, repeat count, lines; then the command;
  // then the seven reads in list order.
  std::vector<std::pair<int, int>> transfers; // (code, item)
  // Keeps (code, item) from each item transfer, with the item taken from byte 3.
  for (const Bytes& c : commands())
    if (isItemCode(c[1])) transfers.emplace_back(c[1], c[3]);
  const std::vector<std::pair<int, int>> once = {{0x80, 11}, {0x82, 2}, {0x82, 4}, {0x82, 6}, {0x81, 10},
                                                 {0x83, 8},  {0x81, 11}, {0x83, 2}, {0x83, 4}, {0x83, 6},
                                                 {0x81, 13}};
  // Each of the two commands repeats the same eleven transfers, and no reading item appears among
  // the writes.
  std::vector<std::pair<int, int>> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(transfers, twice);
  // Codes without a button are no commands of the module.
  for (int code : {4, 5, 14}) {
    SCOPED_TRACE(code);
    CCommand command(MODULE_FACTORY_TEST, code, 0x01, &device);
    EXPECT_FALSE(command.send());
    theLog.setLastError(0);
  }
}

// Searches the library file's raw bytes for the class names as strings.
TEST(KorvmonLibrary, CarriesNoFactoryTestModule) {
  std::ifstream in(KORVMON_LIBRARY, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(bytes.find("CSpreadMotor"), std::string::npos) << "the device modules are there";
  EXPECT_EQ(bytes.find("CFactoryTest"), std::string::npos);
}

TEST_F(ServiceModules, VivoraCmdRunsAButtonAndTheEmulatorProgramKeepsAnIdenticalCopy) {
  // Set in this process so the children started later inherit it.
  setenv("VIVORA_ROOT", root.c_str(), 1); // for the children
  const std::string text = emu::firmwareHex(3000);
  const std::string file = put("cmd.hex", text);
  // The emulator program on a socket of its own.
  const std::string socket = root + "/emu.sock", saved = root + "/emu-out";
  const pid_t emu = fork();
  // On this branch the child sends its output to /dev/null and execs the emulator program. It
  // reaches _exit(127) only if execl fails, and _exit keeps the child out of the test's own exit
  // path.
  if (emu == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl(VIVORA_EMU_PROGRAM, VIVORA_EMU_PROGRAM, "--socket", socket.c_str(), "--output", saved.c_str(), nullptr);
    ::_exit(127);
  }
  ASSERT_GT(emu, 0);
  // When the scope ends, including an early return from an ASSERT, the destructor sends SIGTERM
  // and reaps the emulator process.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } stop{emu};
  // Waits at most 1000 × 20 ms, that is 20 s, for the socket to appear.
  for (int i = 0; i < 1000 && !std::filesystem::is_socket(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::is_socket(socket));
  // Points VIVORA_LPT1 at the emulator socket for this one command and merges stderr into the
  // captured output. It returns the exit status, or -1 when popen failed or the process did not
  // exit normally.
  auto run = [&](const std::string& args, std::string& out) {
    const std::string command = "VIVORA_LPT1=unix:" + socket + " " + VIVORA_CMD + " " + args + " 2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    char buf[512];
    std::size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = p ? pclose(p) : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string output;
  EXPECT_EQ(run("--module diag --file '" + file + "' 'Send File'", output), 0) << output;
  EXPECT_NE(output.find("File Size Bytes        3000"), std::string::npos) << output;
  // The emulator program saved the first download as firmware0001.hex in its output folder.
  EXPECT_EQ(fileBytes(saved + "/firmware0001.hex"), Bytes(text.begin(), text.end()));

  output.clear();
  EXPECT_EQ(run("--module factory --set 'Lines to Print=3' 'Print Lines'", output), 0) << output;
  EXPECT_NE(output.find("Lines to Print         3"), std::string::npos) << output;
  output.clear();
  // A reading given to --set is refused with exit status 2, as is an unknown button on the next
  // line.
  EXPECT_EQ(run("--module factory --set 'Temp A/D=5' 'Temp Read'", output), 2) << "a reading is no setting";
  EXPECT_EQ(run("--module diag 'No Such Button'", output), 2);
}

} // namespace
