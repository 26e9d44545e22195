// The emulated printer behind the cable: modules by id, the command and
// data-phase protocol, the queue of replies the host has yet to read, and the
// injected faults. It knows nothing of sockets and is not locked itself: the
// Emulator serialises every call to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emu_module.h"
#include "emulator/fault.h"
#include "emulator/output_folder.h"
#include "emulator/transcript.h"

namespace emu {

// The four bytes put before every reply; the host drops them.
constexpr std::uint8_t kReplyHeader[4] = {0xA5, 0x00, 0x09, 0x50};
constexpr std::size_t kReplySize = 12;
constexpr std::uint8_t kBusyByte = 0xFE;
// A data phase keeps at most this many bytes; a longer one is refused.
constexpr std::size_t kMaxDataPhase = 16u << 20;
// How many finished data phases are kept for inspection.
constexpr std::size_t kKeptDataPhases = 8;

struct DataPhase {
  std::uint8_t module = 0;
  std::uint8_t code = 0;
  std::vector<std::uint8_t> bytes;
};

class EmuPrinter {
 public:
  explicit EmuPrinter(Transcript& transcript, std::string outputDir = {});

  // Modules 128, 129, 130, 131 and 133 with plain memories; 128 answers Ping.
  void installDefaultModules();
  // Adds or replaces the module of that id.
  EmuModule& addModule(std::unique_ptr<EmuModule> module);
  EmuModule* module(std::uint8_t id);
  const std::string& outputDir() const { return m_outputDir; }
  Transcript& transcript() { return m_transcript; }
  // Saves a numbered record in the output folder (output_folder.h): its
  // paths, or empty without a folder or when it could not be saved whole.
  // The printer's answer does not change (the host's print is not the
  // emulator's disk), so a failure is noted as NotSaved.
  std::vector<std::string> saveRecord(const std::string& stem, const std::vector<OutputFile>& files);

  // The host's side, one call per frame, read and reset.
  void onFrame(int connection, std::uint8_t type, const std::uint8_t* payload, std::size_t size);
  // The D payload answering a read of up to maxSize bytes.
  std::vector<std::uint8_t> onRead(int connection, std::uint32_t maxSize);
  // The A status answering a port reset.
  std::uint32_t onReset(int connection);
  // A host that closes the port inside a data phase has given it up; the
  // replies it has not read stay, since the host reopens the port to read on.
  void onDisconnect(int connection);

  void addFault(const Fault& fault);
  void clearFaults();
  std::vector<Fault> faults() const { return m_faults; }
  // The next n reads get nothing, whatever is pending.
  void silence(int reads);
  // True once after a drop fault fired: the caller closes the connections.
  bool takeDropRequest();

  // Off (the default): a print asked with no film left loads a new pack, so
  // long jobs go on. On: the printer reports out of film ("Error1 Code" 133)
  // from the last sheet on, and fails Print Image, until film is loaded.
  void setFilmRunsOut(bool on) { m_filmRunsOut = on; }
  bool filmRunsOut() const { return m_filmRunsOut; }
  // A new pack of n sheets in the NV Ram module; clears an out-of-film code.
  bool loadFilm(std::uint8_t sheets);

  const std::deque<DataPhase>& dataPhases() const { return m_phases; }
  void clearDataPhases() { m_phases.clear(); }
  bool inDataPhase() const { return m_phase.has_value(); }
  std::size_t pendingReplies() const { return m_replies.size(); }

 private:
  struct OpenPhase {
    int connection = -1;
    Command command;
    std::vector<std::uint8_t> bytes;
    std::size_t received = 0;
  };

  void note(EventKind kind, int connection, std::string text, const std::uint8_t* bytes = nullptr,
            std::size_t size = 0, std::uint32_t length = 0);
  void onCommand(int connection, const Command& c);
  void endDataPhase(int connection);
  void abortDataPhase(int connection, const std::string& why);
  // Whether an armed fault answers the command with a failure, so that the
  // module must not carry it out.
  bool failsByFault(const Command& c) const;
  // Queues the replies for a finished command, faults applied.
  void answer(int connection, const Command& c, const Reply& final);

  Transcript& m_transcript;
  std::string m_outputDir;
  std::map<std::uint8_t, std::unique_ptr<EmuModule>> m_modules;
  std::deque<std::vector<std::uint8_t>> m_replies;
  std::optional<OpenPhase> m_phase;
  std::deque<DataPhase> m_phases;
  std::vector<Fault> m_faults;
  int m_silence = 0;
  bool m_dropRequested = false;
  bool m_filmRunsOut = false;
};

} // namespace emu
