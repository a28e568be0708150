#pragma once

#include "app/display_config.h"
#include "platform/ui/template_dialog.h"

// The options dialog (template 163): the machine class and the display mode as two radio
// groups. A click changes the main window's flags at once; OK writes them into "config.cfg".
class COptionDlg : public CDialog {
 public:
  // `flags` are the main window's.
  explicit COptionDlg(DisplayFlags& flags, wxWindow* parent = nullptr);

  void OnBnClicked3dHigh();
  void OnBnClicked3dMedium();
  void OnBnClicked2dLow();
  void OnBnClickedFullScreen();
  void OnBnClickedWindow();
  void OnBnClickedOk();

 protected:
  bool OnInitDialog() override;
  void OnOK() override { OnBnClickedOk(); }

 private:
  void Check(int id);
  DisplayFlags& flags_;
};
