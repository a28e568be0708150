#include "platform/ui/desktop_message_presenter.h"

#include <wx/msgdlg.h>
#include <wx/thread.h>
// After wx/msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/text/gbk.h"
#include "platform/ui/window_call.h"
#include "res/string_table.h"

namespace {

long MessageBoxStyle(unsigned type) {
  long style = 0;
  switch (type & BOX_BUTTON_MASK) {
    case BOX_OK_CANCEL:
      style = wxOK | wxCANCEL;
      break;
    case BOX_YES_NO:
      style = wxYES_NO;
      break;
    default:
      style = wxOK;
      break;
  }
  switch (type & BOX_ICON_MASK) {
    case BOX_ICON_ERROR:
      return style | wxICON_ERROR;
    case BOX_ICON_QUESTION:
      return style | wxICON_QUESTION;
    case BOX_ICON_WARNING:
      return style | wxICON_WARNING;
    case BOX_ICON_INFORMATION:
      return style | wxICON_INFORMATION;
    default:
      return style | wxICON_NONE;
  }
}

int MessageBoxAnswer(unsigned type, int pressedId) {
  // Closing the box counts as its way out: Cancel, No, or OK when OK is all it has.
  switch (type & BOX_BUTTON_MASK) {
    case BOX_OK_CANCEL:
      return pressedId == wxID_OK ? BOX_ID_OK : BOX_ID_CANCEL;
    case BOX_YES_NO:
      return pressedId == wxID_YES ? BOX_ID_YES : BOX_ID_NO;
    default:
      return BOX_ID_OK;
  }
}

// The toolkit would label them in the desktop's language: the player reads Chinese.
void LabelButtons(wxMessageDialogBase& box) {
  const auto label = [](StringId id) { return wxString::FromUTF8(LoadStringUtf8(id)); };
  box.SetOKCancelLabels(label(IDS_OK), label(IDS_BOX_CANCEL));
  box.SetYesNoLabels(label(IDS_BOX_YES), label(IDS_BOX_NO));
}

int ShowOnUiThread(const std::string& gbkText, unsigned type) {
  // No parent: the toolkit puts the box over the active window, which is the running dialog.
  wxMessageDialog box(nullptr, wxString::FromUTF8(GbkToUtf8Lossy(gbkText)),
                      wxString::FromUTF8(ExecutableCaption()), MessageBoxStyle(type));
  LabelButtons(box);
  return MessageBoxAnswer(type, box.ShowModal());
}

// The answer a worker waits for.
class PendingAnswer {
 public:
  void Give(int answer) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (answer_) return;
      answer_ = answer;
    }
    given_.notify_all();
  }
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    given_.wait(lock, [&] { return answer_.has_value(); });
    return *answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  std::optional<int> answer_;
};

// A worker's box: shown without a modal run of its own, so that every window of the program
// stays usable while it is up. Its answer goes to the worker, which waits for it. A box that
// goes without an answer (its window torn down with the program) counts as closed, so that no
// worker waits on a box that is gone.
class WorkerBox final : public wxGenericMessageDialog {
 public:
  WorkerBox(const std::string& gbkText, unsigned type, std::shared_ptr<PendingAnswer> answer)
      : wxGenericMessageDialog(nullptr, wxString::FromUTF8(GbkToUtf8Lossy(gbkText)),
                               wxString::FromUTF8(ExecutableCaption()), MessageBoxStyle(type)),
        type_(type),
        answer_(std::move(answer)) {
    LabelButtons(*this);
    DoCreateMsgdialog();
#ifdef __WXGTK__
    // A window run modally holds the input of every window in its window group, this box's
    // too: the box gets a group of its own, where its buttons answer. (On Windows a modal run
    // disables only the windows that exist when it starts.)
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, GTK_WINDOW(GetHandle()));
    g_object_unref(group);
#endif
    // Bound handlers come before the box's own, which would end a modal run it does not have.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { Answer(event.GetId()); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Answer(wxID_CANCEL); });
  }
  ~WorkerBox() override { answer_->Give(MessageBoxAnswer(type_, wxID_CANCEL)); }

 private:
  void Answer(int pressedId) {
    if (answered_) return;
    answered_ = true;
    answer_->Give(MessageBoxAnswer(type_, pressedId));
    Destroy();
  }

  unsigned type_;
  std::shared_ptr<PendingAnswer> answer_;
  bool answered_ = false;
};

}  // namespace

std::string ExecutableCaption() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::string();
  return executable.stem().string();
}

int DesktopMessagePresenter::Show(const std::string& gbkText, unsigned type) {
  // The user-interface thread's own questions are modal, like the dialogs that ask them.
  if (wxIsMainThread()) return ShowOnUiThread(gbkText, type);
  auto answer = std::make_shared<PendingAnswer>();
  if (!RunOnUiThread([&] { (new WorkerBox(gbkText, type, answer))->Show(); })) return 0;
  return answer->Wait();
}

MessagePresenter* InstallDesktopMessagePresenter() {
  static DesktopMessagePresenter presenter;
  return SetMessagePresenter(&presenter);
}
