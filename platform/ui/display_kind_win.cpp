#include "platform/ui/display_kind.h"

// One display, the desktop's: there is no backend to choose and nothing to wait for.

void RestrictToolkitBackend(const char*) {}

bool ToolkitDisplayIsX11() { return false; }

void SyncToolkitDisplay() {}

// The desktop is there whenever a program runs on it.
bool OpenToolkitDisplay(int*, char***) { return true; }
