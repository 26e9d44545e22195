// The emulator's parsers and fault descriptions, without sockets.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <random>

#include "emulator/control_status.h"
#include "emulator/emu_image_lut.h"
#include "emulator/emu_nvram.h"
#include "emulator/emu_service_modules.h"
#include "emulator/intel_hex.h"
#include "emulator/emu_printer.h"
#include "emulator/emulator.h"
#include "emulator/printer_image.h"
#include "emulator/vivora_printer_modules.h"
#include "emulator/fault.h"
#include "emulator/frame_parser.h"
#include "emulator/record_reader.h"
#include "raw_client.h"

namespace {

using emutest::Bytes;
using emutest::frame;

// Keeps each delivered frame with its type, and each bad-frame reason, in arrival order, so that
// the tests can compare what came out with what went in.
struct Collected : emu::FrameParser::Sink {
  std::vector<std::pair<std::uint8_t, Bytes>> frames;
  std::vector<std::string> bad;
  void onFrame(std::uint8_t type, const std::uint8_t* p, std::size_t n) override { frames.push_back({type, Bytes(p, p + n)}); }
  void onBadFrame(const std::string& why, const std::uint8_t*, std::size_t) override { bad.push_back(why); }
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Byte i is 7i + 1 modulo 256, so byte 60 is 0xA5 (7 × 60 + 1 = 421 = 256 + 165), a start byte
// inside a payload.
Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

TEST(FrameParser, FramesSurviveEverySplitOfTheStream) {
  const Bytes ping{0x80, 0x88, 0x01, 0, 0, 0, 0, 0};
  const Bytes lut{0x81, 0x02};
  const Bytes big = counting(649); // contains 0xA5 bytes inside the payload
  const Bytes stream = concat({frame(lut, 0x60), frame(big, 0x60), frame(ping, 0x50)});

  // cut1 steps by 7 up to the stream's end. cut2 equals cut1 (an empty middle feed), lies one or
  // three bytes later, or sits at the end (an empty last feed), and it is skipped when it falls
  // past the end. Each split goes to a fresh parser in three feeds.
  for (std::size_t cut1 = 0; cut1 <= stream.size(); cut1 += 7) {
    for (std::size_t cut2 : {cut1, cut1 + 1, cut1 + 3, stream.size()}) {
      if (cut2 > stream.size()) continue;
      SCOPED_TRACE("cuts at " + std::to_string(cut1) + " and " + std::to_string(cut2));
      emu::FrameParser parser;
      Collected sink;
      parser.feed(stream.data(), cut1, sink);
      parser.feed(stream.data() + cut1, cut2 - cut1, sink);
      parser.feed(stream.data() + cut2, stream.size() - cut2, sink);
      ASSERT_EQ(sink.frames.size(), 3u);
      EXPECT_EQ(sink.frames[0].second, lut);
      EXPECT_EQ(sink.frames[1].second, big);
      EXPECT_EQ(sink.frames[2].first, 0x50);
      EXPECT_EQ(sink.frames[2].second, ping);
      EXPECT_TRUE(sink.bad.empty());
      // Nothing may stay buffered once the last frame is out, whichever split was used.
      EXPECT_EQ(parser.pending(), 0u);
    }
  }
}

TEST(FrameParser, BadFramesAreSkippedWithoutLosingTheNextGoodOne) {
  const Bytes ping{0x80, 0x88, 0x01, 0, 0, 0, 0, 0};
  // Each junk sequence comes before a good ping: bytes with no start byte, a header with length 0,
  // a length of 0x028B (651), an unknown type 0x42, and a lone start byte. In every case the
  // parser must fall back far enough to still find the ping that follows.
  const struct {
    const char* name;
    Bytes junk;
  } cases[] = {
      {"stray bytes", {0x00, 0x11, 0x22}},
      {"length 0", {0xA5, 0x00, 0x00, 0x50}},
      {"length 651", {0xA5, 0x02, 0x8B, 0x50}},
      {"unknown type", {0xA5, 0x00, 0x03, 0x42, 0x01, 0x02}},
      {"lone start byte", {0xA5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu::FrameParser parser;
    Collected sink;
    const Bytes stream = concat({c.junk, frame(ping, 0x50)});
    parser.feed(stream.data(), stream.size(), sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].second, ping);
    // Each kind of junk must be reported at least once, not silently dropped.
    EXPECT_FALSE(sink.bad.empty());
  }
}

TEST(FrameParser, RandomBytesNeverOverrunOrHoldMoreThanAFrame) {
  // A fixed seed makes any failing round reproducible.
  std::mt19937 rng(7);
  emu::FrameParser parser;
  Collected sink;
  for (int round = 0; round < 2000; ++round) {
    Bytes b(rng() % 300);
    // About a quarter of the bytes are forced to the start byte, so false headers are frequent.
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xA5 : rng());
    parser.feed(b.data(), b.size(), sink);
    // Whatever was fed, the bytes the parser holds between feeds never exceed kMaxFrameLength plus
    // 3.
    ASSERT_LE(parser.pending(), emu::kMaxFrameLength + 3);
  }
  // No delivered payload exceeds 649 bytes, the size of the largest payload the first test sends.
  for (const auto& f : sink.frames) EXPECT_LE(f.second.size(), 649u);
}

// Gathers every written byte into one buffer, each read length in order, and the number of resets.
struct Records : emu::RecordReader::Sink {
  Bytes written;
  std::vector<std::uint32_t> reads;
  int resets = 0;
  void onWriteBytes(const std::uint8_t* p, std::size_t n) override { written.insert(written.end(), p, p + n); }
  void onRead(std::uint32_t n) override { reads.push_back(n); }
  void onReset() override { ++resets; }
};

// Builds a tag byte, a four-byte little-endian length, then the payload. The length is passed on
// its own so that a test can claim more than it sends; 1000, for example, becomes E8 03 00 00.
Bytes record(char tag, const Bytes& payload, std::uint32_t length) {
  Bytes r{static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

TEST(RecordReader, RecordsArriveWholeWhateverTheChunking) {
  const Bytes data = counting(1000);
  // This stream holds a 1000-byte write, a read of 12, a reset, an empty write that adds nothing,
  // and a read of {0,1,0,0}, which is 0x100, or 256.
  const Bytes stream = concat({record('W', data, 1000), record('R', {12, 0, 0, 0}, 4), record('X', {}, 0),
                               record('W', {}, 0), record('R', {0, 1, 0, 0}, 4)});
  // A chunk of 1 splits every header across feeds; stream.size() delivers everything in one feed.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{64}, stream.size()}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    emu::RecordReader reader;
    Records sink;
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
      ASSERT_TRUE(reader.feed(stream.data() + pos, std::min(chunk, stream.size() - pos), sink)) << reader.error();
    EXPECT_EQ(sink.written, data);
    EXPECT_EQ(sink.reads, (std::vector<std::uint32_t>{12, 256}));
    EXPECT_EQ(sink.resets, 1);
    // idle means no part of a record is left half-read after the last chunk.
    EXPECT_TRUE(reader.idle());
  }
}

TEST(RecordReader, ContractBreachesStopTheReader) {
  // 'D' is refused because it is an answer tag, not one the host may send. A read needs exactly
  // four bytes, and a reset takes none. A write of (1 << 20) + 1 bytes is refused from its header
  // alone, before any payload.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"unknown tag", record('Q', {}, 0)},
      {"answer tag from the host", record('D', {}, 0)},
      {"read with 3 bytes", record('R', {1, 2, 3}, 3)},
      {"reset with a payload", record('X', {1}, 1)},
      {"write above the limit", record('W', {}, (1u << 20) + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu::RecordReader reader;
    Records sink;
    EXPECT_FALSE(reader.feed(c.bytes.data(), c.bytes.size(), sink));
    EXPECT_FALSE(reader.error().empty());
    // After a breach the reader stays stopped: even a well-formed reset is refused and never
    // reaches the sink.
    const Bytes more = record('X', {}, 0);
    EXPECT_FALSE(reader.feed(more.data(), more.size(), sink));
    EXPECT_EQ(sink.resets, 0);
  }
}

TEST(FaultSpec, ParsesTheTextForm) {
  // -1 means the field was not given, and a count of 0 comes from "*all", while a count with no
  // star is 1. Names map to numbers: failure is 0, fatal is 255, 0x4d is 77, jam is 148, and short
  // defaults to 6. Module and code accept hex, so 0x80/0x88 is 128/136.
  const struct {
    const char* text;
    emu::FaultKind kind;
    int value, module, code, count;
  } good[] = {
      {"busy=3", emu::FaultKind::Busy, 3, -1, -1, 1},
      {"pend=2@128/136*all", emu::FaultKind::Pend, 2, 128, 136, 0},
      {"status=failure@129", emu::FaultKind::Status, 0, 129, -1, 1},
      {"status=fatal*2", emu::FaultKind::Status, 255, -1, -1, 2},
      {"status=0x4d", emu::FaultKind::Status, 77, -1, -1, 1},
      {"error1=150", emu::FaultKind::Error1, 150, -1, -1, 1},
      {"error=jam@129/0", emu::FaultKind::DeviceError, 148, 129, 0, 1},
      {"error=157", emu::FaultKind::DeviceError, 157, -1, -1, 1},
      {"silence=4", emu::FaultKind::Silence, 4, -1, -1, 1},
      {"drop@0x80/0x88", emu::FaultKind::Drop, 0, 128, 136, 1},
      {"short", emu::FaultKind::ShortReply, 6, -1, -1, 1},
      {"garble*3", emu::FaultKind::Garble, 0, -1, -1, 3},
  };
  for (const auto& g : good) {
    SCOPED_TRACE(g.text);
    std::string error;
    auto f = emu::parseFault(g.text, &error);
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->kind, g.kind);
    EXPECT_EQ(f->value, g.value);
    EXPECT_EQ(f->module, g.module);
    EXPECT_EQ(f->code, g.code);
    EXPECT_EQ(f->count, g.count);
  }
  // A null error pointer is accepted; the message text is kept exactly as given.
  auto m = emu::parseFault("message=WARM@129", nullptr);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "WARM");

  // Each text must fail with a non-empty reason. The cases are zero or non-numeric values, unknown
  // names, values on kinds that take none or out of their range, a message that is too long, a
  // module of 300 or a code of 256, and a zero or missing count.
  for (const char* bad : {"", "busy=0", "busy=x", "status=pend", "error1", "error=flood", "drop=1", "short=12", "message=TOOLONG",
                          "busy@300", "busy@128/256", "busy*0", "busy*", "jam"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(emu::parseFault(bad, &error));
    EXPECT_FALSE(error.empty());
  }
}

// A data phase holds every frame's payload as data, even one that looks like
// a command, until the host reads.
TEST(EmuPrinter, DataPhaseTakesCommandShapedFramesAsData) {
  emu::Transcript transcript;
  emu::EmuPrinter printer(transcript);
  printer.installDefaultModules();
  const Bytes lutCommand{0x81, 0x02};
  const Bytes looksLikePing{0x80, 0x88, 0x01, 0, 0, 0, 0, 0};
  // Code 2 to module 129 opens a data phase, so the next 0x50 frame is taken as data even though
  // its bytes match a ping.
  printer.onFrame(1, 0x60, lutCommand.data(), lutCommand.size());
  printer.onFrame(1, 0x50, looksLikePing.data(), looksLikePing.size());
  EXPECT_TRUE(printer.inDataPhase());
  const Bytes reply = printer.onRead(1, 12);
  ASSERT_EQ(reply.size(), 12u);
  // Byte 4 of the 12-byte reply echoes the module (0x81), and byte 6 carries the status.
  EXPECT_EQ(reply[4], 129);
  EXPECT_EQ(reply[6], emu::STATUS_SUCCESS);
  ASSERT_EQ(printer.dataPhases().size(), 1u);
  EXPECT_EQ(printer.dataPhases()[0].bytes, looksLikePing);
  // Only the first frame was logged as a command; the ping-shaped data was not.
  EXPECT_EQ(transcript.count(emu::EventKind::Command), 1u);
}

// The full printer printing: the film it takes, and prints only for
// exposures answered with success.
class Printing : public ::testing::Test {
 protected:
  // Each test gets its own folder from mkdtemp, which the printer writes its records into;
  // TearDown deletes the folder.
  void SetUp() override {
    char pattern[] = "/tmp/vivora-emu-print-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    printer = newRun(transcript, 0x40);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A printer on the folder, a page of one level downloaded.
  std::unique_ptr<emu::EmuPrinter> newRun(emu::Transcript& log, std::uint8_t level) {
    // Code 0 to module 129 downloads a full page of kSize bytes, all set to one level.
    auto p = std::make_unique<emu::EmuPrinter>(log, dir);
    emu::installVivoraPrinterModules(*p);
    EXPECT_TRUE(send(*p, {129, 0}, Bytes(emu::PrinterImage::kSize, level)));
    return p;
  }
  // A command, its data phase when there is data, and whether it succeeded.
  static bool send(emu::EmuPrinter& p, const Bytes& command, const Bytes& data = {}) {
    p.onFrame(1, 0x60, command.data(), command.size());
    if (!data.empty()) p.onFrame(1, 0x50, data.data(), data.size());
    const Bytes reply = p.onRead(1, 12);
    return reply.size() == 12 && reply[6] == emu::STATUS_SUCCESS;
  }
  static bool print(emu::EmuPrinter& p) { return send(p, {129, emu::ImageLutModule::kPrintImage, 0x01, 0, 0, 0, 0, 0}); }
  static bool sendFirmware(emu::EmuPrinter& p, std::size_t size) {
    // The firmware is Intel HEX text of exactly size bytes, as firmwareHex produces.
    return send(p, {emu::EmuDiagnostics::kId, emu::EmuDiagnostics::kSendFile, 0x01, 0, 0, 0, 0, 0},
                bytesOf(emu::firmwareHex(size)));
  }
  static bool factoryPrint(emu::EmuPrinter& p) { return send(p, {emu::EmuFactoryTest::kId, 19, 0x01, 0, 0, 0, 0, 0}); }
  static Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
  bool print() { return print(*printer); }
  std::vector<std::string> filesInFolder() {
    std::vector<std::string> names;
    // Sorted, so that the comparisons do not depend on directory order.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string contentOf(const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The sheets left, read from module 133's frame counter; each test starts with 10.
  int films() { return dynamic_cast<emu::EmuNvRam&>(*printer->module(133)).frameCounter(); }
  int error1() { return dynamic_cast<emu::ControlStatusModule&>(*printer->module(128)).error1Code(); }
  // The film pictures on disk, each with the codes it was asked to print beside it.
  std::size_t printFiles() {
    std::size_t files = 0;
    // Each print leaves a picture and a codes file, both .ppm, so the folder must hold twice as
    // many .ppm files as there are pictures, and both files of each pair must exist.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.path().extension() == ".ppm";
    const auto& pictures = dynamic_cast<emu::ImageLutModule&>(*printer->module(129)).printFiles();
    for (const std::string& p : pictures)
      EXPECT_TRUE(std::filesystem::exists(p) && std::filesystem::exists(emu::codesFileOf(p))) << p;
    EXPECT_EQ(files, 2 * pictures.size());
    return pictures.size();
  }

  std::string dir;
  emu::Transcript transcript;
  std::unique_ptr<emu::EmuPrinter> printer;
};

// Two prints take 10 down to 8, and eight more take it to 0. The eleventh print loads a new pack
// of 10 and takes one sheet, leaving 9 after 11 prints in all.
TEST_F(Printing, EachPrintTakesASheetAndAnEmptyPrinterGetsANewPack) {
  ASSERT_EQ(films(), 10);
  ASSERT_TRUE(print());
  ASSERT_TRUE(print());
  EXPECT_EQ(films(), 8);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(print());
  EXPECT_EQ(films(), 0);
  EXPECT_TRUE(print()) << "a new pack goes in by itself";
  EXPECT_EQ(films(), 9);
  EXPECT_EQ(error1(), 0);
  EXPECT_EQ(printFiles(), 11u);
}

// With a run-out printer there is no automatic new pack: ten prints empty the pack, the eleventh
// fails without a file, and loadFilm(3) clears the error so one print leaves 2.
TEST_F(Printing, FilmThatRunsOutIsReportedUntilFilmIsLoaded) {
  printer->setFilmRunsOut(true);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(print());
  EXPECT_EQ(error1(), emu::kErrorOutOfFilm) << "the last sheet is gone";
  EXPECT_FALSE(print());
  EXPECT_EQ(printFiles(), 10u);
  ASSERT_TRUE(printer->loadFilm(3));
  EXPECT_EQ(error1(), 0);
  EXPECT_TRUE(print());
  EXPECT_EQ(films(), 2);
}

TEST_F(Printing, FailedPrintImageExposesNothing) {
  // The print fails on this device error without using film or writing a picture; the next print
  // succeeds, so the fault does not fire again.
  printer->addFault(emu::Fault::deviceError(emu::kErrorSpreadMotor).on(129, 4));
  EXPECT_FALSE(print());
  EXPECT_EQ(printFiles(), 0u);
  EXPECT_EQ(films(), 10);
  EXPECT_EQ(dynamic_cast<emu::ImageLutModule&>(*printer->module(129)).prints(), 0u);
  EXPECT_EQ(error1(), emu::kErrorSpreadMotor) << "the fault still shows";
  EXPECT_TRUE(print());
  EXPECT_EQ(printFiles(), 1u);
  EXPECT_EQ(films(), 9);
}

TEST_F(Printing, ASecondRunInTheSameFolderAddsAfterTheFirstRunsRecords) {
  ASSERT_TRUE(print());
  ASSERT_TRUE(print());
  ASSERT_TRUE(sendFirmware(*printer, 100));
  ASSERT_TRUE(factoryPrint(*printer));
  // What is left of a print the user removed still holds its number.
  std::ofstream(dir + "/print0009-codes.ppm") << "left";
  const std::string first = contentOf("print0001.ppm");
  ASSERT_FALSE(first.empty());

  emu::Transcript log;
  // A second printer on the same folder, with its own transcript and a page of level 0xC0. Its
  // records take the numbers after the first run's, and the first run's files stay untouched.
  auto second = newRun(log, 0xC0);
  ASSERT_TRUE(print(*second));
  ASSERT_TRUE(sendFirmware(*second, 200));
  ASSERT_TRUE(factoryPrint(*second));
  EXPECT_EQ(filesInFolder(), (std::vector<std::string>{
                                 "factory0001.ppm", "factory0002.ppm", "firmware0001.hex", "firmware0002.hex",
                                 "print0001-codes.ppm", "print0001.ppm", "print0002-codes.ppm", "print0002.ppm",
                                 "print0009-codes.ppm", "print0010-codes.ppm", "print0010.ppm"}));
  EXPECT_TRUE(contentOf("print0001.ppm") == first) << "the first run's print is kept";
  EXPECT_EQ(contentOf("firmware0001.hex").size(), 100u);
  EXPECT_EQ(contentOf("firmware0002.hex").size(), 200u);
  // Every record of the second run was saved whole.
  EXPECT_EQ(log.count(emu::EventKind::NotSaved), 0u);
}

// A full disk, as a file size limit: every record that does not fit is
// removed and noted, and the printer answers as a printer all the same.
TEST_F(Printing, ARecordThatCannotBeSavedWholeIsRemovedAndNoted) {
  // Writing past RLIMIT_FSIZE raises SIGXFSZ; ignoring it makes the write fail with EFBIG ("File
  // too large") instead of ending the test process.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100000; // smaller than a print, larger than a small firmware file
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool printed = print();
  const bool bigFirmware = sendFirmware(*printer, 300000);
  const bool smallFirmware = sendFirmware(*printer, 1000);
  const bool factory = factoryPrint(*printer);
  // The limit and the signal are restored before any check, so a failing check cannot leave them
  // set for later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, previous);

  // Every command is still answered with success, whether or not its record could be saved.
  EXPECT_TRUE(printed && bigFirmware && smallFirmware && factory);
  EXPECT_EQ(films(), 9) << "the film is exposed all the same";
  // Only the 1000-byte firmware fits under 100000 bytes; the print, the 300000-byte firmware and
  // the factory picture were removed.
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"firmware0001.hex"});
  EXPECT_EQ(contentOf("firmware0001.hex").size(), 1000u);
  const auto lost = transcript.events(emu::EventKind::NotSaved);
  ASSERT_EQ(lost.size(), 3u);
  // The note carries the file's path and the system's error text.
  EXPECT_NE(lost[0].text.find(dir + "/print0001.ppm: File too large"), std::string::npos) << lost[0].line();
  EXPECT_NE(lost[1].text.find("firmware0001.hex"), std::string::npos) << lost[1].line();
  EXPECT_NE(lost[2].text.find("factory0001.ppm"), std::string::npos) << lost[2].line();
  // The lost print stays in the list, as an empty name.
  EXPECT_EQ(dynamic_cast<emu::ImageLutModule&>(*printer->module(129)).printFiles(), std::vector<std::string>{""});

  ASSERT_TRUE(print());
  // With the limit lifted, the next print takes number 0001 again, since no file holds it.
  EXPECT_TRUE(std::filesystem::exists(dir + "/print0001.ppm")) << "the lost print's number is free again";
}

TEST(EmulatorControl, FilmLines) {
  emu::EmulatorOptions options;
  options.socketPath = "/tmp/vivora-never-started.sock";
  emu::Emulator emulator(options);
  // Reads the frame counter byte of module 133's memory, so the control commands can be checked
  // without any client.
  auto films = [&] { return emulator.memory(133).at(emu::EmuNvRam::kFrameCounter); };
  std::string error;
  // "film N" sets the counter to N, and a bare "film" restores the full pack of 10.
  EXPECT_TRUE(emulator.control("film 3", &error)) << error;
  EXPECT_EQ(films(), 3);
  EXPECT_TRUE(emulator.control("film", &error)) << error;
  EXPECT_EQ(films(), 10);
  // Zero, 256, a non-number and an extra word are each refused, and the counter keeps its value of
  // 10.
  for (const char* bad : {"film 0", "film 256", "film x", "film 3 4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(emulator.control(bad, &error));
    EXPECT_EQ(films(), 10);
  }
}

} // namespace
