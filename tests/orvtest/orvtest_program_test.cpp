// The orvtest program itself, run as a child process against the emulated
// printer with scripted answers to its message boxes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "emulated_printer.h"
#include "job_writer.h"
#include "print_model.h"
#include "emulator/control_status.h"
#include "emulator/emu_image_lut.h"
#include "emulator/emu_spread.h"
#include "emulator/lut_file.h"
#include "emulator/vivora_printer_modules.h"
#include "film_model.h"
#include "orvtest/print_controller.h"
#include "orvtest/test_app.h"
#include "orvtest/test_photo.h"

#ifdef VIVORA_HAVE_LCMS
#include <lcms2.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Box {
  unsigned type = 0;
  int answer = 0;
  std::string text;
};

struct ProgramRun {
  int exitCode = -1;
  int signal = 0; // the signal that ended the program, if one did
  std::vector<Box> boxes;
  std::string errors; // standard error
};

// Module 128 whose tray door is open until the host has read the fault once:
// the person at the printer closes it while the message is up.
class DoorControl : public emu::ControlStatusModule {
 public:
  DoorControl() {
    setPingWhileFaulted(true);
    onButton(kPing, [this](const emu::Command&, emu::Reply& r) {
      if (m_reported) setError1Code(0);
      m_reported = false;
      setByte(kFunctionStatus, emu::STATUS_SUCCESS);
      r.setStatus(emu::STATUS_SUCCESS);
    });
  }
  void onItemRead(std::size_t address, std::size_t size) override {
    ControlStatusModule::onItemRead(address, size);
    if (address == kError1Code && error1Code() == kDoorOpen) m_reported = true;
  }

 private:
  bool m_reported = false;
};

class OrvtestProgram : public EmulatedPrinter {
 protected:
  void SetUp() override {
    EmulatedPrinter::SetUp();
    emulator->withPrinter(emu::installVivoraPrinterModules);
    scratch = root + "/c/scratch";
    ASSERT_TRUE(platform::makeFolders("C:\\scratch\\"));
    const std::string luts = root + "/c/Program Files/Common Files/Kestrin Imaging/Lutfiles";
    ASSERT_TRUE(platform::makeFolders("c:\\Program Files\\Common Files\\Kestrin Imaging\\Lutfiles\\"));
    lut = emu::encodeLut(emu::makeLut('H', 2, 2));
    writeFile(luts + "/" + emu::lutFileName('H', 2, 2), lut);
  }

  static void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  void putPhoto() { writeFile(scratch + "/testimag.bmp", orvtest::makeTestPhoto(580, 480)); }
  // The real library's data files and our profiles, installed into the root.
  void installLibraryData() {
    for (const char* script : {INSTALL_DATA_SCRIPT, INSTALL_PROFILES_SCRIPT}) {
      const std::string cmd =
          "env VIVORA_ROOT='" + root + "' BUILD_DIR='" BUILD_DIR "' bash '" + script + "' >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
    }
  }

