// vivora-emu: the printer emulator as a program. Serves the emulated printer
// on a Unix socket until SIGINT or SIGTERM, then removes the socket.
// Exit codes: 0 clean stop, 1 runtime failure, 2 usage error.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emulator.h"

namespace {

const char kUsage[] =
    "usage: vivora-emu --socket PATH [--output DIR] [--transcript] [--fault FAULT]... [--control FILE]\n"
    "                  [--film-runs-out]\n"
    "\n"
    "Stands in for the printer on the Unix socket PATH (point the LPT setting at unix:PATH).\n"
    "  --socket PATH    socket to listen on (required)\n"
    "  --output DIR     folder for rendered prints (created when missing); they are numbered\n"
    "                   after those already there, and one that cannot be saved whole is\n"
    "                   removed and told on stderr\n"
    "  --transcript     print every frame, command, reply and event to stdout\n"
    "  --fault FAULT    inject a fault (repeatable); FAULT is KIND[=VALUE][@MODULE[/CODE]][*COUNT]\n"
    "                   kinds: busy=N pend=N message=TEXT status=failure|fatal|N error1=N\n"
    "                          error=door|film|jam|spread|calibration|temperature|N\n"
    "                          silence=N drop short=N garble\n"
    "  --control FILE   when FILE appears, apply its lines, then remove it; lines are\n"
    "                   \"fault FAULT\", \"clear\", \"drop\", \"restore\", \"silence N\",\n"
    "                   \"film [N]\" (a new pack of N sheets, default 10)\n"
    "                   (write it elsewhere and rename it into place)\n"
    "  --film-runs-out  the film counter (10 sheets) running out is reported as out of film\n"
    "                   (\"Error1 Code\" 133) until a \"film\" control line; without it a new\n"
    "                   pack goes in by itself\n"
    "  --help           this text\n"
    "Stops on SIGINT or SIGTERM. Exit codes: 0 stopped, 1 runtime failure, 2 usage error.\n";

int usageError(const std::string& message) {
  std::cerr << "vivora-emu: " << message << "\n" << kUsage;
  return 2;
}

// Applies the control file when it is there, then removes it.
void pollControlFile(emu::Emulator& emulator, const std::string& path) {
  std::ifstream in(path);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::string line;
  while (std::getline(text, line)) {
    std::string error;
    if (!emulator.control(line, &error)) std::cerr << "vivora-emu: control file: " << error << "\n";
  }
  // Removed only now, so a script that waits for it to go knows it is applied.
  if (std::remove(path.c_str()) != 0)
    std::cerr << "vivora-emu: cannot remove control file \"" << path << "\": " << std::strerror(errno) << "\n";
}

} // namespace

int main(int argc, char** argv) {
  emu::EmulatorOptions options;
  options.transcriptLimit = 10000; // the program prints events; it need not keep many
  bool printTranscript = false;
  std::string controlFile;
  std::vector<emu::Fault> faults;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--socket") {
      if (!value(&options.socketPath)) return usageError("--socket needs a path");
    } else if (a == "--output") {
      if (!value(&options.outputDir)) return usageError("--output needs a folder");
    } else if (a == "--transcript") {
      printTranscript = true;
    } else if (a == "--film-runs-out") {
      options.filmRunsOut = true;
    } else if (a == "--control") {
      if (!value(&controlFile)) return usageError("--control needs a file");
    } else if (a == "--fault") {
      std::string text, error;
      if (!value(&text)) return usageError("--fault needs a fault such as error=door or busy=3");
      auto fault = emu::parseFault(text, &error);
      if (!fault) return usageError(error);
      faults.push_back(*fault);
    } else {
      return usageError("unknown argument \"" + a + "\"");
    }
  }
  if (options.socketPath.empty()) return usageError("--socket is required");

  if (!options.outputDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.outputDir, ec);
    if (ec || !std::filesystem::is_directory(options.outputDir)) {
      std::cerr << "vivora-emu: cannot create output folder \"" << options.outputDir << "\": "
                << (ec ? ec.message() : "not a folder") << "\n";
      return 1;
    }
  }

  // Signals are taken synchronously by this thread; the emulator's thread
  // inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file size limit fails the save (told as such) instead of killing the printer.
  signal(SIGXFSZ, SIG_IGN);

  // The full printer (installVivoraPrinterModules) is the emulator's default.
  emu::Emulator emulator(options);
  // A print the emulator could not keep is told even without the transcript:
  // the host was told it printed.
  emulator.transcript().setListener([printTranscript](const emu::Event& e) {
    if (e.kind == emu::EventKind::NotSaved) std::cerr << "vivora-emu: cannot save " << e.text << std::endl;
    if (!printTranscript) return;
    std::fputs(e.line().c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  for (const emu::Fault& f : faults) emulator.addFault(f);

  std::string error;
  if (!emulator.start(&error)) {
    std::cerr << "vivora-emu: " << error << "\n";
    return 1;
  }
  std::cerr << "vivora-emu: listening on " << options.socketPath << "\n";

  const timespec tick{0, 100 * 1000 * 1000};
  for (;;) {
    const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
    if (sig < 0 && errno != EAGAIN && errno != EINTR) {
      std::cerr << "vivora-emu: waiting for signals: " << std::strerror(errno) << "\n";
      emulator.stop();
      return 1;
    }
    if (!controlFile.empty()) pollControlFile(emulator, controlFile);
  }
  emulator.stop();
  std::cerr << "vivora-emu: stopped\n";
  return 0;
}
