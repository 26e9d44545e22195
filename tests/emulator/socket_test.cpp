// The emulator on a real socket, driven the way the host drives the port:
// connect, write framed bytes, read, close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "emulator/emulator.h"
#include "emulator/printer_image.h"
#include "raw_client.h"

namespace {

using emutest::Bytes;
using emutest::RawClient;
using namespace std::chrono_literals;

// The function status is reply byte 6, the third payload byte after the four frame-header bytes;
// statusOf reads it there.
constexpr std::uint8_t kStatusSuccess = 1;

// Eight command bytes: module, code, flags, item, then the 32-bit value most significant byte
// first, so 0x12345678 goes out as 12 34 56 78. Writes keep the default flags 0x01; the tests'
// reads pass 0x81.
Bytes command(std::uint8_t module, std::uint8_t code, std::uint8_t flags = 0x01, std::uint8_t item = 0,
              std::uint32_t value = 0) {
  return {module,
          code,
          flags,
          item,
          static_cast<std::uint8_t>(value >> 24),
          static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value)};
}

// A temporary folder short enough for a socket path.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X's in place. The short /tmp prefix keeps "<dir>/lpt.sock" well inside
    // sockaddr_un's sun_path.
    char tmpl[] = "/tmp/vemuXXXXXX";
    m_path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing; the socket and any saved output
    // go with the folder.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test gets its own folder for the socket and the output, so no emulator state or file
    // carries over between tests. A failed start stops the test and shows the emulator's error
    // text.
    socketPath = dir.path() + "/lpt.sock";
    emu::EmulatorOptions options;
    options.socketPath = socketPath;
    options.outputDir = dir.path();
    emulator = std::make_unique<emu::Emulator>(options);
    std::string error;
    ASSERT_TRUE(emulator->start(&error)) << error;
  }
  // The emulator is stopped here, before the fixture and its folder are destroyed.
  void TearDown() override { emulator.reset(); }

  // One host command: open, write, read replies, close. Returns the replies.
  std::vector<Bytes> exchange(const Bytes& cmd, int reads = 1) {
    // Every call opens and closes its own connection, so the emulator sees one Connect and one
    // Disconnect per exchange.
    RawClient c(socketPath);
    EXPECT_TRUE(c.ok()) << "connect failed";
    std::vector<Bytes> replies;
    if (!c.writeFramed(cmd)) return replies;
    // Only a missing D record (EOF, error or time-out) ends the loop early. An empty D payload is
    // kept as an empty entry, which is how the fault table below expects {} for silent reads.
    for (int i = 0; i < reads; ++i) {
      auto r = c.read(12);
      if (!r) break;
      replies.push_back(*r);
    }
    return replies;
  }
  Bytes one(const Bytes& cmd) {
    auto r = exchange(cmd);
    // Empty bytes stand for "no reply", so a comparison against reply(...) fails instead of
    // indexing past the end.
    return r.empty() ? Bytes{} : r[0];
  }
  // The plain memories, for tests of the item protocol itself.
  void usePlainMemories() {
    emulator->withPrinter([](emu::EmuPrinter& p) { p.installDefaultModules(); });
  }

  TempDir dir;
  std::string socketPath;
  std::unique_ptr<emu::Emulator> emulator;
};

emu::EmulatorOptions on(const std::string& path) {
  // Only the socket path is set; every other option keeps its default.
  emu::EmulatorOptions o;
  o.socketPath = path;
  return o;
}

Bytes reply(std::initializer_list<std::uint8_t> eight) {
  // The 12 bytes the host reads: 0xA5, then length 9 big-endian (eight payload bytes plus the type
  // byte, as frame() counts it), then type 0x50, then the eight given bytes.
  Bytes r(12, 0);
  r[0] = 0xA5;
  r[2] = 0x09;
  r[3] = 0x50;
  std::copy(eight.begin(), eight.end(), r.begin() + 4);
  return r;
}

// The function status of a reply as the host reads it; -1 when there is none.
int statusOf(const Bytes& r) { return r.size() >= 7 ? r[6] : -1; }
// A missing reply gives -1, which never equals a real status byte.
int statusOf(const std::optional<Bytes>& r) { return r ? statusOf(*r) : -1; }