  // Runs the program in the scratch folder; the library folder is the
  // stand-in's unless given.
  ProgramRun run(const std::string& answers, const std::vector<std::string>& args = {},
          const std::string& libraryDir = STANDIN_DIR) {
    const std::string boxLog = root + "/boxes.txt";
    const std::string errorText = root + "/stderr.txt";
    std::remove(boxLog.c_str());
    std::remove(errorText.c_str());
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["VIVORA_ROOT"] = root;
    env["VIVORA_CLOCK"] = "virtual";
    env["VIVORA_ANSWERS"] = answers;
    env["VIVORA_MSGBOX_LOG"] = boxLog;
    if (stderrClosedPipe) env.erase("VIVORA_MSGBOX_LOG"); // boxes are told on standard error
    env["VIVORA_LIBDIR"] = libraryDir;
    env["QELMIX_STANDIN_LOG"] = root + "/standin.log";
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = ORVTEST_PROGRAM;
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    for (auto& s : argText) argv.push_back(s.data());
    argv.push_back(nullptr);

    ProgramRun result;
    const pid_t pid = fork();
    if (pid == 0) {
      const int devNull = ::open("/dev/null", O_RDWR);
      dup2(devNull, STDIN_FILENO);
      if (stderrClosedPipe) {
        int p[2];
        if (pipe(p) != 0) _exit(125);
        close(p[0]);
        dup2(p[1], STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL); // as a shell gives it
      } else {
        const int errors = ::open(errorText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errors >= 0) dup2(errors, STDERR_FILENO);
      }
      if (chdir(scratch.c_str()) != 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "orvtest did not end within 60 s";
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::ifstream errorsIn(errorText);
    result.errors.assign(std::istreambuf_iterator<char>(errorsIn), {});
    std::ifstream in(boxLog);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string caption, type, answer, text;
      std::getline(fields, caption, '\t');
      std::getline(fields, type, '\t');
      std::getline(fields, answer, '\t');
      std::getline(fields, text);
      EXPECT_EQ(caption, "orvtest");
      result.boxes.push_back({static_cast<unsigned>(std::stoul(type)), std::stoi(answer), unescape(text)});
    }
    return result;
  }

  static std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) {
        ++i;
        out += s[i] == 'n' ? '\n' : s[i] == 't' ? '\t' : s[i];
      } else {
        out += s[i];
      }
    }
    return out;
  }

  // Every sequence log the program wrote, in one text.
  std::string sequenceLogs() const {
    std::string text;
    for (int n = 0; n < 10; ++n) {
      std::ifstream in(root + "/c/WINDOWS/TEMP/seq" + formatString("%03d", n) + ".txt");
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  std::vector<std::pair<int, int>> moduleCodes() {
    std::vector<std::pair<int, int>> out;
    for (const auto& e : events(emu::EventKind::Command))
      if (e.bytes.size() >= 2) out.emplace_back(e.bytes[0], e.bytes[1]);
    return out;
  }
  int count(int module, int code) {
    const auto codes = moduleCodes();
    return static_cast<int>(std::count(codes.begin(), codes.end(), std::make_pair(module, code)));
  }
  template <class Module, class Fn>
  auto inModule(int id, Fn fn) {
    decltype(fn(std::declval<Module&>())) value{};
    emulator->withPrinter([&](emu::EmuPrinter& p) {
      auto* m = dynamic_cast<Module*>(p.module(static_cast<std::uint8_t>(id)));
      ASSERT_NE(m, nullptr);
      value = fn(*m);
    });
    return value;
  }
  unsigned prints() {
    return inModule<emu::ImageLutModule>(129, [](emu::ImageLutModule& m) { return m.prints(); });
  }
  int ejects() {
    return inModule<emu::EmuSpreadMotor>(131, [](emu::EmuSpreadMotor& m) { return m.ejectCount(); });
  }

  std::string scratch;
  Bytes lut;
  bool stderrClosedPipe = false; // standard error a pipe nobody reads
};

TEST_F(OrvtestProgram, PrintsTheTestFileOnceWithTheTableForFilmZeroAndIntensityTwo) {
  putPhoto();
  const ProgramRun r = run("ok");
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, "Print .bmp file \"C:\\scratch\\testimag.bmp\" 1 times");
  EXPECT_EQ(r.boxes[0].type, 0u);

  // A ping before anything else than reads; then Home Head, Printer Init.
  // and one print, in that order.
  const auto codes = moduleCodes();
  const auto at = [&](int module, int code) {
    return std::find(codes.begin(), codes.end(), std::make_pair(module, code)) - codes.begin();
  };
  const auto firstButton = std::find_if(codes.begin(), codes.end(), [](const auto& mc) {
    return mc.second < 0x80 || mc.second > 0x85;
  });
  ASSERT_NE(firstButton, codes.end());
  EXPECT_EQ(*firstButton, std::make_pair(128, 136));
  EXPECT_LT(at(130, 0), at(129, 3));
  EXPECT_LT(at(129, 3), at(129, 4));
  EXPECT_EQ(count(129, 4), 1);

  const auto phases = emulator->dataPhases();
  ASSERT_EQ(phases.size(), 2u);
  EXPECT_EQ(phases[0].code, 2);
  EXPECT_EQ(phases[0].bytes, lut) << "the table goes out byte for byte";
  EXPECT_EQ(phases[1].code, 0);
  EXPECT_EQ(phases[1].bytes.size(), emu::PrinterImage::kSize);
  EXPECT_EQ(prints(), 1u);
  const std::string log = sequenceLogs();
  EXPECT_NE(log.find("TNV:TNVAPI_SetColorMatch FALSE"), std::string::npos) << "no command line: processing off";
}

