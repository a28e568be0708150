#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Calls from worker threads into a window. A window owns a WindowLife, shared with every call
// made into it; when the window ends, calls not yet run are dropped and callers waiting for
// one are released, so no worker touches a window that is gone or waits on it for ever.

class WindowLife {
 public:
  WindowLife() = default;
  WindowLife(const WindowLife&) = delete;
  WindowLife& operator=(const WindowLife&) = delete;

  bool IsAlive() const;
  // Ends the window's life. Called on the user-interface thread, where the calls run, so a
  // call never runs half before and half after it.
  void End();
  // The lock under which the window's life is checked and ended; whoever hands the window out
  // to workers takes it to withdraw the window.
  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }

 private:
  friend bool SendWindowCall(const std::shared_ptr<WindowLife>&, std::function<void()>);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool alive_ = true;
};

// Runs `call` on the user-interface thread while the window lives, and returns when it has run
// (true) or when the window has ended first (false). On the user-interface thread itself the
// call runs at once.
bool SendWindowCall(const std::shared_ptr<WindowLife>& life, std::function<void()> call);

// Queues `call` to run on the user-interface thread if the window still lives then; returns at
// once.
void PostWindowCall(const std::shared_ptr<WindowLife>& life, std::function<void()> call);

// Runs `call` on the user-interface thread and waits for it, whatever window it concerns. False
// when there is no user interface to run it. Meant for calls that end by themselves, such as a
// message box that the user answers.
bool RunOnUiThread(std::function<void()> call);
