#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/patch_context.h"
#include "platform/message/message_box.h"
#include "platform/process/clock.h"
#include "platform/text/gbk.h"
#include "platform/ui/bitmap_resource.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/window_call.h"
#include "progress/patch_start_dlg.h"
#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#include "res/string_table.h"
#include "tests/support/gate.h"
#include "tests/support/http_test_server.h"
#include "tests/support/row_names.h"
#include "tests/support/scripted_presenter.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui_test_support.h"

namespace {

std::string Gbk(const char* utf8) { return *Utf8ToGbk(utf8); }

// The worker procedure the dialog starts in the tests: runs the current test's body with the
// dialog as the engine finds it, in theContext.
struct WorkerScript {
  std::function<void(ProgressView& view)> body;
  void* parameter = nullptr;
  std::atomic<bool> finished{false};
};
WorkerScript* script = nullptr;

unsigned FakeWorker(void* parameter) {
  WorkerScript* current = script;
  current->parameter = parameter;
  ProgressView* view = theContext.progressDialog.load();
  if (current->body && view != nullptr) current->body(*view);
  current->finished = true;
  wxWakeUpIdle();
  return 0;
}

// The engine's own worker in place of the script; it marks the script finished all the same.
unsigned EngineWorker(void* parameter) {
  PatchWorkerThread(parameter);
  script->finished = true;
  wxWakeUpIdle();
  return 0;
}

// What the launch operation does to the dialog: the run is over and it is asked to close.
std::atomic<int> launches{0};
void FakeLaunch(CPatchContext& context) {
  ++launches;
  context.state = STATE_LAUNCHING;
  if (ProgressView* view = context.progressDialog.load()) view->PostCloseRequest();
}

class RecordingClock final : public Clock {
 public:
  uint32_t TickCount() override { return ticks_; }
  void Sleep(uint32_t ms) override {
    ticks_ += ms;
    sleeps.push_back(ms);
  }
  std::vector<uint32_t> sleeps;

 private:
  std::atomic<uint32_t> ticks_{0};
};

// Runs `body` on the user-interface thread once the dialog's modal loop is running.
void WhenRunning(std::function<void()> body) { wxTheApp->CallAfter(std::move(body)); }

// Runs `call` on the user-interface thread from the worker, and waits for it.
void OnUi(const std::function<void()>& call) { ASSERT_TRUE(RunOnUiThread(call)); }

class ProgressDialogTest : public WorkingFolderTest {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    theContext.state = STATE_PATCHING;
    theContext.cancel.Set(false);
    theContext.selfUpdateReady = 0;
    theContext.progressRatio = 0.0;
    theContext.progressDialog = nullptr;
    theContext.options.clock = &clock_;
    launches = 0;
    script = &script_;
    previousPresenter_ = SetMessagePresenter(&presenter_);
  }

  void TearDown() override {
    // A worker held by a confirmed stop is let go, so that it ends before the next test.
    theContext.cancel.Set(false);
    for (Gate* gate : {&gateA_, &gateB_}) gate->Open();
    if (dialog_ != nullptr && dialog_->workerThread != nullptr) {
      EXPECT_TRUE(RunEventLoopUntil([&] { return script_.finished.load(); }))
          << "the worker did not end";
    }
    // Destroyed only now: a test that failed half way may have left its worker running.
    dialog_.reset();
    SetMessagePresenter(previousPresenter_);
    theContext.options.clock = &SystemClock();
    theContext.progressDialog = nullptr;
    WorkingFolderTest::TearDown();
  }

  CPatchStartDlg& MakeDialog() {
    dialog_ = std::make_unique<CPatchStartDlg>(nullptr, FakeWorker, FakeLaunch);
    return *dialog_;
  }

