// The printer's look-up-table memory (module 129, "LUT"): picks the table file
// for film type, printer temperature and intensity and downloads it; "Printer
// Init." prepares the printer for the image that follows.
#pragma once

#include <string>

#include "printer/module.h"

class CLut : public CModule {
 public:
  static constexpr const char* kLutFolder = "\\Kestrin Imaging\\Lutfiles";
  static constexpr const char* kFileFilter = "LUT files (*.LUT, *.LML)|*.LUT;*.LML|All files (*.*)|*.*||";

  // Callers pass MODULE_IMAGE and "LUT". Reads the items from the printer.
  CLut(int moduleId, const char* name, COrvane* device);
  ~CLut() override = default;

  void setBrightness(BYTE value) { brightness = value; }
  const std::string& getLutFileName() const { return lutFileName; }
  void setLutFileName(const std::string& name);
  BYTE getTemperature() const { return temperature; }

  // The table for the device's film type, the temperature and the brightness.
  BOOL SendLut();
  // Downloads the file named by the LUT file name.
  BOOL receiveLUT();
  BOOL printInit();
  BOOL sendFile();
  BOOL browse();

 private:
  WORD encoderCounts = 0;  // 2
  BYTE temperature = 0;    // 8
  BYTE filmSpeed = 0;      // 9
  BYTE switches = 0;       // 11
  BYTE functionStatus = 0; // 13
  BYTE brightness = 2;
  DWORD transferSize = 1024;
  std::string lutFileName;
  int sendInOneStep = 0;
};
