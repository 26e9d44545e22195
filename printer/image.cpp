// CImage: the page's bitmap, its one conversion and its sends.
#include "printer/image.h"

#include <new>

#include "printer/back_dlg.h"
#include "printer/file_prompt.h"
#include "printer/log.h"
#include "printer/orvane.h"
#include "printer/tnv.h"

namespace {
// A null-terminated list for the TNV Enabled item: entry 0 is "FALSE", entry 1 is "TRUE".
const char* const kTnvChoices[] = {"FALSE", "TRUE", nullptr};
} // namespace

CImage::CImage(int moduleId, const char* name, COrvane* device)
    : CModule(moduleId, name, device), portrait(1), turnBeforeSending(0), frameHeight(480), frameWidth(580) {
  addItem(std::make_unique<CTextItem>(&imageFileName, "Image File", 0, 0));
  addItem(std::make_unique<CValueListItem>(&tnvEnabled, "TNV Enabled", kTnvChoices, 1, 0, 48, 30));
  addItem(std::make_unique<CUIntItem>(0, &blockSize, "Block Size", 2, 0, ACCESS_LOCAL));
  addItem(std::make_unique<CByteItem>(13, &functionStatus, "Function Status", 5, 0, ACCESS_READ));

  // The five local actions share code 255, while Print Image uses kPrintImage, the code that
  // printImage sends.
  addButton(255, "Send Image Data", 0, 1, &CImage::sendFile);
  addButton(255, "Browse", 1, 1, &CImage::browse);
  addButton(255, "Preview", 2, 1, &CImage::previewAndPrint);
  addButton(255, "Rotate 90", 3, 1, &CImage::rotate90);
  addButton(255, "Portrait/Landscape", 4, 1, &CImage::toggleOrientation);
  addButton(kPrintImage, "Print Image", 5, 1, &CImage::printImage);

  readModuleData();
}

// Builds an empty page of the header's size to be filled later. With turnBeforeSending set, the
// frame becomes 580 high by 480 wide, since sendImageData turns the page a quarter before
// converting it.
CImage::CImage(int moduleId, const char* name, const BITMAPINFOHEADER& header, int turnBeforeSending,
               COrvane* device)
    : CModule(moduleId, name, device),
      portrait(0),
      turnBeforeSending(turnBeforeSending),
      frameHeight(turnBeforeSending ? 580 : 480),
      frameWidth(turnBeforeSending ? 480 : 580) {
  dib.reset(new (std::nothrow) CDib(header, frameHeight, frameWidth));
  // A page whose pixels could not be allocated is dropped, so dib is either null or holds an
  // image.
  if (dib && !dib->GetBitmapInfo()) dib.reset();
}

CImage::~CImage() = default;

// Returns null rather than an object without pixels, matching the rule kept for dib.
std::unique_ptr<CDib> CImage::loadDib() const {
  std::unique_ptr<CDib> loaded(new (std::nothrow) CDib(imageFileName.c_str(), frameHeight, frameWidth));
  if (loaded && !loaded->GetBitmapInfo()) loaded.reset();
  return loaded;
}

BOOL CImage::send() {
  theLog.write(LOG_SEQUENCE, "send", 0, this);
  // Without a bitmap nothing is written to the printer.
  if (!dib) return FALSE;
  return sendImageData(0);
}

BOOL CImage::sendImageData(int code) {
  BOOL result = TRUE;
  // Cleared on each send so that refusedBitmap reflects only this conversion.
  refusedBitmap = false;
  theLog.write(LOG_SEQUENCE, "sendImageData", 0, this);
  // The module's items are written before any turn, conversion or transfer.
  writeModuleData();
  if (turnBeforeSending) {
    // A failed turn keeps the page and its flag, so a retry turns it then.
    if (rotate90())
      turnBeforeSending = 0;
    else
      result = FALSE;
  }
  // An existing outputImage is reused, so a repeated send transmits the buffer already converted.
  // browse, previewAndPrint and any failure reset it to force a new conversion.
  if (result && !outputImage) {
    outputImage.reset(new (std::nothrow) COutputImage(moduleId, code, device));
    if (!outputImage || !outputImage->getBuffer()) {
      theLog.write(LOG_FATAL, "Out of memory for COutputImage buffer", ERR_OUT_OF_MEMORY, this);
      outputImage.reset();
      result = FALSE;
    } else {
      outputImage->setLandscape(portrait ? 0 : 1);
      outputImage->setBlockSize(blockSize);
      // The library is bound only for the conversion, not for the transfer.
      TNV tnv(dib.get());
      tnv.setTnvEnabled(tnvEnabled);
      // The film type selects the conversion preferences; with no device, FILM_HALCYN is used.
      tnv.GetPreferences(static_cast<signed char>(device ? device->getFilmType() : FILM_HALCYN));
      result = tnv.dibToImageBuffer(outputImage.get());
      refusedBitmap = tnv.bitmapRefused();
    }
  }
  if (result) {
    result = outputImage->send();
    if (result) {
      theLog.write(LOG_SEQUENCE, "Bitmap send success", 0, this);
      readModuleData();
      return TRUE;
    }
  }
  // A failure discards the converted buffer so the next attempt converts again; the items are
  // re-read on both paths.
  outputImage.reset();
  readModuleData();
  return FALSE;
}

