#pragma once

// Which display backend the toolkit is asked to use, chosen from the session's variables before
// the toolkit starts.
enum class DisplayBackend {
  TOOLKIT_DEFAULT,  // nothing asked: the player's own GDK_BACKEND, or no display named at all
  X11,              // an X server, XWayland in a Wayland session
  WAYLAND,          // a Wayland session without any X server
};

// An X display is taken whenever there is one, also in a Wayland session (as XWayland): the
// second-copy search by title then works across every copy, and so does the rest of the X11
// path. Without one, the Wayland compositor. A GDK_BACKEND the player set is left to the
// toolkit. Empty values count as unset.
DisplayBackend ChooseDisplayBackend(const char* display, const char* waylandDisplay,
                                    const char* gdkBackend);

// The choice for this process's variables DISPLAY, WAYLAND_DISPLAY and GDK_BACKEND.
DisplayBackend ChooseDisplayBackendFromEnvironment();

// The toolkit's name of the backend; null for TOOLKIT_DEFAULT.
const char* DisplayBackendName(DisplayBackend backend);