  // Runs the dialog modally; ended by force (and failed) if it does not end by itself. Unless
  // the worker is to be held, waits for it to end too, so that what it wrote can be checked.
  enum class Worker { ENDS, HELD };
  int Run(CPatchStartDlg& dialog, Worker worker = Worker::ENDS) {
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      ADD_FAILURE() << "the dialog did not close";
      theContext.state = STATE_LAUNCHING;
      dialog.EndModal(BOX_ID_CANCEL);
    });
    watchdog.StartOnce(60000);
    const int result = dialog.ShowModal();
    if (worker == Worker::ENDS) {
      EXPECT_TRUE(RunEventLoopUntil([&] { return script_.finished.load(); }))
          << "the worker did not end";
    }
    return result;
  }

  // Waits (pumping events) until the dialog has painted itself once: the bar then has the width
  // of the current progress rather than its template width.
  static void WaitForFirstPaint(CPatchStartDlg& dialog) {
    ASSERT_TRUE(RunEventLoopUntil([&] {
      return dialog.progressBar->GetSize().x ==
             CPatchStartDlg::BarWidthForRatio(dialog.barWidth, theContext.progressRatio.load());
    }));
  }

  // Pixels on the screen, over the bar's full area, that differ from what a bar `width` pixels
  // wide shows: bitmap 139 left of `width`, the background picture (bitmap 138) right of it.
  static int BarMismatches(CPatchStartDlg& dialog, int width) {
    static const wxImage bar = LoadBitmapResource(IDB_PROGRESS_BAR).ConvertToImage();
    static const wxImage frame = LoadBitmapResource(IDB_PROGRESS_FRAME).ConvertToImage();
    wxWindow* frameWindow = dialog.GetDlgItem(IDC_PROGRESS_FRAME);
    const wxPoint barOrigin = dialog.ClientToScreen(dialog.progressBar->GetPosition());
    const wxPoint frameOrigin = frameWindow->ClientToScreen(wxPoint(0, 0));
    const wxImage shot = CaptureScreen(wxRect(barOrigin, wxSize(409, 123)));
    int count = 0;
    for (int y = 0; y < 123; ++y) {
      for (int x = 0; x < 409; ++x) {
        const bool onBar = x < width;
        const wxImage& source = onBar ? bar : frame;
        const int sx = onBar ? x : x + barOrigin.x - frameOrigin.x;
        const int sy = onBar ? y : y + barOrigin.y - frameOrigin.y;
        if (shot.GetRed(x, y) != source.GetRed(sx, sy) ||
            shot.GetGreen(x, y) != source.GetGreen(sx, sy) ||
            shot.GetBlue(x, y) != source.GetBlue(sx, sy)) {
          ++count;
        }
      }
    }
    return count;
  }

  RecordingClock clock_;
  ScriptedPresenter presenter_;
  MessagePresenter* previousPresenter_ = nullptr;
  WorkerScript script_;
  Gate gateA_;
  Gate gateB_;
  std::unique_ptr<CPatchStartDlg> dialog_;
};

TEST_F(ProgressDialogTest, InitialisesInOrderThenStartsTheWorker) {
  CPatchStartDlg& dialog = MakeDialog();
  bool sawDialog = false;
  bool sawTemp = false;
  bool sawModal = false;
  script_.body = [&](ProgressView& view) {
    // All of the initialisation is done before the worker starts.
    // The worker reaches the dialog through the stand-in it was handed.
    sawDialog = &view == theContext.progressDialog && &view != static_cast<ProgressView*>(&dialog);
    sawTemp = std::filesystem::is_directory("Temp");
    sawModal = view.ContinueModal();
    gateA_.Wait();
    theContext.state = STATE_LAUNCHING;
    view.PostCloseRequest();
  };
  WhenRunning([&] {
    EXPECT_EQ(dialog.GetTitle().utf8_string(), LoadStringUtf8(IDS_TITLE));
    EXPECT_EQ(dialog.captionLabel->GetLabel().utf8_string(), "文件名 :");
    EXPECT_EQ(dialog.fileLabel->GetLabel(), "");
    EXPECT_FALSE(dialog.GetDlgItem(IDC_START_GAME)->IsShown());
    // The bar measured at its picture's size, then emptied by the first paint.
    EXPECT_EQ(dialog.barWidth, 409u);
    EXPECT_EQ(dialog.barHeight, 123);
    WaitForFirstPaint(dialog);
    EXPECT_EQ(dialog.progressBar->GetSize().x, 0);
    EXPECT_NE(dialog.workerThread, nullptr);
    // The worker is handed a stand-in that outlives the dialog, not the dialog itself.
    EXPECT_NE(theContext.progressDialog.load(), nullptr);
    EXPECT_NE(dynamic_cast<void*>(theContext.progressDialog.load()), static_cast<void*>(&dialog));
    gateA_.Open();
  });
  EXPECT_EQ(Run(dialog), BOX_ID_CANCEL);
  EXPECT_TRUE(sawDialog);
  EXPECT_TRUE(sawTemp);
  EXPECT_TRUE(sawModal);
  EXPECT_EQ(script_.parameter, static_cast<void*>(&dialog));
  // Withdrawn once its run is over.
  EXPECT_EQ(theContext.progressDialog.load(), nullptr);
  EXPECT_TRUE(presenter_.shown.empty());
}

