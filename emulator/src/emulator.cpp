/*
 * Runs one background thread that serves a Unix stream socket, so hosts can connect and swap
 * tagged records with an emulated printer. Each accepted socket gets a Connection, which passes
 * received bytes through a RecordReader and then a FrameParser, hands writes, reads, resets and
 * frames to the EmuPrinter, and queues the answers in its own output buffer. The loop polls a wake
 * pipe, every open connection and the listener. Public methods called from other threads take
 * m_mutex before touching the printer. Dropping and restoring change m_wantListening, wake the
 * loop, then wait on m_stateMutex and m_stateChanged until the listener follows.
 */
#include "emulator/emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "emulator/emu_nvram.h"
#include "emulator/frame_parser.h"
#include "emulator/record_reader.h"
#include "emulator/vivora_printer_modules.h"
#include "platform/lpt_transport.h"

namespace emu {

namespace {

// Once this many connections are open, the listener is left out of the poll set and the accept
// loop stops, so new hosts wait in the listen backlog.
constexpr std::size_t kMaxConnections = 32;
// A peer that never reads its answers is cut off rather than buffered forever.
constexpr std::size_t kMaxPendingOutput = 1u << 20;
// Size of the stack buffer in serviceConnection; each recv takes at most this many bytes.
constexpr std::size_t kReceiveChunk = 64 * 1024;

// Reads errno itself, so it must be called straight after the failing call, before anything else
// can change errno.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The memset leaves at least one zero byte after the copied path, which is why a path as long as
// sun_path is refused: it would leave no terminator.
bool fillAddress(const std::string& path, sockaddr_un* addr, std::string* error) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) {
    if (error) *error = "socket path \"" + path + "\" is empty or longer than " +
                        std::to_string(sizeof addr->sun_path - 1) + " bytes";
    return false;
  }
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Closes the descriptor when it goes out of scope, so each early return in openListener leaves
// nothing open; release() hands ownership out.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // Leaves -1 behind, so the destructor no longer closes the descriptor that was handed out.
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

} // namespace

// Per-host state: the raw bytes, the frame parser's buffer and the queued answers. It takes record
// callbacks (writes, reads, resets) as well as frame callbacks.
struct Emulator::Connection : RecordReader::Sink, FrameParser::Sink {
  Connection(Emulator& e, int f, int i) : emu(e), fd(f), id(i) {}
  // Closes only if closeConnection has not already done so; closeConnection sets fd to -1.
  ~Connection() override {
    if (fd >= 0) ::close(fd);
  }

  // Wire layout: one tag byte, the payload length as four little-endian bytes, then the payload.
  // For example, a 300-byte payload gives the length bytes 2C 01 00 00.
  void appendRecord(char tag, const std::vector<std::uint8_t>& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    out.push_back(static_cast<std::uint8_t>(tag));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
  }

  // Called with the emulator's lock held.
  void onWriteBytes(const std::uint8_t* data, std::size_t size) override { frames.feed(data, size, *this); }
  // The printer's answer to this connection's read goes back as a data record.
  void onRead(std::uint32_t size) override { appendRecord(platform::lpt::kData, emu.m_printer.onRead(id, size)); }
  // The 32-bit reset status is sent as a four-byte little-endian payload, low byte first.
  void onReset() override {
    const std::uint32_t status = emu.m_printer.onReset(id);
    appendRecord(platform::lpt::kResetAnswer, {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8),
                                               static_cast<std::uint8_t>(status >> 16),
                                               static_cast<std::uint8_t>(status >> 24)});
  }
  void onFrame(std::uint8_t type, const std::uint8_t* payload, std::size_t size) override {
    emu.m_printer.onFrame(id, type, payload, size);
  }
  // The transcript keeps at most kMaxEventBytes of the bad bytes, but the text and length give the
  // full size.
  void onBadFrame(const std::string& why, const std::uint8_t* bytes, std::size_t size) override {
    Event e;
    e.kind = EventKind::BadFrame;
    e.connection = id;
    e.text = why + " (" + std::to_string(size) + " bytes)";
    e.length = static_cast<std::uint32_t>(size);
    e.bytes.assign(bytes, bytes + std::min(size, Event::kMaxEventBytes));
    emu.m_transcript.add(std::move(e));
  }

  Emulator& emu;
  int fd;
  int id;
  RecordReader records;
  FrameParser frames;
  std::vector<std::uint8_t> out;
  // Set once, by closeConnection. run() erases closed connections before it builds the next poll
  // set.
  bool closed = false;
};