TEST_F(OrvtestProgram, TrueAnywhereInTheCommandLineSwitchesProcessingOn) {
  putPhoto();
  const struct {
    std::vector<std::string> args;
    bool on;
  } cases[] = {{{"/q", "true"}, true}, {{"xTRUEx"}, true}, {{"tru"}, false}, {{"false"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    for (int n = 0; n < 10; ++n) std::remove((root + "/c/WINDOWS/TEMP/seq" + formatString("%03d", n) + ".txt").c_str());
    EXPECT_EQ(run("ok", c.args).exitCode, 0);
    const std::string log = sequenceLogs();
    EXPECT_EQ(log.find("TNV:TNVAPI_SetColorMatch TRUE") != std::string::npos, c.on);
    EXPECT_EQ(log.find("TNV:TNVAPI_SetColorMatch FALSE") != std::string::npos, !c.on);
  }
}

TEST_F(OrvtestProgram, NoPrinterGivesTheCommunicationMessageOnce) {
  putPhoto();
  emulator->stop();
  const ProgramRun r = run("ok,ok,ok");
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, orvtest_text::kCommunication);
  EXPECT_EQ(r.boxes[0].type, 0x10010u);
  const std::string socket = std::getenv("VIVORA_LPT1");
  EXPECT_EQ(r.errors.rfind("orvtest: not printed: FATAL ERROR - (4) CreateFile \"LPT1\" failed (" + socket + ": ", 0), 0u)
      << r.errors;
}

// A photo that cannot print ends with exit 1 and the reason on standard
// error in the log's words; one too small for the library's stages is
// refused as a bad bitmap, without the reboot message.
TEST_F(OrvtestProgram, NotPrintedSaysWhyOnStandardError) {
  installLibraryData();
  Bytes zeroWidth = orvtest::makeTestPhoto(580, 480);
  std::fill_n(zeroWidth.begin() + 18, 4, 0);
  const struct {
    const char* what;
    Bytes photo;
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {"zero width", zeroWidth, {}, "Warning - Bad bitmap size (0 x 480)"},
      {"1 x 1, quality off", orvtest::makeTestPhoto(1, 1), {}, "Warning - Bad bitmap size (1 x 1)"},
      {"2 x 2, quality on", orvtest::makeTestPhoto(2, 2), {"TRUE"}, "Warning - Bad bitmap size (2 x 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(scratch + "/testimag.bmp", c.photo);
    const ProgramRun r = run("ok", c.args, QELMIX_DIR);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.boxes.size(), 1u) << "only the announcement";
    EXPECT_EQ(r.errors, std::string("orvtest: not printed: ") + c.why + "\n");
  }
  EXPECT_EQ(prints(), 0u);
  // The smallest sizes the library takes still print, scaled up.
  writeFile(scratch + "/testimag.bmp", orvtest::makeTestPhoto(2, 2));
  EXPECT_EQ(run("ok", {}, QELMIX_DIR).exitCode, 0);
  writeFile(scratch + "/testimag.bmp", orvtest::makeTestPhoto(8, 8));
  EXPECT_EQ(run("ok", {"TRUE"}, QELMIX_DIR).exitCode, 0);
  EXPECT_EQ(prints(), 2u);
}

TEST_F(OrvtestProgram, NoPrinterWithStandardErrorClosedEndsWithoutASignal) {
  putPhoto();
  emulator->stop();
  stderrClosedPipe = true;
  const ProgramRun r = run("");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
}

TEST_F(OrvtestProgram, MissingTestFileIsNamedAndNothingIsSentAfterThePings) {
  // Missing, then a folder of that name: neither opens as a file to read.
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "missing");
    if (folder) {
      ASSERT_TRUE(platform::makeFolders("C:\\scratch\\testimag.bmp\\"));
    }
    emulator->transcript().clear();
    const ProgramRun r = run("ok");
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, "Can not open file C:\\scratch\\testimag.bmp");
    for (const auto& [module, code] : moduleCodes()) EXPECT_EQ(module, 128) << "command " << code;
    EXPECT_NE(sequenceLogs().find("Failed to open file"), std::string::npos);
  }
}

