#pragma once

#include <wx/app.h>

#include <memory>
#include <string>

#include "platform/process/single_copy.h"

// The application: one copy at a time; the main window run modally, inside which the whole
// update takes place; the post-update program started on the way out after a self-update.
class CPatchApp : public wxApp {
 public:
  // Hands over to a running copy, or runs the main window. Always false: the program never
  // enters a message loop of its own.
  bool InitInstance();
  int ExitInstance();

  bool OnInit() override;
  int OnRun() override { return 0; }

  // Instead of running, shows `gbkText` (what was wrong with the command line) in a box.
  void RefuseToStart(std::string gbkText) { refusal_ = std::move(gbkText); }

 private:
  std::string refusal_;
  // Where the display cannot be searched for the first copy's window (Wayland): held while
  // this copy runs.
  std::unique_ptr<SingleCopyLock> singleCopy_;
};

wxDECLARE_APP(CPatchApp);
