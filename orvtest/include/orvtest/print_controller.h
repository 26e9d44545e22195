// One print job through the device modules: ping, set-up, look-up table,
// image, one print command per copy, and the failure handler that shows the
// user a message for the log's failure category and decides retry or stop.
#pragma once

#include <functional>
#include <memory>

#include "platform/win32.h"
#include "printer/global.h"

class COrvane;
class CImage;
class CTestApp;

// What the print-options panel lets the user change before the print.
struct PrintOptions {
  int copies = 1;
  int filmType = 0;
  int intensity = 2;
  int tnvEnabled = 0;
};

class CPrintController {
 public:
  static constexpr int kPingTries = 5;
  static constexpr int kLastPort = 998;
  // Eject-and-retry rounds for a spread-motor fault in a row, without a copy
  // printed or a set-up step passed in between.
  static constexpr int kMaxEjectRetries = 3;

  // The options panel of dialog mode 0: shows the panel for the image and
  // waits (running the application's message loop); false when the user
  // cancelled, else the options are the user's. Without one, a job in dialog
  // mode 0 that asks for a preview ends unprinted with a warning.
  using OptionsPanel = std::function<bool(CImage& image, PrintOptions& options)>;

  CPrintController(COrvane* device, CTestApp* application);
  ~CPrintController() = default;
  CPrintController(const CPrintController&) = delete;
  CPrintController& operator=(const CPrintController&) = delete;

  BOOL printBmpFile(int copies, const char* fileName, int preview, int filmType, int intensity,
                    int tnvEnabled);
  // TRUE when every copy was printed and the log holds no failure category.
  BOOL printJob(int dialogMode, int copies, const char* fileName, int preview, int filmType,
                int intensity, int tnvEnabled);
  BOOL ping();
  BOOL openPrinter();
  // 0 retry, 1 stop.
  int handleError();

  void setOptionsPanel(OptionsPanel panel) { optionsPanel = std::move(panel); }
  CGlobal& global() { return controlStatus; }
  CTestApp* application() const { return app; }

 private:
  // The first-copy stage (ping, set-up, table, image); FALSE at the first
  // failure. Sets copies to 0 when the job ends here without printing.
  BOOL firstCopyStage(std::unique_ptr<CImage>& image, int dialogMode, const char* fileName, int& preview,
                      int& copies, int& filmType, int& intensity, int& tnvEnabled);
  int askRetry(const char* text, UINT type);
  static bool showOptionsPanel(CImage& image, PrintOptions& options);
  int retryAfterReset(const char* text);
  // Progress levels: the set-up steps 1..kSetUpSteps, then kSetUpSteps + copies printed.
  static constexpr int kSetUpSteps = 4;
  void madeProgress(int level);

  COrvane* device; // not owned
  CGlobal controlStatus;
  CTestApp* app;
  OptionsPanel optionsPanel;
  int ejectRetries = 0; // since the last progress
  int progressMark = 0;  // the furthest progress level of the job
};

// The message box texts of the failure categories.
namespace orvtest_text {
extern const char* const kCommunication;
extern const char* const kFileMissing;
extern const char* const kOutOfMemory;
extern const char* const kDeviceInternal;
extern const char* const kTrayOpen;
extern const char* const kOutOfFilm;
extern const char* const kFilmJam;
extern const char* const kOutOfCalibration;
extern const char* const kTemperature;
extern const char* const kSoftware;
extern const char* const kSystem;
} // namespace orvtest_text
