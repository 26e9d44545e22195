// The test program's application object: checks the printer on LPT1 and
// prints "testimag.bmp" from the current directory once.
#pragma once

#include <string>

#include "platform/win32.h"

class CTestApp {
 public:
  static constexpr const char* kTestFile = "testimag.bmp";
  // The caption of the program's message boxes.
  static constexpr const char* kAppName = "orvtest";

  CTestApp() = default;
  virtual ~CTestApp() = default;
  CTestApp(const CTestApp&) = delete;
  CTestApp& operator=(const CTestApp&) = delete;

  // Runs the whole test; the program ends when it returns.
  virtual BOOL InitInstance();

  // The command line without the program name.
  void setCommandLine(std::string line) { m_cmdLine = std::move(line); }
  const std::string& commandLine() const { return m_cmdLine; }
  // Whether the print was made (every copy, no failure left).
  BOOL printed() const { return m_printed; }
  int tnvEnabled() const { return m_tnvEnabled; }

  // 1 when the command line holds "TRUE" in any case, else 0.
  static int tnvFlagOf(std::string& commandLine);

 private:
  std::string m_cmdLine;
  BOOL m_printed = FALSE;
  int m_tnvEnabled = 0;
};
