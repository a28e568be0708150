#include "app/patch_app.h"

#include <wx/utils.h>

#include "app/patch_context.h"
#include "app/patch_dlg.h"
#include "app/post_update.h"
#include "platform/text/gbk.h"
#include "platform/ui/desktop_message_presenter.h"
#include "platform/ui/top_level_window.h"
#include "res/string_table.h"

// Last: its macros would change what the headers above declare.
#include <X11/Xlib.h>

wxIMPLEMENT_APP_NO_MAIN(CPatchApp);

bool CPatchApp::OnInit() {
  InstallDesktopMessagePresenter();
  InitInstance();
  ExitInstance();
  return false;
}

bool CPatchApp::InitInstance() {
  char title[256];
  LoadString(IDS_TITLE, title, sizeof title);
  if (RaiseWindowWithTitle(GbkToUtf8Lossy(title))) return false;

  CPatchDlg mainWindow(nullptr);
  SetTopWindow(&mainWindow);
  mainWindow.DoModal();
  SetTopWindow(nullptr);
  return false;
}

int CPatchApp::ExitInstance() {
  // The windows are destroyed on this side, but their ends may still wait in the connection's
  // buffer: the display is brought up to date before another program can look at it.
  if (auto* display = static_cast<Display*>(wxGetDisplay())) XSync(display, False);
  // Also waits for a game file being written, when nothing is to be started.
  StartPostUpdateProgram(theContext);
  return 0;
}
