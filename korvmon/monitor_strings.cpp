// The monitor's own string table and its message boxes.
#include "monitor_strings.h"

#include <map>
#include <string>

#include "lang/strings_en.h"
#include "platform/afx.h"
#include "platform/platform.h"

namespace {

constexpr int kMaxText = 2048;

} // namespace

void RegisterMonitorStrings() {
  std::map<unsigned, std::string> table;
  for (const auto& e : korvmon_lang::kEnglishStrings) table.emplace(e.id, e.text);
  platform::registerStringTable(std::move(table));
  AfxSetAppName(kMonitorAppName);
}

int ShowMessage(UINT id, UINT type) {
  char text[kMaxText];
  // A library without the text would leave the user an empty box.
  if (AfxLoadString(id, text, kMaxText) == 0) LoadStringA(nullptr, id, text, kMaxText);
  return AfxMessageBox(text, type, 0);
}

int ShowOwnMessage(UINT id, UINT type) {
  char text[kMaxText];
  LoadStringA(nullptr, id, text, kMaxText);
  return AfxMessageBox(text, type, 0);
}