TEST_F(OrvtestProgram, CurrentFolderLongerThanAnyFixedBufferIsTakenWhole) {
  std::string windowsFolder = "C:\\scratch";
  for (int i = 0; i < 6; ++i) windowsFolder += "\\a-rather-long-folder-name-" + std::to_string(i);
  ASSERT_GT(windowsFolder.size(), 150u);
  ASSERT_TRUE(platform::makeFolders(windowsFolder + "\\"));
  scratch = platform::translatePath(windowsFolder);
  putPhoto();
  const ProgramRun r = run("ok");
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_FALSE(r.boxes.empty());
  EXPECT_EQ(r.boxes[0].text, "Print .bmp file \"" + windowsFolder + "\\testimag.bmp\" 1 times");
}

TEST_F(OrvtestProgram, OpenDoorAsksForRetryAndThenPrints) {
  putPhoto();
  emulator->withPrinter([](emu::EmuPrinter& p) { p.addModule(std::make_unique<DoorControl>()); });
  emulator->addFault(emu::Fault::deviceError(emu::kErrorDoorOpen).on(129, 0));
  const ProgramRun r = run("ok,retry");
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.boxes.size(), 2u);
  EXPECT_EQ(r.boxes[1].text, orvtest_text::kTrayOpen);
  EXPECT_EQ(r.boxes[1].type, 0x10035u);
  EXPECT_EQ(prints(), 1u);
  EXPECT_EQ(count(129, 3), 2) << "the retry redoes the set-up";
}

TEST_F(OrvtestProgram, OpenDoorCancelledEndsTheJob) {
  putPhoto();
  emulator->addFault(emu::Fault::error1(emu::kErrorDoorOpen));
  const ProgramRun r = run("ok,cancel");
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_EQ(r.boxes.size(), 2u);
  EXPECT_EQ(r.boxes[1].text, orvtest_text::kTrayOpen);
  EXPECT_EQ(count(129, 4), 0);
  EXPECT_NE(sequenceLogs().find("Device error detected"), std::string::npos);
}

TEST_F(OrvtestProgram, SpreadMotorFaultIsEjectedWithoutAMessage) {
  putPhoto();
  emulator->addFault(emu::Fault::deviceError(emu::kErrorSpreadMotor).on(129, 4));
  const ProgramRun r = run("ok");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.boxes.size(), 1u) << "only the announcement";
  EXPECT_EQ(ejects(), 1);
  EXPECT_EQ(count(129, 4), 2);
}

TEST_F(OrvtestProgram, SpreadMotorFaultsClearedAtFourStepsStillPrint) {
  // Home Head, Printer Init, the table, the image: each fails once and each
  // eject clears it; every retry gets one step further.
  putPhoto();
  for (const auto& [module, code] : {std::pair{130, 0}, {129, 3}, {129, 2}, {129, 0}})
    emulator->addFault(emu::Fault::deviceError(emu::kErrorSpreadMotor).on(module, code));
  const ProgramRun r = run("ok");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.boxes.size(), 1u) << "only the announcement";
  EXPECT_EQ(ejects(), 4);
  EXPECT_EQ(prints(), 1u);
}

