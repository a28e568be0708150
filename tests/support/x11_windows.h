#pragma once

// Top-level windows on the X display, for the desktop tests. Include it after the toolkit's and
// the test framework's headers: Xlib's macros (None, Bool, Status, ...) would change what they
// declare.

#include <X11/Xlib.h>

#include <string>

// The window's title as the program set it (UTF-8); empty when it has none.
std::string WindowTitle(Display* display, Window window);

// The shown top-level window titled `utf8Title`, the topmost when there are several; 0 when
// there is none. Without a window manager the top-level windows are the root's own children.
Window FindShownTopLevel(Display* display, const std::string& utf8Title);

// Asks `window` to close, the way a window manager does when its close box is clicked.
void SendCloseRequest(Display* display, Window window);
