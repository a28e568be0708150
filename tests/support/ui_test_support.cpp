/*
 * Lets desktop tests wait for the program and see what it shows. Waiting runs a wx event loop;
 * reading pixels, finding windows and asking them to close go straight to the X server over wx's
 * own display connection.
 */
#include "tests/support/ui_test_support.h"

#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <string>

// After the others: its macros (None, Bool, ...) would change what they declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x11_windows.h"

namespace {

Display* XDisplay() { return static_cast<Display*>(wxGetDisplay()); }

// The shown top-level window titled `title`; 0 when there is none.
Window FindTopLevel(const wxString& title) {
  return FindShownTopLevel(XDisplay(), title.utf8_string());
}

// Counts the zero bits below a colour mask: 0xFF0000 gives 16. An empty mask gives 0 instead of
// looping for ever.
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
  // The timer wakes the loop even when no other event comes, so the limit holds in an idle
  // program. `done` runs at each tick and once more at the end, so it must bear repeated calls.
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
  // CaptureScreen needs eight bits per colour; at depth 16 a full red would read as 31.
  return visual->c_class == TrueColor && DefaultDepth(display, DefaultScreen(display)) >= 24;
}

wxImage CaptureScreen(const wxRect& rect) {
  Display* display = XDisplay();
  // Drawing already requested must be on the screen before it is read.
  XSync(display, False);
  XImage* shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y,
                           static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height),
                           AllPlanes, ZPixmap);
  wxImage image(rect.width, rect.height);
  // The caller then gets a black image of the requested size.
  if (shot == nullptr) return image;
  const int redShift = MaskShift(shot->red_mask);
  const int greenShift = MaskShift(shot->green_mask);
  const int blueShift = MaskShift(shot->blue_mask);
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      // With a red mask of 0xFF0000, pixel 0x336699 gives 0x330000, shifted down to 0x33.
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
  SendCloseRequest(display, window);
  // Sends the request out now. True means that it was sent; the window closes only once its event
  // loop handles it.
  XFlush(display);
  return true;
}

bool TopLevelWindowShown(const wxString& title) { return FindTopLevel(title) != 0; }