TEST_F(ProgressDialogTest, TemplateControlsStandWhereTheTableSaysWithTheirTexts) {
  CPatchStartDlg& dialog = MakeDialog();
  script_.body = [&](ProgressView& view) {
    theContext.state = STATE_LAUNCHING;
    view.PostCloseRequest();
  };
  const DialogBaseUnits base = dialog.BaseUnits();
  auto at = [&](int x, int y, int cx, int cy) {
    const PixelRect r = DialogUnitsToPixels(x, y, cx, cy, base);
    return wxRect(r.x, r.y, r.width, r.height);
  };
  // The design's 127 units, and a row more for the line of bytes under the file label.
  EXPECT_EQ(dialog.GetClientSize(), at(0, 0, 301, 135).GetSize());
  // The labels keep their columns and hold a whole line of the font (see the layout tests).
  for (auto [label, row] : {std::pair{dialog.captionLabel, at(7, 111, 41, 8)},
                            std::pair{dialog.fileLabel, at(40, 111, 122, 8)},
                            std::pair{dialog.transferLabel, at(7, 123, 287, 8)}}) {
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetRect().x, row.x);
    EXPECT_EQ(label->GetRect().width, row.width);
    EXPECT_GE(label->GetRect().height, label->GetCharHeight());
  }
  EXPECT_EQ(dialog.captionLabel->GetLabel().utf8_string(), "文件名 :  ");
  EXPECT_GE(dialog.transferLabel->GetRect().y, dialog.fileLabel->GetRect().GetBottom())
      << "the line of bytes is under the file label";
  EXPECT_LE(dialog.transferLabel->GetRect().GetBottom(), dialog.GetClientSize().y);
  auto* button = dynamic_cast<wxButton*>(dialog.GetDlgItem(IDC_START_GAME));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetRect(), at(243, 105, 50, 14));
  EXPECT_EQ(button->GetLabel(), "Button1");
  // The pictures show their bitmaps at their real size: the background keeps the bottom-right
  // corner of its row, the bar its top-left corner.
  wxWindow* frame = dialog.GetDlgItem(IDC_PROGRESS_FRAME);
  EXPECT_EQ(frame->GetClientSize(), wxSize(429, 139));
  EXPECT_EQ(frame->GetRect().GetBottomRight(), at(7, 8, 247, 95).GetBottomRight());
  EXPECT_EQ(dialog.progressBar->GetPosition(), at(16, 16, 234, 82).GetPosition());
  EXPECT_EQ(dialog.progressBar->GetSize(), wxSize(409, 123));
  // The bar lies over the background picture.
  EXPECT_TRUE(frame->GetRect().Contains(dialog.progressBar->GetRect()));
  Run(dialog);
}

