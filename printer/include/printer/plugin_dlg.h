// The print-options panel beside the modeless preview: copies, intensity,
// film type and the image-quality flag, taken when the preview closes.
#pragma once

#include "platform/window.h"

class CImage;
class CBackDlg;

class CPlugInDlg : public CDialog {
 public:
  static constexpr int kTemplateId = 101;
  static constexpr int kFilmTypeId = 1015;
  static constexpr int kTnvId = 1017;
  static constexpr int kIntensityBarId = 1018;
  static constexpr int kIntensityId = 1019;
  static constexpr int kCopiesId = 1027;
  static constexpr int kMinCopies = 1;
  static constexpr int kMaxCopies = 99;
  static constexpr int kMinIntensity = 0;
  static constexpr int kMaxIntensity = 4;
  static constexpr int kFilmTypes = 3;

  CPlugInDlg(CImage* image, int copies, int filmType, int intensity, int tnvEnabled);
  ~CPlugInDlg() override = default;

  // Waits until the preview closes, takes the panel's values and closes the
  // panel; TRUE when the user chose Print. Null: the calling thread's pump.
  BOOL GetImagePrintFlag(CWinThread* thread);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;

  int m_copies;
  int m_tnvEnabled;
  int m_intensityPos;
  int m_filmType;
  int m_intensity;

 private:
  CBackDlg* preview() const;
  CImage* m_image; // not owned
};
