// orvtest: prints "testimag.bmp" from the current directory on the printer on
// LPT1. "TRUE" anywhere in the command line, in any case, switches the
// image-quality processing on.
// Exit codes: 0 printed, 1 not printed (no printer, no file, or the print
// failed or was cancelled), with the reason on standard error.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "orvtest/test_app.h"
#include "printer/log.h"

namespace {

CTestApp theApp;

const char kUsage[] =
    "usage: orvtest [TEXT...]\n"
    "\n"
    "Checks the printer on LPT1 and prints \"testimag.bmp\" from the current directory once.\n"
    "A command line holding TRUE (in any case) switches the image-quality processing on.\n"
    "Messages go to message boxes ($VIVORA_ANSWERS answers them unattended).\n"
    "Exit codes: 0 printed, 1 not printed (the reason goes to standard error).\n";

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  theApp.setCommandLine(line);
  theApp.InitInstance();
  if (theApp.printed()) return 0;
  // Why, in the words of the log (a reader that went away is no reason to
  // die of SIGPIPE instead of exiting 1).
  const std::string why = theLog.firstProblem();
  std::signal(SIGPIPE, SIG_IGN);
  std::cerr << "orvtest: not printed: " << (why.empty() ? "no reason was logged" : why) << std::endl;
  return 1;
}
