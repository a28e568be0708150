#pragma once

#include <string>

// Looks on the display for a top-level window whose title is exactly `utf8Title`, shown or not
// (a minimised window is not shown), and, when there is one, shows it again if it was not shown,
// raises it and gives it the focus. Works with and without a window manager. Returns whether a
// window was found. On an X display (see display_kind.h) and on Windows; elsewhere false, with
// no X call.
bool RaiseWindowWithTitle(const std::string& utf8Title);

// Whether RaiseWindowWithTitle can see other programs' windows on this display (X, Windows):
// elsewhere another copy is found by SingleCopyLock instead.
bool CanSearchOtherWindows();

// Restores this process's own shown top-level window titled `utf8Title` if it is minimised, and
// raises it. For a later copy's request on a display where windows of other
// programs cannot be searched. Called on the user-interface thread.
void ShowOwnWindowWithTitle(const std::string& utf8Title);
