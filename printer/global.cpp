// CGlobal: the Control and Status module.
#include "printer/global.h"

#include <memory>

#include "printer/log.h"
#include "printer/orvane.h"

CGlobal::CGlobal(COrvane* device) : CModule(kModuleId, kName, device) {
  // Added, and so read, in this order.
  addItem(std::make_unique<CByteItem>(4, &memory.systemState, "System State", 0, 1, ACCESS_READ));
  // The first argument matches the byte address listed in Memory: systemState 4, systemStatus 2,
  // systemErrors 0, and so on. The read order therefore differs from address order.
  addItem(std::make_unique<CShortItem>(2, &memory.systemStatus, "System Status", 1, 1, ACCESS_READ));
  addItem(std::make_unique<CShortItem>(0, &memory.systemErrors, "System Errors", 2, 1, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(9, &memory.downloadStatus, "DownLoad Status", 3, 1, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(6, &memory.pcaStatus, "Pca Status", 4, 1, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(7, &memory.encStatus, "Enc Status", 5, 1, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(8, &memory.spreadStatus, "Spread Status", 6, 1, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(10, &memory.error1Code, "Error1 Code", 7, 1, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(5, &memory.functionStatus, "Function Status", 7, 0, ACCESS_READ));

  // Each button pairs its code with a member. Reset calls the device directly, while the other
  // four go through runButtonCommand.
  addButton(kReset, "Reset", 0, 0, &CGlobal::reset);
  addButton(kInitialize, "Initialize", 1, 0, &CGlobal::initialize);
  addButton(kPing, "Ping", 2, 0, &CGlobal::Ping);
  addButton(kDownloadCode, "Download Code", 3, 0, &CGlobal::downloadCode);
  addButton(kAbort, "Abort", 4, 0, &CGlobal::abort);

  // A printer that does not answer is reported by the read itself.
  readModuleData();
}

BOOL CGlobal::reset() {
  theLog.write(LOG_SEQUENCE, "Reset", 0, this);
  // With no device nothing is reset and FALSE is returned.
  return device ? device->reset() : FALSE;
}

// Each passes runButtonCommand the same member pointer that the constructor paired with its button
// code.
BOOL CGlobal::initialize() { return runButtonCommand(&CGlobal::initialize); }
BOOL CGlobal::Ping() { return runButtonCommand(&CGlobal::Ping); }
BOOL CGlobal::downloadCode() { return runButtonCommand(&CGlobal::downloadCode); }
BOOL CGlobal::abort() { return runButtonCommand(&CGlobal::abort); }