TEST_F(EmulatorTest, PingAnswersSuccess) {
  // Ping is module 128, code 136, answered with success and zero value bytes.
  EXPECT_EQ(one(command(128, 136)), reply({128, 136, kStatusSuccess, 0, 0, 0, 0, 0}));
  const auto events = emulator->transcript().events();
  std::vector<emu::EventKind> kinds;
  for (const auto& e : events)
    if (e.kind != emu::EventKind::Note) kinds.push_back(e.kind);
  const std::vector<emu::EventKind> expected{emu::EventKind::Connect, emu::EventKind::Frame, emu::EventKind::Command,
                                             emu::EventKind::Reply};
  // Notes are filtered out, and only the first four remaining events are compared. Later events,
  // such as a Disconnect, may follow.
  ASSERT_GE(kinds.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), kinds.begin()));
}

TEST_F(EmulatorTest, ItemsRoundTripMostSignificantByteFirst) {
  usePlainMemories();
  // Codes 0x80/0x82/0x84 write 1, 2 or 4 bytes, and 0x81/0x83/0x85 read the same width back. The
  // read's value arrives in frame bytes 8 to 11.
  const struct {
    std::uint8_t write, read, address;
    std::uint32_t value;
    Bytes valueBytes; // reply bytes 4..7 of the read
  } cases[] = {
      {0x80, 0x81, 10, 0xAB, {0xAB, 0, 0, 0}},
      {0x82, 0x83, 20, 300, {0x01, 0x2C, 0, 0}},
      {0x84, 0x85, 252, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.write));
    // The host puts a written value in the leading value bytes.
    std::uint32_t v = c.value;
    // A one-byte value travels in the top byte: 0xAB becomes 0xAB000000, sent as AB 00 00 00. For
    // two bytes, 300 (0x012C) becomes 0x012C0000.
    if (c.write == 0x80) v <<= 24;
    if (c.write == 0x82) v <<= 16;
    EXPECT_EQ(statusOf(one(command(133, c.write, 0x01, c.address, v))), kStatusSuccess);
    const Bytes r = one(command(133, c.read, 0x81, c.address));
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(r[6], kStatusSuccess);
    EXPECT_EQ(Bytes(r.begin() + 8, r.end()), c.valueBytes);
  }
  // The two-byte write of 300 at address 20 put 0x01 at 20 and 0x2C at 21, so multi-byte items are
  // stored most significant byte first.
  EXPECT_EQ(emulator->memory(133)[21], 0x2C);
}

