// Job streams are outside input: any bytes the spooler hands the language
// monitor, in writes of any size, must be taken whole without harm while the
// monitor prints against the emulated printer. Inputs whose first byte is
// even are sent raw; odd ones build a small well-formed job from the next
// bytes and then overwrite it at the places the rest names, so the fuzzer
// reaches pages, headers and pixels quickly.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "job_writer.h"
#include "monitor_entry.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "printer/log.h"

namespace {

BOOL portOpen(LPSTR, HANDLE* handle) {
  static int token = 0;
  *handle = &token;
  return TRUE;
}
BOOL portClose(HANDLE) { return TRUE; }

// One emulated printer, one monitor and one open port for the whole run,
// as the spooler keeps them.
struct Rig {
  Rig() {
    char pattern[] = "/tmp/vivora-fuzz-job-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    root = pattern;
    platform::setRootFolder(root);
    platform::setClock(&clock);
    platform::setTerminalPrompts(false);
    platform::setScript({}); // every message gets the safe answer
    // The preview paints the whole screen, the same code at any size: a
    // small screen keeps the painting from taking most of an input's time.
    platform::setScreenSize(320, 240);
    // The sequence log opens and closes its file for every line, some forty
    // a job; fatal entries and warnings still pass through the same writers.
    theLog.setLevel(LOG_SEQUENCE, false);
    emu::EmulatorOptions options;
    options.socketPath = root + "/lpt1.sock";
    // What the printer keeps of each job is not what this target tests: a
    // short transcript and no kept data phases keep the heap small, and with
    // it the leak check that runs after every input.
    options.transcriptLimit = 16;
    emulator = std::make_unique<emu::Emulator>(options);
    std::string error;
    if (!emulator->start(&error)) std::abort();
    setenv("VIVORA_LPT1", ("unix:" + options.socketPath).c_str(), 1);
    if (!InitializeMonitorEx(nullptr, &monitor)) std::abort();
    MONITOR portMonitor{};
    portMonitor.pfnOpenPort = portOpen;
    portMonitor.pfnClosePort = portClose;
    char name[] = "LPT1:";
    if (!monitor.pfnOpenPortEx(name, printer, &port, &portMonitor)) std::abort();
  }

  std::string root;
  platform::VirtualClock clock;
  std::unique_ptr<emu::Emulator> emulator;
  MONITOR monitor{};
  HANDLE port = nullptr;
  char printer[32] = "Kestrin Photo Printer";
};

Rig& rig() {
  static Rig* r = new Rig; // lives to the end of the process
  return *r;
}

std::vector<std::uint8_t> buildJob(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return {data, data + size};
  std::vector<vivora_job::Page> pages(1 + data[0] % 2);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    vivora_job::Page& p = pages[i];
    p.width = 1 + data[1 + i] % 16;
    p.height = 1 + data[2 + i] % 16;
    p.portrait = data[3] & (1 << i);
    p.preview = data[3] & (4 << i);
    p.copies = data[4] % 3;
    p.bits.assign(vivora_job::Page::strideOf(p.width) * p.height, data[5]);
  }
  std::vector<std::uint8_t> job = vivora_job::writeJob(pages);
  // The rest: (position, byte) pairs overwriting the job.
  for (std::size_t at = 6; at + 1 < size; at += 2) job[data[at] % job.size()] = data[at + 1];
  return job;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Rig& r = rig();
  const std::uint8_t mode = data[0];
  const std::size_t chunk = 1 + data[1] % 97;
  const std::vector<std::uint8_t> job = mode & 1 ? buildJob(data + 2, size - 2)
                                                 : std::vector<std::uint8_t>(data + 2, data + size);
  platform::clearShownMessageBoxes();
  r.monitor.pfnStartDocPort(r.port, r.printer, 1, 1, nullptr);
  for (std::size_t at = 0; at < job.size(); at += chunk) {
    const DWORD n = static_cast<DWORD>(std::min(chunk, job.size() - at));
    // A copy of exactly the write's bytes, so a read beyond it is caught.
    std::vector<std::uint8_t> write(job.begin() + at, job.begin() + at + n);
    DWORD written = 0;
    if (!r.monitor.pfnWritePort(r.port, write.data(), n, &written) || written != n) std::abort();
  }
  if (!r.monitor.pfnEndDocPort(r.port)) std::abort();
  // What the job left behind goes with it: an input that frees what it
  // allocated is not run a second time for the leak check.
  r.emulator->clearDataPhases();
  r.emulator->transcript().clear();
  platform::clearShownMessageBoxes();
  return 0;
}
