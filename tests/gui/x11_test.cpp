// The on-screen backend under Xvfb: the window shows exactly the raster the
// headless run draws, and keys and clicks on it become the same actions.
#include "gui_fixture.h"
#include "platform/x11_backend.h"
#include "printer/back_dlg.h"

// Xlib's macros after every C++ header that could clash with them.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

class OnScreen : public Gui {
 protected:
  void SetUp() override {
    Gui::SetUp();
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    for (int n = 0; n < 50 && display.empty(); ++n) {
      const int number = 90 + (getpid() + n) % 400;
      if (!std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) display = ":" + std::to_string(number);
    }
    ASSERT_FALSE(display.empty());
    server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      execl(xvfb, xvfb, display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 50; ++i) {
      backend = std::make_unique<platform::X11Backend>(display.c_str());
      if (backend->ok()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(backend && backend->ok()) << "no display " << display;
    platform::setWindowBackend(backend.get());
  }
  void TearDown() override {
    platform::setWindowBackend(nullptr);
    backend.reset();
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    Gui::TearDown();
  }
  // Pixels that differ between the screen and the raster.
  int differences(CBackDlg& dlg) {
    const auto shot = backend->capture(&dlg);
    EXPECT_TRUE(shot);
    const platform::RasterDC* r = dlg.raster();
    if (!shot || shot->width() != r->width() || shot->height() != r->height()) return -1;
    int n = 0;
    for (int y = 0; y < r->height(); ++y)
      for (int x = 0; x < r->width(); ++x) n += shot->pixel(x, y) != r->pixel(x, y);
    return n;
  }
  // Sends an event to the window as the X server would deliver it.
  void send(CBackDlg& dlg, XEvent e) {
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    e.xany.window = backend->windowId(&dlg);
    e.xany.display = d;
    XSendEvent(d, e.xany.window, False, 0, &e);
    XSync(d, False);
    XCloseDisplay(d);
  }

  std::string display;
  pid_t server = -1;
  std::unique_ptr<platform::X11Backend> backend;
};

} // namespace

TEST_F(OnScreen, ThePreviewWindowShowsTheHeadlessRaster) {
  auto dib = patternDib(580, 600); // taller than the frame: room to scroll
  CBackDlg dlg(dib.get(), 480, 580, 1, 7, 0, CBackDlg::Modeless{});
  ASSERT_NE(backend->windowId(&dlg), 0u);
  EXPECT_EQ(differences(dlg), 0);

  // Page Down on the keyboard is the scroll bar's page down.
  const POINT before = dlg.scrollPosition();
  XEvent key{};
  key.xkey.type = KeyPress;
  {
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    key.xkey.keycode = XKeysymToKeycode(d, XK_Page_Down);
    XCloseDisplay(d);
  }
  send(dlg, key);
  ASSERT_TRUE(AfxGetThread()->PumpMessage());
  EXPECT_EQ(dlg.scrollPosition().y, before.y + 20) << "flipped: page down moves up the stored rows";
  EXPECT_EQ(differences(dlg), 0) << "the screen follows every paint";

  // A click on the toolbar's Print button prints.
  const RECT print = dlg.toolbar().buttonRect(10);
  XEvent click{};
  click.xbutton.type = ButtonPress;
  click.xbutton.button = Button1;
  click.xbutton.x = (print.left + print.right) / 2;
  click.xbutton.y = (print.top + print.bottom) / 2;
  send(dlg, click);
  ASSERT_TRUE(AfxGetThread()->PumpMessage());
  EXPECT_EQ(dlg.printChosen(), 1);
  EXPECT_EQ(dlg.isClosed(), 1);
}