TEST_F(EmulatorTest, RefusedCommandsAnswerFailure) {
  usePlainMemories();
  // A four-byte read from 252 succeeds above, so 253 is the first start whose four bytes run off
  // the end.
  const struct {
    const char* name;
    Bytes cmd;
  } cases[] = {
      {"long read past the memory", command(133, 0x85, 0x81, 253)},
      {"unbound button", command(130, 5)},
      {"unknown module", command(140, 0x81, 0x81, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes r = one(c.cmd);
    ASSERT_EQ(r.size(), 12u);
    // A refused command still gets a full 12-byte reply that echoes its module and carries status
    // 0.
    EXPECT_EQ(r[4], c.cmd[0]);
    EXPECT_EQ(r[6], 0) << "expected STATUS_FAILURE";
  }
}

TEST_F(EmulatorTest, FramesSplitAcrossWritesAndPackedTogether) {
  RawClient c(socketPath);
  ASSERT_TRUE(c.ok());
  // A ping frame is 12 bytes: 4 header bytes plus the 8 command bytes. It is cut below at 2 and 7
  // bytes, so neither the header nor the payload arrives in one piece.
  const Bytes f = emutest::frame(command(128, 136), 0x50);
  // Garbage, then one frame cut over three write records.
  ASSERT_TRUE(c.write({0x13, 0x37}));
  ASSERT_TRUE(c.write(Bytes(f.begin(), f.begin() + 2)));
  ASSERT_TRUE(c.write(Bytes(f.begin() + 2, f.begin() + 7)));
  ASSERT_TRUE(c.write(Bytes(f.begin() + 7, f.end())));
  EXPECT_EQ(c.read(), reply({128, 136, 1, 0, 0, 0, 0, 0}));
  // A write and a read command in one record: only the last one is answered.
  Bytes both = emutest::frame(command(133, 0x80, 0x01, 3, 0x7F000000), 0x50);
  const Bytes rd = emutest::frame(command(133, 0x81, 0x81, 3), 0x50);
  both.insert(both.end(), rd.begin(), rd.end());
  ASSERT_TRUE(c.write(both));
  EXPECT_EQ(c.read(), reply({133, 0x81, 1, 3, 0x7F, 0, 0, 0}));
  // The second read gets a D record with an empty payload, not a closed line, so the result is an
  // empty vector rather than nullopt.
  EXPECT_EQ(c.read(), Bytes{}) << "nothing else is pending";
  EXPECT_GE(emulator->transcript().count(emu::EventKind::BadFrame), 1u);
}

TEST_F(EmulatorTest, DataPhaseEndsAtTheNextRead) {
  // 3000 bytes with a non-repeating pattern, so any lost, doubled or reordered piece changes
  // phases[0].bytes.
  const Bytes lut = [] {
    Bytes b(3000);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    return b;
  }();
  RawClient c(socketPath);
  ASSERT_TRUE(c.ok());
  // Two bytes is fewer than 8, so hostFrames sends this as one frame of type 0x60.
  ASSERT_TRUE(c.writeFramed({129, 2}));
  // 3000 = 4 × 649 + 404: four 0x60 frames of 649 bytes, then one 0x50 frame of 404.
  ASSERT_TRUE(c.writeFramed(lut)); // frames of 649 bytes and a last short one
  EXPECT_EQ(c.read(), reply({129, 2, 1, 0, 0, 0, 0, 0}));
  // After the phase, frames are commands again.
  ASSERT_TRUE(c.writeFramed(command(128, 136)));
  EXPECT_EQ(statusOf(c.read()), kStatusSuccess);

  const auto phases = emulator->dataPhases();
  ASSERT_EQ(phases.size(), 1u);
  EXPECT_EQ(phases[0].module, 129);
  EXPECT_EQ(phases[0].code, 2);
  EXPECT_EQ(phases[0].bytes, lut);
  const auto ends = emulator->transcript().events(emu::EventKind::DataPhaseEnd);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].length, 3000u);
}

TEST_F(EmulatorTest, ImagePhaseOfAWholePrinterBuffer) {
  // 838680 = 1292 × 649 + 172, so 1292 full frames and one short frame, all in a single W record.
  const Bytes image(838680, 0x42);
  RawClient c(socketPath);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.writeFramed({129, 0}));
  ASSERT_TRUE(c.writeFramed(image));
  EXPECT_EQ(statusOf(c.read()), kStatusSuccess);
  const auto phases = emulator->dataPhases();
  ASSERT_EQ(phases.size(), 1u);
  EXPECT_EQ(phases[0].code, 0);
  EXPECT_EQ(phases[0].bytes.size(), image.size());
}

TEST_F(EmulatorTest, ResetAnswersZeroAndAbortsADataPhase) {
  RawClient c(socketPath);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.writeFramed({129, 0}));
  ASSERT_TRUE(c.writeFramed(Bytes(100, 1)));
  // The X record is answered by an A record whose four payload bytes are zero. The 100 bytes
  // already sent are dropped with the phase, so no phase is recorded.
  EXPECT_EQ(c.reset(), 0u);
  EXPECT_EQ(c.read(), Bytes{});
  EXPECT_TRUE(emulator->dataPhases().empty());
  EXPECT_EQ(emulator->transcript().count(emu::EventKind::Reset), 1u);
}