TEST_F(ProgressDialogTest, BarWidthFollowsTheRatioFromTheWorker) {
  struct Case {
    double ratio;
    int width;
  };
  // Full width 409. A ratio that is not a finite number (a manifest announcing no entries) or
  // below zero leaves the bar empty.
  const Case cases[] = {
      {0.0, 0},
      {0.5, 204},  // 204.5 truncated
      {1.0, 409},
      {1.5, 613},  // wider than full: 613.5 truncated
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-0.25, 0},
      {1e12, 32767},
  };
  CPatchStartDlg& dialog = MakeDialog();
  std::vector<wxRect> rects;
  std::vector<bool> shown;
  script_.body = [&](ProgressView& view) {
    for (const Case& c : cases) {
      // As the engine does: the ratio first, so that a repaint in between shows the same.
      theContext.progressRatio = c.ratio;
      view.ResizeProgressBar(c.ratio);
      OnUi([&] {
        rects.push_back(dialog.progressBar->GetRect());
        shown.push_back(dialog.progressBar->IsShown());
      });
    }
    theContext.state = STATE_LAUNCHING;
    view.PostCloseRequest();
  };
  Run(dialog);
  ASSERT_EQ(rects.size(), std::size(cases));
  const PixelRect row = DialogUnitsToPixels(16, 16, 234, 82, dialog.BaseUnits());
  const wxPoint position(row.x, row.y);
  for (size_t i = 0; i < rects.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "ratio " << cases[i].ratio);
    EXPECT_EQ(rects[i].width, cases[i].width);
    EXPECT_EQ(rects[i].height, 123);
    EXPECT_EQ(rects[i].GetPosition(), position);
    // A bar of no width is hidden rather than drawn.
    EXPECT_EQ(shown[i], cases[i].width > 0);
  }
}

// The bar on the screen: the left part of bitmap 139, unscaled, over bitmap 138.
TEST_F(ProgressDialogTest, BarUncoversTheLeftOfItsPictureOverTheBackground) {
  if (!ScreenIsTrueColour()) GTEST_SKIP() << "the display cannot be read back pixel for pixel";
  CPatchStartDlg& dialog = MakeDialog();
  auto mismatches = [&](int width) { return BarMismatches(dialog, width); };
  script_.body = [&](ProgressView& view) {
    gateA_.Wait();
    view.ResizeProgressBar(0.5);
    gateB_.Wait();
    theContext.state = STATE_LAUNCHING;
    view.PostCloseRequest();
  };
  WhenRunning([&] {
    WaitForFirstPaint(dialog);
    // Empty: only the background picture.
    EXPECT_TRUE(RunEventLoopUntil([&] { return mismatches(0) == 0; }, std::chrono::seconds(10)))
        << mismatches(0) << " pixels differ";
    theContext.progressRatio = 0.5;
    gateA_.Open();
    EXPECT_TRUE(RunEventLoopUntil([&] { return mismatches(204) == 0; }, std::chrono::seconds(10)))
        << mismatches(204) << " pixels differ";
    gateB_.Open();
  });
  Run(dialog);
}

TEST_F(ProgressDialogTest, CoveringAndUncoveringRepaintsTheBarAtTheCurrentProgress) {
  CPatchStartDlg& dialog = MakeDialog();
  script_.body = [&](ProgressView& view) {
    gateA_.Wait();
    theContext.state = STATE_LAUNCHING;
    view.PostCloseRequest();
  };
  WhenRunning([&] {
    WaitForFirstPaint(dialog);
    // Progress made without a resize: the bar shows it only when the dialog is repainted.
    theContext.progressRatio = 0.75;
    SyncDisplay();
    ASSERT_EQ(dialog.progressBar->GetSize().x, 0) << "the dialog repainted by itself";
    const wxRect area = dialog.GetScreenRect();
    auto* cover =
        new wxFrame(nullptr, wxID_ANY, "cover", area.GetPosition(), area.GetSize(), wxBORDER_NONE);
    cover->Show();
    EXPECT_TRUE(RunEventLoopUntil([&] { return TopLevelWindowShown("cover"); }));
    cover->Destroy();
    EXPECT_TRUE(RunEventLoopUntil([&] { return dialog.progressBar->GetSize().x == 306; }))
        << dialog.progressBar->GetSize().x;
    // The bar grown by the repaint shows its picture, and the background picture beside it.
    if (ScreenIsTrueColour()) {
      EXPECT_TRUE(RunEventLoopUntil([&] { return BarMismatches(dialog, 306) == 0; }))
          << BarMismatches(dialog, 306) << " pixels differ";
    }
    gateA_.Open();
  });
  Run(dialog);
}

