// The language library chosen from the Windows profile, the English
// fallback, the own string table and the texts every library must carry.
#include "lang/strings_en.h"
#include "monitor_app.h"
#include "monitor_strings.h"
#include "platform/afx.h"
#include "platform/platform.h"
#include "temp_root.h"

namespace {

class LanguageTest : public TempRoot {
 protected:
  // Clearing the emulated registry drops any sLanguage profile value an earlier test wrote, so
  // each test sees only the language it sets itself.
  void SetUp() override {
    TempRoot::SetUp();
    platform::clearRegistry();
    platform::setTerminalPrompts(false);
    platform::clearShownMessageBoxes();
    // VIVORA_LIBDIR points library loading at the test language folder; TearDown unsets it and
    // resets the resource handle so no later test inherits this test's library.
    setenv("VIVORA_LIBDIR", TEST_LANGUAGE_DIR, 1);
  }
  void TearDown() override {
    unsetenv("VIVORA_LIBDIR");
    AfxSetResourceHandle(nullptr);
    TempRoot::TearDown();
  }
  static std::string lastText() {
    const auto shown = platform::shownMessageBoxes();
    return shown.empty() ? std::string() : shown.back().text;
  }
};

TEST_F(LanguageTest, ProfileLanguageChoosesTheLibrary) {
  ASSERT_TRUE(WriteProfileStringA("intl", "sLanguage", "xxk"));
  CMonitorApp app(kMonitorAppName);
  ASSERT_TRUE(app.InitInstance());
  // InitInstance loads the library named by the profile language and makes it the resource handle,
  // so ShowMessage texts come from it first.
  ASSERT_NE(app.languageLibrary(), nullptr);
  EXPECT_EQ(AfxGetResourceHandle(), app.languageLibrary());

  ShowMessage(IDS_DOOR_OPEN, MB_OK);
  EXPECT_EQ(lastText(), "xx: door open");
  // Texts the library lacks come from the own table; 710 always does.
  ShowMessage(IDS_SOFTWARE_PROBLEM, MB_OK);
  // The xx library returns nullptr for 712, so the text falls back to the English table.
  EXPECT_EQ(lastText(), korvmon_lang::englishString(712));
  ShowOwnMessage(IDS_PORT_NOT_SUPPORTED, MB_OK);
  EXPECT_EQ(lastText(), korvmon_lang::englishString(710));
  EXPECT_EQ(platform::shownMessageBoxes().back().caption, kMonitorAppName);

  app.ExitInstance();
  EXPECT_EQ(app.languageLibrary(), nullptr);
  EXPECT_EQ(AfxGetResourceHandle(), nullptr);
}

TEST_F(LanguageTest, LanguageWithoutLibraryFallsBackToEnglish) {
  // With "deu" InitInstance still holds a library handle, and the door text equals English entry
  // 705, so the fallback library is the English one.
  ASSERT_TRUE(WriteProfileStringA("intl", "sLanguage", "deu"));
  CMonitorApp app(kMonitorAppName);
  app.InitInstance();
  ASSERT_NE(app.languageLibrary(), nullptr);
  ShowMessage(IDS_DOOR_OPEN, MB_OK);
  EXPECT_EQ(lastText(), korvmon_lang::englishString(705));
}

TEST_F(LanguageTest, OnlyLettersReachTheLibraryName) {
  char name[32];
  const struct {
    const char* code;
    const char* library;
  } cases[] = {{"deu", "pkesLMde.dll"}, {"enu", "pkesLMen.dll"}, {"../x", "pkesLMen.dll"},
               {"d/", "pkesLMen.dll"}, {"", "pkesLMen.dll"}, {nullptr, "pkesLMen.dll"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code ? c.code : "(null)");
    EXPECT_STREQ(LanguageLibraryName(c.code, name, sizeof name), c.library);
  }
}

TEST_F(LanguageTest, EnglishLibraryCarriesEveryText) {
  HMODULE english = LoadLibraryA("pkesLMen.dll");
  ASSERT_NE(english, nullptr) << platform::lastLibraryError();
  // 27 ids in all: eight single ones, 700 to 713 (14) and 1010 to 1014 (5); each must load from
  // the English library and match the own table word for word.
  std::vector<unsigned> ids = {500, 501, 502, 503, 504, 600, 1005, 1007};
  for (unsigned id = 700; id <= 713; ++id) ids.push_back(id);
  for (unsigned id = 1010; id <= 1014; ++id) ids.push_back(id);
  for (unsigned id : ids) {
    SCOPED_TRACE(id);
    char text[2048];
    ASSERT_GT(LoadStringA(english, id, text, sizeof text), 0);
    EXPECT_STREQ(text, korvmon_lang::englishString(id));
  }
  FreeLibrary(english);
}

} // namespace