// The host reopens the port after an empty read and reads on; an abandoned
// data phase must not swallow the next command as data.
TEST_F(EmulatorTest, PortReopeningKeepsRepliesButEndsDataPhases) {
  // With one read silenced, the first connection's read comes back empty, yet the answer is still
  // there for the next connection to read.
  emulator->silence(1);
  {
    RawClient c(socketPath);
    ASSERT_TRUE(c.writeFramed(command(128, 136)));
    EXPECT_EQ(c.read(), Bytes{});
  }
  {
    RawClient c(socketPath);
    EXPECT_EQ(statusOf(c.read()), kStatusSuccess);
  }
  {
    // This connection closes in the middle of a 50-byte phase. The phase has to be ended on
    // disconnect so that the ping that follows is read as a command.
    RawClient c(socketPath);
    ASSERT_TRUE(c.writeFramed({129, 0}));
    ASSERT_TRUE(c.writeFramed(Bytes(50, 9)));
  }
  // Disconnects are handled asynchronously, so the test waits up to three seconds for the phase
  // end before sending the next command.
  ASSERT_TRUE(emulator->transcript().waitForCount(emu::EventKind::DataPhaseEnd, 1, 3s));
  EXPECT_EQ(statusOf(one(command(128, 136))), kStatusSuccess);
  EXPECT_TRUE(emulator->dataPhases().empty());
}

