// The Browse buttons' open-file dialog on screen: the folder's matching files,
// a typed or picked name, Cancel, and a name that must exist.
#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "gui_fixture.h"
#include "printer/file_prompt.h"

namespace {

// An on-screen backend whose user follows a script, and which records what the
// dialog listed.
class ScriptedScreen : public platform::WindowBackend {
 public:
  // Before each scripted action, copies the items of control 1120 from any top-level window that
  // has one into listed, so listed keeps what the dialog showed last. When the script is used up,
  // it returns no action, and the dialog is then closed.
  std::optional<platform::UserAction> nextAction() override {
    for (CWnd* w : platform::topLevelWindows())
      if (CWnd* list = w->GetDlgItem(1120)) {
        listed.clear();
        for (int i = 0; i < list->GetCount(); ++i) listed.push_back(list->itemText(i));
      }
    const auto entry = platform::nextScripted();
    return entry ? platform::parseUserAction(*entry) : std::nullopt;
  }
  void windowChanged(CWnd*) override {}
  void windowDestroyed(CWnd*) override {}
  std::vector<std::string> listed;
};

class FileDialog : public Gui {
 protected:
  // Each test works in a new temporary folder holding two files the filter matches and one it
  // doesn't; TearDown restores the working directory before deleting the folder.
  void SetUp() override {
    Gui::SetUp();
    char pattern[] = "/tmp/vivora-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    for (const char* name : {"b.DIB", "a.bmp", "c.txt"}) std::ofstream(name) << "x";
    platform::setWindowBackend(&screen);
  }
  void TearDown() override {
    platform::setWindowBackend(nullptr);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
    Gui::TearDown();
  }
  std::string folder;
  std::filesystem::path previous;
  ScriptedScreen screen;
};

const char* const kFilter = "Image files (*.DIB, *.BMP)|*.DIB;*.BMP|All files (*.*)|*.*||";
constexpr DWORD kFlags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;

} // namespace

TEST_F(FileDialog, AnswersWithThePickedOrTypedFile) {
  const struct {
    std::vector<std::string> script;
    BOOL ok;
    const char* chosen;
  } cases[] = {
      {{"select:1120=1", "ok"}, TRUE, "b.DIB"},
      {{"text:1152=a.bmp", "ok"}, TRUE, "a.bmp"},
      {{"text:1152=a.bmp", "cancel"}, FALSE, ""},
      {{"text:1152=missing.bmp", "ok"}, FALSE, ""},
      {{"ok"}, FALSE, ""}, // nothing picked
      {{}, FALSE, ""},     // the user never answers: closed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.empty() ? "nothing" : c.script.front());
    script(c.script);
    std::string chosen;
    // Only an existing name is answered TRUE: missing.bmp fails because of OFN_FILEMUSTEXIST, and
    // a failed or cancelled dialog leaves chosen empty.
    EXPECT_EQ(askOpenFileName(kFilter, kFlags, chosen), c.ok);
    EXPECT_EQ(chosen, c.chosen);
    // Every case must leave the dialog closed.
    EXPECT_TRUE(platform::topLevelWindows().empty());
  }
  // The filter leaves out c.txt; the first case's index 1 picks b.DIB because it is listed second.
  EXPECT_EQ(screen.listed, (std::vector<std::string>{"a.bmp", "b.DIB"})) << "only the filter's files";
}
