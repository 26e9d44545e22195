// The printer's spread motor (module 131), which ejects an exposed sheet;
// the print flows run Eject Film on it to clear a spread-motor fault.
#pragma once

#include "printer/module.h"

class CSpreadMotor : public CModule {
 public:
  static constexpr BYTE kPickOpenTimeout = 3;
  // Spread enable is inverted on the printer: 0 spreads, 1 does not.
  static constexpr BYTE kSpreadingOn = 0;
  static constexpr BYTE kSpreadingOff = 1;

  // Callers pass MODULE_SPREAD_MOTOR and "Spread Motor". Reads spread enable
  // and the function status from the printer before returning.
  CSpreadMotor(int moduleId, const char* name, COrvane* device);
  ~CSpreadMotor() override = default;

  // Each writes pick open timeout and spread enable, sends its button's code
  // and reads spread enable and the function status back; TRUE only on
  // STATUS_SUCCESS. The two spreading handlers set spread enable first.
  BOOL test();
  BOOL ejectFilm();
  BOOL on();
  BOOL off();
  BOOL enableSpreading();
  BOOL disableSpreading();

  BYTE getPickOpenTimeout() const { return m_pickOpenTimeout; }
  void setPickOpenTimeout(BYTE seconds) { m_pickOpenTimeout = seconds; }
  BYTE getSpreadEnable() const { return m_spreadEnable; }
  void setSpreadEnable(BYTE value) { m_spreadEnable = value; }
  BYTE getFunctionStatus() const { return m_functionStatus; }

 private:
  // The module's memory: bytes 0, 1 and 2.
  BYTE m_pickOpenTimeout = kPickOpenTimeout;
  BYTE m_spreadEnable = kSpreadingOn;
  BYTE m_functionStatus = 0;
};
