/*
 * Fills the options dialog from the caller's flags and the kept rate, and carries the choices
 * back. The constructor binds the handlers; OnInitDialog then sets the captions and starting
 * values. Radio clicks go straight into the shared flags, while the rate stays in its two controls
 * until Keep reads it. OK and repair both go through Keep and close the dialog only when it
 * succeeds, each with its own result.
 */
#include "app/option_dlg.h"

#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/patch_context.h"
#include "app/rate_file.h"
#include "patch/rate_limiter.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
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
  // The handler is captured by value, as the table is gone once the constructor returns. A control
  // missing from the template is passed over.
  for (const auto& [id, handler] : handlers) {
    if (wxWindow* button = GetDlgItem(id)) {
      button->Bind(wxEVT_RADIOBUTTON, [this, handler](wxCommandEvent&) { (this->*handler)(); });
    }
  }
  if (wxWindow* unit = GetDlgItem(IDC_RATE_UNIT)) {
    unit->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnRateUnitChanged(); });
  }
  if (wxWindow* repair = GetDlgItem(IDC_REPAIR)) {
    repair->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedRepair(); });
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
      {IDC_RATE_GROUP, IDS_RATE_GROUP},
      {IDC_REPAIR, IDS_REPAIR},
  };
  for (const auto& [id, text] : texts) {
    if (wxWindow* control = GetDlgItem(id)) control->SetLabel(TableText(text));
  }
  // Only a flag of exactly 1 checks its button; were several set, the first in this order would
  // win.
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
  if (auto* unit = dynamic_cast<wxChoice*>(GetDlgItem(IDC_RATE_UNIT))) {
    // The rows must be added in the order of RateUnit: the selected row's index is compared with
    // its values.
    for (unsigned text : {IDS_RATE_NONE, IDS_RATE_KB, IDS_RATE_MB}) unit->Append(TableText(text));
  }
  // The cap kept for the next runs, which is this run's unless the command line set another.
  const std::optional<uint64_t> kept = ReadRateFile();
  // Without a kept rate the dialog shows no cap.
  ShowRate(kept ? *kept : 0);
  if (wxWindow* repair = GetDlgItem(IDC_REPAIR)) repair->Enable(repairAllowed_);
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

void COptionDlg::ShowRate(uint64_t rate) {
  auto* unit = dynamic_cast<wxChoice*>(GetDlgItem(IDC_RATE_UNIT));
  auto* value = dynamic_cast<wxTextCtrl*>(GetDlgItem(IDC_RATE_VALUE));
  if (unit == nullptr || value == nullptr) return;
  if (rate == 0) {
    unit->SetSelection(UNIT_NONE);
    value->ChangeValue(wxString());
  } else {
    // From 1000000 up the rate is shown in millions: 1500000 gives "1.5" with UNIT_MB, 500000
    // gives "500" with UNIT_KB.
    const bool megabytes = rate >= 1000000;
    unit->SetSelection(megabytes ? UNIT_MB : UNIT_KB);
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(rate) / (megabytes ? 1e6 : 1e3));
    value->ChangeValue(text);
  }
  // Set here because SetSelection sends no choice event, so OnRateUnitChanged does not run.
  value->Enable(rate != 0);
}

void COptionDlg::OnRateUnitChanged() {
  auto* unit = dynamic_cast<wxChoice*>(GetDlgItem(IDC_RATE_UNIT));
  if (wxWindow* value = GetDlgItem(IDC_RATE_VALUE)) {
    value->Enable(unit != nullptr && unit->GetSelection() != UNIT_NONE);
  }
}

std::optional<uint64_t> COptionDlg::RateOf(const std::string& value, RateUnit unit) {
  // Text left in the disabled value field is ignored, so it cannot hold up OK.
  if (unit == UNIT_NONE) return 0;
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  // Blanks around the number are cut before the unit's letter is joined on: " 500 " with UNIT_KB
  // is parsed as "500k".
  const std::string number = value.substr(first, value.find_last_not_of(" \t") + 1 - first);
  return ParseRate(number + (unit == UNIT_KB ? "k" : "M"));
}

bool COptionDlg::Keep() {
  auto* unit = dynamic_cast<wxChoice*>(GetDlgItem(IDC_RATE_UNIT));
  auto* value = dynamic_cast<wxTextCtrl*>(GetDlgItem(IDC_RATE_VALUE));
  // Stays 0, no cap, when either control is missing.
  std::optional<uint64_t> rate = 0;
  if (unit != nullptr && value != nullptr) {
    const int row = unit->GetSelection();
    // No selection (-1) also counts as UNIT_NONE.
    rate = RateOf(value->GetValue().utf8_string(), row == UNIT_KB   ? UNIT_KB
                                                   : row == UNIT_MB ? UNIT_MB
                                                                    : UNIT_NONE);
  }
  // Checked before anything is written, so a bad value leaves both files as they were and the
  // dialog open for another try.
  if (!rate) {
    char text[256];
    LoadStringText(IDS_RATE_INVALID, text, sizeof text);
    AfxMessageBox(text, BOX_OK);
    if (value != nullptr) value->SetFocus();
    return false;
  }
  // A file that cannot be written leaves the choice for this run only; nothing is shown.
  WriteDisplayConfig(flags_);
  WriteRateFile(*rate);
  // The file has the new rate by now; a rate given at the start still rules this run.
  if (!theContext.options.rateGivenAtStart) theContext.options.rateLimiter->SetRate(*rate);
  return true;
}

void COptionDlg::OnBnClickedOk() {
  if (Keep()) EndDialog(BOX_ID_OK);
}

void COptionDlg::OnBnClickedRepair() {
  // Asks repairAllowed_ again, since the button's state was set only once, in OnInitDialog. The
  // separate result tells the caller to repair.
  if (repairAllowed_ && Keep()) EndDialog(RESULT_REPAIR);
}
