#pragma once

#include <wx/button.h>
#include <wx/icon.h>

#include <functional>
#include <memory>

#include "app/display_config.h"
#include "app/explorer.h"
#include "app/main_view.h"
#include "platform/ui/template_dialog.h"

// Made before the dialog's window, whose building creates the browser.
struct NewsBrowserHolder {
  std::unique_ptr<CExplorer1> newsBrowser;
};

// The main window (template 102): the news page, Options, OK and Exit. OK stays disabled until
// the list loader has both lists; it then leads into the selection wizard.
// There is no painting of the minimised window here: on this desktop the window manager draws
// the icon the window is given, and nothing asks the window for a drag icon.
class CPatchDlg : public NewsBrowserHolder, public CDialog, public DisplayFlags {
 public:
  explicit CPatchDlg(wxWindow* parent = nullptr);
  ~CPatchDlg() override;

  void ReadDisplayConfig();
  void WriteDefaultDisplayConfig();

  void OnBnClickedOk();
  void OnBnClickedCancel();
  void OnBnClickedOptions();

  // What the worker threads are handed in theContext.mainDialog: it outlives the window, and
  // its calls reach the window on the user-interface thread only while the window lives.
  MainView& View() { return *view_; }

  wxIcon iconHandle;
  wxButton* okButton = nullptr;

  // What the wizard is run with, and what starts the list loader (1: started); tests put their
  // own here.
  std::function<void()> runWizard;
  std::function<int(MainView*)> startListLoader;

 protected:
  bool OnInitDialog() override;
  void OnOK() override { OnBnClickedOk(); }
  void OnCancel() override { OnBnClickedCancel(); }

 private:
  void DoDataExchange();
  MainView* view_;
};
