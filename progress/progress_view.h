#pragma once

#include <string>

// What the patch engine sees of the progress dialog. The dialog implements it; tests fake it.
// Every call may come from the patch worker thread; once the dialog has ended each one does
// nothing (and ContinueModal answers false).
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  // Sets the file-name label (control 1013); `gbkText` is GBK bytes.
  virtual void SetFileLabel(const std::string& gbkText) = 0;
  // True while the dialog's modal loop runs.
  virtual bool ContinueModal() = 0;
  // Redraws the bar at once, then sizes it to barWidth x ratio (truncated) by barHeight.
  virtual void ResizeProgressBar(double ratio) = 0;
  // Posts the close request; returns at once.
  virtual void PostCloseRequest() = 0;
};
