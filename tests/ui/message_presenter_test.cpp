#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
// After wx/msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/testing.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "platform/ui/desktop_message_presenter.h"
#include "platform/ui/window_call.h"
#include "tests/support/ui_test_support.h"

namespace {

using namespace std::chrono_literals;

std::string Gbk(const char* utf8) { return *Utf8ToGbk(utf8); }

// Answers the expected message box with `answer`, and keeps what the box showed.
struct SeenBox {
  wxString caption;
  wxString message;
  long style = 0;
  bool onUiThread = false;
  wxString ok, cancel, yes, no;
  bool icon = false;
};

// Whether the box shows a picture (its icon) among its controls.
bool ShowsAnIcon(wxWindow& window) {
  for (wxWindow* child : window.GetChildren()) {
    if (auto* picture = dynamic_cast<wxStaticBitmap*>(child);
        picture != nullptr && picture->IsShown() && picture->GetBitmap().IsOk()) {
      return true;
    }
    if (ShowsAnIcon(*child)) return true;
  }
  return false;
}

// The toolkit's box or the generic one, whichever the presenter chose.
class ExpectBox : public wxExpectModalBase<wxMessageDialogBase, ExpectBox> {
 public:
  ExpectBox(int answer, SeenBox* seen) : answer_(answer), seen_(seen) {}

 protected:
  int OnInvoked(wxMessageDialogBase* box) const override {
    seen_->icon = ShowsAnIcon(*box);
    seen_->caption = box->GetCaption();
    seen_->message = box->GetMessage();
    seen_->style = box->GetMessageDialogStyle();
    seen_->onUiThread = wxIsMainThread();
    seen_->ok = box->GetOKLabel();
    seen_->cancel = box->GetCancelLabel();
    seen_->yes = box->GetYesLabel();
    seen_->no = box->GetNoLabel();
    return answer_;
  }

 private:
  int answer_;
  SeenBox* seen_;
};

class DesktopMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = InstallDesktopMessagePresenter(); }
  void TearDown() override { SetMessagePresenter(previous_); }
  MessagePresenter* previous_ = nullptr;
};

constexpr long ICONS =
    wxICON_ERROR | wxICON_QUESTION | wxICON_WARNING | wxICON_INFORMATION | wxICON_NONE;
constexpr long BUTTONS = wxOK | wxCANCEL | wxYES_NO;

struct BoxCase {
  unsigned type;
  int pressed;
  long buttons;
  long icon;
  int answer;
};

TEST_F(DesktopMessageTest, ShowsTheTextWithTheButtonsAndIconAsked) {
  const BoxCase cases[] = {
      // No icon asked with OK, or OK and Cancel: the warning icon.
      {BOX_OK, wxID_OK, wxOK, wxICON_WARNING, BOX_ID_OK},
      {BOX_OK_CANCEL, wxID_OK, wxOK | wxCANCEL, wxICON_WARNING, BOX_ID_OK},
      {BOX_OK_CANCEL, wxID_CANCEL, wxOK | wxCANCEL, wxICON_WARNING, BOX_ID_CANCEL},
      {BOX_OK | BOX_ICON_ERROR, wxID_OK, wxOK, wxICON_ERROR, BOX_ID_OK},
      {BOX_YES_NO | BOX_ICON_QUESTION, wxID_YES, wxYES_NO, wxICON_QUESTION, BOX_ID_YES},
      {BOX_YES_NO | BOX_ICON_QUESTION, wxID_NO, wxYES_NO, wxICON_QUESTION, BOX_ID_NO},
      // Closing a Yes/No box counts as No.
      {BOX_YES_NO, wxID_CANCEL, wxYES_NO, wxICON_NONE, BOX_ID_NO},
      {BOX_OK | BOX_ICON_INFORMATION, wxID_OK, wxOK, wxICON_INFORMATION, BOX_ID_OK},
  };
  const std::string text = Gbk("与服务器断开连接");
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " pressed " << c.pressed);
    SeenBox seen;
    int answer = -1;
    wxTEST_DIALOG(answer = AfxMessageBox(text.c_str(), c.type), ExpectBox(c.pressed, &seen));
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(seen.message.utf8_string(), "与服务器断开连接");
    EXPECT_EQ(seen.caption, "ui_tests");
    EXPECT_EQ(seen.style & BUTTONS, c.buttons);
    EXPECT_EQ(seen.style & ICONS, c.icon);
    // Drawn, not only asked for.
    EXPECT_EQ(seen.icon, c.icon != wxICON_NONE);
    // The player's language, not the desktop's.
    EXPECT_EQ(seen.ok.utf8_string(), "确定");
    EXPECT_EQ(seen.cancel.utf8_string(), "取消");
    EXPECT_EQ(seen.yes.utf8_string(), "是");
    EXPECT_EQ(seen.no.utf8_string(), "否");
  }
}

// The top-level window shown with the boxes' caption; null when there is none.
wxTopLevelWindow* ShownBox() {
  for (wxWindow* window : wxTopLevelWindows) {
    if (window->IsShown() && window->GetLabel() == "ui_tests")
      return dynamic_cast<wxTopLevelWindow*>(window);
  }
  return nullptr;
}

