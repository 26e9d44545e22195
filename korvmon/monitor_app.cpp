// The application object and its language resource library.
#include "monitor_app.h"

#include <cctype>

#include "monitor_strings.h"
#include "platform/afx.h"
#include "printer/log.h"

namespace {

// This is the name LanguageLibraryName produces for the code "en". InitInstance loads it when the
// library for the profile's language does not load.
constexpr const char* kEnglishLibrary = "pkesLMen.dll";

} // namespace

CMonitorApp::CMonitorApp(const char* name) : m_name(name) { RegisterMonitorStrings(); }

CMonitorApp::~CMonitorApp() {
  // ExitInstance sets m_hLanguage back to null, so after MonitorLifetime has already called
  // ExitInstance, this destructor frees nothing a second time.
  if (m_hLanguage) ExitInstance();
}

// code[1] is read only after code[0] has proved to be a letter, so a one-letter code such as "e"
// stops at its terminating null and falls back to "en".
const char* LanguageLibraryName(const char* code, char* out, size_t size) {
  // The code names a file: only letters may reach the library name.
  if (!code || !std::isalpha(static_cast<unsigned char>(code[0])) ||
      !std::isalpha(static_cast<unsigned char>(code[1])))
    code = "en";
  wsprintfA(out, size, "pkesLM%c%c.dll", code[0], code[1]);
  return out;
}

BOOL CMonitorApp::InitInstance() {
  char language[8];
  // When the profile has no entry, the default "enu" is used; its first two letters "en" give
  // pkesLMen.dll.
  GetProfileStringA("intl", "sLanguage", "enu", language, sizeof language);
  char name[32];
  m_hLanguage = LoadLibraryA(LanguageLibraryName(language, name, sizeof name));
  if (!m_hLanguage) m_hLanguage = LoadLibraryA(kEnglishLibrary);
  if (m_hLanguage) AfxSetResourceHandle(m_hLanguage);
  return TRUE;
}

int CMonitorApp::ExitInstance() {
  theLog.write(LOG_SEQUENCE, "ExitInstance", 0);
  if (m_hLanguage) {
    theLog.write(LOG_SEQUENCE, "ExitInstance: FreeLibrary", 0);
    // The resource handle is cleared only while it still names this library, so that later lookups
    // never use a module that has been freed.
    if (AfxGetResourceHandle() == m_hLanguage) AfxSetResourceHandle(nullptr);
    FreeLibrary(m_hLanguage);
    m_hLanguage = nullptr;
  }
  return 0;
}
