// qelmix-console: runs the library's command interpreter over a command file
// or standard input, printing each line's result code and text.
// Exit codes: 0 ran to the end (or to QUIT), 1 the file cannot be opened,
// 2 usage error.
#include <cstdio>
#include <cstring>

#include "engine/tn_console.h"
#include "foundation/tn_datafiles.h"

namespace {

const char kUsage[] =
    "usage: qelmix-console [FILE]\n"
    "\n"
    "Runs the command lines of FILE (standard input without FILE or with -)\n"
    "and prints \"CODE TEXT\" for each. Commands: IMPORT file, LOGON file,\n"
    "LOGOFF, QUIT, EXIT. Unquoted words are upper-cased; quote names that\n"
    "must keep their case.\n"
    "Exit codes: 0 ran to the end or to QUIT, 1 cannot open FILE, 2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))) {
    std::fputs(kUsage, argc > 2 ? stderr : stdout);
    return argc > 2 ? 2 : 0;
  }
  TNCommandInterpreter interpreter;
  if (argc == 1 || !std::strcmp(argv[1], "-")) {
    TNRunConsole(interpreter, stdin, stdout);
    return 0;
  }
  TNFilePtr file(TNOpenFile(argv[1], "r"));
  if (!file) {
    std::fprintf(stderr, "qelmix-console: cannot open %s\n", argv[1]);
    return 1;
  }
  TNRunConsole(interpreter, file.get(), stdout);
  return 0;
}