// Modules are installed only when defaultModules is set; otherwise the caller adds them through
// addModule.
Emulator::Emulator(EmulatorOptions options)
    : m_options(std::move(options)), m_transcript(m_options.transcriptLimit),
      m_printer(m_transcript, m_options.outputDir) {
  if (m_options.defaultModules) installVivoraPrinterModules(m_printer);
  m_printer.setFilmRunsOut(m_options.filmRunsOut);
}

// Stopping here joins the loop thread before any member it uses is destroyed.
Emulator::~Emulator() { stop(); }

// Checks the path, deals with any existing file, then binds and listens on a non-blocking socket.
// On success it stores the descriptor and reports that it is listening.
bool Emulator::openListener(std::string* error) {
  sockaddr_un addr;
  if (!fillAddress(m_options.socketPath, &addr, error)) return false;
  const std::string& path = m_options.socketPath;

  // Only a socket that nobody answers on may be replaced.
  struct stat st;
  // lstat does not follow a symlink, so a link, even one pointing to a socket, counts as "not a
  // socket" and is left alone.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      if (error) *error = "\"" + path + "\" exists and is not a socket";
      return false;
    }
    // The connect succeeds only if something is listening on the path; a refusal means the socket
    // is stale and may be removed.
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() >= 0 && ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (error) *error = "another emulator is listening on \"" + path + "\"";
      return false;
    }
    // ENOENT is tolerated because the file may have gone between the lstat and the unlink.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      if (error) *error = errnoText("cannot remove stale socket \"" + path + "\"");
      return false;
    }
  }

  // Non-blocking, so the accept loop in run() can drain pending hosts until accept4 fails instead
  // of blocking.
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    if (error) *error = errnoText("socket");
    return false;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = errnoText("cannot bind \"" + path + "\"");
    return false;
  }
  // If listen fails, the file bind just created is removed so that a later start does not find it.
  if (::listen(fd.get(), 64) != 0) {
    if (error) *error = errnoText("listen");
    ::unlink(path.c_str());
    return false;
  }
  // Ownership moves to m_listenFd only after every step has succeeded; on each earlier return the
  // Fd closes the socket.
  m_listenFd = fd.release();
  setListening(true);
  return true;
}

// The flag is changed under m_stateMutex, and waiters are notified after that lock is released;
// waitForListening re-checks the flag each time it wakes.
void Emulator::setListening(bool listening) {
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_listening = listening;
  }
  m_stateChanged.notify_all();
}

// Safe to call twice: the -1 check skips the close, and listeners are still told that nothing is
// listening.
void Emulator::closeListener() {
  // The socket file stays, so a host's connect is refused rather than
  // finding nothing.
  if (m_listenFd >= 0) ::close(m_listenFd);
  m_listenFd = -1;
  setListening(false);
}

