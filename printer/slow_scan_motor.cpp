// Module 130: four settings written before every command, the function
// status read after it.
#include "printer/slow_scan_motor.h"

CSlowScanMotor::CSlowScanMotor(int moduleId, const char* name, COrvane* device)
    : CModule(moduleId, name, device) {
  // List order is the order of the item transfers: settings by byte first.
  addItem(std::make_unique<CByteItem>(6, &m_pulseTolerance, "Pulse Tolerance", 0, 1, ACCESS_WRITE));
  addItem(std::make_unique<CByteItem>(7, &m_stallTimeout, "Stall Timeout", 1, 1, ACCESS_WRITE));
  addItem(std::make_unique<CLongItem>(0, &m_relLineCount, "Rel. Line Count", 2, 1, ACCESS_WRITE));
  addItem(std::make_unique<CShortItem>(4, &m_absLineNumber, "Abs. Line Number", 3, 1, ACCESS_WRITE));
  addItem(std::make_unique<CByteItem>(8, &m_functionStatus, "Function Status", 7, 0, ACCESS_READ));

  // "Test" comes first on the page but sends 5: handlers find their code by
  // their own button, never by position.
  addButton(5, "Test", 0, 0, &CSlowScanMotor::test);
  addButton(0, "Home Head", 1, 0, &CSlowScanMotor::homeHead);
  addButton(1, "Move Head Rel.", 2, 0, &CSlowScanMotor::moveHeadRel);
  addButton(2, "Move Head Abs.", 3, 0, &CSlowScanMotor::moveHeadAbs);
  addButton(3, "Move Head End", 4, 0, &CSlowScanMotor::moveHeadEnd);
  addButton(4, "Move Head SOP", 5, 0, &CSlowScanMotor::moveHeadSop);

  readModuleData();
}

BOOL CSlowScanMotor::test() { return runButtonCommand(&CSlowScanMotor::test); }
BOOL CSlowScanMotor::homeHead() { return runButtonCommand(&CSlowScanMotor::homeHead); }
BOOL CSlowScanMotor::moveHeadRel() { return runButtonCommand(&CSlowScanMotor::moveHeadRel); }
BOOL CSlowScanMotor::moveHeadAbs() { return runButtonCommand(&CSlowScanMotor::moveHeadAbs); }
BOOL CSlowScanMotor::moveHeadEnd() { return runButtonCommand(&CSlowScanMotor::moveHeadEnd); }
BOOL CSlowScanMotor::moveHeadSop() { return runButtonCommand(&CSlowScanMotor::moveHeadSop); }