// What the host reads after one command, fault by fault.
TEST_F(EmulatorTest, InjectedFaultsAsTheHostSeesThem) {
  const Bytes final = reply({128, 136, 1, 0, 0, 0, 0, 0});
  // A busy reply puts 0xFE where the module byte would be.
  const Bytes busy = reply({0xFE, 0, 0, 0, 0, 0, 0, 0});
  const struct {
    const char* name;
    emu::Fault fault;
    std::vector<Bytes> reads;
  } cases[] = {
      {"busy", emu::Fault::busy(2), {busy, busy, final}},
      {"pend", emu::Fault::pend(2), {reply({128, 136, 2, 0, 0, 0, 0, 0}), reply({128, 136, 2, 0, 0, 0, 0, 0}), final}},
      {"message", emu::Fault::message("AB"), {reply({128, 'A', 27, 'B', 0, 0, 0, 0}), final}},
      {"failure", emu::Fault::status(0), {reply({128, 136, 0, 0, 0, 0, 0, 0}), {}}},
      {"fatal", emu::Fault::status(255), {reply({128, 136, 255, 0, 0, 0, 0, 0})}},
      {"unknown status", emu::Fault::status(77), {reply({128, 136, 77, 0, 0, 0, 0, 0})}},
      {"silence", emu::Fault::silence(2), {{}, {}, final, {}}},
      {"short reply", emu::Fault::shortReply(6), {Bytes(final.begin(), final.begin() + 6)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator->addFault(c.fault);
    // The count of expected reads sets how many reads exchange makes, so a fault that answered too
    // often or too seldom shows as a different vector.
    EXPECT_EQ(exchange(command(128, 136), static_cast<int>(c.reads.size())), c.reads);
    // Fired once: the next command is plain again.
    EXPECT_EQ(one(command(128, 136)), final);
  }
}

TEST_F(EmulatorTest, GarbledReplyIsNeitherAStatusNorBusy) {
  emulator->addFault(emu::Fault::garble());
  // The fault is checked only by what the reply is not: it keeps its 12 bytes but is neither busy
  // (0xFE) nor any status the tests know.
  const Bytes r = one(command(128, 136));
  ASSERT_EQ(r.size(), 12u);
  EXPECT_NE(r[4], 0xFE);
  for (int known : {0, 1, 2, 27, 255}) EXPECT_NE(r[6], known);
}

TEST_F(EmulatorTest, DeviceErrorFailsTheCommandAndSetsError1) {
  // The device error is tied to the print phase 129/0, so it fires when that phase's read is
  // answered with status 0.
  emulator->addFault(emu::Fault::deviceError(emu::kErrorDoorOpen).on(129, 0));
  RawClient c(socketPath);
  ASSERT_TRUE(c.writeFramed({129, 0}));
  ASSERT_TRUE(c.writeFramed(Bytes(10, 0)));
  EXPECT_EQ(statusOf(c.read()), 0);
  // Item 10 of module 128 then reads 150, the error left by the device fault.
  EXPECT_EQ(one(command(128, 0x81, 0x81, 10)), reply({128, 0x81, 1, 10, 150, 0, 0, 0}));
  // error1 alone leaves the command's own status.
  emulator->addFault(emu::Fault::error1(0));
  EXPECT_EQ(statusOf(one(command(128, 136))), kStatusSuccess);
  EXPECT_EQ(emulator->memory(128)[10], 0);
}

TEST_F(EmulatorTest, FaultsTargetModuleAndCodeWithCounts) {
  // The status fault fires on 128/136 for two commands only. The pend fault matches every code of
  // module 133 and never runs out.
  emulator->addFault(emu::Fault::status(255).on(128, 136).times(2));
  emulator->addFault(emu::Fault::pend(1).on(133).times(emu::Fault::kForever));
  EXPECT_EQ(statusOf(one(command(130, 0x81, 0x81))), kStatusSuccess) << "other modules are untouched";
  EXPECT_EQ(statusOf(one(command(128, 136))), 255);
  EXPECT_EQ(statusOf(one(command(128, 0x81, 0x81))), kStatusSuccess) << "other codes are untouched";
  EXPECT_EQ(statusOf(one(command(128, 136))), 255);
  EXPECT_EQ(statusOf(one(command(128, 136))), kStatusSuccess) << "the count is spent";
  for (int i = 0; i < 3; ++i) {
    // Under the endless pend, each command reads status 2 first and success on the second read, on
    // every repetition.
    const auto r = exchange(command(133, 0x81, 0x81), 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0][6], 2);
    EXPECT_EQ(r[1][6], kStatusSuccess);
  }
  emulator->clearFaults();
  EXPECT_EQ(statusOf(one(command(133, 0x81, 0x81))), kStatusSuccess);
}

TEST_F(EmulatorTest, DroppedConnectionRefusesUntilRestored) {
  emulator->addFault(emu::Fault::drop().on(128, 136));
  {
    RawClient c(socketPath);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.writeFramed(command(128, 136)));
    // A dropped line closes the connection, so read gets EOF (nullopt) rather than an empty
    // payload.
    EXPECT_EQ(c.read(), std::nullopt) << "the host must see the line go dead";
  }
  RawClient refused(socketPath);
  // Once dropped, the emulator refuses new connections until restoreConnections is called.
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.connectErrno(), ECONNREFUSED);
  EXPECT_TRUE(emulator->refusing());

  emulator->restoreConnections();
  EXPECT_EQ(statusOf(one(command(128, 136))), kStatusSuccess);

  // The same by API, with an idle connection open.
  RawClient idle(socketPath);
  ASSERT_TRUE(idle.ok());
  emulator->dropConnections();
  // closedByPeer counts only EOF or error, not a time-out, so a close that never happens fails
  // here after the client's 3000 ms wait.
  EXPECT_TRUE(idle.closedByPeer());
  // The temporary client is built and destroyed within this one expression.
  EXPECT_FALSE(RawClient(socketPath).ok());
  emulator->restoreConnections();
  EXPECT_TRUE(RawClient(socketPath).ok());
}

TEST_F(EmulatorTest, StateOutlivesManyShortConnections) {
  usePlainMemories();
  for (int i = 0; i < 200; ++i) {
    // 200 writes cycle over 64 addresses. Each writes i in the top value byte (a one-byte write)
    // and reads it back from frame byte 8.
    const std::uint8_t address = static_cast<std::uint8_t>(i % 64);
    ASSERT_EQ(statusOf(one(command(133, 0x80, 0x01, address, std::uint32_t(i) << 24))), kStatusSuccess);
    const Bytes r = one(command(133, 0x81, 0x81, address));
    ASSERT_EQ(r.size(), 12u);
    ASSERT_EQ(r[8], static_cast<std::uint8_t>(i));
  }
  // Connections the host left open do not hold up the others.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(std::make_unique<RawClient>(socketPath));
  EXPECT_EQ(statusOf(one(command(128, 136))), kStatusSuccess);
  idle.clear();
  // 200 × 2 connections from the loop, 1 ping, and 5 idle clients give 406 disconnects in all.
  EXPECT_TRUE(emulator->transcript().waitForCount(emu::EventKind::Disconnect, 406, 3s));
}

