// X11 backend: XPutImage of each window's raster, events into user actions.
#include "platform/x11_backend.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

// Two presses of the same button on the same window less than this many milliseconds apart, by
// server timestamps, make a double click.
constexpr unsigned long kDoubleClickMs = 400;

// Counts the zero bits below the lowest set bit of a colour mask, so a byte can be moved to that
// channel and back: 0xFF0000 gives 16, 0xFF00 gives 8, and an empty mask gives 0.
int shiftOf(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

} // namespace

// Holds the display connection, the X window made for each CWnd, and the last button press, which
// translate compares the next press against to find double clicks.
struct X11Backend::State {
  Display* display = nullptr;
  Atom deleteWindow = 0;
  std::map<CWnd*, Window> windows;
  Time lastPress = 0;
  unsigned lastButton = 0;
  Window lastWindow = 0;

  // Finds which CWnd an X window belongs to by walking the map by value; events for windows not in
  // the map get nullptr and are dropped by translate.
  CWnd* owner(Window w) const {
    for (const auto& [wnd, x] : windows)
      if (x == w) return wnd;
    return nullptr;
  }

  // Copies the CWnd's raster into the X window at full size; a window with no raster or an empty
  // one is left as it is.
  void draw(CWnd* wnd, Window w) {
    const RasterDC* r = wnd->raster();
    if (!r || r->width() <= 0 || r->height() <= 0) return;
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    const int depth = DefaultDepth(display, DefaultScreen(display));
    // Each raster pixel is three bytes, and each byte is shifted to where the default visual's
    // mask for that channel begins: the first byte goes to red, the second to green, the third to
    // blue.
    const int rs = shiftOf(visual->red_mask), gs = shiftOf(visual->green_mask), bs = shiftOf(visual->blue_mask);
    // XDestroyImage frees the data with free().
    auto* data = static_cast<std::uint32_t*>(std::malloc(static_cast<std::size_t>(r->width()) * r->height() * 4));
    if (!data) return;
    for (int y = 0; y < r->height(); ++y) {
      const std::uint8_t* p = r->row(y);
      std::uint32_t* out = data + static_cast<std::size_t>(y) * r->width();
      for (int x = 0; x < r->width(); ++x, p += 3)
        out[x] = (std::uint32_t{p[0]} << rs) | (std::uint32_t{p[1]} << gs) | (std::uint32_t{p[2]} << bs);
    }
    // The image takes the malloc'd buffer as its own data, with 32 bits per pixel; only if it
    // cannot be created does this code free the buffer itself.
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(data), static_cast<unsigned>(r->width()),
                                 static_cast<unsigned>(r->height()), 32, 0);
    if (!image) {
      std::free(data);
      return;
    }
    XPutImage(display, w, DefaultGC(display, DefaultScreen(display)), image, 0, 0, 0, 0,
              static_cast<unsigned>(r->width()), static_cast<unsigned>(r->height()));
    // Frees both the image and the pixel buffer, so data must not be used after this.
    XDestroyImage(image);
  }

  // Turns one X event into a user action, or nullopt when the event means nothing to the program
  // or belongs to no known window.
  std::optional<UserAction> translate(XEvent& e) {
    CWnd* wnd = owner(e.xany.window);
    if (!wnd) return std::nullopt;
    UserAction a;
    switch (e.type) {
      case Expose:
        // Only the last Expose of a series redraws, and it redraws the whole raster once rather
        // than each exposed piece.
        if (e.xexpose.count == 0) draw(wnd, e.xany.window);
        return std::nullopt;
      case ClientMessage:
        // Only WM_DELETE_WINDOW becomes Close; it is delivered because windowChanged registers
        // that protocol on each window it creates.
        if (static_cast<Atom>(e.xclient.data.l[0]) != deleteWindow) return std::nullopt;
        a.kind = UserAction::Close;
        return a;
      case ButtonPress: {
        const POINT p{e.xbutton.x, e.xbutton.y};
        const bool twice = e.xbutton.button == lastButton && e.xbutton.window == lastWindow &&
                           e.xbutton.time - lastPress < kDoubleClickMs;
        // The press is recorded before any other check, so toolbar clicks and wheel steps also
        // count as the previous press.
        lastPress = e.xbutton.time;
        lastButton = e.xbutton.button;
        lastWindow = e.xbutton.window;
        // A click on a toolbar button is its command.
        for (CWnd* c : wnd->children())
          if (c->controlClass() == ATOM_TOOLBAR) {
            const POINT o = c->clientOrigin();
            if (const int id = static_cast<CToolBarCtrl*>(c)->toolAt({p.x - o.x, p.y - o.y});
                id && e.xbutton.button == Button1) {
              a.kind = UserAction::Command;
              a.id = id;
              return a;
            }
          }
        // Buttons 4 and 5 are the mouse wheel, one line up or down on the vertical bar.
        if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
          a.kind = UserAction::Scroll;
          a.bar = SB_VERT;
          a.code = e.xbutton.button == Button4 ? SB_LINEUP : SB_LINEDOWN;
          return a;
        }
        if (!twice) return std::nullopt;
        // Clearing the time means a third quick click does not pair with the second to make
        // another double click.
        lastPress = 0;
        a.kind = e.xbutton.button == Button3 ? UserAction::RDblClk : UserAction::LDblClk;
        a.point = p;
        return a;
      }
      case KeyPress: {
        // Keys are looked up without modifiers; arrows, paging, Home and End scroll, Return and
        // Escape are the OK and Cancel commands, and any other key is ignored.
        const KeySym key = XLookupKeysym(&e.xkey, 0);
        a.kind = UserAction::Scroll;
        switch (key) {
          case XK_Page_Down: a.code = SB_PAGEDOWN; return a;
          case XK_Page_Up: a.code = SB_PAGEUP; return a;
          case XK_Down: a.code = SB_LINEDOWN; return a;
          case XK_Up: a.code = SB_LINEUP; return a;
          case XK_Home: a.code = SB_TOP; return a;
          case XK_End: a.code = SB_BOTTOM; return a;
          case XK_Left: a.bar = SB_HORZ; a.code = SB_LINEUP; return a;
          case XK_Right: a.bar = SB_HORZ; a.code = SB_LINEDOWN; return a;
          case XK_Return: a.kind = UserAction::Command; a.id = IDOK; return a;
          case XK_Escape: a.kind = UserAction::Command; a.id = IDCANCEL; return a;
          default: return std::nullopt;
        }
      }
      default:
        return std::nullopt;
    }
  }
};

