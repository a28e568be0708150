#pragma once

// What the worker threads see of the main window. The window implements it; tests fake it.
// Both calls may come from a worker thread and do nothing once the window has ended.
class MainView {
 public:
  virtual ~MainView() = default;
  // Enables the OK button (control 1).
  virtual void EnableOk() = 0;
  // Does a pending repaint at once.
  virtual void UpdateWindow() = 0;
};
