#include "tests/support/ui_test_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <optional>
#include <string>

namespace {

Display* XDisplay() { return static_cast<Display*>(wxGetDisplay()); }

std::optional<std::string> WindowTitle(Display* display, Window window) {
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8String, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::string title(reinterpret_cast<char*>(data), count);
  XFree(data);
  return title;
}

// The shown top-level window titled `title`; 0 when there is none. Without a window manager
// the top-level windows are the root's own children.
Window FindTopLevel(const wxString& title) {
  Display* display = XDisplay();
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  const std::string wanted = title.utf8_string();
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    if (WindowTitle(display, children[i]) == wanted) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

int MaskShift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

bool RunEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  wxGUIEventLoop loop;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (done() || std::chrono::steady_clock::now() >= deadline) loop.Exit();
  });
  timer.Start(10);
  loop.Run();
  timer.Stop();
  return done();
}

void SyncDisplay() { XSync(XDisplay(), False); }

bool ScreenIsTrueColour() {
  Display* display = XDisplay();
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  return visual->c_class == TrueColor && DefaultDepth(display, DefaultScreen(display)) >= 24;
}

wxImage CaptureScreen(const wxRect& rect) {
  Display* display = XDisplay();
  XSync(display, False);
  XImage* shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y,
                           static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height),
                           AllPlanes, ZPixmap);
  wxImage image(rect.width, rect.height);
  if (shot == nullptr) return image;
  const int redShift = MaskShift(shot->red_mask);
  const int greenShift = MaskShift(shot->green_mask);
  const int blueShift = MaskShift(shot->blue_mask);
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      image.SetRGB(x, y, static_cast<unsigned char>((pixel & shot->red_mask) >> redShift),
                   static_cast<unsigned char>((pixel & shot->green_mask) >> greenShift),
                   static_cast<unsigned char>((pixel & shot->blue_mask) >> blueShift));
    }
  }
  XDestroyImage(shot);
  return image;
}

bool ClickCloseBox(const wxString& title) {
  Display* display = XDisplay();
  const Window window = FindTopLevel(title);
  if (window == 0) return false;
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  return true;
}

bool TopLevelWindowShown(const wxString& title) { return FindTopLevel(title) != 0; }
