// What the shared library adds to the monitor's code: the application
// object, started when the spooler loads the library and ended when it
// unloads it, and the library's entry point.
#include "monitor_app.h"
#include "monitor_entry.h"
#include "monitor_strings.h"
#include "printer/log.h"

namespace {

HINSTANCE g_instance = nullptr;

class MonitorLifetime {
 public:
  MonitorLifetime() : app(kMonitorAppName) { app.InitInstance(); }
  ~MonitorLifetime() { app.ExitInstance(); }

 private:
  CMonitorApp app;
};

MonitorLifetime theApp;

} // namespace

constexpr DWORD DLL_PROCESS_ATTACH = 1;

KORVMON_EXPORT BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
  return TRUE;
}