// If the display cannot be opened, display stays null, ok() is false and every other method does
// nothing or returns nothing.
X11Backend::X11Backend(const char* displayName) : m(std::make_unique<State>()) {
  m->display = XOpenDisplay(displayName);
  if (m->display) m->deleteWindow = XInternAtom(m->display, "WM_DELETE_WINDOW", False);
}

X11Backend::~X11Backend() {
  if (!m->display) return;
  // X windows still in the map are destroyed before the connection closes.
  for (const auto& [wnd, w] : m->windows) XDestroyWindow(m->display, w);
  XCloseDisplay(m->display);
}

bool X11Backend::ok() const { return m->display != nullptr; }

// Returns 0 for a CWnd that has no X window yet; capture takes 0 as no window.
unsigned long X11Backend::windowId(CWnd* window) const {
  auto it = m->windows.find(window);
  return it == m->windows.end() ? 0 : it->second;
}

// Creates the X window the first time a CWnd is seen, then brings its title, visibility, place,
// size and content in line with the CWnd.
void X11Backend::windowChanged(CWnd* wnd) {
  if (!m->display || !wnd) return;
  RECT frame, client;
  wnd->GetWindowRect(&frame);
  wnd->GetClientRect(&client);
  // X refuses windows of zero size, so an empty client area still gets a 1 by 1 window.
  const unsigned width = static_cast<unsigned>(std::max<LONG>(client.right, 1));
  const unsigned height = static_cast<unsigned>(std::max<LONG>(client.bottom, 1));
  // The X window covers only the client area, so it is moved in by the frame width and, when the
  // style has the full WS_CAPTION bits, by the caption height as well.
  const int x = frame.left + kFrameWidth;
  const int y = frame.top + kFrameWidth + ((wnd->GetStyle() & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0);
  auto it = m->windows.find(wnd);
  if (it == m->windows.end()) {
    const int screen = DefaultScreen(m->display);
    const Window w = XCreateSimpleWindow(m->display, RootWindow(m->display, screen), x, y, width, height, 0,
                                         BlackPixel(m->display, screen), BlackPixel(m->display, screen));
    // Only exposure, button and key events are asked for, which are the ones translate handles.
    XSelectInput(m->display, w, ExposureMask | ButtonPressMask | KeyPressMask);
    XSetWMProtocols(m->display, w, &m->deleteWindow, 1);
    it = m->windows.emplace(wnd, w).first;
  }
  const Window w = it->second;
  XStoreName(m->display, w, wnd->GetWindowText().c_str());
  // A hidden window is unmapped but kept, so showing it again reuses the same X window.
  if (!(wnd->GetStyle() & WS_VISIBLE)) {
    XUnmapWindow(m->display, w);
    XFlush(m->display);
    return;
  }
  XMoveResizeWindow(m->display, w, x, y, width, height);
  XMapWindow(m->display, w);
  m->draw(wnd, w);
  // XSync waits until the server has handled the map and the image, so a capture right after sees
  // the new content.
  XSync(m->display, False);
}

void X11Backend::windowDestroyed(CWnd* wnd) {
  auto it = m->windows.find(wnd);
  if (it == m->windows.end()) return;
  if (m->display) {
    XDestroyWindow(m->display, it->second);
    XFlush(m->display);
  }
  // The map entry goes even with no display, so a later windowChanged for the same CWnd starts
  // fresh.
  m->windows.erase(it);
}

// Scripted entries come first, and unreadable ones are skipped; only when none are left are X
// events read, and the call ends with nullopt once there is no display or no window left to act
// on.
std::optional<UserAction> X11Backend::nextAction() {
  for (;;) {
    if (const std::optional<std::string> entry = nextScripted()) {
      if (auto a = parseUserAction(*entry)) return a;
      continue;
    }
    if (!m->display || m->windows.empty()) return std::nullopt;
    while (XPending(m->display)) {
      XEvent e;
      XNextEvent(m->display, &e);
      // Events that translate does not turn into an action are used up and dropped while the queue
      // is drained.
      if (auto a = m->translate(e)) return a;
    }
    pollfd p{ConnectionNumber(m->display), POLLIN, 0};
    // Waits at most 200 ms for new events, then loops so scripted entries are looked at again; a
    // failed poll ends the wait with nullopt.
    if (::poll(&p, 1, 200) < 0) return std::nullopt;
  }
}

// Reads a mapped, viewable window back from the server as 0xRRGGBB pixels; unknown, unmapped or
// unreadable windows give nullopt.
std::optional<RasterDC> X11Backend::capture(CWnd* wnd) {
  const unsigned long id = windowId(wnd);
  if (!m->display || !id) return std::nullopt;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(m->display, id, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  XImage* image = XGetImage(m->display, id, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  RasterDC out(attributes.width, attributes.height);
  const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long px = XGetPixel(image, x, y);
      // Each channel is masked and moved down to bit 0, then up to its byte: with red_mask
      // 0xFF0000, rs is 16 and the red byte lands at bits 16 to 23 again.
      out.setPixel(x, y, static_cast<std::uint32_t>((((px & image->red_mask) >> rs) << 16) |
                                                    (((px & image->green_mask) >> gs) << 8) |
                                                    ((px & image->blue_mask) >> bs)));
    }
  XDestroyImage(image);
  return out;
}

// Uses X11 only when DISPLAY is set and not empty; a connection that fails is deleted and tried
// again on a later call.
bool useX11BackendWhenDisplayPresent() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // Made once and never deleted, so later calls reuse the same connection and its windows.
  static X11Backend* backend = nullptr; // lives as long as the program's windows
  if (!backend) {
    auto* candidate = new X11Backend(display);
    if (!candidate->ok()) {
      delete candidate;
      return false;
    }
    backend = candidate;
  }
  setWindowBackend(backend);
  return true;
}

} // namespace platform
