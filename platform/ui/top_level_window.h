#pragma once

#include <string>

// Looks on the display for a top-level window whose title is exactly `utf8Title`, shown or not
// (a minimised window is not shown), and, when there is one, shows it again if it was not shown,
// raises it and gives it the focus. Works with and without a window manager. Returns whether a
// window was found.
bool RaiseWindowWithTitle(const std::string& utf8Title);