TEST_F(EmulatorTest, BrokenRecordsCloseOnlyTheirConnection) {
  // An unknown tag; an R record with three payload bytes where read() always sends four; and a W
  // length far above anything accepted. Each should close only its own connection.
  const Bytes bad[] = {
      {'Q', 0, 0, 0, 0},
      {'R', 3, 0, 0, 0, 1, 2, 3},
      {'W', 0xFF, 0xFF, 0xFF, 0x7F},
  };
  for (const Bytes& b : bad) {
    RawClient c(socketPath);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.sendRaw(b));
    EXPECT_TRUE(c.closedByPeer());
  }
  EXPECT_EQ(emulator->transcript().count(emu::EventKind::ProtocolError), 3u);

  // Random frames in well-formed records: never a crash, and the printer
  // still answers afterwards.
  std::mt19937 rng(11);
  RawClient c(socketPath);
  for (int i = 0; i < 300; ++i) {
    Bytes b(rng() % 80);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xA5 : rng() % 12);
    ASSERT_TRUE(c.write(b));
    if (i % 10 == 0) {
      // ASSERT_TRUE on the optional requires that some D record, even an empty one, comes back for
      // every read.
      ASSERT_TRUE(c.read(static_cast<std::uint32_t>(rng() % 20)));
    }
  }
  ASSERT_TRUE(c.reset()); // ends whatever data phase the noise may have opened
  // 700 zeros hold no 0xA5 start byte.
  ASSERT_TRUE(c.write(Bytes(700, 0))); // a partial frame of zeros is skipped as stray bytes
  ASSERT_TRUE(c.writeFramed(command(128, 136)));
  EXPECT_EQ(statusOf(c.read()), kStatusSuccess);
}

