/*
 * Checks the emulated parallel port. CreateFileA("LPT1") reaches, through VIVORA_LPT1, either a
 * Unix socket where FakePeer plays the printer's end or a FIFO that stands for a device node. On
 * the socket, each WriteFile, ReadFile or reset goes out as one record: a tag byte, a 32-bit
 * little-endian length, then the payload. FakePeer decodes and logs each record on its own thread,
 * and answers read and reset records from a queue or with defaults. Time-outs are measured on a
 * VirtualClock set through platform::setClock, whose recorded sleeps show how long a call would
 * have waited without the test really waiting.
 */
#include "platform/lpt_transport.h"
#include "platform/platform.h"
#include "platform/win32.h"
#include "temp_root.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace lpt = platform::lpt;

// One record as FakePeer decoded it: the tag byte and the payload that followed the length field.
struct Record {
  char tag;
  std::vector<std::uint8_t> payload;
};

// The length field and status format of the wire, for example 12 gives {12, 0, 0, 0}.
std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// The printer's end of the socket, reduced to what the transport needs:
// it logs every record and answers R and X from queues it is given.
class FakePeer {
 public:
  // Answer replies to reads and resets; CloseAtOnce accepts the connection and closes it unread;
  // Silent reads and logs records but never sends a byte.
  enum class Mode { Answer, CloseAtOnce, Silent };

