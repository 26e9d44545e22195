// Fuzzes the command interpreter: the input is up to four parts split by NUL
// bytes; the first is typed at the console, the others are the command files
// A.CMD, B.CMD and C.CMD that its lines (and theirs) may import. Names with a
// folder are refused here so that a run stays inside its own folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <strings.h>

#include "engine/tn_console.h"

namespace {

const char* const kFiles[] = {"A.CMD", "B.CMD", "C.CMD"};

class FuzzInterpreter : public TNCommandInterpreter {
 protected:
  static int Refuse(char* text, std::size_t size) {
    Message(7, text, size);
    return 7;
  }
  int Dispatch(char* text, std::size_t size) override {
    const char* command = Tokens().Token(0);
    // Files importing each other several times each run lines in numbers
    // exponential in the nesting depth; bound the work of one input.
    if (++m_commands > 2000) return Refuse(text, size);
    const char* name = Tokens().Token(1);
    if (std::strpbrk(name, "/\\:")) return Refuse(text, size);
    // A log written into a file being imported could grow as fast as it is read.
    if (!std::strcmp(command, "LOGON"))
      for (const char* file : kFiles)
        if (!strcasecmp(name, file)) return Refuse(text, size);
    return TNCommandInterpreter::Dispatch(text, size);
  }

 private:
  int m_commands = 0;
};

void EnterScratchFolder() {
  static bool entered = false;
  if (entered) {
    // Logs of earlier inputs go, so that the folder stays small.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error))
      std::filesystem::remove_all(entry.path(), error);
    return;
  }
  char pattern[] = "/tmp/fuzz_consoleXXXXXX";
  if (!mkdtemp(pattern) || chdir(pattern) != 0) std::abort();
  entered = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterScratchFolder();
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  const char* part[4] = {p, end, end, end};
  std::size_t length[4] = {size, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const char* nul = static_cast<const char*>(std::memchr(part[i], '\0', length[i]));
    if (!nul) break;
    part[i + 1] = nul + 1;
    length[i + 1] = static_cast<std::size_t>(end - part[i + 1]);
    length[i] = static_cast<std::size_t>(nul - part[i]);
  }
  for (int i = 0; i < 3; ++i) {
    std::FILE* f = std::fopen(kFiles[i], "wb");
    if (!f) std::abort();
    if (length[i + 1]) std::fwrite(part[i + 1], 1, length[i + 1], f);
    std::fclose(f);
  }
  static std::FILE* sink = std::fopen("/dev/null", "w");
  std::FILE* in = length[0] ? fmemopen(const_cast<char*>(part[0]), length[0], "r") : std::tmpfile();
  if (!in || !sink) std::abort();
  FuzzInterpreter interpreter;
  const int code = TNRunConsole(interpreter, in, sink);
  std::fclose(in);
  if (code < 0 || code > 15) std::abort();
  return 0;
}
