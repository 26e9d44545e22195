// CLut: choosing and downloading the look-up table.
#include "printer/lut.h"

#include <cstring>
#include <memory>
#include <new>

#include "printer/file_prompt.h"
#include "printer/log.h"
#include "printer/orvane.h"
#include "printer/send_lut.h"
#include "printer/tnv.h"

CLut::CLut(int moduleId, const char* name, COrvane* device) : CModule(moduleId, name, device) {
  addItem(std::make_unique<CTextItem>(&lutFileName, "LUT File", 0, 0));
  addItem(std::make_unique<CByteItem>(8, &temperature, "Temperature", 1, 0, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(9, &filmSpeed, "Film Speed", 2, 0, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(13, &functionStatus, "Function Status", 5, 0, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(11, &switches, "Switches", 7, 0, ACCESS_READ));
  addItem(std::make_unique<CShortItem>(2, &encoderCounts, "Encoder counts", 6, 0, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(0, &brightness, "Brightness", 3, 0, ACCESS_LOCAL));
  addItem(std::make_unique<CUIntItem>(4, &transferSize, "Transfer Size", 5, 2, ACCESS_LOCAL));

  // Code 255 is also what commandCode returns for a handler that has no button.
  addButton(255, "Browse", 0, 1, &CLut::browse);
  addButton(255, "Send", 1, 1, &CLut::SendLut);
  addButton(3, "Printer Init.", 2, 1, &CLut::printInit);
  addButton(2, "Send File", 3, 1, &CLut::sendFile);

  readModuleData();
}

void CLut::setLutFileName(const std::string& name) {
  try {
    // If the copy throws bad_alloc, a fatal entry is written and the name is left as it was.
    lutFileName = name;
  } catch (const std::bad_alloc&) {
    theLog.write(LOG_FATAL, "Filename allocation", ERR_OUT_OF_MEMORY, this);
  }
}

BOOL CLut::SendLut() {
  theLog.write(LOG_SEQUENCE, commandLabel(&CLut::SendLut), 0, this);
  char folder[MAX_PATH];
  if (!GetCommonFilesDir(folder, sizeof folder)) {
    theLog.write(LOG_FATAL, "CommonFilesDir does not fit a path", ERR_SOFTWARE, this);
    return FALSE;
  }
  theLog.write(LOG_SEQUENCE, formatString("CommonFilesDir= \"%s\"", folder), 0, this);
  std::string path = std::string(folder) + kLutFolder;
  theLog.write(LOG_SEQUENCE, formatString("LutFilesDir= \"%s\"", path.c_str()), 0, this);

  // Digits at positions 6 and 8 take the temperature and brightness when they are below 5, and
  // position 1 takes the film letter. Example: temperature 3, brightness 1 and film type
  // FILM_ZEPHEL give "\ZlutT3I1.lut"; values of 5 or more keep the '2'.
  char name[] = "\\HlutT2I2.lut";
  if (temperature < 5) name[6] = static_cast<char>('0' + temperature);
  if (brightness < 5) name[8] = static_cast<char>('0' + brightness);
  // Without a device, the FILM_HALCYN name is used.
  const int filmType = device ? device->getFilmType() : FILM_HALCYN;
  if (filmType == FILM_ZEPHEL) name[1] = 'Z';
  if (filmType == FILM_HALCYN_PLUS) name[1] = 'P';
  path += name;
  if (path.size() >= MAX_PATH) {
    theLog.write(LOG_FATAL, formatString("LUT file path too long: \"%s\"", path.c_str()), ERR_SOFTWARE, this);
    return FALSE;
  }
  setLutFileName(path);
  return receiveLUT();
}

BOOL CLut::receiveLUT() {
  theLog.write(LOG_SEQUENCE, "receiveLUT", 0, this);
  // The module settings are written before the data phase, so the printer has them before the file
  // arrives.
  writeModuleData();
  const int code = commandCode(&CLut::sendFile);
  BOOL result = FALSE;
  {
    CSendLut command(moduleId, code, lutFileName.c_str(), transferSize, sendInOneStep, device);
    // A null buffer means the file could not be read; its fatal entry is already in the log and
    // the result stays FALSE.
    if (command.getBuffer()) {
      result = command.send();
      if (result) theLog.write(LOG_SEQUENCE, "LUT send success", 0, this);
    }
  }
  // The settings are read back whether or not the send succeeded.
  readModuleData();
  return result;
}

BOOL CLut::printInit() { return runButtonCommand(&CLut::printInit); }

BOOL CLut::sendFile() {
  theLog.write(LOG_SEQUENCE, commandLabel(&CLut::sendFile), 0, this);
  // The user is asked for a file only when none is set; otherwise the last chosen file is sent
  // again.
  if (lutFileName.empty()) {
    std::string chosen;
    if (!askOpenFileName(kFileFilter, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, chosen)) return FALSE;
    setLutFileName(chosen);
  }
  return receiveLUT();
}

BOOL CLut::browse() {
  theLog.write(LOG_SEQUENCE, commandLabel(&CLut::browse), 0, this);
  std::string chosen;
  if (!askOpenFileName(kFileFilter, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, chosen)) return FALSE;
  setLutFileName(chosen);
  return TRUE;
}
