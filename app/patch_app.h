#pragma once

#include <wx/app.h>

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
};

wxDECLARE_APP(CPatchApp);