// The wake pipe is created before the listener. If the listener fails, the pipe is closed and set
// back to -1, so wake() does nothing until the next start.
bool Emulator::start(std::string* error) {
  if (running()) {
    if (error) *error = "already running";
    return false;
  }
  m_stop = false;
  m_wantListening = true;
  if (::pipe2(m_wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
    if (error) *error = errnoText("pipe");
    return false;
  }
  if (!openListener(error)) {
    ::close(m_wakeFds[0]);
    ::close(m_wakeFds[1]);
    m_wakeFds[0] = m_wakeFds[1] = -1;
    return false;
  }
  m_transcript.add(Event{0, EventKind::Note, -1, 0, 0, {}, "listening on " + m_options.socketPath});
  // The thread starts only after the listener is open, so its first round sees m_wantListening
  // true and a valid m_listenFd.
  m_thread = std::thread([this] { run(); });
  return true;
}

// Does nothing if no thread is running, so the destructor after an explicit stop is harmless. The
// connections are already closed by run() by the time join returns. Unlike closeListener, stop
// also removes the socket file.
void Emulator::stop() {
  if (!m_thread.joinable()) return;
  m_stop = true;
  wake();
  m_thread.join();
  m_connections.clear();
  closeListener();
  ::unlink(m_options.socketPath.c_str());
  for (int& fd : m_wakeFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  m_transcript.add(Event{0, EventKind::Note, -1, 0, 0, {}, "stopped"});
}

// The pipe is non-blocking, so a write to a full pipe fails at once instead of blocking the
// caller.
void Emulator::wake() {
  if (m_wakeFds[1] < 0) return;
  const char b = 1;
  // A full pipe already means a wake-up is pending.
  [[maybe_unused]] ssize_t n = ::write(m_wakeFds[1], &b, 1);
}

// Only the first call does anything. It records a frame left half-read, closes the socket, logs
// the disconnect, and only then takes m_mutex to tell the printer.
void Emulator::closeConnection(Connection& c, const std::string& why) {
  if (c.closed) return;
  c.closed = true;
  if (c.frames.pending() > 0) {
    Event e;
    e.kind = EventKind::BadFrame;
    e.connection = c.id;
    e.text = "connection closed inside a frame (" + std::to_string(c.frames.pending()) + " bytes)";
    m_transcript.add(std::move(e));
  }
  ::close(c.fd);
  c.fd = -1;
  m_transcript.add(Event{0, EventKind::Disconnect, c.id, 0, 0, {}, why});
  std::lock_guard<std::mutex> lock(m_mutex);
  m_printer.onDisconnect(c.id);
}

// Sends until the socket would block, and keeps the unsent tail for a later POLLOUT. A send that
// returns 0 or fails for another reason closes the connection. MSG_NOSIGNAL makes a closed peer an
// error instead of a SIGPIPE. For example, with 1.5 MiB queued and 200 KiB sent, the 1.3 MiB left
// exceeds the cap and the host is cut off.
void Emulator::flush(Connection& c) {
  std::size_t sent = 0;
  while (sent < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + sent, c.out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    c.out.clear();
    closeConnection(c, "closed by host");
    return;
  }
  c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(sent));
  if (c.out.size() > kMaxPendingOutput) closeConnection(c, "host does not read its answers");
}

// Reads until the socket would block. Each chunk is fed to the record reader under m_mutex, and
// any answers queue up in c.out, which is flushed once at the end.
void Emulator::serviceConnection(Connection& c) {
  std::uint8_t buf[kReceiveChunk];
  bool dropNow = false;
  while (!c.closed) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      closeConnection(c, n == 0 ? "closed by host" : errnoText("receive"));
      return;
    }
    bool ok;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ok = c.records.feed(buf, static_cast<std::size_t>(n), c);
      // The drop request is checked under the same lock as the chunk that may have caused it, so
      // no later chunk is fed first.
      dropNow = m_printer.takeDropRequest();
    }
    // Bytes still unread stay in the socket, and the answers in c.out are not sent; the next round
    // of run() closes every connection.
    if (dropNow) break;
    if (!ok) {
      m_transcript.add(Event{0, EventKind::ProtocolError, c.id, 0, 0, {}, c.records.error()});
      closeConnection(c, "protocol error");
      return;
    }
  }
  if (dropNow) {
    m_wantListening = false; // the loop closes everything before it polls again
    return;
  }
  flush(c);
}

// Each round brings the listener in line with m_wantListening, prunes closed connections and
// builds the poll set: the wake pipe at index 0, connection i at index 1 + i, and the listener
// last. It then polls, services the connections and accepts new ones.
void Emulator::run() {
  while (!m_stop) {
    const bool want = m_wantListening;
    if (!want && m_listenFd >= 0) {
      // Listener first: a host whose line just went dead must not get in again.
      closeListener();
      for (auto& c : m_connections) closeConnection(*c, "dropped");
      m_transcript.add(Event{0, EventKind::Refusing, -1, 0, 0, {}, {}});
    } else if (want && m_listenFd < 0) {
      std::string error;
      if (openListener(&error)) m_transcript.add(Event{0, EventKind::Accepting, -1, 0, 0, {}, {}});
      else m_transcript.add(Event{0, EventKind::Note, -1, 0, 0, {}, "cannot listen again: " + error});
    }
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [](const std::unique_ptr<Connection>& c) { return c->closed; }),
                        m_connections.end());

    std::vector<pollfd> fds;
    fds.push_back({m_wakeFds[0], POLLIN, 0});
    for (auto& c : m_connections)
      fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    // At the connection cap the listener is left out of the poll set, so fds.back() is the
    // listener only when this is true.
    const bool listening = m_listenFd >= 0 && m_connections.size() < kMaxConnections;
    if (listening) fds.push_back({m_listenFd, POLLIN, 0});
    // A listener that failed to come back is retried now and then.
    const int timeout = (want && m_listenFd < 0) ? 200 : -1;
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      m_transcript.add(Event{0, EventKind::Note, -1, 0, 0, {}, errnoText("poll")});
      break;
    }
    // The pipe is non-blocking, so the read stops once it is empty, and one round uses up all the
    // wakes written before it.
    if (fds[0].revents) {
      char drain[64];
      while (::read(m_wakeFds[0], drain, sizeof drain) > 0) {
      }
    }
    // Earlier connections first: their bytes were written before a later
    // connection was opened.
    const std::size_t existing = m_connections.size();
    for (std::size_t i = 0; i < existing && m_wantListening; ++i) {
      Connection& c = *m_connections[i];
      const short ev = fds[1 + i].revents;
      // POLLHUP and POLLERR go through recv, so end of file or the error closes the connection
      // with a reason.
      if (ev & (POLLIN | POLLHUP | POLLERR)) serviceConnection(c);
      else if ((ev & POLLOUT) && !c.closed) flush(c);
    }
    // Accepts until accept4 fails or the cap is reached; connection ids keep rising and are never
    // reused.
    if (listening && m_wantListening && (fds.back().revents & POLLIN)) {
      while (m_connections.size() < kMaxConnections) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        const int id = m_nextConnection++;
        m_connections.push_back(std::make_unique<Connection>(*this, fd, id));
        m_transcript.add(Event{0, EventKind::Connect, id, 0, 0, {}, {}});
      }
    }
  }
  for (auto& c : m_connections) closeConnection(*c, "emulator stopped");
  m_connections.clear();
}

