// The on-screen window backend: every top-level window of the window layer is
// shown as an X11 window drawing the same raster, and clicks and keys on it
// become the same user actions a script gives. Scripted entries, when there
// are any, still come first.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/window.h"

namespace platform {

class X11Backend : public WindowBackend {
 public:
  // Null: $DISPLAY. Test ok() before use.
  explicit X11Backend(const char* displayName = nullptr);
  ~X11Backend() override;
  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

  bool ok() const;
  std::optional<UserAction> nextAction() override;
  void windowChanged(CWnd* window) override;
  void windowDestroyed(CWnd* window) override;

  // What the screen shows of a window's client area; nullopt when it is not shown.
  std::optional<RasterDC> capture(CWnd* window);
  // The X window id showing a window, 0 when none.
  unsigned long windowId(CWnd* window) const;

 private:
  struct State;
  std::unique_ptr<State> m;
};

// Uses the X11 backend when a display can be opened; true when it did.
bool useX11BackendWhenDisplayPresent();

} // namespace platform