  // Bind and listen finish before the thread starts, so the socket file exists by the time the
  // test opens the port; addr is zeroed, so strncpy with size minus one always leaves sun_path
  // terminated.
  FakePeer(const std::string& path, Mode mode) : m_mode(mode) {
    m_listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(m_listen, 4), 0);
    m_thread = std::thread([this] { run(); });
  }
  ~FakePeer() {
    // Set before join so every waitReadable loop gives up within one 20 ms poll and the thread can
    // end even while it is waiting for a record.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
  }

  // Raw bytes sent as the answer to the next R or X, in order.
  void queueAnswer(char tag, const std::vector<std::uint8_t>& payload) {
    // Framed as run() parses it: tag, le32 length, payload.
    std::vector<std::uint8_t> raw = {static_cast<std::uint8_t>(tag)};
    auto len = le32(static_cast<std::uint32_t>(payload.size()));
    raw.insert(raw.end(), len.begin(), len.end());
    raw.insert(raw.end(), payload.begin(), payload.end());
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers.push_back(raw);
  }

  std::vector<Record> records() {
    // Returns a copy taken under the lock, so the caller's vector does not change while the thread
    // appends.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records;
  }

 private:
  // Polls in 20 ms slices so a stop request is noticed; answers false only once m_stop is set.
  bool waitReadable(int fd) {
    while (!m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // recv may return fewer bytes than asked, so it loops until n arrive; a closed peer (0) or an
  // error gives false.
  bool readExact(int fd, std::uint8_t* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
      if (!waitReadable(fd)) return false;
      const ssize_t r = ::recv(fd, buf + done, n - done, 0);
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
  // Accepts only one connection and serves it until it closes or the peer stops.
  void run() {
    if (!waitReadable(m_listen)) return;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0) return;
    if (m_mode == Mode::CloseAtOnce) {
      ::close(fd);
      return;
    }
    for (;;) {
      std::uint8_t header[5];
      if (!readExact(fd, header, 5)) break;
      // For header {tag, 12, 0, 0, 0} len is 12; the top byte is widened to 32 bits before the
      // shift of 24 so it cannot overflow int.
      const std::uint32_t len = header[1] | header[2] << 8 | header[3] << 16 | static_cast<std::uint32_t>(header[4]) << 24;
      Record rec{static_cast<char>(header[0]), std::vector<std::uint8_t>(len)};
      // A zero length skips the read and leaves the payload empty.
      if (len && !readExact(fd, rec.payload.data(), len)) break;
      std::vector<std::uint8_t> answer;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_records.push_back(rec);
        // Only read and reset records take a queued answer; writes take none, so an answer queued
        // before a write waits for the next read or reset.
        if ((rec.tag == lpt::kRead || rec.tag == lpt::kReset) && !m_answers.empty()) {
          answer = m_answers.front();
          m_answers.pop_front();
        }
      }
      // Silent still logs records and still uses up queued answers; it only sends nothing.
      if (m_mode == Mode::Silent) continue;
      // Defaults: a read gets a data record of length 0, and a reset gets an 'A' record whose
      // 4-byte payload is status 0.
      if (answer.empty() && rec.tag == lpt::kRead) answer = {'D', 0, 0, 0, 0};
      if (answer.empty() && rec.tag == lpt::kReset) answer = {'A', 4, 0, 0, 0, 0, 0, 0, 0};
      // MSG_NOSIGNAL keeps a port that has already closed from raising SIGPIPE in the test
      // process.
      if (!answer.empty()) ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  Mode m_mode;
  int m_listen = -1;
  // Atomic because the destructor sets it on the test thread while run() reads it.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  // Guards m_answers and m_records, which the test thread and run() both touch.
  std::mutex m_lock;
  std::deque<std::vector<std::uint8_t>> m_answers;
  std::vector<Record> m_records;
};

class Port : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    socketPath = root + "/emu.sock";
    // Every test's LPT1 goes to this socket unless the test points it elsewhere.
    setenv("VIVORA_LPT1", ("unix:" + socketPath).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VIVORA_LPT1");
    // Takes out a test's virtual clock and safety time-out so later tests run on real time with no
    // extra limit.
    platform::setClock(nullptr);
    platform::setPortSafetyTimeout(0);
    TempRoot::TearDown();
  }
  HANDLE open(DWORD disposition = OPEN_EXISTING) {
    HANDLE h = CreateFileA("LPT1", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // The printer device's own time-outs.
      COMMTIMEOUTS t{100, 200, 100, 30, 10};
      EXPECT_TRUE(SetCommTimeouts(h, &t));
    }
    return h;
  }
  std::string socketPath;
};

TEST_F(Port, EachCallIsOneRecordOnTheWire) {
  FakePeer peer(socketPath, FakePeer::Mode::Answer);
  // Queued before the port opens so the first read record gets it; the 12-byte payload matches the
  // reply buffer.
  peer.queueAnswer(lpt::kData, {0x80, 0x88, 0x01, 0, 0, 0, 0, 0, 1, 2, 3, 4});
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << std::hex << GetLastError();
  const std::uint8_t frame[] = {0xA5, 0x00, 0x03, 0x60, 0x81, 0x02};
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, frame, sizeof frame, &n, nullptr));
  EXPECT_EQ(n, sizeof frame);
  std::uint8_t reply[12] = {};
  ASSERT_TRUE(ReadFile(h, reply, sizeof reply, &n, nullptr));
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(reply[1], 0x88);
  EXPECT_EQ(reply[11], 4);
  ASSERT_TRUE(CloseHandle(h));

  // Records are logged on the peer's thread, so this polls for up to 100 × 5 ms until both have
  // arrived.
  for (int i = 0; i < 100 && peer.records().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto recs = peer.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].tag, lpt::kWrite);
  EXPECT_EQ(recs[0].payload, std::vector<std::uint8_t>(frame, frame + sizeof frame));
  EXPECT_EQ(recs[1].tag, lpt::kRead);
  // A read record carries the byte count asked for as le32.
  EXPECT_EQ(recs[1].payload, le32(12));
}