// A real click (through the display) in the middle of `window`.
void ClickOn(wxWindow* window) {
  wxUIActionSimulator mouse;
  mouse.MouseMove(window->GetScreenRect().GetPosition() + window->GetSize() / 2);
  mouse.MouseClick();
  SyncDisplay();
}

// A worker's box is modal to nothing: while it is up, the window that runs modally (as the main
// window does) still takes clicks, and the worker waits until the box is answered. The script
// runs on a timer, which fires in whatever loop runs, a box's own included.
TEST_F(DesktopMessageTest, AWorkersBoxLeavesTheRunningWindowUsableAndTheWorkerWaits) {
  // The button in a corner, where the box (over the middle) leaves it visible.
  wxDialog main(nullptr, wxID_ANY, "main window", wxPoint(0, 0), wxSize(600, 400));
  auto* panel = new wxPanel(&main);
  auto* exitButton = new wxButton(panel, wxID_ANY, "Exit", wxPoint(10, 10), wxSize(100, 40));
  bool exitClicked = false;
  exitButton->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { exitClicked = true; });

  std::atomic<int> answer{-1};
  std::atomic<bool> answered{false};
  std::thread worker([&] {
    answer = AfxMessageBox(Gbk("升级服务器不能超过100个").c_str(), BOX_OK_CANCEL);
    answered = true;
  });
  enum class Step {
    WAIT_FOR_BOX,
    CLICK_EXIT,
    ANSWER_BOX,
    WAIT_FOR_ANSWER,
    DONE
  } step = Step::WAIT_FOR_BOX;
  bool exitClickedWhileBoxUp = false;
  bool answeredBeforeBoxWas = true;
  bool boxHadCancel = false;
  const auto start = std::chrono::steady_clock::now();
  auto since = start;
  wxTimer script;
  script.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start > 30s && step != Step::DONE) {
      ADD_FAILURE() << "the script did not come to its end";
      ClickCloseBox("ui_tests");
      step = Step::WAIT_FOR_ANSWER;
    }
    switch (step) {
      case Step::WAIT_FOR_BOX:
        if (!TopLevelWindowShown("ui_tests")) return;
        ClickOn(exitButton);
        since = now;
        step = Step::CLICK_EXIT;
        return;
      case Step::CLICK_EXIT:
        if (!exitClicked && now - since < 3s) return;
        exitClickedWhileBoxUp = exitClicked;
        answeredBeforeBoxWas = answered;
        step = Step::ANSWER_BOX;
        return;
      case Step::ANSWER_BOX: {
        wxTopLevelWindow* box = ShownBox();
        wxWindow* cancel = box != nullptr ? box->FindWindow(wxID_CANCEL) : nullptr;
        boxHadCancel = cancel != nullptr;
        if (cancel != nullptr) {
          ClickOn(cancel);
        } else {
          ClickCloseBox("ui_tests");
        }
        step = Step::WAIT_FOR_ANSWER;
        return;
      }
      case Step::WAIT_FOR_ANSWER:
        if (!answered) return;
        step = Step::DONE;
        main.EndModal(wxID_OK);
        return;
      case Step::DONE:
        return;
    }
  });
  script.Start(20);
  main.ShowModal();
  script.Stop();
  worker.join();
  EXPECT_TRUE(exitClickedWhileBoxUp) << "the main window took no click while the box was up";
  EXPECT_FALSE(answeredBeforeBoxWas);
  EXPECT_TRUE(boxHadCancel);
  EXPECT_EQ(answer.load(), BOX_ID_CANCEL);
  EXPECT_FALSE(TopLevelWindowShown("ui_tests"));
}

// A real box: while it is open the user-interface thread goes on serving other workers, and
// the asking worker waits until the box is closed.
TEST_F(DesktopMessageTest, TheUiThreadKeepsDispatchingWhileABoxIsOpen) {
  std::atomic<int> answer{-1};
  std::atomic<bool> answered{false};
  std::atomic<bool> otherServed{false};
  auto life = std::make_shared<WindowLife>();
  std::thread asker([&] {
    answer = AfxMessageBox(Gbk("升级程序初始化失败").c_str(), BOX_OK_CANCEL);
    answered = true;
  });
  std::thread other;
  bool closed = false;
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!TopLevelWindowShown("ui_tests")) return;
    if (!other.joinable()) {
      other = std::thread([&] { otherServed = SendWindowCall(life, [] {}); });
    } else if (otherServed && !closed) {
      EXPECT_FALSE(answered.load());
      closed = ClickCloseBox("ui_tests");
    }
  });
  watch.Start(20);
  EXPECT_TRUE(RunEventLoopUntil([&] { return answered.load(); }));
  watch.Stop();
  asker.join();
  if (other.joinable()) other.join();
  EXPECT_TRUE(otherServed.load());
  EXPECT_TRUE(closed);
  // Closing an OK/Cancel box is Cancel.
  EXPECT_EQ(answer.load(), BOX_ID_CANCEL);
}

}  // namespace