// Does nothing if the emulator is not running. Otherwise it waits at most five seconds and returns
// quietly even if the state never changed.
void Emulator::waitForListening(bool listening) {
  if (!running()) return;
  std::unique_lock<std::mutex> lock(m_stateMutex);
  m_stateChanged.wait_for(lock, std::chrono::seconds(5), [&] { return m_listening == listening; });
}

// fn runs with m_mutex held, so a call from fn to another method here that locks m_mutex would
// lock the non-recursive mutex twice.
void Emulator::withPrinter(const std::function<void(EmuPrinter&)>& fn) {
  std::lock_guard<std::mutex> lock(m_mutex);
  fn(m_printer);
}

void Emulator::addModule(std::unique_ptr<EmuModule> module) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_printer.addModule(std::move(module));
}

std::vector<std::uint8_t> Emulator::memory(std::uint8_t module) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const EmuModule* m = m_printer.module(module);
  return m ? m->memory() : std::vector<std::uint8_t>{};
}

// The bounds test checks the address first, so the subtraction cannot wrap. With 256 bytes of
// memory, 6 bytes at address 250 fit (250..255) but 7 do not; an empty write at address 256 is
// accepted.
bool Emulator::setMemory(std::uint8_t module, std::size_t address, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  EmuModule* m = m_printer.module(module);
  if (!m || address > m->memory().size() || bytes.size() > m->memory().size() - address) return false;
  std::copy(bytes.begin(), bytes.end(), m->memory().begin() + static_cast<std::ptrdiff_t>(address));
  return true;
}

void Emulator::addFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_printer.addFault(fault);
}

void Emulator::clearFaults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_printer.clearFaults();
}

void Emulator::silence(int reads) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_printer.silence(reads);
}

// Returns once the loop has closed the listener, or after the five-second wait in
// waitForListening.
void Emulator::dropConnections() {
  m_wantListening = false;
  wake();
  waitForListening(false);
}

void Emulator::restoreConnections() {
  m_wantListening = true;
  wake();
  waitForListening(true);
}

std::vector<DataPhase> Emulator::dataPhases() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto& phases = m_printer.dataPhases();
  return {phases.begin(), phases.end()};
}

void Emulator::clearDataPhases() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_printer.clearDataPhases();
}

bool Emulator::loadFilm(std::uint8_t sheets) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_printer.loadFilm(sheets);
}

// Takes one control line of at most two words. Blank lines and lines starting with '#' are
// accepted and do nothing; a third word is an error.
bool Emulator::control(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string word, arg, extra;
  in >> word >> arg >> extra;
  if (word.empty() || word[0] == '#') return true;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!extra.empty()) return fail("too many words in \"" + line + "\"");
  if (word == "fault") {
    auto fault = parseFault(arg, error);
    if (!fault) return false;
    addFault(*fault);
  } else if (word == "silence") {
    // Going through the fault parser gives silence its range, 1 to 100000, and its default:
    // "silence" alone means 1.
    auto fault = parseFault("silence=" + arg, error);
    if (!fault) return false;
    silence(fault->value);
  } else if (word == "film") {
    int sheets = EmuNvRam::kFilmPack;
    if (!arg.empty()) {
      char* end = nullptr;
      const long n = std::strtol(arg.c_str(), &end, 10);
      // The whole word must be a base-10 number. "abc" leaves end at its first character and
      // fails, and 1..255 fits the byte passed to loadFilm.
      if (*end != '\0' || n < 1 || n > 255) return fail("film takes a number of sheets, 1 to 255");
      sheets = static_cast<int>(n);
    }
    if (!loadFilm(static_cast<std::uint8_t>(sheets))) return fail("the printer has no NV Ram module to load film into");
  } else if (!arg.empty()) {
    return fail("\"" + word + "\" takes no argument");
  } else if (word == "clear") {
    clearFaults();
  } else if (word == "drop") {
    dropConnections();
  } else if (word == "restore") {
    restoreConnections();
  } else {
    return fail("unknown control \"" + word + "\"");
  }
  return true;
}

} // namespace emu
