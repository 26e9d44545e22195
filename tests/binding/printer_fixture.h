// The stand-in library plus an emulated printer with the full module 129 on
// LPT1, a virtual clock, and the LUT files installed where the printer side
// looks for them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "emulator/emu_image_lut.h"
#include "emulator/emulator.h"
#include "standin_fixture.h"

class EmulatedStandIn : public StandIn {
 protected:
  void SetUp() override {
    StandIn::SetUp();
    platform::setClock(&clock);
    clock.reset();
    emu::EmulatorOptions options;
    options.socketPath = root + "/lpt1.sock";
    options.outputDir = root + "/prints";
    std::filesystem::create_directories(options.outputDir);
    emulator = std::make_unique<emu::Emulator>(options);
    emulator->withPrinter(emu::installImageLutModule);
    std::string error;
    ASSERT_TRUE(emulator->start(&error)) << error;
    setenv("VIVORA_LPT1", ("unix:" + options.socketPath).c_str(), 1);
  }

  void TearDown() override {
    emulator->stop();
    emulator.reset();
    unsetenv("VIVORA_LPT1");
    platform::setClock(nullptr);
    StandIn::TearDown();
  }

  // Copies the generated tables into "<common files>\Kestrin Imaging\Lutfiles".
  std::string installLuts() {
    const std::string folder = platform::translatePath("c:\\Program Files\\Common Files\\Kestrin Imaging\\Lutfiles");
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(LUT_DATA_DIR))
      std::filesystem::copy_file(entry.path(), folder + "/" + entry.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
    return folder;
  }

  // Runs fn on the emulated module 129.
  template <class Fn>
  void withImageModule(Fn fn) {
    emulator->withPrinter([&](emu::EmuPrinter& p) { fn(*dynamic_cast<emu::ImageLutModule*>(p.module(129))); });
  }

  platform::VirtualClock clock;
  std::unique_ptr<emu::Emulator> emulator;
};
