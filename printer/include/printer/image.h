// The printer's image memory (module 129, "Image"): owns the page's bitmap and
// the printer image made from it, sends it (converted once through the
// image-quality library), previews it and starts its print.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "printer/dib.h"
#include "printer/module.h"
#include "printer/output_image.h"

class CBackDlg;

class CImage : public CModule {
 public:
  static constexpr const char* kDefaultFile = "c:\\lut\\blueboy.bmp";
  static constexpr const char* kFileFilter = "Image files (*.DIB, *.BMP)|*.DIB;*.BMP|All files (*.*)|*.*||";
  static constexpr int kPrintImage = 4;

  // The test program's module: items and buttons, read from the printer.
  CImage(int moduleId, const char* name, COrvane* device);
  // The monitor's page: an empty bitmap of the header's size, turned at its
  // first send when asked; no items, buttons or read.
  CImage(int moduleId, const char* name, const BITMAPINFOHEADER& header, int turnBeforeSending,
         COrvane* device);
  ~CImage() override;

  BOOL send();
  BOOL sendImageData(int code);
  // Shows the preview; TRUE when the user chose Print.
  BOOL preview();
  BOOL printImage();
  BOOL loadFile();
  BOOL rotate90();

  void setFileName(const std::string& name) { imageFileName = name; }
  void setTnvEnabled(int enabled) { tnvEnabled = enabled; }
  void setFilmCount(int count) { filmCount = count; }
  void setModeless() { modalPreview = 0; }

  // The monitor fills the page through these; nothing without a bitmap.
  std::size_t getDibSize() const { return dib ? static_cast<std::size_t>(dib->GetImageSize()) : 0; }
  BYTE* copyBits(BYTE* position, const BYTE* source, std::size_t count);
  BYTE* copyBitsRotated(BYTE* position, const BYTE* source, std::size_t count);

  // Buttons.
  BOOL sendFile();
  BOOL browse();
  BOOL previewAndPrint();
  BOOL toggleOrientation();

  CDib* getDib() const { return dib.get(); }
  // The last send failed on a bitmap too small to convert (see TNV).
  bool bitmapRefused() const { return refusedBitmap; }
  // The modeless preview window, null until a modeless preview was shown.
  CBackDlg* getPreviewWindow() const { return previewWindow.get(); }
  COutputImage* getOutputImage() const { return outputImage.get(); }
  const std::string& getFileName() const { return imageFileName; }
  int isPortrait() const { return portrait; }
  int getTurnBeforeSending() const { return turnBeforeSending; }
  int getFrameHeight() const { return frameHeight; }
  int getFrameWidth() const { return frameWidth; }

 private:
  std::unique_ptr<CDib> loadDib() const;

  DWORD blockSize = 2048;
  BYTE functionStatus = 0;
  std::string imageFileName = kDefaultFile;
  int tnvEnabled = 0;
  int portrait;
  std::unique_ptr<CDib> dib;
  int filmCount = 0;
  int turnBeforeSending;
  int frameHeight;
  int frameWidth;
  std::unique_ptr<COutputImage> outputImage;
  int modalPreview = 1;
  bool refusedBitmap = false;
  // The modeless preview; it shows the bitmap, so it goes whenever the bitmap does.
  std::unique_ptr<CBackDlg> previewWindow;
};
