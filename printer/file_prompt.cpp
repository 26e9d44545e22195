// The open-file dialog answered from the platform's script.
#include "printer/file_prompt.h"

#include <cctype>

#include "platform/platform.h"
#include "printer/log.h"

namespace {

bool isRefusal(std::string answer) {
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer.empty() || answer == "cancel" || answer == "no" || answer == "abort";
}

} // namespace

BOOL askOpenFileName(const char* filter, DWORD flags, std::string& chosen) {
  const std::optional<std::string> answer = platform::nextScripted();
  if (!answer || isRefusal(*answer)) return FALSE;
  if ((flags & OFN_FILEMUSTEXIST) && !platform::fileExists(*answer)) {
    theLog.write(LOG_WARNING, formatString("Open file: \"%s\" does not exist", answer->c_str()), -1);
    return FALSE;
  }
  chosen = *answer;
  return TRUE;
}
