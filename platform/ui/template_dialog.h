#pragma once

#include <wx/dialog.h>

#include <atomic>
#include <memory>

#include "platform/message/message_box.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/window_call.h"

// The base of the program's dialogs: a window built from a dialog template, run modally, with
// the dialog manager's routing of the standard commands:
//   - button 1 (OK) -> OnOK;
//   - button 2 (Cancel), the Esc key, the close box and a close request -> OnCancel;
//   - the first showing -> OnInitDialog.
// The default OnOK and OnCancel end the dialog with BOX_ID_OK and BOX_ID_CANCEL. A derived class
// binds its controls after this constructor has built them (GetDlgItem).
class CDialog : public wxDialog {
 public:
  // Builds the window of template `templateId`; `factories` make the controls of the derived
  // class (see dialog_builder.h). Without such a template no window is made (GetHandle() is
  // null).
  explicit CDialog(unsigned templateId, wxWindow* parent = nullptr,
                   const ControlFactories& factories = {});
  ~CDialog() override;

  // Runs the dialog modally and returns the code given to EndDialog. The window's life ends
  // when this returns, whatever ended the run.
  int DoModal() { return ShowModal(); }
  int ShowModal() override;
  void EndModal(int returnCode) override;
  // Ends the modal run with `result`.
  void EndDialog(int result) { EndModal(result); }

  // True from the start of the modal run until the dialog is ended. Any thread.
  virtual bool ContinueModal();

  // The control `id` of the template, null when there is none.
  wxWindow* GetDlgItem(int id) const;

  // For calls from worker threads into this window.
  const std::shared_ptr<WindowLife>& Life() const { return life_; }

  // The base units that the template's positions were converted with.
  DialogBaseUnits BaseUnits() const { return baseUnits_; }

 protected:
  // Called once the controls exist, before the dialog is first shown. The result is not used
  // (on this desktop the focus goes where the toolkit puts it).
  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(BOX_ID_OK); }
  virtual void OnCancel() { EndDialog(BOX_ID_CANCEL); }

 private:
  void OnInitDialogEvent(wxInitDialogEvent& event);
  void OnButton(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);

  std::shared_ptr<WindowLife> life_ = std::make_shared<WindowLife>();
  std::atomic<bool> continueModal_{false};
  DialogBaseUnits baseUnits_;
};
