// Stands in for a program that patch.exe starts ("rvq.mpr", "kelda_login.mpr"): appends one line
// to "<its own path>-runs" with its arguments and the number of windows of patch.exe shown on the
// display at the moment it started:
//   ARG ARG ...|windows=N
// N is -1 when the display cannot be reached.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// patch.exe's windows close while they are counted: a window gone between the listing and its
// attributes is no error here (the default handler would end this program before its line).
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

int ShownWindowsOfPatch() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  XSetErrorHandler(IgnoreErrors);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int shown = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      XClassHint hint{};
      if (!XGetWindowAttributes(display, children[i], &attributes) ||
          attributes.map_state != IsViewable || !XGetClassHint(display, children[i], &hint)) {
        continue;
      }
      if (hint.res_name != nullptr && std::string(hint.res_name) == "patch.exe") ++shown;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  line += "|windows=" + std::to_string(ShownWindowsOfPatch()) + "\n";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  const std::string log = std::string(self, static_cast<size_t>(n)) + "-runs";
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  // One write: the lines of two runs never mix.
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return written ? 0 : 1;
}
