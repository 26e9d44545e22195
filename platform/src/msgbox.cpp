// Message boxes without a screen: the answer comes from the script, else from
// the terminal, else the box's safe default. Every box is recorded, in the
// file $VIVORA_MSGBOX_LOG names, else on standard error when no person saw it.
#include "platform/platform.h"
#include "platform/open_path.h"
#include "platform/win32.h"
#include "internal.h"

#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

using platform::detail::toLower;

struct Boxes {
  std::mutex lock;
  bool scriptLoaded = false;
  std::deque<std::string> script;
  std::vector<platform::MessageBoxRecord> shown;
  bool terminal = true;
};

Boxes& boxes() {
  static Boxes* b = new Boxes; // boxes may still show from static destructors
  return *b;
}

std::vector<std::string> splitAnswers(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text + ",") {
    if (c == ',') {
      const size_t b = cur.find_first_not_of(" \t");
      const size_t e = cur.find_last_not_of(" \t");
      if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// The initial script, read once: $VIVORA_ANSWERS, else the registry.
void loadScript(Boxes& b) {
  if (b.scriptLoaded) return;
  b.scriptLoaded = true;
  std::string text;
  if (const char* env = std::getenv("VIVORA_ANSWERS"); env)
    text = env;
  else if (auto value = platform::registryString("HKEY_LOCAL_MACHINE\\Software\\Vivora\\Platform", "Answers"))
    text = *value;
  for (auto& a : splitAnswers(text)) b.script.push_back(a);
}

std::vector<int> buttonsOf(UINT type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

int safeDefault(UINT type) {
  switch (type & 0xF) {
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
    case MB_YESNOCANCEL: return IDCANCEL;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO: return IDNO;
    default: return IDOK;
  }
}

const char* buttonName(int id) {
  switch (id) {
    case IDOK: return "ok";
    case IDCANCEL: return "cancel";
    case IDABORT: return "abort";
    case IDRETRY: return "retry";
    case IDIGNORE: return "ignore";
    case IDYES: return "yes";
    case IDNO: return "no";
    default: return "?";
  }
}

// "retry" / "Retry" / "4" -> IDRETRY; 0 when it names no button.
int answerId(const std::string& answer) {
  const std::string a = toLower(answer);
  for (int id = IDOK; id <= IDNO; ++id)
    if (a == buttonName(id)) return id;
  if (!a.empty() && a.size() < 4 && a.find_first_not_of("0123456789") == std::string::npos)
    return std::atoi(a.c_str());
  return 0;
}

bool offers(const std::vector<int>& buttons, int id) {
  for (int b : buttons)
    if (b == id) return true;
  return false;
}

void tell(const std::string& text) { platform::detail::writeQuietly(STDERR_FILENO, text.data(), text.size()); }

// Asks on the terminal; 0 when no answer could be had.
int askTerminal(const std::string& caption, const std::string& text, const std::vector<int>& buttons) {
  tell("\n[" + caption + "]\n" + text + "\n");
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string prompt = "Choose";
    for (int id : buttons) prompt += std::string(" ") + buttonName(id);
    tell(prompt + ": ");
    std::string line;
    if (!std::getline(std::cin, line)) return 0;
    const std::string a = toLower(line.substr(0, line.find_last_not_of(" \t\r") + 1));
    for (int id : buttons) {
      const std::string name = buttonName(id);
      if (!a.empty() && (a == name || (a.size() == 1 && a[0] == name[0]))) return id;
    }
  }
  return 0;
}

std::string escapeForLog(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Without a log, a box answered by the script or the safe default still
// says on standard error what it said and how it was answered; a box asked
// on the terminal was seen there. Each record is one write, so that boxes of
// several threads or processes never interleave.
void appendToLog(const platform::MessageBoxRecord& r, const char* answeredBy, bool seen) {
  const char* file = std::getenv("VIVORA_MSGBOX_LOG");
  if (!file || !*file) {
    if (!seen)
      tell("[" + r.caption + "]\n" + r.text + "\nanswered: " + buttonName(r.answer) + " (" + answeredBy + ")\n");
    return;
  }
  const std::string line = escapeForLog(r.caption) + "\t" + std::to_string(r.type) + "\t" +
                           std::to_string(r.answer) + "\t" + escapeForLog(r.text) + "\n";
  // A FIFO without a reader drops the record instead of holding the box up.
  const int fd = platform::openPath(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  platform::detail::writeQuietly(fd, line.data(), line.size());
  ::close(fd);
}

} // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  platform::MessageBoxRecord record;
  record.text = text ? text : "";
  record.caption = caption ? caption : "Error";
  record.type = type;
  const std::vector<int> buttons = buttonsOf(type);

  int answer = 0;
  bool scripted = false;
  bool terminal = false;
  {
    Boxes& b = boxes();
    std::lock_guard<std::mutex> lock(b.lock);
    loadScript(b);
    if (!b.script.empty()) {
      scripted = true;
      answer = answerId(b.script.front());
      b.script.pop_front();
    }
    terminal = b.terminal;
  }
  const bool asked = !scripted && terminal && ::isatty(STDIN_FILENO);
  if (asked) answer = askTerminal(record.caption, record.text, buttons);
  const char* answeredBy = scripted ? "scripted" : "the safe default";
  if (!offers(buttons, answer)) {
    answer = safeDefault(type);
    answeredBy = "the safe default";
  }
  record.answer = answer;

  {
    Boxes& b = boxes();
    std::lock_guard<std::mutex> lock(b.lock);
    b.shown.push_back(record);
  }
  appendToLog(record, answeredBy, asked);
  return answer;
}

namespace platform {

void setScript(const std::vector<std::string>& answers) {
  Boxes& b = boxes();
  std::lock_guard<std::mutex> lock(b.lock);
  b.scriptLoaded = true;
  b.script.assign(answers.begin(), answers.end());
}

std::optional<std::string> nextScripted() {
  Boxes& b = boxes();
  std::lock_guard<std::mutex> lock(b.lock);
  loadScript(b);
  if (b.script.empty()) return std::nullopt;
  std::string a = b.script.front();
  b.script.pop_front();
  return a;
}

void resetScript() {
  Boxes& b = boxes();
  std::lock_guard<std::mutex> lock(b.lock);
  b.scriptLoaded = false;
  b.script.clear();
}

std::vector<MessageBoxRecord> shownMessageBoxes() {
  Boxes& b = boxes();
  std::lock_guard<std::mutex> lock(b.lock);
  return b.shown;
}

void clearShownMessageBoxes() {
  Boxes& b = boxes();
  std::lock_guard<std::mutex> lock(b.lock);
  b.shown.clear();
}

void setTerminalPrompts(bool enabled) {
  Boxes& b = boxes();
  std::lock_guard<std::mutex> lock(b.lock);
  b.terminal = enabled;
}

} // namespace platform
