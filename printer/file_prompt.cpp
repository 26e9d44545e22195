// The open-file dialog of the module buttons. On screen it is a dialog with
// the file name, the matching files of the current folder, OK and Cancel;
// headless runs take the answer from the platform's script.
#include "printer/file_prompt.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "platform/platform.h"
#include "platform/window.h"
#include "printer/log.h"
#include "printer/rt_dlg_temp.h"

namespace {

// Lowers byte by byte; the cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares case-insensitively, so an empty answer, "Cancel", "NO" or "abort" all count as Cancel.
bool isRefusal(const std::string& answer) {
  const std::string a = lower(answer);
  return a.empty() || a == "cancel" || a == "no" || a == "abort";
}

// The extensions of the filter's first entry ("Images|*.DIB;*.BMP|...");
// empty when it takes every file.
std::vector<std::string> firstFilterExtensions(const char* filter) {
  std::vector<std::string> out;
  const std::string f = filter ? filter : "";
  const std::size_t a = f.find('|');
  if (a == std::string::npos) return out;
  // Takes the text between the first and second bars; with no second bar, find gives npos and
  // substr keeps the rest. Example: "HEX files (*.HEX, *.LML)|*.hex;*.LML|All files (*.*)|*.*||"
  // gives "*.hex;*.LML".
  const std::string patterns = f.substr(a + 1, f.find('|', a + 1) - a - 1);
  std::size_t start = 0;
  // Uses <= so the last pattern, which has no trailing semicolon, is still visited: its end is
  // clamped to the size and start then passes it.
  while (start <= patterns.size()) {
    const std::size_t end = std::min(patterns.find(';', start), patterns.size());
    const std::string p = patterns.substr(start, end - start);
    // A catch-all pattern means every file, so any extensions gathered so far are dropped.
    if (p == "*.*" || p == "*") return {};
    // Keeps the leading dot and lowers it to match path::extension(), so the example yields ".hex"
    // and ".lml".
    if (p.rfind("*.", 0) == 0) out.push_back(lower(p.substr(1)));
    start = end + 1;
  }
  return out;
}

class OpenFileDialog : public CDialog {
 public:
  OpenFileDialog(const char* filter, std::string& chosen) : m_chosen(chosen) {
    const std::vector<std::string> extensions = firstFilterExtensions(filter);
    std::error_code error;
    // Iterates through an error_code, so an unreadable folder leaves the list empty instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
      const std::string name = entry.path().filename().string();
      // Lowered so that "FILE.HEX" matches the ".hex" pattern.
      const std::string ext = lower(entry.path().extension().string());
      if (entry.is_regular_file(error) &&
          (extensions.empty() || std::find(extensions.begin(), extensions.end(), ext) != extensions.end()))
        m_files.push_back(name);
    }
    // Sorted by plain byte order, so upper-case names come before lower-case ones.
    std::sort(m_files.begin(), m_files.end());
  }
  BOOL OnInitDialog() override {
    if (CWnd* list = GetDlgItem(kListId))
      for (const std::string& f : m_files) list->AddString(f);
    return CDialog::OnInitDialog();
  }
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, kNameId, m_chosen);
    // The list's selection is used only when saving and only when the name box was left empty.
    if (!dx->m_bSaveAndValidate || !m_chosen.empty()) return;
    // No name typed: the file picked in the list.
    CWnd* list = dx->PrepareCtrl(kListId);
    m_chosen = list->itemText(list->GetCurSel());
  }

  static constexpr int kNameId = 1152;
  static constexpr int kListId = 1120;

 private:
  std::string& m_chosen;
  std::vector<std::string> m_files;
};

BOOL askOnScreen(const char* filter, std::string& chosen) {
  CRtDlgTemp t("Open", 0, 0, 220, 130);
  t.addStatic("File name:", 7, 7, 50, 10, -1);
  t.addEdit(60, 5, 153, 12, OpenFileDialog::kNameId);
  t.addListBox(7, 22, 206, 80, OpenFileDialog::kListId);
  t.addButton("OK", 105, 108, 50, 14, IDOK);
  t.addButton("Cancel", 163, 108, 50, 14, IDCANCEL);
  std::string name;
  OpenFileDialog dialog(filter, name);
  // Cancel, closing the dialog, or OK without any name all give FALSE, and chosen is left
  // untouched.
  if (dialog.DoModalIndirect(t.getTemplate(), t.size(), nullptr) != IDOK || name.empty()) return FALSE;
  chosen = name;
  return TRUE;
}

} // namespace

BOOL askOpenFileName(const char* filter, DWORD flags, std::string& chosen) {
  std::string answer;
  // With a window backend the user answers; headless, the next scripted entry does, and a missing
  // entry or a refusal acts as Cancel.
  if (platform::windowBackend()) {
    if (!askOnScreen(filter, answer)) return FALSE;
  } else {
    const std::optional<std::string> scripted = platform::nextScripted();
    if (!scripted || isRefusal(*scripted)) return FALSE;
    answer = *scripted;
  }
  // Checked for both sources, so a scripted name must also exist when OFN_FILEMUSTEXIST is set; a
  // missing file logs a warning and gives FALSE.
  if ((flags & OFN_FILEMUSTEXIST) && !platform::fileExists(answer)) {
    theLog.write(LOG_WARNING, formatString("Open file: \"%s\" does not exist", answer.c_str()), -1);
    return FALSE;
  }
  // chosen is written only on success.
  chosen = answer;
  return TRUE;
}
