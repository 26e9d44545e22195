// The module framework: registration with the log, moving all items to and
// from the printer, and the button table.
#include "printer/module.h"

#include "printer/log.h"
#include "printer/orvane.h"

CModule::CModule(int moduleId, const char* name, COrvane* device)
    : device(device), moduleId(moduleId), nameText(name) {
  // The object is registered before the "started" entry so that formatLine can put its name on it.
  theLog.registerObject(this);
  if (name) {
    theLog.write(LOG_SEQUENCE, "started", 0, this);
    moduleName = name;
  }
}

// Used for the log itself, which is not built yet: no registration and no entry here. CLog
// registers itself in its own constructor body.
CModule::CModule(int moduleId, const char* name, COrvane* device, LogModuleTag)
    : moduleName(name ? name : ""), device(device), moduleId(moduleId), nameText(name),
      registeredWithLog(false) {}

CModule::~CModule() {
  if (registeredWithLog) theLog.unregisterObject(this);
}

BOOL CModule::writeModuleData() {
  for (auto& item : items)
    if (!item->writeToDevice(moduleId, device)) return FALSE;
  return TRUE;
}

BOOL CModule::readModuleData() {
  for (auto& item : items)
    if (!item->readFromDevice(moduleId, device)) return FALSE;
  return TRUE;
}

int CModule::commandCode(Handler handler) const {
  for (const CCommandButton& button : buttons)
    if (button.handler == handler) return button.code;
  // 255 is returned when the handler has no button.
  return 255;
}

const char* CModule::commandLabel(Handler handler) const {
  for (const CCommandButton& button : buttons)
    if (button.handler == handler) return button.label;
  return nullptr;
}

BOOL CModule::runButtonCommand(Handler handler) {
  const char* label = commandLabel(handler);
  theLog.write(LOG_SEQUENCE, label ? label : "", 0, this);
  writeModuleData();
  CCommand command(moduleId, commandCode(handler), 0x01, device);
  BOOL result = command.send();
  // The settings are read back even when the command fails.
  readModuleData();
  return result;
}