TEST_F(Port, NothingToSayWaitsTheReadTimeOutOnTheClock) {
  platform::VirtualClock vc;
  platform::setClock(&vc);
  FakePeer peer(socketPath, FakePeer::Mode::Answer); // answers every R with an empty D
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t reply[12];
  DWORD n = 99;
  EXPECT_TRUE(ReadFile(h, reply, sizeof reply, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // Exactly one sleep, the whole read total of 2500 ms, taken on the virtual clock.
  EXPECT_EQ(vc.sleeps(), std::vector<std::uint32_t>{200 * 12 + 100});
  CloseHandle(h);
}

TEST_F(Port, ResetIsAnsweredByTheEmulator) {
  FakePeer peer(socketPath, FakePeer::Mode::Answer);
  peer.queueAnswer(lpt::kResetAnswer, le32(0));
  // The second reset is answered with a failing status, which DeviceIoControl is expected to hand
  // back as the last error.
  peer.queueAnswer(lpt::kResetAnswer, le32(STATUS_INVALID_PARAMETER_NT));
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD returned = 7;
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_PAR_RESET, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_PAR_RESET, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), STATUS_INVALID_PARAMETER_NT);
  EXPECT_FALSE(DeviceIoControl(h, 0x12345, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(h);
  const auto recs = peer.records();
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs[0].tag, lpt::kReset);
  EXPECT_TRUE(recs[0].payload.empty());
}

TEST_F(Port, PeerGoneIsNotConnected) {
  // Nobody listening.
  EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), STATUS_DEVICE_NOT_CONNECTED_NT);

  // The open succeeds because the connection is accepted; only the first read finds it closed.
  FakePeer peer(socketPath, FakePeer::Mode::CloseAtOnce);
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t reply[12];
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(h, reply, sizeof reply, &n, nullptr));
  EXPECT_EQ(GetLastError(), STATUS_DEVICE_NOT_CONNECTED_NT);
  EXPECT_FALSE(WriteFile(h, reply, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), STATUS_DEVICE_NOT_CONNECTED_NT);
  CloseHandle(h);
}

// As a parallel port's driver has it: while a handle is open, any other
// open of the port, in this process or another, is told the port is busy;
// the port is free again as soon as the handle is closed.
TEST_F(Port, ASocketPortIsOneHandlesAtATime) {
  FakePeer peer(socketPath, FakePeer::Mode::Answer);
  HANDLE first = open();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), STATUS_DEVICE_BUSY_NT);
  // The child's open must also be refused, so the busy state is seen from another process and not
  // just through this process's handles.
  const pid_t child = ::fork();
  if (child == 0) {
    const bool busy = open() == INVALID_HANDLE_VALUE && GetLastError() == STATUS_DEVICE_BUSY_NT;
    ::_exit(busy ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process is told the port is busy";
  ASSERT_TRUE(CloseHandle(first));
  HANDLE again = open();
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "closed, the port opens at once";
  CloseHandle(again);
}

TEST_F(Port, SilentPeerDoesNotHang) {
  // Without a virtual clock this is real time: 200 ms is expected to end the wait on a peer that
  // never answers, well under the 3 s checked below.
  platform::setPortSafetyTimeout(200);
  FakePeer peer(socketPath, FakePeer::Mode::Silent);
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t reply[12];
  DWORD n = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadFile(h, reply, sizeof reply, &n, nullptr));
  EXPECT_EQ(GetLastError(), STATUS_DEVICE_NOT_CONNECTED_NT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  CloseHandle(h);
}

TEST_F(Port, GarbledAnswersAreIoErrorsAndStopTheStream) {
  struct Case {
    const char* what;
    char tag;
    std::vector<std::uint8_t> payload;
  };
  // One answer has 13 bytes for a 12-byte read; the other is a reset answer given to a read.
  const Case cases[] = {
      {"longer than asked", lpt::kData, std::vector<std::uint8_t>(13, 1)},
      {"wrong record", lpt::kResetAnswer, le32(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh peer for each case binds the same path, so the socket file is unlinked at the end of
    // the loop body; otherwise this bind would fail on the existing file.
    FakePeer peer(socketPath, FakePeer::Mode::Answer);
    peer.queueAnswer(c.tag, c.payload);
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint8_t reply[12];
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, reply, sizeof reply, &n, nullptr));
    EXPECT_EQ(GetLastError(), STATUS_PIPE_EMPTY_NT);
    EXPECT_EQ(n, 0u);
    // The stream is out of step: the port is as good as unplugged.
    EXPECT_FALSE(ReadFile(h, reply, sizeof reply, &n, nullptr));
    EXPECT_EQ(GetLastError(), STATUS_DEVICE_NOT_CONNECTED_NT);
    CloseHandle(h);
    ::unlink(socketPath.c_str());
  }
}

TEST_F(Port, OpeningAPortNeverCreatesAFile) {
  const std::string device = root + "/lp-missing";
  // The variable names a file that does not exist; no disposition, CREATE_ALWAYS included, may
  // create it, as the stat below confirms.
  setenv("VIVORA_LPT2", device.c_str(), 1);
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS}) {
    EXPECT_EQ(CreateFileA("LPT2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), STATUS_DEVICE_NOT_CONNECTED_NT);
  }
  unsetenv("VIVORA_LPT2");
  struct stat st {};
  EXPECT_NE(::stat(device.c_str(), &st), 0);
  // With the variable gone, LPT2 is expected to default to /dev/lp1, and a registry value under
  // Ports overrides it.
  EXPECT_EQ(platform::portTarget(2), "/dev/lp1");
  ASSERT_TRUE(platform::setRegistryString("HKLM\\Software\\Vivora\\Ports", "LPT2", "/dev/parlp"));
  EXPECT_EQ(platform::portTarget(2), "/dev/parlp");
}

// A FIFO stands in for a device node: what the port writes, it reads back.
TEST_F(Port, DeviceReadsHonourTheTimeOuts) {
  const std::string fifo = root + "/lp-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  setenv("VIVORA_LPT1", fifo.c_str(), 1);
  platform::VirtualClock vc;
  platform::setClock(&vc);
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t buf[12] = {};
  DWORD n = 99;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // The FIFO is empty, so the read waits its full total of 200 × 12 + 100 ms and answers 0 bytes.
  EXPECT_EQ(vc.slept(), 200u * 12 + 100);
  ASSERT_TRUE(WriteFile(h, "ping", 4, &n, nullptr));
  EXPECT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(buf, "ping", 4), 0);
  // An interval of MAXDWORD without a total: take what is there, wait for nothing.
  COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(h, &immediate));
  ASSERT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
  // Cleared so that only the sleeps of the reads below are counted.
  vc.reset();
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  // The first read takes the 2 bytes already there, the second finds none, and neither sleeps.
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(vc.slept(), 0u);
  // A device node has no reset to forward.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_PAR_RESET, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(h);
}

