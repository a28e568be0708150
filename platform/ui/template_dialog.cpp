/*
 * Builds a modal window from its template and routes OK, Cancel, Esc and close requests to the
 * virtual OnOK and OnCancel. Ending the run, by EndModal or otherwise, also ends the WindowLife
 * shared with worker calls. When creation fails, no handler is bound.
 */
#include "platform/ui/template_dialog.h"

CDialog::CDialog(unsigned templateId, wxWindow* parent, const ControlFactories& factories) {
  const DialogTemplate* dialogTemplate = FindDialogTemplate(templateId);
  if (dialogTemplate == nullptr ||
      !CreateDialogFromTemplate(*this, parent, *dialogTemplate, factories)) {
    return;
  }
  baseUnits_ = TemplateBaseUnits(*this, *dialogTemplate);
  Bind(wxEVT_INIT_DIALOG, &CDialog::OnInitDialogEvent, this);
  Bind(wxEVT_BUTTON, &CDialog::OnButton, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDialog::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, &CDialog::OnCharHook, this);
}

// Covers a dialog destroyed without a modal run.
CDialog::~CDialog() { life_->End(); }

int CDialog::ShowModal() {
  continueModal_ = true;
  const int result = wxDialog::ShowModal();
  continueModal_ = false;
  life_->End();
  return result;
}

void CDialog::EndModal(int returnCode) {
  continueModal_ = false;
  // Ended before the modal loop is told to stop, so no queued worker call runs into a closing
  // dialog.
  life_->End();
  wxDialog::EndModal(returnCode);
}

bool CDialog::ContinueModal() { return continueModal_; }

wxWindow* CDialog::GetDlgItem(int id) const {
  // Only the dialog's own controls: a nested child that happens to use the same number (a
  // list's header, say) is not one of them.
  for (wxWindow* child : GetChildren()) {
    if (child->GetId() == id) return child;
  }
  return nullptr;
}

void CDialog::OnInitDialogEvent(wxInitDialogEvent&) { OnInitDialog(); }

void CDialog::OnButton(wxCommandEvent& event) {
  if (event.GetId() == BOX_ID_OK) {
    OnOK();
  } else if (event.GetId() == BOX_ID_CANCEL) {
    OnCancel();
  } else {
    event.Skip();
  }
}

// The event is not skipped, so an OnCancel that returns without EndDialog keeps the dialog open.
void CDialog::OnClose(wxCloseEvent&) { OnCancel(); }

void CDialog::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
    OnCancel();
    return;
  }
  event.Skip();
}