TEST_F(OrvtestProgram, PersistingSpreadMotorFaultEndsAfterThreeEjects) {
  putPhoto();
  emulator->addFault(emu::Fault::deviceError(emu::kErrorSpreadMotor).on(129, 4).times(emu::Fault::kForever));
  const ProgramRun r = run("ok");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ejects(), CPrintController::kMaxEjectRetries);
  ASSERT_EQ(r.boxes.size(), 2u);
  EXPECT_EQ(r.boxes[1].text, orvtest_text::kDeviceInternal);
  EXPECT_EQ(r.boxes[1].answer, IDCANCEL);
}

TEST_F(OrvtestProgram, MissingLibraryGivesOneMessageAndNoPrint) {
  putPhoto();
  const ProgramRun r = run("ok", {}, EMPTY_LIBDIR);
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_EQ(r.boxes.size(), 2u);
  EXPECT_EQ(r.boxes[1].text, orvtest_text::kFileMissing);
  EXPECT_EQ(r.boxes[1].type, 0x10015u);
  EXPECT_EQ(count(129, 4), 0);
}

TEST_F(OrvtestProgram, FailureWithoutCategoryStopsWithAMessageInsteadOfLooping) {
  // With fatal entries switched off no failure leaves a category.
  ASSERT_TRUE(platform::setRegistryDword(std::string("HKLM\\") + CLog::kRegistryKey, "fatal", 0));
  putPhoto();
  const ProgramRun r = run("ok", {}, EMPTY_LIBDIR);
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_EQ(r.boxes.size(), 2u);
  EXPECT_EQ(r.boxes[1].text, orvtest_text::kSoftware);
  EXPECT_EQ(count(129, 4), 0);
}

TEST(OrvtestCommandLine, TrueInAnyCaseSetsTheFlag) {
  const struct {
    const char* line;
    int flag;
  } cases[] = {{"", 0}, {"TRUE", 1}, {"/x true", 1}, {"TrUe", 1}, {"tru", 0}, {"false", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    EXPECT_EQ(CTestApp::tnvFlagOf(line), c.flag);
  }
}

} // namespace

// The real image-quality library with its data files installed: a photo the
// library reduces to the print's 580 x 480 prints as the photo resampled by
// the model of the resize stage, through the table the printer was given.
TEST_F(OrvtestProgram, RealLibraryPrintsThePhotoAsItsResampledModel) {
  installLibraryData();
  const std::string photo = scratch + "/testimag.bmp";
  writeFile(photo, orvtest::makeTestPhoto(1160, 960));
  const ProgramRun r = run("ok", {}, QELMIX_DIR);
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.boxes.size(), 1u) << r.boxes.back().text;
  ASSERT_EQ(prints(), 1u);
  const auto pages = inModule<emu::ImageLutModule>(129, [](emu::ImageLutModule& m) { return m.pages(); });
  ASSERT_EQ(pages.size(), 1u);

  vivora_job::Page bmp;
  std::string error;
  ASSERT_TRUE(vivora_job::readBmp(photo, &bmp, &error)) << error;
  const emu::LutFile table = emu::makeLut('H', 2, 2);
  std::uint8_t levels[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) levels[c][v] = static_cast<std::uint8_t>(table.exposure[c][v] >> 8);
  const std::vector<std::uint8_t> codes = emu::ImageLutModule::codes(pages[0]);
  const print_model::Comparison c = print_model::Compare(bmp.bits, bmp.width, bmp.height, {}, codes, levels);
  EXPECT_EQ(c.printedLines, 480);
  EXPECT_LE(c.worstBeforeTable, 2) << "largest difference to the resampled photo";
}

