// Module 129 whose every other Print Image meets a spread-motor fault that
// the next eject clears: one cleared fault per copy.
#pragma once

#include "emulator/control_status.h"
#include "emulator/emu_image_lut.h"

class SpreadFaultEveryCopy : public emu::ImageLutModule {
 public:
  void onCommand(const emu::Command& c, emu::Reply& r) override {
    if (c.code() == kPrintImage && attempts++ % 2 == 0) {
      static_cast<emu::ControlStatusModule*>(printer()->module(128))->setError1Code(emu::kErrorSpreadMotor);
      r.setStatus(emu::STATUS_FAILURE);
      return;
    }
    emu::ImageLutModule::onCommand(c, r);
  }
  int attempts = 0;
};
