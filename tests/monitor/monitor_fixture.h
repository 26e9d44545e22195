// The monitor's code against an emulated printer: the spooler's side (a port
// monitor of our own), the full motor and image modules, and helpers to open
// ports, start jobs and read what the user was shown.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "emulated_printer.h"
#include "emulator/emu_image_lut.h"
#include "emulator/emu_motors.h"
#include "emulator/emu_spread.h"
#include "lang/strings_en.h"
#include "monitor_entry.h"
#include "monitor_strings.h"
#include "platform/platform.h"
#include "port_record.h"

// The port monitor below the language monitor: records what it was asked.
struct FakePortMonitor {
  static inline std::atomic<bool> openSucceeds{true};
  static inline std::atomic<int> opens{0};
  static inline std::atomic<int> closes{0};
  static inline std::mutex lock; // guards lastOpened
  static inline std::string lastOpened;
  static inline int handleValue = 0x5EED;

  static BOOL OpenPort(LPSTR name, HANDLE* handle) {
    ++opens;
    {
      std::lock_guard<std::mutex> guard(lock);
      lastOpened = name ? name : "";
    }
    if (!openSucceeds) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    *handle = &handleValue;
    return TRUE;
  }
  static BOOL ClosePort(HANDLE handle) {
    if (handle == &handleValue) ++closes;
    return TRUE;
  }
  static MONITOR table() {
    MONITOR m{};
    m.pfnOpenPort = OpenPort;
    m.pfnClosePort = ClosePort;
    return m;
  }
  static void reset() {
    openSucceeds = true;
    opens = 0;
    closes = 0;
    lastOpened.clear();
  }
};

// Look-up-table files for every film and intensity in the root's Lutfiles
// folder: any bytes make a table the emulated printer can expose through.
inline void installTestLuts() {
  const std::string folder =
      platform::translatePath("c:\\Program Files\\Common Files\\Kestrin Imaging\\Lutfiles");
  std::filesystem::create_directories(folder);
  for (char film : {'H', 'Z', 'P'})
    for (char intensity = '0'; intensity <= '4'; ++intensity) {
      std::ofstream out(folder + "/" + film + "lutT2I" + intensity + ".lut", std::ios::binary);
      for (int i = 0; i < 768; ++i) out.put(static_cast<char>(i & 0xFF));
    }
}

// Pings counted, and the door opening or closing at a given ping.
struct PingScript {
  std::atomic<int> pings{0};
  std::atomic<int> doorOpensAtPing{0};
  std::atomic<int> doorClosesAtPing{0};
};

// Full modules, and a Ping that the printer answers while it reports a
// device error: the error code, not the ping, tells the flows what is wrong.
inline void installPrinter(emu::Emulator& e, PingScript& script) {
  e.withPrinter([&script](emu::EmuPrinter& p) {
    emu::installMotorModules(p);
    emu::installImageLutModule(p);
    emu::EmuModule* control = p.module(emu::MODULE_CONTROL);
    control->onButton(136, [control, &script](const emu::Command&, emu::Reply& r) {
      const int n = ++script.pings;
      if (n == script.doorOpensAtPing) control->setByte(10, emu::kErrorDoorOpen);
      if (n == script.doorClosesAtPing) control->setByte(10, 0);
      control->setByte(5, emu::STATUS_SUCCESS);
      r.setStatus(emu::STATUS_SUCCESS);
    });
  });
}

class MonitorTest : public EmulatedPrinter {
 protected:
  void SetUp() override {
    EmulatedPrinter::SetUp();
    if (HasFatalFailure()) return;
    installPrinter(*emulator, script);
    RegisterMonitorStrings();
    platform::setTerminalPrompts(false);
    platform::clearShownMessageBoxes();
    platform::setScript({});
    FakePortMonitor::reset();
    ASSERT_TRUE(InitializeMonitorEx(nullptr, &monitor));
  }

  void TearDown() override {
    while (pIniFirstPort) OrvMonClosePort(pIniFirstPort);
    platform::setScript({});
    EmulatedPrinter::TearDown();
  }

  IniPort* openPort(const char* name = "LPT1:", const char* printer = "Kestrin Photo Printer") {
    MONITOR portMonitor = FakePortMonitor::table();
    HANDLE h = nullptr;
    std::string n = name, p = printer;
    if (!monitor.pfnOpenPortEx(n.data(), p.data(), &h, &portMonitor)) return nullptr;
    return static_cast<IniPort*>(h);
  }
  BOOL startDoc(IniPort* port, const char* printer = "Kestrin Photo Printer", DWORD jobId = 7) {
    std::string p = printer;
    return monitor.pfnStartDocPort(port, p.data(), jobId, 1, nullptr);
  }
  void setError1(std::uint8_t code) { ASSERT_TRUE(emulator->setMemory(128, 10, {code})); }
  template <class Module, class Fn>
  auto onModule(std::uint8_t id, Fn fn) {
    decltype(fn(std::declval<Module&>())) out{};
    emulator->withPrinter([&](emu::EmuPrinter& p) { out = fn(static_cast<Module&>(*p.module(id))); });
    return out;
  }
  int ejects() { return onModule<emu::EmuSpreadMotor>(131, [](emu::EmuSpreadMotor& m) { return m.ejectCount(); }); }
  unsigned prints() { return onModule<emu::ImageLutModule>(129, [](emu::ImageLutModule& m) { return m.prints(); }); }
  std::size_t resets() { return events(emu::EventKind::Reset).size(); }
  static std::vector<platform::MessageBoxRecord> boxes() { return platform::shownMessageBoxes(); }
  static std::string text(unsigned id) { return korvmon_lang::englishString(id); }

  MONITOR monitor{};
  PingScript script;
  std::atomic<int>& pings = script.pings;
  std::atomic<int>& doorOpensAtPing = script.doorOpensAtPing;
  std::atomic<int>& doorClosesAtPing = script.doorClosesAtPing;
};
