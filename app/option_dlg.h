#pragma once

#include "app/display_config.h"
#include "platform/ui/template_dialog.h"

#include <cstdint>
#include <optional>

// The options dialog (template 163): the machine class and the display mode as two radio
// groups. A click changes the main window's flags at once; OK writes them into "config.cfg".
// Below them, of our own: the download-rate cap, which OK keeps in RATE_FILE and applies to this
// run unless the command line or the environment set one, and the repair, which does what OK
// does and then has the main window run the update comparing every file by its content.
class COptionDlg : public CDialog {
 public:
  // What DoModal returns after the repair button.
  static constexpr int RESULT_REPAIR = 100;
  // The rows of the unit's drop list.
  enum RateUnit { UNIT_NONE = 0, UNIT_KB = 1, UNIT_MB = 2 };

  // `flags` are the main window's.
  explicit COptionDlg(DisplayFlags& flags, wxWindow* parent = nullptr);

  // The repair needs both lists: it is offered only when the main window's OK is.
  void AllowRepair(bool allowed) { repairAllowed_ = allowed; }

  // The cap that a value and its unit ask for (0: none); nullopt for a value that is no
  // positive number.
  static std::optional<uint64_t> RateOf(const std::string& value, RateUnit unit);

  void OnBnClicked3dHigh();
  void OnBnClicked3dMedium();
  void OnBnClicked2dLow();
  void OnBnClickedFullScreen();
  void OnBnClickedWindow();
  void OnBnClickedOk();
  void OnBnClickedRepair();

 protected:
  bool OnInitDialog() override;
  void OnOK() override { OnBnClickedOk(); }

 private:
  void Check(int id);
  void ShowRate(uint64_t rate);
  void OnRateUnitChanged();
  // Keeps the choices; false (and a box) when the cap's value is no rate.
  bool Keep();
  DisplayFlags& flags_;
  bool repairAllowed_ = true;
};
