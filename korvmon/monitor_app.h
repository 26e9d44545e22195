// The monitor's application object: it lives from library load to unload and
// holds the language resource library the user messages come from.
#pragma once

#include "platform/win32.h"

class CMonitorApp {
 public:
  explicit CMonitorApp(const char* name);
  virtual ~CMonitorApp();
  CMonitorApp(const CMonitorApp&) = delete;
  CMonitorApp& operator=(const CMonitorApp&) = delete;

  // Loads the language library of the profile's "sLanguage", else English,
  // else none; TRUE.
  virtual BOOL InitInstance();
  // Frees the language library.
  virtual int ExitInstance();

  HMODULE languageLibrary() const { return m_hLanguage; }
  const char* name() const { return m_name; }

 private:
  const char* m_name;
  HMODULE m_hLanguage = nullptr;
};

// "pkesLM" + the first two letters of the language code + ".dll"; English
// when the code does not start with two letters.
const char* LanguageLibraryName(const char* languageCode, char* out, size_t size);
