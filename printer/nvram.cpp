// Module 133: 21 items moved in list order (not address order), and three
// buttons that write, command and read them all.
#include "printer/nvram.h"

#include "printer/log.h"
#include "printer/orvane.h"

// The write access of an item that mirrors non-volatile memory, granted by
// the first read that succeeds.
class CNvRam::CReadFirst {
 public:
  // The destructor is virtual so an object held only through this interface is destroyed with its
  // full type.
  virtual ~CReadFirst() = default;
  // readModuleData calls this after each successful read of the item, not only the first, so an
  // implementation has to tolerate repeated calls.
  virtual void grantWrite() = 0;
};

template <class Item>
class CNvRam::CReadFirstItem : public Item, public CNvRam::CReadFirst {
 public:
  // The item starts read-only whatever the item type; write access is added only by grantWrite.
  template <class T>
  CReadFirstItem(int itemId, T* value, const char* label, int row, int column)
      : Item(itemId, value, label, row, column, ACCESS_READ) {}
  // OR-ing keeps the read bit and any other bits, and repeated grants leave access unchanged.
  void grantWrite() override { this->access |= ACCESS_WRITE; }
};

template <class Item, class T>
void CNvRam::addReadFirst(int itemId, T* value, const char* label, int row, int column) {
  // m_grant and m_read grow in step with the item list, so index i names the same item in all
  // three; readModuleData walks them by that shared index.
  m_grant.push_back(addItem(std::make_unique<CReadFirstItem<Item>>(itemId, value, label, row, column)));
  m_read.push_back(false);
}

CNvRam::CNvRam(int moduleId, const char* name, COrvane* device) : CModule(moduleId, name, device) {
  // Shown red, green, blue on rows 2-4: reference in column 0, detector in 1,
  // current in 2.
  addReadFirst<CByteItem>(44, &m_frameCounter, "Frame Counter", 0, 0);
  addReadFirst<CShortItem>(0, &m_filmCycles, "Film Cycles", 1, 0);
  addReadFirst<CByteItem>(45, &m_redIntensityRef, "Red Intensity Ref.", 2, 0);
  addReadFirst<CByteItem>(47, &m_greenIntensityRef, "Green Intensity Ref.", 3, 0);
  addReadFirst<CByteItem>(46, &m_blueIntensityRef, "Blue Intensity Ref.", 4, 0);
  addReadFirst<CByteItem>(48, &m_redIntensityCur, "Red Intensity Cur", 2, 2);
  addReadFirst<CByteItem>(50, &m_greenIntensityCur, "Green Intensity Cur.", 3, 2);
  addReadFirst<CByteItem>(49, &m_blueIntensityCur, "Blue Intensity Cur.", 4, 2);
  addReadFirst<CByteItem>(51, &m_redDetector, "Red Detector", 2, 1);
  addReadFirst<CByteItem>(53, &m_greenDetector, "Green Detector", 3, 1);
  addReadFirst<CByteItem>(52, &m_blueDetector, "Blue Detector", 4, 1);
  addReadFirst<CShortItem>(2, &m_resetCycles, "Reset Cycles", 9, 0);
  // Function Status is added directly rather than through addReadFirst, so it gets no grant target
  // and stays read-only after every read.
  addItem(std::make_unique<CByteItem>(59, &m_functionStatus, "Function Status", 10, 0, ACCESS_READ));
  // The null entry keeps m_grant aligned with the item list; readModuleData skips the grant for
  // it.
  m_grant.push_back(nullptr);
  m_read.push_back(false);
  addReadFirst<CShortItem>(4, &m_ledRefAdjCycles, "LED Ref. Adj. Cycles", 0, 1);
  addReadFirst<CByteItem>(55, &m_sopLineOffset, "SOP Line Offset", 1, 1);
  addReadFirst<CShortItem>(6, &m_checksum, "Checksum", 6, 0);
  addReadFirst<CByteItem>(57, &m_error1, "error 1", 7, 0);
  addReadFirst<CByteItem>(60, &m_switchState, "Switch State", 9, 1);
  addReadFirst<CShortItem>(30, &m_romVersion, "ROM Version", 6, 1);
  addReadFirst<CShortItem>(8, &m_pwmHighTime, "PWM High Time", 7, 1);
  addReadFirst<CShortItem>(10, &m_pwmLowTime, "PWM Low Time", 8, 1);

  addButton(0, "Get", 11, 0, &CNvRam::get);
  addButton(1, "Set", 11, 1, &CNvRam::set);
  addButton(2, "Test", 11, 2, &CNvRam::test);

  // The initial read makes every item that answers writable before any button is used.
  readModuleData();
}

// Items are read in list order and the pass stops at the first failure. For example, if the fourth
// item (id 47) fails, the first three are marked read and writable and the rest keep their
// previous state.
BOOL CNvRam::readModuleData() {
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i]->readFromDevice(moduleId, device)) return FALSE;
    m_read[i] = true;
    if (m_grant[i]) m_grant[i]->grantWrite();
  }
  return TRUE;
}

// The button sequence of every module, with this module's read pass so that
// the items read back become writable.
BOOL CNvRam::runCommand(Handler handler) {
  const char* label = commandLabel(handler);
  // A handler without a label is logged with an empty string instead of a null pointer.
  theLog.write(LOG_SEQUENCE, label ? label : "", 0, this);
  // Values go to the device before the command, and the read afterwards reloads what the device
  // holds after it.
  writeModuleData();
  CCommand command(moduleId, commandCode(handler), FLAGS_CHANGE, device);
  BOOL result = command.send();
  // The read pass's result is ignored; the caller sees only whether the command was sent.
  readModuleData();
  return result;
}

// Each button passes its own handler, and commandLabel and commandCode look up the label and code
// by that handler.
BOOL CNvRam::get() { return runCommand(static_cast<Handler>(&CNvRam::get)); }
BOOL CNvRam::set() { return runCommand(static_cast<Handler>(&CNvRam::set)); }
BOOL CNvRam::test() { return runCommand(static_cast<Handler>(&CNvRam::test)); }
