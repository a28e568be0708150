#include "tests/app/user_script.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wx/dialog.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <cerrno>

// After the others: its macros (None, Bool, ...) would change what they declare.
#include <X11/Xlib.h>

#include "tests/support/x11_windows.h"

extern char** environ;

namespace {

// Takes the arguments by value because argv points into their buffers, which must stay unchanged
// until the spawn. Waits for xdotool to exit; a failed spawn, a signal or a nonzero exit code all
// give false.
bool RunXdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

XErrorHandler toolkitHandler = nullptr;
Display* toolkitDisplay = nullptr;

// The toolkit's own errors still go to its handler; those of the other connections are dropped.
int FilterErrors(Display* display, XErrorEvent* error) {
  if (display != toolkitDisplay || toolkitHandler == nullptr) return 0;
  return toolkitHandler(display, error);
}

}  // namespace

Display* ObserverDisplay() {
  static Display* const display = [] {
    Display* opened = XOpenDisplay(nullptr);
    toolkitDisplay = static_cast<Display*>(wxGetDisplay());
    // Xlib has one error handler per process, so the previous one is kept for FilterErrors to
    // forward to. The toolkit must have its display open before the first call, since this runs
    // once.
    toolkitHandler = XSetErrorHandler(FilterErrors);
    return opened;
  }();
  return display;
}

unsigned long FindShownWindow(const std::string& utf8Title) {
  return FindShownTopLevel(ObserverDisplay(), utf8Title);
}

UserScript::UserScript(std::chrono::milliseconds limit) : limit_(limit) {
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
}

// The timer callback captures this, so it must not fire once the object is going away.
UserScript::~UserScript() { timer_.Stop(); }

UserScript& UserScript::Then(std::string what, std::function<bool()> ready,
                             std::function<void()> act) {
  steps_.push_back({std::move(what), std::move(ready), std::move(act)});
  return *this;
}

UserScript& UserScript::Then(std::string what, std::function<void()> act) {
  return Then(
      std::move(what), [] { return true; }, std::move(act));
}

void UserScript::Start() {
  stepStarted_ = std::chrono::steady_clock::now();
  timer_.Start(10);
}

void UserScript::Tick() {
  if (Finished()) {
    // The steps are over; what they started should end the dialog in good time.
    if (std::chrono::steady_clock::now() - stepStarted_ > limit_) {
      ADD_FAILURE() << "the dialog still runs after the last step";
      timer_.Stop();
      EndAllModalDialogs();
    }
    return;
  }
  // This reference points into steps_, so an action must not call Then on the same script: growing
  // the vector could move the step being run.
  Step& step = steps_[next_];
  if (!step.ready()) {
    if (std::chrono::steady_clock::now() - stepStarted_ > limit_) {
      ADD_FAILURE() << "the step \"" << step.what << "\" never became ready";
      // Skips the remaining steps, so Finished() also turns true after a timeout.
      next_ = steps_.size();
      timer_.Stop();
      EndAllModalDialogs();
    }
    return;
  }
  ++next_;
  // The limit applies to each step afresh, not to the whole script.
  stepStarted_ = std::chrono::steady_clock::now();
  // The step is counted as done before it acts: an action may run a nested event loop in which
  // this timer fires again.
  step.act();
}

bool ClickAt(const wxPoint& p) {
  return RunXdotool({"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"});
}

bool DoubleClickAt(const wxPoint& p) {
  return RunXdotool({"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "--repeat",
                     "2", "--delay", "60", "1"});
}

bool PressKeyIn(const std::string& utf8Title, const std::string& keyName) {
  const Window window = FindShownWindow(utf8Title);
  if (window == 0) return false;
  Display* display = ObserverDisplay();
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  // xdotool sends the key over its own connection, so the server must have processed the focus
  // change first.
  XSync(display, False);
  return RunXdotool({"key", keyName});
}

bool AskToClose(const std::string& utf8Title) {
  const Window window = FindShownWindow(utf8Title);
  if (window == 0) return false;
  Display* display = ObserverDisplay();
  SendCloseRequest(display, window);
  XSync(display, False);
  return true;
}

wxPoint CentreOf(const wxWindow& window) {
  const wxRect rect = window.GetScreenRect();
  // A 200 by 80 window at (100, 50) gives (200, 90).
  return rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
}

void EndAllModalDialogs() {
  std::vector<wxDialog*> modal;
  for (wxWindow* window : wxTopLevelWindows) {
    if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog != nullptr && dialog->IsModal()) {
      modal.push_back(dialog);
    }
  }
  // The list runs from the oldest window to the newest.
  for (auto it = modal.rbegin(); it != modal.rend(); ++it) (*it)->EndModal(wxID_CANCEL);
}
