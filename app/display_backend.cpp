/*
 * Turns three session variables into one backend choice and that choice into a name for the
 * toolkit. The choosing itself works on plain strings, and a thin wrapper feeds it the process's
 * environment.
 */
#include "app/display_backend.h"

#include <cstdlib>

namespace {

bool Named(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

DisplayBackend ChooseDisplayBackend(const char* display, const char* waylandDisplay,
                                    const char* gdkBackend) {
  // The order decides: with DISPLAY ":0" and WAYLAND_DISPLAY "wayland-0", the second test already
  // returns X11.
  if (Named(gdkBackend)) return DisplayBackend::TOOLKIT_DEFAULT;
  if (Named(display)) return DisplayBackend::X11;
  if (Named(waylandDisplay)) return DisplayBackend::WAYLAND;
  return DisplayBackend::TOOLKIT_DEFAULT;
}

DisplayBackend ChooseDisplayBackendFromEnvironment() {
  return ChooseDisplayBackend(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                              std::getenv("GDK_BACKEND"));
}

const char* DisplayBackendName(DisplayBackend backend) {
  switch (backend) {
    case DisplayBackend::X11:
      return "x11";
    case DisplayBackend::WAYLAND:
      return "wayland";
    case DisplayBackend::TOOLKIT_DEFAULT:
      break;
  }
  return nullptr;
}
