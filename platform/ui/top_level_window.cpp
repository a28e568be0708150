#include "platform/ui/top_level_window.h"

#include <wx/toplevel.h>

#include "platform/ui/display_kind.h"

// Last: their macros would change what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

std::string WindowTitle(Display* display, Window window) {
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netWmName, 0, 4096, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && type == utf8 && format == 8) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  if (data != nullptr) XFree(data);
  XTextProperty text{};
  if (XGetWMName(display, window, &text) != 0 && text.value != nullptr) {
    char** list = nullptr;
    int listCount = 0;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &listCount) >= Success &&
        listCount > 0) {
      title = list[0];
      XFreeStringList(list);
    }
    XFree(text.value);
  }
  return title;
}

// Searches the tree under `window`: a window manager puts the program's window inside a frame
// of its own, so the titled window need not be a child of the root. With `shownOnly` false a
// window that is not on the screen counts too: a minimised window is unmapped.
Window FindTitled(Display* display, Window window, const std::string& title, int depth,
                  bool shownOnly) {
  XWindowAttributes attributes{};
  if (window != DefaultRootWindow(display) && XGetWindowAttributes(display, window, &attributes) &&
      (!shownOnly || attributes.map_state == IsViewable) && WindowTitle(display, window) == title) {
    return window;
  }
  if (depth > 4) return None;
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return None;
  Window found = None;
  for (unsigned int i = count; i-- > 0 && found == None;) {
    found = FindTitled(display, children[i], title, depth + 1, shownOnly);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// A window can go away between the search and the raise: its errors are not fatal here.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool CanSearchOtherWindows() { return ToolkitDisplayIsX11(); }

bool RaiseWindowWithTitle(const std::string& utf8Title) {
  if (!ToolkitDisplayIsX11()) return false;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return false;
  Display* d = display.get();
  auto* previousHandler = XSetErrorHandler(IgnoreErrors);
  struct RestoreHandler {
    decltype(previousHandler) handler;
    ~RestoreHandler() { XSetErrorHandler(handler); }
  } restore{previousHandler};
  // A shown window first; else any, as a minimised one.
  Window window = FindTitled(d, DefaultRootWindow(d), utf8Title, 0, true);
  if (window == None) window = FindTitled(d, DefaultRootWindow(d), utf8Title, 0, false);
  if (window == None) return false;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, window, &attributes) && attributes.map_state != IsViewable) {
    // Mapping a minimised window again is how it is restored: a window manager takes the map as
    // the request; without one the window simply shows again.
    XMapRaised(d, window);
  }

  // With a window manager, ask it to activate the window; without one, raise and focus it here.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // from an application
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XRaiseWindow(d, window);
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
  return true;
}

void ShowOwnWindowWithTitle(const std::string& utf8Title) {
  const wxString title = wxString::FromUTF8(utf8Title);
  // The last one made is the one on top: the wizard over the hidden main window, and so on.
  for (auto node = wxTopLevelWindows.GetLast(); node != nullptr; node = node->GetPrevious()) {
    auto* window = dynamic_cast<wxTopLevelWindow*>(node->GetData());
    // A hidden one is over (the main window during the wizard). Show() is not called: on a
    // dialog it runs the dialog's initialisation again.
    if (window == nullptr || window->GetTitle() != title || !window->IsShown()) continue;
    if (window->IsIconized()) window->Iconize(false);
    window->Raise();
    return;
  }
}
