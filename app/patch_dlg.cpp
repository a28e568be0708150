#include "app/patch_dlg.h"

#include <wx/image.h>

#include "app/option_dlg.h"
#include "app/patch_context.h"
#include "lists/select_dlg.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/message/message_box.h"
#include "platform/ui/bitmap_resource.h"
#include "platform/ui/ui_text.h"
#include "platform/ui/window_call.h"
#include "res/resource_ids.h"
#include "res/string_table.h"

namespace {

// The main window as the worker threads see it. Deliberately never deleted: a loader that is
// still running when the window has gone must find an object to call, whose calls then do
// nothing.
class MainWindowCalls final : public MainView {
 public:
  MainWindowCalls(CPatchDlg* window, std::shared_ptr<WindowLife> life)
      : window_(window), life_(std::move(life)) {}
  void EnableOk() override {
    SendWindowCall(life_, [this] {
      if (window_->okButton != nullptr) window_->okButton->Enable();
    });
  }
  void UpdateWindow() override {
    SendWindowCall(life_, [this] { window_->Update(); });
  }

 private:
  CPatchDlg* window_;
  std::shared_ptr<WindowLife> life_;
};

ControlFactories NewsFactory(std::unique_ptr<CExplorer1>& browser) {
  ControlFactories factories;
  factories[IDC_NEWS_BROWSER] = [&browser](wxWindow* parent, const ControlTemplate& control,
                                           const wxRect& rect) -> wxWindow* {
    browser = std::make_unique<CExplorer1>(parent, control.id, rect);
    return browser->Window();
  };
  return factories;
}

}  // namespace

CPatchDlg::CPatchDlg(wxWindow* parent)
    : CDialog(IDD_PATCH_MAIN, parent, NewsFactory(newsBrowser)),
      view_(new MainWindowCalls(this, Life())) {
  DoDataExchange();
  // The window's icon at the system's icon size (the picture is drawn larger).
  wxBitmap icon = LoadBitmapResource(IDI_MAIN);
  if (icon.IsOk()) {
    wxImage image = icon.ConvertToImage();
    image.Rescale(32, 32, wxIMAGE_QUALITY_HIGH);
    iconHandle.CopyFromBitmap(wxBitmap(image));
  }
  runWizard = [] {
    CSelectDlg wizard(nullptr);
    wizard.DoModal();
  };
  startListLoader = [](MainView* view) { return theContext.StartListLoader(view); };
  if (wxWindow* options = GetDlgItem(IDC_OPTIONS)) {
    options->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedOptions(); });
  }
}

CPatchDlg::~CPatchDlg() = default;

void CPatchDlg::DoDataExchange() { okButton = dynamic_cast<wxButton*>(GetDlgItem(IDC_OK)); }

void CPatchDlg::ReadDisplayConfig() { ::ReadDisplayConfig(*this); }

void CPatchDlg::WriteDefaultDisplayConfig() { ::WriteDefaultDisplayConfig(*this); }

bool CPatchDlg::OnInitDialog() {
  if (iconHandle.IsOk()) SetIcon(iconHandle);
  LoadStringText(IDS_NEWS_URL, theContext.newsUrl, sizeof theContext.newsUrl);
  LoadStringText(IDS_UPDATE_LIST_URL, theContext.updateListUrl, sizeof theContext.updateListUrl);
  LoadStringText(IDS_GAME_LIST_URL, theContext.gameListUrl, sizeof theContext.gameListUrl);
  SetTitle(TableText(IDS_TITLE));
  if (okButton != nullptr) okButton->SetLabel(TableText(IDS_OK));
  if (wxWindow* exitButton = GetDlgItem(IDC_CANCEL)) exitButton->SetLabel(TableText(IDS_EXIT));
  if (wxWindow* options = GetDlgItem(IDC_OPTIONS)) options->SetLabel(TableText(IDS_OPTIONS));

  // A folder that cannot hold the file is no reason to stop: the wizard's log is then skipped.
  CloseFile(OpenFile("sellog.inf", OpenMode::WRITE_NEW));

  ReadDisplayConfig();
  if (newsBrowser) newsBrowser->Navigate(theContext.newsUrl);

  if (startListLoader(view_) == 0) {
    char text[256];
    LoadStringText(IDS_INIT_FAILED, text, sizeof text);
    AfxMessageBox(text, BOX_OK | BOX_ICON_ERROR);
    // The toolkit cannot end a modal run that has not begun yet (the first showing, which
    // calls this, comes before it): the end is queued for the run to carry out.
    CallAfter([this] { EndDialog(0); });
  }
  return true;
}

void CPatchDlg::OnBnClickedOk() {
  EndDialog(BOX_ID_OK);
  runWizard();
}

void CPatchDlg::OnBnClickedCancel() {
  char text[256];
  LoadStringText(IDS_CONFIRM_STOP, text, sizeof text);
  if (AfxMessageBox(text, BOX_OK_CANCEL) == BOX_ID_OK) EndDialog(BOX_ID_CANCEL);
}

void CPatchDlg::OnBnClickedOptions() {
  COptionDlg options(*this, nullptr);
  // The repair runs the update, which needs both lists, as OK does.
  options.AllowRepair(okButton != nullptr && okButton->IsEnabled());
  ReadDisplayConfig();
  if (options.DoModal() != COptionDlg::RESULT_REPAIR) return;
  // Read by the worker only, which starts after this; the list loader is done (OK is enabled).
  theContext.options.verifyContent = true;
  OnBnClickedOk();
}
