// The printer's factory test module (134, "Factory Test"): the LED light
// sources one colour at a time, pulses, test images filled and printed from
// the printer's own buffer, the temperature reading and factory mode. Only
// the test program carries it.
#pragma once

#include <cstdint>

#include "printer/module.h"

class CFactoryTest : public CModule {
 public:
  // Callers pass MODULE_FACTORY_TEST and "Factory Test". Reads all seven
  // items from the printer before returning.
  CFactoryTest(int moduleId, const char* name, COrvane* device);
  ~CFactoryTest() override = default;

  // Each writes the four settings, sends its button's code and reads all
  // items back; TRUE only on STATUS_SUCCESS.
  BOOL ledOn();
  BOOL ledOff();
  BOOL ledRead();
  BOOL redLedRead();
  BOOL greenLedRead();
  BOOL blueLedRead();
  BOOL fillImage();
  BOOL fillImageValue();
  BOOL rgbOff();
  BOOL redOn();
  BOOL greenOn();
  BOOL blueOn();
  BOOL factoryMode();
  BOOL redPulse();
  BOOL greenPulse();
  BOOL bluePulse();
  BOOL rgbPulse();
  BOOL printBuffer();
  BOOL syncModeCommand();
  BOOL printLines();
  BOOL temperatureRead();

  BYTE getLedReading() const { return ledReading; }
  std::int16_t getTemperatureReading() const { return temperatureReading; }
  BYTE getSyncMode() const { return syncMode; }
  void setSyncMode(BYTE v) { syncMode = v; }
  std::int16_t getImageFill() const { return imageFill; }
  void setImageFill(std::int16_t v) { imageFill = v; }
  std::int16_t getRepeatCount() const { return repeatCount; }
  void setRepeatCount(std::int16_t v) { repeatCount = v; }
  std::int16_t getLinesToPrint() const { return linesToPrint; }
  void setLinesToPrint(std::int16_t v) { linesToPrint = v; }
  BYTE getStatus() const { return status; }

 private:
  // The module's memory from byte 2 to 13.
  std::int16_t imageFill = 0;          // 2
  std::int16_t repeatCount = 0;        // 4
  std::int16_t linesToPrint = 0;       // 6
  std::int16_t temperatureReading = 0; // 8
  BYTE ledReading = 0;                 // 10
  BYTE syncMode = 0;                   // 11
  BYTE status = 0;                     // 13
};
