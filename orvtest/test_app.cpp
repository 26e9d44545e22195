// CTestApp: the start routine of the test program.
#include "orvtest/test_app.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "orvtest/print_controller.h"
#include "platform/afx.h"
#include "platform/platform.h"
#include "printer/log.h"
#include "printer/orvane.h"

int CTestApp::tnvFlagOf(std::string& commandLine) {
  if (commandLine.empty()) return 0;
  for (char& c : commandLine) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return commandLine.find("TRUE") != std::string::npos ? 1 : 0;
}

namespace {

// The current directory followed by the file name; the directory is taken
// whole, however long it is.
std::string pathInCurrentDirectory(const char* fileName) {
  std::vector<char> buffer(MAX_PATH);
  DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length >= buffer.size()) {
    buffer.resize(length);
    length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  std::string folder = length > 0 && length < buffer.size() ? std::string(buffer.data(), length) : ".";
  // A Linux folder is joined the Linux way, a drive path the Windows way.
  const char separator = folder.find('\\') == std::string::npos && folder[0] == '/' ? '/' : '\\';
  if (folder.back() != separator) folder += separator;
  return folder + fileName;
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

} // namespace

BOOL CTestApp::InitInstance() {
  AfxSetAppName(kAppName);
  m_tnvEnabled = tnvFlagOf(m_cmdLine);

  COrvane device(1);
  CPrintController controller(&device, this);
  device.open(1);

  if (!controller.ping()) {
    AfxMessageBox(orvtest_text::kCommunication, MB_ICONHAND | MB_OK | MB_SETFOREGROUND, 0);
    return TRUE;
  }

  const std::string path = pathInCurrentDirectory(kTestFile);
  // Opened only to learn that it is there (others may read it, not write);
  // kept open while it prints. A folder of that name is no file to open.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  std::unique_ptr<void, HandleCloser> check(file == INVALID_HANDLE_VALUE ? nullptr : file);
  if (!check) {
    AfxMessageBox(formatString("Can not open file %s", path.c_str()).c_str(), MB_OK, 0);
    theLog.write(LOG_FATAL, "Failed to open file", -1);
    return FALSE;
  }

  m_printed = controller.printBmpFile(1, path.c_str(), 0, FILM_HALCYN, 2, m_tnvEnabled);
  return TRUE;
}
