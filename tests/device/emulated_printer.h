// A printer emulator on a temporary socket with LPT1 pointed at it, a private
// root folder and a virtual clock, so waits cost no real time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "platform/platform.h"
#include "printer/log.h"
#include "printer/orvane.h"

class EmulatedPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vivora-dev-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    platform::setRootFolder(root);
    platform::clearRegistry();
    platform::setClock(&clock);
    clock.reset();
    emu::EmulatorOptions options;
    options.socketPath = root + "/lpt1.sock";
    emulator = std::make_unique<emu::Emulator>(options);
    std::string error;
    ASSERT_TRUE(emulator->start(&error)) << error;
    setenv("VIVORA_LPT1", ("unix:" + options.socketPath).c_str(), 1);
    theLog.close();
    theLog.open();
    theLog.setLastError(0);
  }

  void TearDown() override {
    emulator->stop();
    emulator.reset();
    theLog.setLastError(0);
    theLog.close();
    unsetenv("VIVORA_LPT1");
    platform::setClock(nullptr);
    platform::setRootFolder("");
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::vector<emu::Event> events(emu::EventKind kind) { return emulator->transcript().events(kind); }
  // Frames are written without an answer, so the emulator may still be
  // taking them in when the write returns.
  std::vector<emu::Event> waitForFrames(std::size_t n) {
    emulator->transcript().waitForCount(emu::EventKind::Frame, n, std::chrono::seconds(5));
    return events(emu::EventKind::Frame);
  }
  std::vector<std::vector<std::uint8_t>> commands() {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& e : events(emu::EventKind::Command)) out.push_back(e.bytes);
    return out;
  }
  // Sends Ping (Control and Status, code 136) on a fresh device.
  BOOL ping(int budget = 0) {
    COrvane device;
    CCommand command(MODULE_CONTROL_STATUS, 136, FLAGS_CHANGE, &device);
    if (budget) command.setTimeBudget(budget);
    return command.send();
  }
  std::size_t reads() { return events(emu::EventKind::Reply).size(); }
  std::string sequenceLog() const {
    std::string path = platform::translatePath("C:\\WINDOWS\\TEMP\\seq") +
                       formatString("%3.3d.txt", (theLog.getSequenceFileNumber() + 9) % 10);
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }

  std::string root;
  platform::VirtualClock clock;
  std::unique_ptr<emu::Emulator> emulator;
};
