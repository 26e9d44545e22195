// The page bitmap into the printer image buffer through the image-quality
// library: one TNV per image send binds the library, fills the instructions
// for the film type, converts the preview rectangle and unbinds again.
#pragma once

#include <mutex>
#include <string>

#include "qelmix.h"
#include "platform/win32.h"

class CDib;
class COutputImage;

// The common files folder ("CommonFilesDir" of the system's setup key), or
// "c:\Program Files\Common Files\" when it is not set. FALSE, with the
// buffer empty, when the setting does not fit the buffer.
BOOL GetCommonFilesDir(char* buffer, size_t size);

class CColorMatch {
 public:
  explicit CColorMatch(CDib* dib) : m_tnvEnabled(0), m_dib(dib) {}
  virtual ~CColorMatch() = default;
  CColorMatch(const CColorMatch&) = delete;
  CColorMatch& operator=(const CColorMatch&) = delete;

  virtual BOOL dibToImageBuffer(COutputImage* output) = 0;

 protected:
  int m_tnvEnabled;
  CDib* m_dib; // not owned
};

class TNV : public CColorMatch {
 public:
  static constexpr const char* kDataSubfolder = "\\Kestrin Imaging\\TNV_DATA";
  static constexpr const char* kSourceProfile = "monitor generic PC.icc";
  static constexpr const char* kDefaultProfilesDir = "c:\\Program Files\\Common Files\\Kestrin Imaging\\Profiles\\";
  static constexpr int kResizeTo = 580;

  // Takes the binding lock for the object's whole life and binds the library.
  explicit TNV(CDib* dib);
  ~TNV() override;

  void setTnvEnabled(int enabled) { m_tnvEnabled = enabled; }
  // Fills the instructions for the film type (0..2). FALSE after a fatal
  // entry (a profile path that does not fit); then no conversion follows.
  BOOL GetPreferences(signed char filmType);
  BOOL dibToImageBuffer(COutputImage* output) override;
  // The last conversion failed because the bitmap is too small for it (the
  // library refuses sizes some stage cannot take): the bitmap, not the
  // system, is at fault, and no retry can help.
  bool bitmapRefused() const { return m_bitmapRefused; }
  // A binding result as a fatal entry with its failure category.
  void HandleTNVError(int code);

  const TNInstructions* instructions() const { return m_instructions; }
  const char* dataFolder() const { return m_dataFolder; }

  // The text of string resource `id` (the program's table), or ours.
  static std::string messageText(unsigned id);

 private:
  void fatal(const std::string& text, int category);

  std::unique_lock<std::recursive_mutex> m_bindingLock;
  char m_dataFolder[MAX_PATH] = {};
  char m_destinationProfile[MAX_PATH] = {};
  char m_sourceProfile[MAX_PATH] = {};
  char m_profileFolder[MAX_PATH] = {};
  TNInstructions* m_instructions = nullptr;
  // A failure already reported: the conversion fails without a second entry,
  // so the first failure's category stands.
  bool m_failed = false;
  bool m_bitmapRefused = false;
};
