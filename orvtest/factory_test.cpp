// CFactoryTest: 21 buttons, each the common module command sequence.
#include "orvtest/factory_test.h"

// The constructor registers the items, then the buttons, then calls readModuleData last, once all
// of them are in place.
CFactoryTest::CFactoryTest(int moduleId, const char* name, COrvane* device) : CModule(moduleId, name, device) {
  // Each item is bound by address to a field of this object, so it reads and writes the object's
  // own member. The readings and Status are ACCESS_READ. Sync Mode, Image Fill, Repeat Count and
  // Lines to Print are ACCESS_READ_WRITE.
  addItem(std::make_unique<CByteItem>(10, &ledReading, "LED A/D", 8, 2, ACCESS_READ));
  addItem(std::make_unique<CShortItem>(8, &temperatureReading, "Temp A/D", 9, 2, ACCESS_READ));
  addItem(std::make_unique<CByteItem>(11, &syncMode, "Sync Mode", 5, 2, ACCESS_READ_WRITE));
  addItem(std::make_unique<CShortItem>(2, &imageFill, "Image Fill", 3, 2, ACCESS_READ_WRITE));
  addItem(std::make_unique<CShortItem>(4, &repeatCount, "Repeat Count", 4, 2, ACCESS_READ_WRITE));
  addItem(std::make_unique<CShortItem>(6, &linesToPrint, "Lines to Print", 6, 2, ACCESS_READ_WRITE));
  addItem(std::make_unique<CByteItem>(13, &status, "Status", 10, 2, ACCESS_READ));

  // The first argument differs from the order in which the buttons are added: Temp Read takes 3
  // but is added last. The third and fourth arguments run 0 to 12 with 0, then 2 to 9 with 1.
  addButton(0, "LED On", 0, 0, &CFactoryTest::ledOn);
  addButton(1, "LED Off", 1, 0, &CFactoryTest::ledOff);
  addButton(2, "LED Read", 2, 0, &CFactoryTest::ledRead);
  addButton(20, "Red LED Read", 3, 0, &CFactoryTest::redLedRead);
  addButton(21, "Green LED Read", 4, 0, &CFactoryTest::greenLedRead);
  addButton(22, "Blue LED Read", 5, 0, &CFactoryTest::blueLedRead);
  addButton(6, "Fill Img", 6, 0, &CFactoryTest::fillImage);
  addButton(7, "Fill Img Val", 7, 0, &CFactoryTest::fillImageValue);
  addButton(8, "RGB Off", 8, 0, &CFactoryTest::rgbOff);
  addButton(9, "Red On", 9, 0, &CFactoryTest::redOn);
  addButton(10, "Green On", 10, 0, &CFactoryTest::greenOn);
  addButton(11, "Blue On", 11, 0, &CFactoryTest::blueOn);
  addButton(23, "Factory Mode", 12, 0, &CFactoryTest::factoryMode);
  addButton(15, "Red Pulse", 2, 1, &CFactoryTest::redPulse);
  addButton(16, "Green Pulse", 3, 1, &CFactoryTest::greenPulse);
  addButton(17, "Blue Pulse", 4, 1, &CFactoryTest::bluePulse);
  addButton(18, "RGB Pulse", 5, 1, &CFactoryTest::rgbPulse);
  addButton(19, "Print Buf", 6, 1, &CFactoryTest::printBuffer);
  // The Sync Mode button is separate from the Sync Mode item above. Its handler is
  // syncModeCommand, so the method name does not clash with the syncMode field.
  addButton(12, "Sync Mode", 7, 1, &CFactoryTest::syncModeCommand);
  addButton(13, "Print Lines", 8, 1, &CFactoryTest::printLines);
  addButton(3, "Temp Read", 9, 1, &CFactoryTest::temperatureRead);

  readModuleData();
}

// Every handler passes runButtonCommand the same member pointer it was registered with in the
// constructor. Changing a pointer in one place but not the other makes the two disagree.
BOOL CFactoryTest::ledOn() { return runButtonCommand(&CFactoryTest::ledOn); }
BOOL CFactoryTest::ledOff() { return runButtonCommand(&CFactoryTest::ledOff); }
BOOL CFactoryTest::ledRead() { return runButtonCommand(&CFactoryTest::ledRead); }
BOOL CFactoryTest::redLedRead() { return runButtonCommand(&CFactoryTest::redLedRead); }
BOOL CFactoryTest::greenLedRead() { return runButtonCommand(&CFactoryTest::greenLedRead); }
BOOL CFactoryTest::blueLedRead() { return runButtonCommand(&CFactoryTest::blueLedRead); }
BOOL CFactoryTest::fillImage() { return runButtonCommand(&CFactoryTest::fillImage); }
BOOL CFactoryTest::fillImageValue() { return runButtonCommand(&CFactoryTest::fillImageValue); }
BOOL CFactoryTest::rgbOff() { return runButtonCommand(&CFactoryTest::rgbOff); }
BOOL CFactoryTest::redOn() { return runButtonCommand(&CFactoryTest::redOn); }
BOOL CFactoryTest::greenOn() { return runButtonCommand(&CFactoryTest::greenOn); }
BOOL CFactoryTest::blueOn() { return runButtonCommand(&CFactoryTest::blueOn); }
BOOL CFactoryTest::factoryMode() { return runButtonCommand(&CFactoryTest::factoryMode); }
BOOL CFactoryTest::redPulse() { return runButtonCommand(&CFactoryTest::redPulse); }
BOOL CFactoryTest::greenPulse() { return runButtonCommand(&CFactoryTest::greenPulse); }
BOOL CFactoryTest::bluePulse() { return runButtonCommand(&CFactoryTest::bluePulse); }
BOOL CFactoryTest::rgbPulse() { return runButtonCommand(&CFactoryTest::rgbPulse); }
BOOL CFactoryTest::printBuffer() { return runButtonCommand(&CFactoryTest::printBuffer); }
BOOL CFactoryTest::syncModeCommand() { return runButtonCommand(&CFactoryTest::syncModeCommand); }
BOOL CFactoryTest::printLines() { return runButtonCommand(&CFactoryTest::printLines); }
// A new button needs a handler of this same form and an addButton call in the constructor.
BOOL CFactoryTest::temperatureRead() { return runButtonCommand(&CFactoryTest::temperatureRead); }
