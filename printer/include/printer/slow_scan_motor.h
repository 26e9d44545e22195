// The printer's slow-scan motor (module 130), which moves the print head
// along the film; both print flows run Home Head on it as a readiness check.
#pragma once

#include <cstdint>

#include "printer/module.h"

class CSlowScanMotor : public CModule {
 public:
  // Callers pass MODULE_SLOW_SCAN_MOTOR and "Slow Scan Motor". Reads the
  // function status from the printer before returning.
  CSlowScanMotor(int moduleId, const char* name, COrvane* device);
  ~CSlowScanMotor() override = default;

  // Each writes the four settings, sends its button's code and reads the
  // function status back; TRUE only on STATUS_SUCCESS.
  BOOL test();
  BOOL homeHead();
  BOOL moveHeadRel();
  BOOL moveHeadAbs();
  BOOL moveHeadEnd();
  BOOL moveHeadSop();

  std::int32_t getRelLineCount() const { return m_relLineCount; }
  void setRelLineCount(std::int32_t lines) { m_relLineCount = lines; }
  std::int16_t getAbsLineNumber() const { return m_absLineNumber; }
  void setAbsLineNumber(std::int16_t line) { m_absLineNumber = line; }
  BYTE getPulseTolerance() const { return m_pulseTolerance; }
  void setPulseTolerance(BYTE value) { m_pulseTolerance = value; }
  BYTE getStallTimeout() const { return m_stallTimeout; }
  void setStallTimeout(BYTE value) { m_stallTimeout = value; }
  BYTE getFunctionStatus() const { return m_functionStatus; }

 private:
  // The module's memory: bytes 0-3, 4-5, 6, 7 and 8. The settings start at 0
  // so that a Home Head sent right after construction writes defined values.
  std::int32_t m_relLineCount = 0;
  std::int16_t m_absLineNumber = 0;
  BYTE m_pulseTolerance = 0;
  BYTE m_stallTimeout = 0;
  BYTE m_functionStatus = 0;
};