// A FIFO named as a swap file in the library's Imaging folder is swept away
// by name; opening it would wait for a writer and hold the print up.
TEST_F(OrvtestProgram, AFifoAmongTheSwapFilesHoldsNoPrintUp) {
  installLibraryData();
  putPhoto();
  const std::string fifo = root + "/c/Program Files/Common Files/Kestrin Imaging/TNV/Imaging/cache3.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ProgramRun r = run("ok", {}, QELMIX_DIR);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(prints(), 1u);
  EXPECT_FALSE(std::filesystem::exists(fifo));
}

// The prints as the film shows them: the photo printed with image quality
// on looks like the photo on the monitor (CIE76 over the colours the film
// can print, mean at most 5, greys at most 2), closer than the plain print,
// which shows the raw film; a grey ramp printed with image quality on comes
// out neutral.
TEST_F(OrvtestProgram, ImageQualityOnPrintLooksLikeThePhotoOnTheFilm) {
  installLibraryData();
  const std::string photo = scratch + "/testimag.bmp";
  Bytes bytes = orvtest::makeTestPhoto(1160, 960);
  writeFile(photo, bytes);
  vivora_job::Page scene, ramp;
  std::string error;
  ASSERT_TRUE(vivora_job::readBmp(photo, &scene, &error)) << error;
  for (const char* flag : {"", "TRUE"}) EXPECT_EQ(run("ok", {flag}, QELMIX_DIR).exitCode, 0) << flag;
  // Grey from black on the left to white on the right.
  for (int row = 0; row < 960; ++row)
    for (int x = 0; x < 1160; ++x)
      std::fill_n(bytes.begin() + 54 + (std::size_t{3480} * row + 3 * x), 3, static_cast<std::uint8_t>(x * 255 / 1159));
  writeFile(photo, bytes);
  ASSERT_TRUE(vivora_job::readBmp(photo, &ramp, &error)) << error;
  EXPECT_EQ(run("ok", {"TRUE"}, QELMIX_DIR).exitCode, 0);
  const auto pages = inModule<emu::ImageLutModule>(129, [](emu::ImageLutModule& m) { return m.pages(); });
  ASSERT_EQ(pages.size(), 3u);

  const film::FilmPrint onFilm(film::FilmOfType(0), emu::makeLut('H', 2, 2).exposure);
  auto colour = [&](const vivora_job::Page& page, const std::vector<std::uint8_t>& print) {
    return print_model::CompareColour(page.bits, page.width, page.height, {}, print, onFilm);
  };
  const print_model::ColourComparison off = colour(scene, emu::ImageLutModule::render(pages[0], lut));
  const print_model::ColourComparison on = colour(scene, emu::ImageLutModule::render(pages[1], lut));
  EXPECT_GT(on.inGamut, on.samples / 5);
  EXPECT_LE(on.meanDeltaE, 5.0);
  EXPECT_GE(on.worstGreyLevel, 0);
  EXPECT_LE(on.worstGrey, 2.0);
  EXPECT_GT(off.meanDeltaE, 2 * on.meanDeltaE) << "the plain print shows the raw film";

  // The ramp: each column's mean colour on the print, where the film can
  // print the column's grey.
  const std::vector<std::uint8_t> print = emu::ImageLutModule::render(pages[2], lut);
  const print_model::ModelPage model = print_model::Model(ramp.bits, ramp.width, ramp.height, {});
  int judged = 0;
  for (int x = 0; x < print_model::kPrintWidth; ++x) {
    const double grey = model.at(1, x, 0);
    bool inGamut = false;
    onFilm.Codes(film::MonitorToLab({grey, grey, grey}), &inGamut);
    if (!inGamut) continue;
    film::Vec3 mean{};
    for (int row = 0; row < print_model::kPrintHeight; ++row) {
      const std::uint8_t* px = print.data() + (std::size_t{580} * row + x) * 3;
      const film::Vec3 lab = film::MonitorToLab({double(px[0]), double(px[1]), double(px[2])});
      for (int k = 0; k < 3; ++k) mean[k] += lab[k] / print_model::kPrintHeight;
    }
    EXPECT_LT(std::hypot(mean[1], mean[2]), 2.0) << "column " << x << ", grey " << grey;
    ++judged;
  }
  EXPECT_GT(judged, 300);
}

