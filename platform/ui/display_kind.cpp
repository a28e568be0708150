#include "platform/ui/display_kind.h"

#include <dlfcn.h>
#include <wx/utils.h>

#include <cstdio>

#include <gtk/gtk.h>

// Last: its macros would change what the headers above declare.
#include <X11/Xlib.h>

void RestrictToolkitBackend(const char* name) {
  if (name == nullptr) return;
  // The toolkit's display layer is loaded with wx, but its headers are not part of wx's: the
  // one function is looked up by name.
  using SetAllowedBackends = void (*)(const char*);
  auto* restrict =
      reinterpret_cast<SetAllowedBackends>(dlsym(RTLD_DEFAULT, "gdk_set_allowed_backends"));
  if (restrict == nullptr) {
    std::fprintf(stderr, "patch.exe: cannot choose the display backend %s\n", name);
    return;
  }
  restrict(name);
}

bool OpenToolkitDisplay(int* argc, char*** argv) { return gtk_init_check(argc, argv) != FALSE; }

bool ToolkitDisplayIsX11() {
  const wxDisplayInfo info = wxGetDisplayInfo();
  return info.type == wxDisplayX11 && info.dpy != nullptr;
}

void SyncToolkitDisplay() {
  if (!ToolkitDisplayIsX11()) return;
  XSync(static_cast<Display*>(wxGetDisplayInfo().dpy), False);
}
