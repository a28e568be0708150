#pragma once

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <functional>
#include <memory>

#include "lists/region_record.h"
#include "lists/update_server_entry.h"
#include "platform/ui/picture_control.h"
#include "platform/ui/template_dialog.h"

// The three-step selection wizard (template 103): update server, region, game server. Its
// content follows theContext.state; finishing step 3 runs the progress dialog.
class CSelectDlg : public CDialog {
 public:
  explicit CSelectDlg(wxWindow* parent = nullptr);
  ~CSelectDlg() override;

  // The step set-up: runs when the dialog starts and again at every step change.
  bool OnInitDialog() override;

  void OnNMClickList(long selectionMark);
  void OnNMDblclkList(long selectionMark);
  void OnBnClickedNext();
  void OnBnClickedBack();
  void OnBnClickedCancel();
  void OnPaint();

  void ShowUpdateServerStep();
  void ShowRegionStep();
  void ShowGameServerStep();
  void FillUpdateServerList();
  void FillRegionList();
  void FillGameServerList();
  void ParseGameServerList(const char* text);
  void WriteSelectionLog();

  // The tables are large: they live on the heap, all zero when the wizard is made.
  struct Tables {
    UpdateServerEntry updateServers[100];
    RegionRecord regions[MAX_REGIONS];
  };
  std::unique_ptr<Tables> tables = std::make_unique<Tables>();

  wxButton* nextButton = nullptr;
  wxListCtrl* serverList = nullptr;
  wxButton* backButton = nullptr;
  PictureControl* stepPicture = nullptr;
  wxImageList imageList;
  wxBitmap stepBitmap1;
  wxBitmap stepBitmap2;
  wxBitmap stepBitmap3;

  // What the progress dialog is run with; tests put their own here.
  std::function<void()> runProgressDialog;

 protected:
  void OnCancel() override { OnBnClickedCancel(); }

 private:
  void DoDataExchange();
  void ShowStepPicture();
  int32_t* StepIndex();
  void Advance();
  void CompleteSelection();
  void InsertItem(long position, const char* gbkText);
  // Marks the item under the point, if any, and returns the list's selection mark.
  long MarkItemAt(const wxPoint& point);
  // Empties the list for a refill; the refilled list has no mark.
  void ClearList();

  bool doubleClickReleasePending_ = false;
  // The position of the item last clicked since the list was filled, -1 when none was.
  long selectionMark_ = -1;
};
