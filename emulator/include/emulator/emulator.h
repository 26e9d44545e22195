// The printer emulator: serves the emulated printer on a Unix stream socket in
// a thread of its own. The host opens and closes the port around every
// command, so connections are many and short; the printer's state outlives
// them. Every public call is thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emu_printer.h"
#include "emulator/transcript.h"

namespace emu {

struct EmulatorOptions {
  std::string socketPath;
  std::string outputDir;       // where modules render prints; may be empty
  bool defaultModules = true;  // install the full printer (vivora_printer_modules.h)
  bool filmRunsOut = false;    // EmuPrinter::setFilmRunsOut
  std::size_t transcriptLimit = 200000;
};

class Emulator {
 public:
  explicit Emulator(EmulatorOptions options);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Binds the socket and starts serving. A stale socket file left by a dead
  // emulator is replaced; a live one or any other file is refused.
  bool start(std::string* error = nullptr);
  // Closes every connection, removes the socket file, joins the thread.
  void stop();
  bool running() const { return m_thread.joinable(); }
  const std::string& socketPath() const { return m_options.socketPath; }

  Transcript& transcript() { return m_transcript; }

  // Runs fn on the printer under the emulator's lock (add modules, poke
  // memories); fn must not call back into the Emulator.
  void withPrinter(const std::function<void(EmuPrinter&)>& fn);
  void addModule(std::unique_ptr<EmuModule> module);
  // A copy of a module's memory; empty when there is no such module.
  std::vector<std::uint8_t> memory(std::uint8_t module);
  bool setMemory(std::uint8_t module, std::size_t address, const std::vector<std::uint8_t>& bytes);

  void addFault(const Fault& fault);
  void clearFaults();
  void silence(int reads);
  // Closes every connection and refuses new ones until restoreConnections().
  void dropConnections();
  void restoreConnections();
  bool refusing() const { return !m_wantListening.load(); }

  std::vector<DataPhase> dataPhases();
  void clearDataPhases();

  // A new film pack of n sheets (EmuPrinter::loadFilm).
  bool loadFilm(std::uint8_t sheets);

  // Applies one control line: "fault FAULT", "clear", "drop", "restore",
  // "silence N", "film [N]" (a new pack, 10 sheets unless N, 1..255). False
  // with a message for anything else.
  bool control(const std::string& line, std::string* error);

 private:
  struct Connection;
  void run();
  bool openListener(std::string* error);
  void closeListener();
  void wake();
  void serviceConnection(Connection& c);
  void flush(Connection& c);
  void closeConnection(Connection& c, const std::string& why);
  void setListening(bool listening);
  void waitForListening(bool listening);

  EmulatorOptions m_options;
  Transcript m_transcript;
  std::mutex m_mutex; // guards m_printer
  EmuPrinter m_printer;
  std::thread m_thread;
  int m_listenFd = -1;
  int m_wakeFds[2] = {-1, -1};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_wantListening{true};
  std::mutex m_stateMutex; // guards m_listening, the listener as the thread left it
  std::condition_variable m_stateChanged;
  bool m_listening = false;
  std::vector<std::unique_ptr<Connection>> m_connections; // server thread only
  int m_nextConnection = 1;
};

} // namespace emu
