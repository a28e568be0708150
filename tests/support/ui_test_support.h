#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>

#include <chrono>
#include <functional>

// Helpers of the desktop tests. All run on the user-interface thread.

// Runs the event loop until `done` answers true (checked at every tick of a short timer) or
// `limit` has passed; returns what `done` answers last.
bool RunEventLoopUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

// Waits until the display has carried out everything the program has sent it.
void SyncDisplay();

// True when the screen can be read back pixel for pixel (a true-colour display).
bool ScreenIsTrueColour();

// The screen's pixels in `rect` (screen coordinates).
wxImage CaptureScreen(const wxRect& rect);

// Clicks the close box of the shown top-level window titled `title` the way a window manager
// does: asks the window to close. False when there is no such window.
bool ClickCloseBox(const wxString& title);

// True when a top-level window titled `title` is shown.
bool TopLevelWindowShown(const wxString& title);
