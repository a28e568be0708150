#include "progress/patch_start_dlg.h"

#include <wx/dcclient.h>
#include <wx/region.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files/file_ops.h"
#include "platform/message/message_box.h"
#include "platform/process/clock.h"
#include "platform/text/gbk.h"
#include "progress/transfer_line.h"
#include "res/resource_ids.h"
#include "res/string_table.h"

namespace {

// The display has no coordinates beyond this: a wider window could not be placed.
constexpr int MAX_BAR_WIDTH = 32767;

ControlFactories ProgressFactories() {
  return {{IDC_PROGRESS_BAR,
           [](wxWindow* parent, const ControlTemplate& control, const wxRect& rect) -> wxWindow* {
             return new CMyprogBar(parent, control.id, rect.GetPosition(), rect.GetSize());
           }}};
}

// What the worker is handed in theContext.progressDialog: it outlives the dialog (the worker
// may hold the pointer while the dialog goes away) and reaches the dialog only through window
// calls, which run on the user-interface thread while the dialog lives and do nothing after.
//
// The label and the bar take the newest value without waiting for the window: the worker leaves
// it here and queues one call, which shows whatever is newest when it runs. A worker that
// changes the percentage hundreds of times a second thus never waits for a repaint, and the
// screen, like any window's, shows the latest text when it is painted.
class ProgressCalls final : public ProgressView {
 public:
  ProgressCalls(CPatchStartDlg* dialog, std::shared_ptr<WindowLife> life)
      : dialog_(dialog), life_(std::move(life)) {}
  void SetFileLabel(const std::string& gbkText) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      label_ = gbkText;
      if (labelQueued_) return;
      labelQueued_ = true;
    }
    PostWindowCall(life_, [this] {
      std::string text;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        text.swap(label_);
        labelQueued_ = false;
      }
      dialog_->SetFileLabel(text);
    });
  }
  // The dialog's life ends when its modal loop does.
  bool ContinueModal() override { return life_->IsAlive(); }
  void ResizeProgressBar(double ratio) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ratio_ = ratio;
      if (ratioQueued_) return;
      ratioQueued_ = true;
    }
    PostWindowCall(life_, [this] {
      double ratio;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ratio = ratio_;
        ratioQueued_ = false;
      }
      dialog_->ResizeProgressBar(ratio);
    });
  }
  void PostCloseRequest() override {
    PostWindowCall(life_, [this] { dialog_->Close(); });
  }

 private:
  CPatchStartDlg* dialog_;
  std::shared_ptr<WindowLife> life_;
  std::mutex mutex_;
  std::string label_;
  bool labelQueued_ = false;
  double ratio_ = 0.0;
  bool ratioQueued_ = false;
};

// Kept for the life of the process: a worker may still hold one.
ProgressView* KeepProgressCalls(CPatchStartDlg* dialog, std::shared_ptr<WindowLife> life) {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<ProgressCalls>> kept;
  std::lock_guard<std::mutex> lock(mutex);
  kept.push_back(std::make_unique<ProgressCalls>(dialog, std::move(life)));
  return kept.back().get();
}

bool RunIsEnding() {
  const int32_t state = theContext.state.load();
  return state == STATE_SELF_UPDATE || state == STATE_LAUNCHING ||
         theContext.selfUpdateReady.load() != 0;
}

}  // namespace

CPatchStartDlg::CPatchStartDlg(wxWindow* parent, AfxThreadProc workerProcedure,
                               LaunchProcedure launch)
    : CDialog(IDD_PATCH_START, parent, ProgressFactories()),
      workerProcedure_(workerProcedure),
      launch_(launch),
      calls_(KeepProgressCalls(this, Life())) {
  DoDataExchange();
  Bind(wxEVT_PAINT, &CPatchStartDlg::OnPaint, this);
  transferTimer_.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowTransfer(); });
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedStartGame(); }, IDC_START_GAME);
}

CPatchStartDlg::~CPatchStartDlg() {
  // A dialog destroyed without having run modally is withdrawn here.
  auto lock = Life()->Lock();
  if (theContext.progressDialog == calls_) theContext.progressDialog = nullptr;
}

void CPatchStartDlg::DoDataExchange() {
  progressBar = dynamic_cast<CMyprogBar*>(GetDlgItem(IDC_PROGRESS_BAR));
  captionLabel = dynamic_cast<wxStaticText*>(GetDlgItem(IDC_CAPTION_LABEL));
  fileLabel = dynamic_cast<wxStaticText*>(GetDlgItem(IDC_FILE_LABEL));
  transferLabel = dynamic_cast<wxStaticText*>(GetDlgItem(IDC_TRANSFER_LABEL));
}

int CPatchStartDlg::ShowModal() {
  const int result = CDialog::ShowModal();
  transferTimer_.Stop();
  auto lock = Life()->Lock();
  if (theContext.progressDialog == calls_) theContext.progressDialog = nullptr;
  return result;
}

