#pragma once

#include <wx/gdicmn.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class wxWindow;

// A person at the desktop, as a list of steps: each waits until its condition holds, then acts.
// The steps run from a timer, so they go on inside whatever event loop runs, a nested modal
// dialog's or a message box's included, and an action never waits inside a handler. Actions
// that reach the windows through the display (clicks, keys) are carried out by the X server
// and arrive as any user's input.
class UserScript {
 public:
  explicit UserScript(std::chrono::milliseconds limit = std::chrono::seconds(60));
  ~UserScript();
  UserScript(const UserScript&) = delete;
  UserScript& operator=(const UserScript&) = delete;

  UserScript& Then(std::string what, std::function<bool()> ready, std::function<void()> act);
  UserScript& Then(std::string what, std::function<void()> act);

  // Starts the steps. When one does not become ready within the limit, the test fails, the
  // steps stop and every modal dialog is ended, so the test can finish.
  void Start();
  bool Finished() const { return next_ == steps_.size(); }

 private:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  void Tick();

  std::vector<Step> steps_;
  size_t next_ = 0;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point stepStarted_;
  wxTimer timer_;
};

// Input through the display (the X test extension, by the xdotool program): a left click, a
// double click, and a key by its X name ("Escape", "Return") for the shown top-level window
// titled `utf8Title`, which first gets the keyboard focus (no window manager hands it out).
// Each returns once the X server has the input; the program that owns the window handles it in
// its own time.
bool ClickAt(const wxPoint& screenPoint);
bool DoubleClickAt(const wxPoint& screenPoint);
bool PressKeyIn(const std::string& utf8Title, const std::string& keyName);

// The shown top-level window titled `utf8Title` (of any program), 0 when there is none.
unsigned long FindShownWindow(const std::string& utf8Title);

// Asks the shown top-level window titled `utf8Title` to close, as its close box does. False
// when there is no such window.
bool AskToClose(const std::string& utf8Title);

// A display connection of this program's own, for looking at windows of other programs, which
// may go away at any moment: an error on it (a window that has gone) is ignored, where the
// toolkit's connection would end the program.
struct _XDisplay* ObserverDisplay();

// The centre of `window` on the screen.
wxPoint CentreOf(const wxWindow& window);

// Ends every modal dialog of this program, innermost first.
void EndAllModalDialogs();