TEST(PortHandles, UnknownHandlesAreInvalid) {
  // A handle value that CreateFileA did not give out.
  HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
  DWORD n = 0;
  char buf[4];
  EXPECT_FALSE(ReadFile(bogus, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), STATUS_INVALID_HANDLE_NT);
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), STATUS_INVALID_HANDLE_NT);
  COMMTIMEOUTS t{};
  EXPECT_FALSE(SetCommTimeouts(bogus, &t));
}

TEST(ErrnoMapping, GivesTheDriverStatus) {
  const struct {
    int err;
    std::uint32_t status;
  } cases[] = {
      {ECONNRESET, STATUS_DEVICE_NOT_CONNECTED_NT}, {EPIPE, STATUS_DEVICE_NOT_CONNECTED_NT},
      {ECONNREFUSED, STATUS_DEVICE_NOT_CONNECTED_NT}, {ENOENT, STATUS_DEVICE_NOT_CONNECTED_NT},
      {ENODEV, STATUS_DEVICE_NOT_CONNECTED_NT}, {ENXIO, STATUS_DEVICE_NOT_CONNECTED_NT},
      {EBADF, STATUS_INVALID_HANDLE_NT}, {EINVAL, STATUS_INVALID_PARAMETER_NT},
      {ENOMEM, STATUS_NO_MEMORY_NT}, {EIO, STATUS_PIPE_EMPTY_NT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // Each errno must map to the NT status a driver would report; several connection errors all
    // become not connected.
    EXPECT_EQ(platform::ntStatusFromErrno(c.err), c.status);
  }
}

} // namespace