BOOL CImage::printImage() {
  theLog.write(LOG_SEQUENCE, "printImage", 0, this);
  CCommand command(moduleId, kPrintImage, FLAGS_CHANGE, device);
  return command.send();
}

BOOL CImage::loadFile() {
  theLog.write(LOG_SEQUENCE, "loadFile", 0, this);
  // The preview window keeps a raw pointer to the current bitmap, so it is closed before that
  // bitmap is replaced.
  if (dib && dib->GetFileName() != imageFileName) {
    theLog.write(LOG_DEBUG, "New filename", 0, this);
    previewWindow.reset();
    dib = loadDib();
  } else if (!dib) {
    dib = loadDib();
  }
  if (!dib) return FALSE;
  // The bitmap may have asked for its file itself.
  imageFileName = dib->GetFileName();
  return TRUE;
}

BOOL CImage::rotate90() {
  theLog.write(LOG_SEQUENCE, "rotate90", 0, this);
  if (!dib) return FALSE;
  std::unique_ptr<CDib> turned = dib->Rotate90();
  if (!turned) {
    theLog.write(LOG_FATAL, "Out of memory for the turned bitmap", ERR_OUT_OF_MEMORY, this);
    return FALSE;
  }
  // Closed before the move below frees the old bitmap that the window points at.
  previewWindow.reset();
  dib = std::move(turned);
  return TRUE;
}

// Both copy helpers return null when no bitmap exists; otherwise they return the next write
// position that CDib reports.
BYTE* CImage::copyBits(BYTE* position, const BYTE* source, std::size_t count) {
  return dib ? dib->CopyBits(position, source, count) : nullptr;
}

BYTE* CImage::copyBitsRotated(BYTE* position, const BYTE* source, std::size_t count) {
  return dib ? dib->CopyBitsRotated(position, source, count) : nullptr;
}

BOOL CImage::sendFile() {
  theLog.write(LOG_SEQUENCE, "sendFile", 0, this);
  // Sends only when the bitmap loaded.
  return loadFile() && send();
}

BOOL CImage::browse() {
  theLog.write(LOG_SEQUENCE, commandLabel(&CImage::browse), 0, this);
  // A new file makes the converted buffer stale.
  outputImage.reset();
  std::string chosen;
  if (!askOpenFileName(kFileFilter, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, chosen)) return FALSE;
  imageFileName = chosen;
  return TRUE;
}

BOOL CImage::previewAndPrint() {
  theLog.write(LOG_SEQUENCE, commandLabel(&CImage::previewAndPrint), 0, this);
  outputImage.reset();
  // preview returns FALSE for a modeless window, so only a modal preview where the user chose
  // Print goes on to send and print.
  if (!loadFile() || !preview()) return FALSE;
  if (!send()) {
    theLog.write(LOG_WARNING, "Image Send failed", -1, this);
    return FALSE;
  }
  const BOOL printed = printImage();
  if (!printed) theLog.write(LOG_WARNING, "Image Print failed", -1, this);
  return printed;
}

// Only the flag and the frame size change here; the current bitmap is neither turned nor reloaded.
BOOL CImage::toggleOrientation() {
  if (portrait) {
    theLog.write(LOG_SEQUENCE, "Landscape mode set", 0, this);
    portrait = 0;
    frameHeight = 480;
    frameWidth = 580;
  } else {
    theLog.write(LOG_SEQUENCE, "Portrait mode set", 0, this);
    portrait = 1;
    frameHeight = 580;
    frameWidth = 480;
  }
  return TRUE;
}
