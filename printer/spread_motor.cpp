// Module 131: pick open timeout and spread enable written before every
// command; spread enable and the function status read after it.
#include "printer/spread_motor.h"

CSpreadMotor::CSpreadMotor(int moduleId, const char* name, COrvane* device)
    : CModule(moduleId, name, device) {
  addItem(std::make_unique<CByteItem>(0, &m_pickOpenTimeout, "Pick Open Timeout", 0, 1, ACCESS_WRITE));
  addItem(std::make_unique<CByteItem>(1, &m_spreadEnable, "Spread Enable (0 on)", 1, 1,
                                      ACCESS_READ_WRITE));
  addItem(std::make_unique<CByteItem>(2, &m_functionStatus, "Function Status", 6, 0, ACCESS_READ));

  addButton(0, "Test", 0, 0, &CSpreadMotor::test);
  addButton(1, "Eject Film", 1, 0, &CSpreadMotor::ejectFilm);
  addButton(2, "On", 2, 0, &CSpreadMotor::on);
  // Three buttons share code 3; the spreading ones differ only in the spread
  // enable value they write first.
  addButton(3, "Off", 3, 0, &CSpreadMotor::off);
  addButton(3, "Enable Spreading", 4, 0, &CSpreadMotor::enableSpreading);
  addButton(3, "Disable Spreading", 5, 0, &CSpreadMotor::disableSpreading);

  readModuleData();
}

BOOL CSpreadMotor::test() { return runButtonCommand(&CSpreadMotor::test); }
BOOL CSpreadMotor::ejectFilm() { return runButtonCommand(&CSpreadMotor::ejectFilm); }
BOOL CSpreadMotor::on() { return runButtonCommand(&CSpreadMotor::on); }
BOOL CSpreadMotor::off() { return runButtonCommand(&CSpreadMotor::off); }

BOOL CSpreadMotor::enableSpreading() {
  m_spreadEnable = kSpreadingOn;
  return runButtonCommand(&CSpreadMotor::enableSpreading);
}

BOOL CSpreadMotor::disableSpreading() {
  m_spreadEnable = kSpreadingOff;
  return runButtonCommand(&CSpreadMotor::disableSpreading);
}
