#include "app/option_dlg.h"

#include <wx/radiobut.h>

#include "platform/ui/ui_text.h"
#include "res/resource_ids.h"
#include "res/string_table.h"

COptionDlg::COptionDlg(DisplayFlags& flags, wxWindow* parent)
    : CDialog(IDD_OPTIONS, parent), flags_(flags) {
  const std::pair<int, void (COptionDlg::*)()> handlers[] = {
      {IDC_3D_HIGH, &COptionDlg::OnBnClicked3dHigh},
      {IDC_3D_MEDIUM, &COptionDlg::OnBnClicked3dMedium},
      {IDC_2D_LOW, &COptionDlg::OnBnClicked2dLow},
      {IDC_FULL_SCREEN, &COptionDlg::OnBnClickedFullScreen},
      {IDC_WINDOW, &COptionDlg::OnBnClickedWindow},
  };
  for (const auto& [id, handler] : handlers) {
    if (wxWindow* button = GetDlgItem(id)) {
      button->Bind(wxEVT_RADIOBUTTON, [this, handler](wxCommandEvent&) { (this->*handler)(); });
    }
  }
}

bool COptionDlg::OnInitDialog() {
  SetTitle(TableText(IDS_OPTIONS_TITLE));
  const std::pair<int, unsigned> texts[] = {
      {IDC_MACHINE_GROUP, IDS_MACHINE_CONFIG},
      {IDC_DISPLAY_GROUP, IDS_DISPLAY_MODE},
      {IDC_3D_HIGH, IDS_3D_HIGH},
      {IDC_3D_MEDIUM, IDS_3D_MEDIUM},
      {IDC_2D_LOW, IDS_2D_LOW},
      {IDC_FULL_SCREEN, IDS_FULLSCREEN},
      {IDC_WINDOW, IDS_WINDOWED},
      {IDC_OK, IDS_OK},
      {IDC_CANCEL, IDS_EXIT},
  };
  for (const auto& [id, text] : texts) {
    if (wxWindow* control = GetDlgItem(id)) control->SetLabel(TableText(text));
  }
  if (flags_.config3dHigh == 1) {
    Check(IDC_3D_HIGH);
  } else if (flags_.config3dMedium == 1) {
    Check(IDC_3D_MEDIUM);
  } else if (flags_.config2dLow == 1) {
    Check(IDC_2D_LOW);
  }
  if (flags_.modeFullScreen == 1) {
    Check(IDC_FULL_SCREEN);
  } else if (flags_.modeWindow == 1) {
    Check(IDC_WINDOW);
  }
  // The dialog manager would give the focus to the first tab stop; the toolkit gives it to no
  // control here (the radio buttons take none), and a window without a focused control does
  // not see Esc.
  if (wxWindow* ok = GetDlgItem(IDC_OK)) ok->SetFocus();
  return true;
}

void COptionDlg::Check(int id) {
  if (auto* radio = dynamic_cast<wxRadioButton*>(GetDlgItem(id))) radio->SetValue(true);
}

void COptionDlg::OnBnClicked3dHigh() { SelectMachineClass(flags_, MachineClass::HIGH_3D); }
void COptionDlg::OnBnClicked3dMedium() { SelectMachineClass(flags_, MachineClass::MEDIUM_3D); }
void COptionDlg::OnBnClicked2dLow() { SelectMachineClass(flags_, MachineClass::LOW_2D); }
void COptionDlg::OnBnClickedFullScreen() { SelectDisplayMode(flags_, DisplayMode::FULL_SCREEN); }
void COptionDlg::OnBnClickedWindow() { SelectDisplayMode(flags_, DisplayMode::WINDOW); }

void COptionDlg::OnBnClickedOk() {
  // A file that cannot be written leaves the choice for this run only; nothing is shown.
  WriteDisplayConfig(flags_);
  EndDialog(BOX_ID_OK);
}