bool CPatchStartDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (progressBar != nullptr) {
    const wxSize size = progressBar->GetSize();
    barWidth = static_cast<uint32_t>(size.x);
    barHeight = size.y;
  }
  CreateFolder("Temp");

  char text[50];
  LoadStringText(IDS_TITLE, text, sizeof text);
  SetTitle(wxString::FromUTF8(GbkToUtf8Lossy(text)));
  LoadStringText(IDS_FILE_NAME, text, sizeof text);
  if (captionLabel != nullptr) captionLabel->SetLabelText(wxString::FromUTF8(GbkToUtf8Lossy(text)));

  theContext.progressDialog = calls_;
  transferTimer_.Start(TRANSFER_LINE_MS);
  workerThread = AfxBeginThread(workerProcedure_, this);
  return workerThread != nullptr;
}

void CPatchStartDlg::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (progressBar == nullptr) return;
  // Here a repaint of the bar repaints the dialog beneath it too. A paint of nothing but the
  // bar's area follows the bar's own resize or refresh, and leaves the bar as it is: following
  // the progress from there would repaint the bar again, and again, while the progress moves.
  wxRegion outsideBar(GetUpdateRegion());
  outsideBar.Subtract(progressBar->GetRect());
  if (outsideBar.IsEmpty()) return;
  // The bar follows the progress once this paint is over: a child moved or shown while the
  // toolkit is drawing the dialog leaves the area it gave up unpainted (the background picture
  // beside a grown bar stayed grey on a slow machine). Only a bar of another width is resized.
  PostWindowCall(Life(), [this] {
    if (progressBar == nullptr) return;
    const double ratio = theContext.progressRatio.load();
    const int shownWidth = progressBar->IsShown() ? progressBar->GetSize().x : 0;
    if (BarWidthForRatio(barWidth, ratio) != shownWidth) ResizeProgressBar(ratio);
  });
}

void CPatchStartDlg::OnCancel() {
  char text[256];
  LoadStringText(IDS_CONFIRM_STOP, text, sizeof text);
  theContext.cancel.Set(true);
  if (asking_) {
    // The worker's close request while the user is being asked: it is answered with the box.
    if (RunIsEnding()) closeWhileAsking_ = true;
    return;
  }
  if (!RunIsEnding()) {
    asking_ = true;
    const int answer = AfxMessageBox(text, BOX_OK_CANCEL);
    asking_ = false;
    if (closeWhileAsking_) {
      // The run ended while the box was open: there is nothing left to go on with, whatever
      // the answer.
      EndDialog(BOX_ID_CANCEL);
      return;
    }
    if (answer == 0) return;
    if (answer != BOX_ID_OK) {
      theContext.state = STATE_PATCHING;
      theContext.cancel.Set(false);
      return;
    }
    // The worker finishes the entry in hand before it holds still.
    theContext.options.clock->Sleep(500);
  }
  EndDialog(BOX_ID_CANCEL);
}

void CPatchStartDlg::OnBnClickedStartGame() { launch_(theContext); }

void CPatchStartDlg::ShowTransfer() {
  if (transferLabel == nullptr) return;
  const TransferFigures figures =
      theContext.transfer.Figures(theContext.options.clock->TickCount());
  const wxString text = wxString::FromUTF8(GbkToUtf8Lossy(TransferLine(figures)));
  if (transferLabel->GetLabelText() != text) transferLabel->SetLabelText(text);
}

void CPatchStartDlg::SetFileLabel(const std::string& gbkText) {
  const wxString text = wxString::FromUTF8(GbkToUtf8Lossy(gbkText));
  SendWindowCall(Life(), [this, text] {
    if (fileLabel != nullptr) fileLabel->SetLabelText(text);
  });
}

bool CPatchStartDlg::ContinueModal() { return CDialog::ContinueModal(); }

void CPatchStartDlg::ResizeProgressBar(double ratio) {
  SendWindowCall(Life(), [this, ratio] { ResizeBarNow(ratio); });
}

void CPatchStartDlg::PostCloseRequest() {
  PostWindowCall(Life(), [this] { Close(); });
}

int CPatchStartDlg::BarWidthForRatio(uint32_t fullWidth, double ratio) {
  if (!std::isfinite(ratio) || ratio <= 0.0) return 0;
  const double width = std::trunc(static_cast<double>(fullWidth) * ratio);
  return width >= MAX_BAR_WIDTH ? MAX_BAR_WIDTH : static_cast<int>(width);
}

void CPatchStartDlg::ResizeBarNow(double ratio) {
  if (progressBar == nullptr) return;
  progressBar->Refresh(true);
  progressBar->Update();
  const wxPoint position = progressBar->GetPosition();
  const int width = BarWidthForRatio(barWidth, ratio);
  progressBar->SetSize(position.x, position.y, width, barHeight);
  // A window of no width shows nothing anyway, and the toolkit cannot draw one: it is hidden
  // instead.
  progressBar->Show(width > 0);
  progressBar->Raise();
}
