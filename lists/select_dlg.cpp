/*
 * Leads through three list steps, update server, region and game server, and then runs the
 * progress dialog. The current step is theContext.state: a change sets the state and calls
 * OnInitDialog again, which refills the one list control. Clicks store the marked row in the index
 * belonging to the step, and Next or a double click goes on only if that row is not -1. Later
 * steps look up `tables` through the indices chosen earlier, so the order of the steps matters.
 */
#include "lists/select_dlg.h"

#include <cstring>
#include <utility>

#include "app/patch_context.h"
#include "lists/game_server_list.h"
#include "lists/selection_log.h"
#include "platform/message/message_box.h"
#include "platform/ui/bitmap_resource.h"
#include "platform/ui/list_spacing.h"
#include "platform/ui/ui_text.h"
#include "progress/patch_start_dlg.h"
#include "res/resource_ids.h"
#include "res/string_table.h"

namespace {

// Pixels of this colour in the icon bitmap are drawn transparent.
const wxColour LIST_ICON_MASK(0, 128, 128);

}  // namespace

CSelectDlg::CSelectDlg(wxWindow* parent) : CDialog(IDD_SELECT, parent), imageList(32, 32, true, 1) {
  // Must come first: the handlers below are bound only to controls found here.
  DoDataExchange();
  wxBitmap icon = LoadBitmapResource(IDB_LIST_ICON);
  if (icon.IsOk()) imageList.Add(icon, LIST_ICON_MASK);
  // Makes the first OnInitDialog show the update-server step.
  theContext.state = STATE_SELECT_UPDATE_SERVER;
  stepBitmap1 = LoadBitmapResource(IDB_STEP1);
  stepBitmap2 = LoadBitmapResource(IDB_STEP2);
  stepBitmap3 = LoadBitmapResource(IDB_STEP3);
  runProgressDialog = [] {
    CPatchStartDlg progress(nullptr);
    // Blocks until the progress dialog closes, and with it the OnInitDialog call that started it.
    progress.DoModal();
  };

  if (nextButton != nullptr)
    nextButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedNext(); });
  if (backButton != nullptr)
    backButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedBack(); });
  Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
    event.Skip();
    ShowStepPicture();
  });
#ifdef __WXMSW__
  if (serverList != nullptr) {
    // The system's own list view: it has no inner window of the toolkit's, and it reports a
    // click once it has handled the release (NM_CLICK, NM_DBLCLK), with no release after a
    // double click. The position is the pointer's at that moment.
    serverList->Bind(wxEVT_COMMAND_LEFT_CLICK, [this](wxCommandEvent& event) {
      event.Skip();
      const long mark = MarkItemAt(serverList->ScreenToClient(wxGetMousePosition()));
      // The mark travels by value, because a refill before the deferred call runs would reset
      // selectionMark_ to -1.
      CallAfter([this, mark] { OnNMClickList(mark); });
    });
    serverList->Bind(wxEVT_COMMAND_LEFT_DCLICK, [this](wxCommandEvent& event) {
      event.Skip();
      const long mark = MarkItemAt(serverList->ScreenToClient(wxGetMousePosition()));
      CallAfter([this, mark] { OnNMDblclkList(mark); });
    });
  }
#else
  if (serverList != nullptr) {
    // Clicks reach the list's inner area; the step changes after the list has handled them,
    // since a change refills the list.
    for (wxWindow* area : serverList->GetChildren()) {
      area->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        event.Skip();
        // The release that ends a double click is no click of its own: by the time it is
        // handled the step may have changed, and it would choose a row of the new list.
        if (std::exchange(doubleClickReleasePending_, false)) return;
        const long mark = MarkItemAt(event.GetPosition());
        CallAfter([this, mark] { OnNMClickList(mark); });
      });
      area->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
        event.Skip();
        // A double click arrives as release, double click, release. The first release stores the
        // row like a plain click, this event advances, and the flag makes the handler above drop
        // the second release.
        doubleClickReleasePending_ = true;
        const long mark = MarkItemAt(event.GetPosition());
        CallAfter([this, mark] { OnNMDblclkList(mark); });
      });
    }
  }