TEST(EmulatorLifecycle, StartStopAndSocketFileHandling) {
  // The socket path is "/s" in a fresh folder, reused by every block below.
  TempDir dir;
  const std::string path = dir.path() + "/s";
  for (int i = 0; i < 5; ++i) {
    emu::Emulator e(on(path));
    ASSERT_TRUE(e.start());
    // The client is declared after the emulator, so it is still connected when stop() runs, and it
    // closes only at the end of the iteration.
    RawClient c(path); // left connected across stop
    ASSERT_TRUE(c.ok());
    e.stop();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  {
    emu::Emulator first(on(path));
    ASSERT_TRUE(first.start());
    emu::Emulator second(on(path));
    std::string error;
    // While the first emulator is serving, a second one on the same path must fail, with an error
    // that mentions another emulator.
    EXPECT_FALSE(second.start(&error)) << "a live socket must not be taken over";
    EXPECT_NE(error.find("another emulator"), std::string::npos) << error;
  }
  {
    std::ofstream(path) << "keep me";
    emu::Emulator e(on(path));
    std::string error;
    EXPECT_FALSE(e.start(&error));
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << "a file that is not a socket is never removed";
    std::filesystem::remove(path);
  }
  // A 120-character name after the folder makes the path longer than sun_path can hold.
  emu::Emulator tooLong(on(dir.path() + "/" + std::string(120, 'x')));
  EXPECT_FALSE(tooLong.start());
}

// The program: usage errors, a served ping, control file, clean stop.
TEST(EmulatorProgram, ServesUntilSigtermAndRemovesItsSocket) {
  // Forks and execs the program with stdout and stderr sent to /dev/null. If exec fails, the child
  // exits with 127. With wait set, the exit code is returned, or -1 if the child was killed;
  // without it, the child's pid is returned.
  auto run = [](const std::vector<std::string>& args, bool wait) {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv{const_cast<char*>(VIVORA_EMU_PROGRAM)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (!wait) return static_cast<int>(pid);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run({"--help"}, true), 0);
  // No arguments, --socket without a value, and an unknown fault name each exit with 2.
  EXPECT_EQ(run({}, true), 2);
  EXPECT_EQ(run({"--socket"}, true), 2);
  EXPECT_EQ(run({"--socket", "/tmp/x", "--fault", "jam"}, true), 2);

  TempDir dir;
  const std::string path = dir.path() + "/emu.sock";
  const std::string control = dir.path() + "/control";
  // This nested folder does not exist yet; the program is expected to create it.
  const std::string output = dir.path() + "/prints/today";
  const pid_t pid = run({"--socket", path, "--output", output, "--control", control, "--transcript"}, false);
  // Generous bounds: sanitizer builds start slowly on a busy machine.
  auto waitUntil = [](auto done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(20ms);
    return done();
  };
  ASSERT_TRUE(waitUntil([&] { return RawClient(path).ok(); }));
  EXPECT_TRUE(std::filesystem::is_directory(output));

  {
    // The line is written under another name and then renamed, so the program never reads a
    // control file that is only half written.
    std::ofstream(control + ".tmp") << "fault status=fatal@128/136\n";
    std::filesystem::rename(control + ".tmp", control);
  }
  ASSERT_TRUE(waitUntil([&] { return !std::filesystem::exists(control); })) << "the control file is consumed";
  RawClient c(path);
  ASSERT_TRUE(c.writeFramed(command(128, 136)));
  // The fault from the control file makes the ping's status 255.
  EXPECT_EQ(statusOf(c.read()), 255);

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // After SIGTERM the program must exit normally with 0 and take its socket file with it.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A print the program cannot save is told on stderr and in the transcript,
// while the host's print succeeds. As root the program runs as nobody, for
// whom the folder is read-only.
TEST(EmulatorProgram, APrintItCannotSaveIsTold) {
  TempDir dir;
  const std::string path = dir.path() + "/emu.sock";
  const std::string output = dir.path() + "/prints";
  const std::string out = dir.path() + "/stdout", err = dir.path() + "/stderr";
  ASSERT_TRUE(std::filesystem::create_directory(output));
  std::vector<std::string> args;
  // Root ignores permission bits, so instead the program runs as uid and gid 65534. The folder is
  // opened to all users so the socket can still be created, while the output folder, made by root,
  // is left unwritable for that user.
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "running as root without setpriv";
    args = {"/usr/bin/env", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0) << "the socket goes here";
  } else {
    // As an ordinary user, making the output folder read-only is enough.
    ASSERT_EQ(::chmod(output.c_str(), 0555), 0);
  }
  for (const char* a : {VIVORA_EMU_PROGRAM, "--socket", path.c_str(), "--output", output.c_str(), "--transcript"})
    args.push_back(a);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // In the child, stdout and stderr go to files so their text can be checked after the program
    // stops.
    argv.push_back(nullptr);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Waits up to about 20 seconds for the socket; the ok() check below asserts the result.
  for (int i = 0; i < 1000 && !RawClient(path).ok(); ++i) std::this_thread::sleep_for(20ms);
  {
    RawClient c(path);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.writeFramed({129, 0}));
    // A full image phase followed by command 129/4, which prints it and triggers the save that
    // cannot succeed.
    ASSERT_TRUE(c.writeFramed(Bytes(emu::PrinterImage::kSize, 0x40)));
    EXPECT_EQ(statusOf(c.read()), kStatusSuccess);
    ASSERT_TRUE(c.writeFramed(command(129, 4)));
    EXPECT_EQ(statusOf(c.read()), kStatusSuccess) << "the printer printed; only its record is lost";
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto text = [](const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The first print's file name is print0001.ppm. stderr reports the failed save with its system
  // error, and stdout reports it as not saved.
  const std::string told = "cannot save " + output + "/print0001.ppm: Permission denied";
  EXPECT_NE(text(err).find(told), std::string::npos) << text(err);
  EXPECT_NE(text(out).find("not saved " + output + "/print0001.ppm"), std::string::npos) << text(out);
  // The failed save leaves nothing behind in the output folder.
  EXPECT_TRUE(std::filesystem::is_empty(output));
}

} // namespace