// Each way of closing reaches OnCancel, which asks while the run goes on.
enum class CloseWay { ESCAPE_KEY, CLOSE_BOX, CLOSE_REQUEST };

std::string CloseWayName(const ::testing::TestParamInfo<CloseWay>& info) {
  switch (info.param) {
    case CloseWay::ESCAPE_KEY:
      return "EscapeKey";
    case CloseWay::CLOSE_BOX:
      return "CloseBox";
    case CloseWay::CLOSE_REQUEST:
      return "CloseRequest";
  }
  return "Unknown";
}

class CloseWayTest : public ProgressDialogTest, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(CloseWayTest, ReachesTheConfirmation) {
  CPatchStartDlg& dialog = MakeDialog();
  script_.body = [&](ProgressView& view) {
    if (GetParam() == CloseWay::CLOSE_REQUEST) view.PostCloseRequest();
    gateA_.Wait();
    theContext.state = STATE_LAUNCHING;
    view.PostCloseRequest();
  };
  WhenRunning([&] {
    WaitForFirstPaint(dialog);
    if (GetParam() == CloseWay::ESCAPE_KEY) {
      // The key goes to the window under the pointer (no window manager gives the focus).
      wxUIActionSimulator keyboard;
      keyboard.MouseMove(dialog.GetScreenRect().GetPosition() + wxPoint(20, 20));
      keyboard.Char(WXK_ESCAPE);
    } else if (GetParam() == CloseWay::CLOSE_BOX) {
      EXPECT_TRUE(ClickCloseBox(dialog.GetTitle()));
    }
    EXPECT_TRUE(RunEventLoopUntil([&] { return !presenter_.shown.empty(); }));
    // Declined: the dialog stays.
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_TRUE(dialog.ContinueModal());
    gateA_.Open();
  });
  presenter_.answers = {BOX_ID_CANCEL};
  Run(dialog);
  ASSERT_EQ(presenter_.shown.size(), 1u);
  EXPECT_EQ(presenter_.shown[0].text, Gbk("您确定要终止更新吗？"));
  EXPECT_EQ(presenter_.shown[0].type, BOX_OK_CANCEL | BOX_ICON_WARNING);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseWayTest,
                         ::testing::Values(CloseWay::ESCAPE_KEY, CloseWay::CLOSE_BOX,
                                           CloseWay::CLOSE_REQUEST),
                         CloseWayName);