#endif
}

CSelectDlg::~CSelectDlg() {
  // The list keeps a pointer to imageList, which goes before the list's window does.
  if (serverList != nullptr) serverList->SetImageList(nullptr, wxIMAGE_LIST_NORMAL);
}

// A control that is missing or of another class gives null, which is why the other methods test
// these pointers before use.
void CSelectDlg::DoDataExchange() {
  serverList = dynamic_cast<wxListCtrl*>(GetDlgItem(IDC_SERVER_LIST));
  nextButton = dynamic_cast<wxButton*>(GetDlgItem(IDC_NEXT));
  backButton = dynamic_cast<wxButton*>(GetDlgItem(IDC_BACK));
  stepPicture = dynamic_cast<PictureControl*>(GetDlgItem(IDC_STEP_PICTURE));
}

// Marks the item under `point`, in the list's coordinates, and returns the marked row, or -1 if
// none was marked since the last ClearList. It does not test serverList, as its callers are bound
// only when the list exists.
long CSelectDlg::MarkItemAt(const wxPoint& point) {
  int flags = 0;
  const long item = serverList->HitTest(point, flags);
  // A click beside the items keeps the mark: the row chosen before stays chosen.
  if (item >= 0) {
    serverList->SetItemState(item, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    selectionMark_ = item;
  }
  return selectionMark_;
}

void CSelectDlg::ClearList() {
  serverList->DeleteAllItems();
  serverList->SetImageList(&imageList, wxIMAGE_LIST_NORMAL);
  // The old row number means nothing in the new contents. With -1, a click beside the items of a
  // fresh list chooses no row.
  selectionMark_ = -1;
}

// Runs at every step change, not just when the dialog opens, so whatever is set here must bear
// repeating.
bool CSelectDlg::OnInitDialog() {
  SetTitle(TableText(IDS_TITLE));
  if (serverList != nullptr) SetIconSpacing(*serverList, 110, 60);
  switch (theContext.state.load()) {
    case STATE_SELECT_UPDATE_SERVER:
      ShowUpdateServerStep();
      break;
    case STATE_SELECT_REGION: {
      ParseGameServerList(theContext.commandLine);
      // regionIndex may still hold a row from an earlier visit. Next stays off until a click marks
      // a row of this list, so the old value cannot be taken over unseen.
      if (nextButton != nullptr) nextButton->Disable();
      const int32_t row = theContext.updateServerIndex;
      // An index outside 0 to 99, such as the -1 of no choice, gives an empty base instead of a
      // read outside the table.
      const char* url = row >= 0 && row < 100 ? tables->updateServers[row].url : "";
      std::snprintf(theContext.manifestUrl, sizeof theContext.manifestUrl, "%sUpdate.lst", url);
      // The doubled percent sign comes out as one, so a base of "B/" becomes "B/%s", with the
      // placeholder left for the file name.
      std::snprintf(theContext.fileUrlFormat, sizeof theContext.fileUrlFormat, "%s%%s", url);
      ShowRegionStep();
      break;
    }
    case STATE_SELECT_SERVER:
      if (nextButton != nullptr) nextButton->Disable();
      ShowGameServerStep();
      break;
    case STATE_PATCHING:
      // The wizard's own run ends once control returns to it, after the progress dialog.
      EndDialog(BOX_ID_OK);
      runProgressDialog();
      break;
    default:
      break;
  }
  return true;
}

void CSelectDlg::ShowUpdateServerStep() {
  if (auto* frame = GetDlgItem(IDC_LIST_FRAME))
    frame->SetLabel(TableText(IDS_CHOOSE_UPDATE_SERVER));
  if (nextButton != nullptr) nextButton->SetLabel(TableText(IDS_NEXT));
  if (auto* cancel = GetDlgItem(IDC_CANCEL)) cancel->SetLabel(TableText(IDS_EXIT));
  // There is no step before this one; ShowRegionStep brings the button back.
  if (backButton != nullptr) backButton->Hide();
  FillUpdateServerList();
}

void CSelectDlg::ShowRegionStep() {
  if (auto* frame = GetDlgItem(IDC_LIST_FRAME)) frame->SetLabel(TableText(IDS_CHOOSE_REGION));
  if (nextButton != nullptr) nextButton->SetLabel(TableText(IDS_NEXT));
  if (backButton != nullptr) {
    backButton->SetLabel(TableText(IDS_BACK));
    backButton->Show();
  }
  if (auto* cancel = GetDlgItem(IDC_CANCEL)) cancel->SetLabel(TableText(IDS_EXIT));
  FillRegionList();
}

// Leaves the button labels and Back alone: this step is entered from the region step, which has
// set them already.
void CSelectDlg::ShowGameServerStep() {
  if (auto* frame = GetDlgItem(IDC_LIST_FRAME)) frame->SetLabel(TableText(IDS_CHOOSE_GAME_SERVER));
  FillGameServerList();
}

// The fill loops pass the table index as the position, so a marked row can index the tables
// directly.
void CSelectDlg::InsertItem(long position, const char* gbkText) {
  // Without the icon bitmap the list has no image 0, and drawing a missing image asserts.
  const int image = imageList.GetImageCount() > 0 ? 0 : -1;
  serverList->InsertItem(position, GbkText(gbkText), image);
}

void CSelectDlg::FillUpdateServerList() {
  if (serverList == nullptr) return;
  ClearList();
  for (int i = 0; i < 100; ++i) {
    SplitUpdateServerLine(theContext.updateServerLines[i], tables->updateServers[i]);
    if (tables->updateServers[i].name[0] == '\0') break;
    InsertItem(i, tables->updateServers[i].name);
  }
}

void CSelectDlg::FillRegionList() {
  if (serverList == nullptr) return;
  ClearList();
  for (int r = 0; r < MAX_REGIONS && tables->regions[r].name[0] != '\0'; ++r) {
    InsertItem(r, tables->regions[r].name);
  }
}

void CSelectDlg::FillGameServerList() {
  if (serverList == nullptr) return;
  ClearList();
  const int32_t region = theContext.regionIndex;
  // Tested after ClearList, so an invalid region shows an empty list and not the rows of the step
  // before.
  if (region < 0 || region >= MAX_REGIONS) return;
  for (int k = 0; k < MAX_SERVERS && tables->regions[region].serverNames[k][0] != '\0'; ++k) {
    InsertItem(k, tables->regions[region].serverNames[k]);
  }
}

// This member hides the free function of the same name, so the call at the end needs its leading
// "::".
void CSelectDlg::ParseGameServerList(const char* text) {
  // A copy of at most a command line's length; the text is read no further than its end.
  char copy[sizeof theContext.commandLine];
  // Leaves one byte for the terminator written below.
  const size_t length = strnlen(text, sizeof copy - 1);
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  ::ParseGameServerList(copy, tables->regions);
}

// Gives the context field that holds the current step's choice. In any other state, such as
// STATE_PATCHING, it is null, and a deferred click that arrives late is ignored.
int32_t* CSelectDlg::StepIndex() {
  switch (theContext.state.load()) {
    case STATE_SELECT_UPDATE_SERVER:
      return &theContext.updateServerIndex;
    case STATE_SELECT_REGION:
      return &theContext.regionIndex;
    case STATE_SELECT_SERVER:
      return &theContext.gameServerIndex;
    default:
      return nullptr;
  }
}

void CSelectDlg::OnNMClickList(long selectionMark) {
  int32_t* index = StepIndex();
  if (index == nullptr) return;
  *index = static_cast<int32_t>(selectionMark);
  // A mark of -1 is stored as well but does not disable Next; OnBnClickedNext tests the index
  // itself.
  if (selectionMark != -1 && nextButton != nullptr) nextButton->Enable();
}

// The state has to change before OnInitDialog, which picks the step to show from it. The last step
// leaves both to CompleteSelection.
void CSelectDlg::Advance() {
  switch (theContext.state.load()) {
    case STATE_SELECT_UPDATE_SERVER:
      theContext.state = STATE_SELECT_REGION;
      OnInitDialog();
      break;
    case STATE_SELECT_REGION:
      theContext.state = STATE_SELECT_SERVER;
      OnInitDialog();
      break;
    case STATE_SELECT_SERVER:
      CompleteSelection();
      break;
    default:
      break;
  }
}

void CSelectDlg::OnNMDblclkList(long selectionMark) {
  int32_t* index = StepIndex();
  if (index != nullptr) {
    *index = static_cast<int32_t>(selectionMark);
    // The row is stored before advancing, since the next step reads it: a double click on row 2 of
    // the regions sets regionIndex to 2, and the list then fills with that region's servers.
    if (selectionMark != -1) Advance();
  }
  OnPaint();
}

void CSelectDlg::OnBnClickedNext() {
  int32_t* index = StepIndex();
  // The stored index decides, not the visible selection, so a choice kept from an earlier visit
  // counts when Next is enabled.
  if (index != nullptr && *index != -1) Advance();
  OnPaint();
}

// The indices are kept when going back. In the first step neither branch applies and only the
// picture is refreshed.
void CSelectDlg::OnBnClickedBack() {
  if (theContext.state == STATE_SELECT_REGION) {
    theContext.state = STATE_SELECT_UPDATE_SERVER;
    OnInitDialog();
  } else if (theContext.state == STATE_SELECT_SERVER) {
    theContext.state = STATE_SELECT_REGION;
    OnInitDialog();
  }
  OnPaint();
}

void CSelectDlg::CompleteSelection() {
  const int32_t region = theContext.regionIndex;
  const int32_t server = theContext.gameServerIndex;
  // Names and arguments share their position: region 2 and server 5 take serverArgs[5] of
  // regions[2]. An index out of range gives an empty argument.
  const char* argument = region >= 0 && region < MAX_REGIONS && server >= 0 && server < MAX_SERVERS
                             ? tables->regions[region].serverArgs[server]
                             : "";
  std::snprintf(theContext.launchArgument, sizeof theContext.launchArgument, "%s", argument);
  theContext.state = STATE_PATCHING;
  WriteSelectionLog();
  // Comes last because in STATE_PATCHING it runs the whole progress dialog before returning; the
  // launch argument and the log must be finished by then.
  OnInitDialog();
}

void CSelectDlg::WriteSelectionLog() {
  // A log that cannot be written does not stop the selection.
  ::WriteSelectionLog(theContext.updateServerIndex, theContext.regionIndex,
                      theContext.gameServerIndex);
}

void CSelectDlg::OnBnClickedCancel() {
  char text[256];
  LoadStringText(IDS_CONFIRM_STOP, text, sizeof text);
  // Any answer but OK leaves the wizard at its current step with the manifest untouched.
  if (AfxMessageBox(text, BOX_OK_CANCEL | BOX_ICON_WARNING) != BOX_ID_OK) return;
  theContext.CloseManifest();
  EndDialog(BOX_ID_CANCEL);
}

void CSelectDlg::ShowStepPicture() {
  if (stepPicture == nullptr) return;
  const wxBitmap* picture = nullptr;
  switch (theContext.state.load()) {
    case STATE_SELECT_UPDATE_SERVER:
      picture = &stepBitmap1;
      break;
    case STATE_SELECT_REGION:
      picture = &stepBitmap2;
      break;
    case STATE_SELECT_SERVER:
      picture = &stepBitmap3;
      break;
    default:
      // Outside the three steps the last picture stays.
      return;
  }
  // Also reached from the paint handler, where setting the same bitmap again could ask for yet
  // another repaint.
  if (!stepPicture->GetBitmap().IsSameAs(*picture)) stepPicture->SetBitmap(*picture);
}

// Called directly by the click and button handlers once the step may have changed. Update then
// repaints what is pending at once, without waiting for the event loop.
void CSelectDlg::OnPaint() {
  ShowStepPicture();
  Update();
}
