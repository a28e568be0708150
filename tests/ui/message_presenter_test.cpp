#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "platform/ui/desktop_message_presenter.h"
#include "platform/ui/window_call.h"
#include "tests/support/ui_test_support.h"

namespace {

std::string Gbk(const char* utf8) { return *Utf8ToGbk(utf8); }

// Answers the expected message box with `answer`, and keeps what the box showed.
struct SeenBox {
  wxString caption;
  wxString message;
  long style = 0;
  bool onUiThread = false;
  wxString ok, cancel, yes, no;
};

class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
 public:
  ExpectBox(int answer, SeenBox* seen) : answer_(answer), seen_(seen) {}

 protected:
  int OnInvoked(wxMessageDialog* box) const override {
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

constexpr long ICONS = wxICON_ERROR | wxICON_QUESTION | wxICON_WARNING | wxICON_INFORMATION |
                       wxICON_NONE;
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
      {MB_OK, wxID_OK, wxOK, wxICON_WARNING, IDOK},
      {MB_OKCANCEL, wxID_OK, wxOK | wxCANCEL, wxICON_WARNING, IDOK},
      {MB_OKCANCEL, wxID_CANCEL, wxOK | wxCANCEL, wxICON_WARNING, IDCANCEL},
      {MB_OK | MB_ICONERROR, wxID_OK, wxOK, wxICON_ERROR, IDOK},
      {MB_YESNO | MB_ICONQUESTION, wxID_YES, wxYES_NO, wxICON_QUESTION, IDYES},
      {MB_YESNO | MB_ICONQUESTION, wxID_NO, wxYES_NO, wxICON_QUESTION, IDNO},
      // Closing a Yes/No box counts as No.
      {MB_YESNO, wxID_CANCEL, wxYES_NO, wxICON_NONE, IDNO},
      {MB_OK | MB_ICONINFORMATION, wxID_OK, wxOK, wxICON_INFORMATION, IDOK},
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
    // The player's language, not the desktop's.
    EXPECT_EQ(seen.ok.utf8_string(), "确定");
    EXPECT_EQ(seen.cancel.utf8_string(), "取消");
    EXPECT_EQ(seen.yes.utf8_string(), "是");
    EXPECT_EQ(seen.no.utf8_string(), "否");
  }
}

TEST_F(DesktopMessageTest, AWorkersBoxIsShownOnTheUiThreadAndTheWorkerGetsTheAnswer) {
  SeenBox seen;
  std::atomic<int> answer{-1};
  std::atomic<bool> done{false};
  std::thread worker;
  wxTEST_DIALOG(
      {
        worker = std::thread([&] {
          answer = AfxMessageBox(Gbk("您确定要终止更新吗？").c_str(), MB_OKCANCEL);
          done = true;
        });
        EXPECT_TRUE(RunEventLoopUntil([&] { return done.load(); }));
      },
      ExpectBox(wxID_CANCEL, &seen));
  worker.join();
  EXPECT_EQ(answer.load(), IDCANCEL);
  EXPECT_TRUE(seen.onUiThread);
  EXPECT_EQ(seen.message.utf8_string(), "您确定要终止更新吗？");
}

// A real box: while it is open the user-interface thread goes on serving other workers, and
// the asking worker waits until the box is closed.
TEST_F(DesktopMessageTest, TheUiThreadKeepsDispatchingWhileABoxIsOpen) {
  std::atomic<int> answer{-1};
  std::atomic<bool> answered{false};
  std::atomic<bool> otherServed{false};
  auto life = std::make_shared<WindowLife>();
  std::thread asker([&] {
    answer = AfxMessageBox(Gbk("升级程序初始化失败").c_str(), MB_OKCANCEL);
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
  EXPECT_EQ(answer.load(), IDCANCEL);
}

}  // namespace
