#pragma once

// The toolkit's display: an X server (also XWayland) or a Wayland compositor. Every Xlib call
// of the program is made only when ToolkitDisplayIsX11() is true: on Wayland the toolkit's
// display pointer is not an X connection.

// Limits the toolkit to backend `name` ("x11", "wayland"); null leaves the toolkit's own order.
// Called before the toolkit starts. Unlike GDK_BACKEND, nothing reaches the programs the client
// starts.
void RestrictToolkitBackend(const char* name);

// Starts the toolkit on its display, taking the toolkit's own options out of the arguments;
// false when there is no display to open. Called before the toolkit's application starts, so
// that a client started without a desktop ends with a sentence rather than the toolkit's abort.
bool OpenToolkitDisplay(int* argc, char*** argv);

bool ToolkitDisplayIsX11();

// Waits until the X server has carried out all the toolkit has sent it; nothing elsewhere.
void SyncToolkitDisplay();