#ifdef VIVORA_HAVE_LCMS
// Image quality on ("TRUE"): the library colour-matches the photo from the
// monitor profile to the film's (tree 5). With no target parameters given
// the density stages cancel, so each colour patch prints as Little CMS's
// perceptual transform of its colour, through the printer's table.
TEST_F(OrvtestProgram, ImageQualityOnPrintsThePatchesColourMatched) {
  installLibraryData();
  writeFile(scratch + "/testimag.bmp", orvtest::makeTestPhoto(1160, 960));
  for (const char* flag : {"", "TRUE"}) {
    const ProgramRun r = run("ok", {flag}, QELMIX_DIR);
    EXPECT_EQ(r.exitCode, 0) << flag;
  }
  const auto pages = inModule<emu::ImageLutModule>(129, [](emu::ImageLutModule& m) { return m.pages(); });
  ASSERT_EQ(pages.size(), 2u);
  const std::vector<std::uint8_t> off = emu::ImageLutModule::expose(pages[0], lut);
  const std::vector<std::uint8_t> on = emu::ImageLutModule::expose(pages[1], lut);
  ASSERT_EQ(on.size(), 580u * 480 * 3);

  const emu::LutFile table = emu::makeLut('H', 2, 2);
  cmsHPROFILE monitor = cmsOpenProfileFromFile(BUILD_DIR "/data/monitor generic PC.icc", "r");
  cmsHPROFILE film = cmsOpenProfileFromFile(BUILD_DIR "/data/Orv_000.icc", "r");
  ASSERT_NE(monitor, nullptr);
  ASSERT_NE(film, nullptr);
  cmsHTRANSFORM match = cmsCreateTransform(monitor, TYPE_RGB_8, film, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(match, nullptr);
  // The patches along the bottom of the photo (its last 15 %), eleven wide;
  // black comes seventh.
  const std::uint8_t patches[11][3] = {{220, 30, 30},  {30, 200, 40},   {30, 50, 220},   {30, 200, 210},
                                       {210, 40, 200}, {230, 220, 30},  {0, 0, 0},       {64, 64, 64},
                                       {128, 128, 128}, {192, 192, 192}, {255, 255, 255}};
  int moved = 0;
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE("patch " + std::to_string(i));
    std::uint8_t device[3];
    cmsDoTransform(match, patches[i], device, 1);
    const std::size_t at = (std::size_t{444} * 580 + static_cast<std::size_t>((i + 0.5) * 580 / 11)) * 3;
    int worst = 0, offBy = 0;
    for (int c = 0; c < 3; ++c) {
      const int want = table.exposure[c][device[c]] >> 8;
      worst = std::max(worst, std::abs(on[at + c] - want));
      offBy = std::max(offBy, std::abs(on[at + c] - off[at + c]));
    }
    // Colours and greys measure 0 to 4 codes after the table. The monitor's
    // black lies beyond the film's densest black: it prints at the density
    // model's limit, which Little CMS's table does not reach (19 codes).
    EXPECT_LE(worst, i == 6 ? 24 : 5) << "print against Little CMS through the table";
    const int plainToMatch = [&] {
      int d = 0;
      for (int c = 0; c < 3; ++c)
        d = std::max(d, std::abs((table.exposure[c][device[c]] >> 8) - (table.exposure[c][patches[i][c]] >> 8)));
      return d;
    }();
    if (plainToMatch > 8) {
      ++moved;
      EXPECT_GT(offBy, 4) << "the image-quality-off print keeps the patch where the match moves it";
    }
  }
  EXPECT_GE(moved, 6);
  cmsDeleteTransform(match);
  cmsCloseProfile(monitor);
  cmsCloseProfile(film);
}
#endif
