#include "app/patch_app.h"

#include "app/patch_context.h"
#include "app/patch_dlg.h"
#include "app/post_update.h"
#include "platform/text/gbk.h"
#include "platform/ui/desktop_message_presenter.h"
#include "platform/ui/top_level_window.h"
#include "res/string_table.h"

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
  StartPostUpdateProgram(theContext);
  return 0;
}