// Once the run is ending, the close goes through without a question.
struct EndingCase {
  const char* name;
  int32_t state;
  int32_t selfUpdateReady;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class RunEndingTest : public ProgressDialogTest,
                      public ::testing::WithParamInterface<EndingCase> {};

TEST_P(RunEndingTest, ClosesAtOnceWithoutAsking) {
  CPatchStartDlg& dialog = MakeDialog();
  script_.body = [&](ProgressView& view) {
    theContext.state = GetParam().state;
    theContext.selfUpdateReady = GetParam().selfUpdateReady;
    view.PostCloseRequest();
  };
  EXPECT_EQ(Run(dialog), BOX_ID_CANCEL);
  EXPECT_TRUE(presenter_.shown.empty());
  EXPECT_TRUE(theContext.cancelPending.load());
  EXPECT_TRUE(clock_.sleeps.empty());
  EXPECT_EQ(theContext.state.load(), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(Endings, RunEndingTest,
                         ::testing::Values(EndingCase{"SelfUpdate", STATE_SELF_UPDATE, 0},
                                           EndingCase{"Launching", STATE_LAUNCHING, 0},
                                           EndingCase{"SelfUpdateReady", STATE_DOWNLOAD_FAILED, 1}),
                         RowName<&EndingCase::name>());

TEST_F(ProgressDialogTest, DecliningTheStopLetsTheWorkerGoOnAsPatching) {
  CPatchStartDlg& dialog = MakeDialog();
  std::atomic<bool> wentOn{false};
  script_.body = [&](ProgressView& view) {
    view.SetFileLabel(Gbk("第一个.dat"));
    theContext.state = STATE_DOWNLOAD_FAILED;
    gateA_.Wait();
    // The next step begins only when no stop is pending.
    theContext.cancel.WaitWhilePending();
    wentOn = true;
    view.SetFileLabel(Gbk("第二个.dat"));
    theContext.state = STATE_LAUNCHING;
    view.PostCloseRequest();
  };
  WhenRunning([&] {
    WaitForFirstPaint(dialog);
    EXPECT_TRUE(
        RunEventLoopUntil([&] { return theContext.state.load() == STATE_DOWNLOAD_FAILED; }));
    EXPECT_TRUE(ClickCloseBox(dialog.GetTitle()));
    EXPECT_TRUE(RunEventLoopUntil([&] { return !presenter_.shown.empty(); }));
    EXPECT_EQ(theContext.state.load(), STATE_PATCHING);
    EXPECT_FALSE(theContext.cancelPending.load());
    gateA_.Open();
  });
  presenter_.answers = {BOX_ID_CANCEL};
  Run(dialog);
  EXPECT_TRUE(wentOn.load());
  EXPECT_EQ(dialog.fileLabel->GetLabel().utf8_string(), "第二个.dat");
}

TEST_F(ProgressDialogTest, ConfirmingTheStopEndsTheDialogAndHoldsTheWorker) {
  CPatchStartDlg& dialog = MakeDialog();
  std::atomic<bool> held{false};
  std::atomic<bool> wentOn{false};
  std::atomic<bool> continueModal{true};
  script_.body = [&](ProgressView& view) {
    view.SetFileLabel(Gbk("进行中.dat"));
    theContext.progressRatio = 0.25;
    view.ResizeProgressBar(0.25);
    gateA_.Wait();
    held = true;
    theContext.cancel.WaitWhilePending();
    wentOn = true;
    // The dialog has ended by now: nothing of this reaches it, and nothing fails.
    continueModal = view.ContinueModal();
    view.SetFileLabel(Gbk("太晚了.dat"));
    theContext.progressRatio = 1.0;
    view.ResizeProgressBar(1.0);
    view.PostCloseRequest();
  };
  WhenRunning([&] {
    // The worker's label and bar calls do not wait for the window: both shown before the stop.
    EXPECT_TRUE(RunEventLoopUntil([&] {
      return dialog.progressBar->GetSize().x == 102 &&
             dialog.fileLabel->GetLabel().utf8_string() == "进行中.dat";
    }));
    presenter_.answers = {BOX_ID_OK};
    dialog.Close();
  });
  EXPECT_EQ(Run(dialog, Worker::HELD), BOX_ID_CANCEL);
  ASSERT_EQ(presenter_.shown.size(), 1u);
  EXPECT_EQ(clock_.sleeps, std::vector<uint32_t>{500});
  EXPECT_TRUE(theContext.cancelPending.load());
  EXPECT_EQ(theContext.progressDialog.load(), nullptr);

  // The worker reaches its next step and holds still there.
  gateA_.Open();
  EXPECT_TRUE(RunEventLoopUntil([&] { return held.load(); }));
  EXPECT_FALSE(wentOn.load());

  // Let go (as only a test does), its late calls have no effect.
  theContext.cancel.Set(false);
  EXPECT_TRUE(RunEventLoopUntil([&] { return script_.finished.load(); }));
  EXPECT_FALSE(continueModal.load());
  EXPECT_EQ(dialog.fileLabel->GetLabel().utf8_string(), "进行中.dat");
  EXPECT_EQ(dialog.progressBar->GetSize().x, 102);
  EXPECT_EQ(launches.load(), 0);
}

// The engine in the dialog: a stop confirmed while a file downloads ends the dialog at once,
// and the dialog withdraws itself from theContext while the worker, still downloading, looks it
// up there at every percent. The download runs on to its end without the dialog and none of
// its labels reaches the window.
TEST_F(ProgressDialogTest, StopConfirmedDuringADownloadLeavesTheEngineWithoutTheDialog) {
  constexpr uint64_t SIZE = 400000;
  constexpr uint32_t STAMP =
      (((2024u - 1980u) << 9 | 5u << 5 | 6u) << 16) | (10u << 11 | 20u << 5 | 15u);
  HttpTestServer server;
  server.Script("/Update.lst",
                Reply(200, "test manifest\r\n1 2 3\r\n1\r\n" + std::to_string(SIZE) + " " +
                               std::to_string(SIZE) + " " +
                               std::to_string(static_cast<int32_t>(STAMP)) + " 0 big.bin\r\n"));
  // A hundred pieces, each one a new percentage, while the test ends the dialog.
  ScriptedReply slow;
  slow.generatedLength = SIZE;
  slow.trickleBytes = SIZE / 100;
  slow.trickleDelay = std::chrono::milliseconds(20);
  server.Script("/big.bin.mz", slow);
  std::snprintf(theContext.manifestUrl, sizeof theContext.manifestUrl, "%s/Update.lst",
                server.BaseUrl().c_str());
  std::snprintf(theContext.fileUrlFormat, sizeof theContext.fileUrlFormat, "%s/%%s",
                server.BaseUrl().c_str());

  dialog_ = std::make_unique<CPatchStartDlg>(nullptr, EngineWorker, FakeLaunch);
  CPatchStartDlg& dialog = *dialog_;
  WhenRunning([&] {
    EXPECT_TRUE(RunEventLoopUntil([&] { return dialog.fileLabel->GetLabel().Contains("%"); }))
        << "the download did not start";
    presenter_.answers = {BOX_ID_OK};
    dialog.Close();
  });
  EXPECT_EQ(Run(dialog, Worker::HELD), BOX_ID_CANCEL);
  EXPECT_EQ(theContext.progressDialog.load(), nullptr);
  const wxString labelAtEnd = dialog.fileLabel->GetLabel();

  theContext.cancel.Set(false);
  EXPECT_TRUE(RunEventLoopUntil([&] { return script_.finished.load(); }, std::chrono::seconds(60)))
      << "the worker did not end";
  theContext.CloseManifest();
  EXPECT_EQ(theContext.state.load(), STATE_LAUNCHING);
  const std::string installed = ReadFile("big.bin");
  std::string expected(SIZE, '\0');
  for (uint64_t i = 0; i < SIZE; ++i) expected[i] = PatternByte(i);
  EXPECT_EQ(installed.size(), SIZE);
  EXPECT_TRUE(installed == expected) << "the installed file differs from the download";
  EXPECT_EQ(dialog.fileLabel->GetLabel(), labelAtEnd);
}

// While the box is open the worker's calls are served, and a run that ends meanwhile closes
// the dialog once the box is answered, whatever the answer.
TEST_F(ProgressDialogTest, RunEndingWhileAskingClosesAfterTheAnswer) {
  CPatchStartDlg& dialog = MakeDialog();
  std::atomic<bool> closeRequested{false};
  std::atomic<bool> closeHandled{false};
  script_.body = [&](ProgressView& view) {
    gateA_.Wait();
    // The box is open now.
    view.SetFileLabel(Gbk("最后.dat"));
    theContext.progressRatio = 1.0;
    view.ResizeProgressBar(1.0);
    theContext.state = STATE_LAUNCHING;
    view.PostCloseRequest();
    // Queued after the close request: when it runs, the request has been handled.
    wxTheApp->CallAfter([&] { closeHandled = true; });
    closeRequested = true;
  };
  presenter_.whileOpen = [&] {
    gateA_.Open();
    EXPECT_TRUE(RunEventLoopUntil([&] { return closeHandled.load(); }));
    EXPECT_TRUE(dialog.IsShown());
  };
  presenter_.answers = {BOX_ID_CANCEL};
  WhenRunning([&] {
    WaitForFirstPaint(dialog);
    dialog.Close();
  });
  EXPECT_EQ(Run(dialog), BOX_ID_CANCEL);
  EXPECT_TRUE(closeRequested.load());
  ASSERT_EQ(presenter_.shown.size(), 1u);
  EXPECT_EQ(dialog.fileLabel->GetLabel().utf8_string(), "最后.dat");
  EXPECT_EQ(dialog.progressBar->GetSize().x, 409);
  // The run is over: the answer does not turn it back into a running one.
  EXPECT_EQ(theContext.state.load(), STATE_LAUNCHING);
  EXPECT_TRUE(theContext.cancelPending.load());
}

TEST_F(ProgressDialogTest, HiddenButtonLaunchesAndTheDialogClosesByItself) {
  CPatchStartDlg& dialog = MakeDialog();
  WhenRunning([&] {
    wxCommandEvent click(wxEVT_BUTTON, IDC_START_GAME);
    click.SetEventObject(dialog.GetDlgItem(IDC_START_GAME));
    dialog.GetDlgItem(IDC_START_GAME)->GetEventHandler()->ProcessEvent(click);
  });
  EXPECT_EQ(Run(dialog), BOX_ID_CANCEL);
  EXPECT_EQ(launches.load(), 1);
  EXPECT_TRUE(presenter_.shown.empty());
}

// A whole run with a worker that does what the engine does to the dialog; half way through, a
// picture of the dialog is kept under the build folder.
TEST_F(ProgressDialogTest, RunWithAWorkerEndsWithTheDialogClosingByItself) {
  CPatchStartDlg& dialog = MakeDialog();
  // The pictured one has descenders (g, y, p, j, q): the label must show them whole.
  const std::vector<std::string> files = {"data/地图/城镇.map", "data/texture/hero.tex",
                                          "data/gryphon/jump_主题quay.ogg", "bin/client.dll",
                                          "patch.cfg"};
  const std::string screenshot = std::string(PATCH_SCREENSHOT_DIR) + "/progress_dialog.png";
  bool saved = false;
  // The third file half downloaded, the bar moved on by half a file. The label is changed
  // before the bar, so the screen shows the label once it shows the bar. The line of bytes:
  // 6.4 MB of 450 MB came in the last two seconds.
  const std::string transferLine = "已下载 6.4 MB / 450.0 MB，3.2 MB/s，剩余 2 分 19 秒";
  auto takeScreenshot = [&](ProgressView& view, const std::string& label) {
    view.SetFileLabel(label);
    theContext.progressRatio = 0.5;
    view.ResizeProgressBar(0.5);
    TransferTally& tally = theContext.transfer;
    tally.Reset();
    tally.Plan(450000000);
    tally.PlanComplete();
    tally.BeginEntry(450000000, 0);
    tally.Figures(clock_.TickCount());
    clock_.Sleep(2000);
    tally.Received(6400000);
    OnUi([&] {
      if (ScreenIsTrueColour()) {
        EXPECT_TRUE(RunEventLoopUntil([&] { return BarMismatches(dialog, 204) == 0; },
                                      std::chrono::seconds(10)));
      }
      EXPECT_TRUE(RunEventLoopUntil(
          [&] { return dialog.transferLabel->GetLabel().utf8_string() == transferLine; },
          std::chrono::seconds(10)))
          << dialog.transferLabel->GetLabel().utf8_string();
      std::filesystem::create_directories(PATCH_SCREENSHOT_DIR);
      saved = CaptureScreen(dialog.GetScreenRect()).SaveFile(screenshot, wxBITMAP_TYPE_PNG);
    });
  };
  script_.body = [&](ProgressView& view) {
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string name = Gbk(files[i].c_str());
      view.SetFileLabel(name);
      for (int percent : {0, 45, 100}) {
        const std::string label = name + " " + std::to_string(percent) + "%";
        if (i == 2 && percent == 45) {
          takeScreenshot(view, label);
        } else {
          view.SetFileLabel(label);
        }
      }
      theContext.progressRatio = static_cast<double>(i + 1) / static_cast<double>(files.size());
      if (view.ContinueModal()) view.ResizeProgressBar(theContext.progressRatio.load());
    }
    FakeLaunch(theContext);
  };
  EXPECT_EQ(Run(dialog), BOX_ID_CANCEL);
  EXPECT_TRUE(saved) << screenshot;
  EXPECT_EQ(dialog.fileLabel->GetLabel().utf8_string(), "patch.cfg 100%");
  EXPECT_EQ(dialog.progressBar->GetSize().x, 409);
  EXPECT_EQ(launches.load(), 1);
  EXPECT_TRUE(presenter_.shown.empty());
}

}  // namespace
