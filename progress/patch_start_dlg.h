#pragma once

#include <wx/stattext.h>
#include <wx/timer.h>

#include <cstdint>

#include "app/patch_context.h"
#include "patch/patch_worker.h"
#include "platform/process/thread.h"
#include "platform/ui/template_dialog.h"
#include "progress/myprog_bar.h"
#include "progress/progress_view.h"

// The progress dialog (template 137): the window in which the update runs. Opening it starts
// the patch worker; every way of closing it (Esc, the close box, the worker's close request)
// goes through OnCancel, which asks unless the run is already ending.
class CPatchStartDlg : public CDialog, public ProgressView {
 public:
  // The launch operation behind the hidden button 1014.
  using LaunchProcedure = void (*)(CPatchContext& context);

  // `workerProcedure` and `launch` are the engine's; tests run the dialog with their own.
  explicit CPatchStartDlg(wxWindow* parent = nullptr,
                          AfxThreadProc workerProcedure = PatchWorkerThread,
                          LaunchProcedure launch = LaunchLoginProgram);
  ~CPatchStartDlg() override;

  // Runs the dialog; when the run is over the dialog is withdrawn from theContext, so that the
  // worker's later calls find no dialog.
  int ShowModal() override;

  // ProgressView: any thread; no effect once the dialog has ended.
  void SetFileLabel(const std::string& gbkText) override;
  bool ContinueModal() override;
  void ResizeProgressBar(double ratio) override;
  void PostCloseRequest() override;

  // The click handler of button 1014.
  void OnBnClickedStartGame();

  // The bar's width in pixels for `ratio` of a full width of `fullWidth`: truncated toward zero;
  // 0 for a ratio that is negative or not a finite number (a manifest that announced no
  // entries); wider than full for a ratio above 1, up to the largest window the display takes.
  static int BarWidthForRatio(uint32_t fullWidth, double ratio);

  // Fields; the controls belong to the window.
  CWinThread* workerThread = nullptr;  // not to be used once the worker may have ended
  uint32_t barWidth = 0;
  int32_t barHeight = 0;
  wxStaticText* captionLabel = nullptr;
  wxStaticText* fileLabel = nullptr;
  CMyprogBar* progressBar = nullptr;
  // Of our own: bytes, rate and time left, under the file label.
  wxStaticText* transferLabel = nullptr;

  // How often the line of bytes is brought up to date: often enough to see it move, seldom
  // enough to read it.
  static constexpr int TRANSFER_LINE_MS = 500;

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;

 private:
  void DoDataExchange();
  void OnPaint(wxPaintEvent& event);
  void ResizeBarNow(double ratio);
  // Shows the run's figures now in transferLabel.
  void ShowTransfer();

  AfxThreadProc workerProcedure_;
  LaunchProcedure launch_;
  // What theContext.progressDialog points to while the dialog runs.
  ProgressView* calls_;
  // Set while the confirmation box is open: a close request that comes in meanwhile is
  // answered when the box has been.
  bool asking_ = false;
  bool closeWhileAsking_ = false;
  wxTimer transferTimer_;
};
