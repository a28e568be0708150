#include "platform/ui/display_kind.h"

// One display, the desktop's: there is no backend to choose and nothing to wait for.

void RestrictToolkitBackend(const char*) {}

bool ToolkitDisplayIsX11() { return false; }

void SyncToolkitDisplay() {}
