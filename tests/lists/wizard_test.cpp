// The selection wizard on the desktop. A script drives the running wizard from a thread of its
// own the way a player would, with real mouse clicks and keys (through the X test extension),
// while the wizard's own modal loop handles them on the user-interface thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/eventfilter.h>
#include <wx/icon.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_view.h"
#include "app/patch_context.h"
#include "lists/game_server_list.h"
#include "lists/select_dlg.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "platform/ui/bitmap_resource.h"
#include "platform/ui/window_call.h"
#include "progress/patch_start_dlg.h"
#include "res/resource_ids.h"
#include "res/string_table.h"
#include "tests/support/http_test_server.h"
#include "tests/support/row_names.h"
#include "tests/support/scripted_presenter.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui_test_support.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// "R" + std::to_string(n) trips GCC 12's false -Wrestrict at -O3; appending does not.
std::string Numbered(const char* prefix, int n) {
  return std::string(prefix).append(std::to_string(n));
}

std::string Gbk(const char* utf8) { return *Utf8ToGbk(utf8); }

const std::string LOGIN_PREFIX = ".\\kelda_login.mpr ";

// Sees every event before it is handled (user-interface thread only): counts the mouse releases
// and double clicks, so that a script knows when its simulated clicks have arrived, and notes
// the progress dialog's file label when the dialog is asked to close.
class EventWatch final : public wxEventFilter {
 public:
  EventWatch() { wxEvtHandler::AddFilter(this); }
  ~EventWatch() override { wxEvtHandler::RemoveFilter(this); }
  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;

  int FilterEvent(wxEvent& event) override {
    // The list hands the mouse events of its inner window on to itself: each counts once.
    if (dynamic_cast<wxListCtrl*>(event.GetEventObject()) != nullptr) return Event_Skip;
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_UP) {
      ++releases;
    } else if (type == wxEVT_LEFT_DCLICK) {
      ++doubleClicks;
    } else if (type == wxEVT_CLOSE_WINDOW) {
      if (auto* progress = dynamic_cast<CPatchStartDlg*>(event.GetEventObject())) {
        progressLabelsAtClose.push_back(progress->fileLabel->GetLabel().utf8_string());
      }
    }
    return Event_Skip;
  }

  int releases = 0;
  int doubleClicks = 0;
  Strings progressLabelsAtClose;
};

// The script's side: everything that touches a window runs on the user-interface thread.
class Script {
 public:
  explicit Script(EventWatch& watch) : watch_(watch) {}

  void Ui(const std::function<void()>& call) { ASSERT_TRUE(RunOnUiThread(call)); }

  template <class T>
  T Get(const std::function<T()>& read) {
    T value{};
    Ui([&] { value = read(); });
    return value;
  }

  // Checks `done` on the user-interface thread until it answers true; sleeps in between.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (Get<bool>(done)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  // A click (or double click) at `point` of `window`'s client area. Returns once the toolkit
  // has handled the clicks and what they queued has run.
  void Click(wxWindow* window, wxPoint point, bool doubleClick = false) {
    // Two clicks close together in time would be taken for one double click.
    std::this_thread::sleep_until(nextClick_);
    int releasesBefore = 0;
    int doubleClicksBefore = 0;
    int doubleClickMs = 0;
    Ui([&] {
      doubleClickMs = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
      releasesBefore = watch_.releases;
      doubleClicksBefore = watch_.doubleClicks;
      wxUIActionSimulator mouse;
      mouse.MouseMove(window->ClientToScreen(point));
      if (doubleClick) {
        mouse.MouseDblClick();
      } else {
        mouse.MouseClick();
      }
    });
    const int releases = doubleClick ? 2 : 1;
    EXPECT_TRUE(WaitFor([&] { return watch_.releases >= releasesBefore + releases; }))
        << "the click did not arrive";
    if (doubleClick) {
      EXPECT_EQ(Get<int>([&] { return watch_.doubleClicks; }), doubleClicksBefore + 1)
          << "the toolkit did not see a double click";
    }
    Settle();
    // After a double click GTK takes a press at the same place within two double-click times
    // for a triple click.
    nextClick_ = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds((doubleClick ? 2 : 1) * doubleClickMs + 100);
  }

  void ClickButton(CSelectDlg& wizard, int id) {
    wxWindow* button = Get<wxWindow*>([&] { return wizard.GetDlgItem(id); });
    ASSERT_NE(button, nullptr);
    const wxSize size = Get<wxSize>([&] { return button->GetClientSize(); });
    Click(button, wxPoint(size.x / 2, size.y / 2));
  }

  // Clicks on row `item` of the wizard's list (its icon), scrolled into view first.
  void ClickItem(CSelectDlg& wizard, long item, bool doubleClick = false) {
    wxWindow* area = nullptr;
    wxPoint point;
    Ui([&] {
      wizard.serverList->EnsureVisible(item);
      area = ListArea(wizard);
      wxRect rect;
      ASSERT_TRUE(wizard.serverList->GetItemRect(item, rect, wxLIST_RECT_ICON));
      point = rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
      int flags = 0;
      ASSERT_EQ(wizard.serverList->HitTest(point, flags), item);
    });
    ASSERT_NE(area, nullptr);
    Click(area, point, doubleClick);
  }

  // Clicks where the list has no item.
  void ClickEmptySpace(CSelectDlg& wizard, bool doubleClick = false) {
    wxWindow* area = nullptr;
    wxPoint point;
    Ui([&] {
      area = ListArea(wizard);
      const wxSize size = area->GetClientSize();
      point = wxPoint(size.x - 6, size.y - 6);
      int flags = 0;
      ASSERT_EQ(wizard.serverList->HitTest(point, flags), -1) << "not empty space";
    });
    ASSERT_NE(area, nullptr);
    Click(area, point, doubleClick);
  }

  // The Esc key, with the pointer over the wizard (no window manager gives the focus).
  void PressEscape(CSelectDlg& wizard) {
    Ui([&] {
      wxUIActionSimulator keyboard;
      keyboard.MouseMove(wizard.GetScreenRect().GetPosition() + wxPoint(30, 30));
      keyboard.Char(WXK_ESCAPE);
    });
  }

  // Lets what the last events queued run.
  void Settle() {
    Ui([] {});
    Ui([] {});
  }

  // The window inside the list that shows the items and takes the clicks.
  static wxWindow* ListArea(CSelectDlg& wizard) {
    const wxWindowList& children = wizard.serverList->GetChildren();
    return children.empty() ? wizard.serverList : children.front();
  }

 private:
  EventWatch& watch_;
  std::chrono::steady_clock::time_point nextClick_ = std::chrono::steady_clock::now();
};

// What RunWizard returns when the script ended with the wizard still open.
constexpr int STILL_OPEN = -100;

// Runs `wizard` modally while `body` drives it from a thread of its own; returns the wizard's
// result. A wizard that is still open when the script is done is closed with STILL_OPEN.
int RunWizard(CSelectDlg& wizard, EventWatch& watch, const std::function<void(Script&)>& body) {
  std::atomic<bool> done{false};
  Script script(watch);
  std::thread driver([&] {
    body(script);
    done = true;
    wxWakeUpIdle();
  });
  wxTimer closer;
  closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (done && wizard.IsModal()) wizard.EndDialog(STILL_OPEN);
  });
  closer.Start(20);
  const int result = wizard.DoModal();
  closer.Stop();
  while (!done) RunEventLoopUntil([&] { return done.load(); }, 1s);
  driver.join();
  return result;
}

class WizardTest : public WorkingFolderTest {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    ResetContext();
    previousPresenter_ = SetMessagePresenter(&presenter);
    // The main window makes the log before the wizard runs.
    WriteFile("sellog.inf", "");
  }

  void TearDown() override {
    SetMessagePresenter(previousPresenter_);
    ResetContext();
    WorkingFolderTest::TearDown();
  }

  // The fields of theContext that the wizard, the loader and the engine use.
  static void ResetContext() {
    theContext.CloseManifest();
    std::memset(theContext.updateServerLines, 0, sizeof theContext.updateServerLines);
    std::memset(theContext.commandLine, 0, sizeof theContext.commandLine);
    std::memset(theContext.manifestUrl, 0, sizeof theContext.manifestUrl);
    std::memset(theContext.fileUrlFormat, 0, sizeof theContext.fileUrlFormat);
    std::memset(theContext.launchArgument, 0, sizeof theContext.launchArgument);
    std::memset(theContext.updateListUrl, 0, sizeof theContext.updateListUrl);
    std::memset(theContext.gameListUrl, 0, sizeof theContext.gameListUrl);
    theContext.state = 0;
    theContext.updateServerIndex = 0;
    theContext.regionIndex = 0;
    theContext.gameServerIndex = 0;
    theContext.mainDialog = nullptr;
    theContext.progressDialog = nullptr;
    theContext.cancel.Set(false);
    theContext.selfUpdateReady = 0;
    theContext.progressRatio = 0.0;
    theContext.manifestDone = false;
    theContext.totalEntries = 0;
    theContext.doneEntries = 0;
    theContext.retryCount = 0;
  }

  // The update-server list as the loader stores it: one GBK line a row, its line feed kept.
  static void SetUpdateServers(const Strings& utf8Lines) {
    for (size_t i = 0; i < utf8Lines.size(); ++i) {
      std::snprintf(theContext.updateServerLines[i], sizeof theContext.updateServerLines[i], "%s\n",
                    Gbk(utf8Lines[i].c_str()).c_str());
    }
  }

  // The game-server list as the loader stores it: the login program and the token text.
  static void SetGameServers(const std::string& utf8Body) {
    std::string tokens;
    AppendTokenPiece(tokens, Gbk(utf8Body.c_str()).c_str());
    std::snprintf(theContext.commandLine, sizeof theContext.commandLine, "%s%s",
                  LOGIN_PREFIX.c_str(), tokens.c_str());
  }

  // Three update servers; two regions, with two and one game servers.
  static void SetShortLists() {
    SetUpdateServers({"电信一区 http://a.example/patch/", "网通二区 http://b.example:8080/up/",
                      "备用 http://c.example/"});
    SetGameServers(
        "-\n北方 1\n龙城 10.0.0.1:7000\n凤城 10.0.0.2:7000\n-\n南方 -2\n海港 10.0.1.1:7100\n-\n");
  }

  static Strings Items(CSelectDlg& wizard) {
    Strings items;
    for (int i = 0; i < wizard.serverList->GetItemCount(); ++i) {
      items.push_back(wizard.serverList->GetItemText(i).utf8_string());
    }
    return items;
  }

  // The progress dialog's stand-in: notes what the wizard looked like when it was run.
  struct ProgressRecord {
    int runs = 0;
    int32_t state = 0;
    bool wizardShown = true;
    std::string logAtRun;
  };
  static void RecordProgress(CSelectDlg& wizard, ProgressRecord& record) {
    wizard.runProgressDialog = [&wizard, &record] {
      ++record.runs;
      record.state = theContext.state.load();
      record.wizardShown = wizard.IsShown();
      record.logAtRun = ReadFile("sellog.inf");
    };
  }

  ScriptedPresenter presenter;
  EventWatch watch;

 private:
  MessagePresenter* previousPresenter_ = nullptr;
};

TEST_F(WizardTest, ChoosingAnUpdateServerGivesTheManifestAndFileUrls) {
  SetShortLists();
  CSelectDlg wizard(nullptr);
  EXPECT_EQ(theContext.state.load(), STATE_SELECT_UPDATE_SERVER);
  const int result = RunWizard(wizard, watch, [&](Script& script) {
    EXPECT_EQ(script.Get<Strings>([&] { return Items(wizard); }),
              (Strings{"电信一区", "网通二区", "备用"}));
    EXPECT_FALSE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));
    script.ClickItem(wizard, 1);
    EXPECT_EQ(theContext.updateServerIndex, 1);
    EXPECT_TRUE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));
    // A click beside the items leaves the list's mark, and so the row, as it was.
    script.ClickEmptySpace(wizard);
    EXPECT_EQ(theContext.updateServerIndex, 1);
    EXPECT_TRUE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));
    script.ClickButton(wizard, IDC_NEXT);
    EXPECT_EQ(theContext.state.load(), STATE_SELECT_REGION);
    EXPECT_STREQ(theContext.manifestUrl, "http://b.example:8080/up/Update.lst");
    EXPECT_STREQ(theContext.fileUrlFormat, "http://b.example:8080/up/%s");
    EXPECT_EQ(script.Get<Strings>([&] { return Items(wizard); }), (Strings{"北方", "南方"}));
    EXPECT_FALSE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));
  });
  EXPECT_EQ(result, STILL_OPEN);
}

TEST_F(WizardTest, DoubleClicksAdvanceOnAnItemAndDoNothingOnEmptySpace) {
  SetShortLists();
  // Values no step sets, so that a stray click shows.
  theContext.updateServerIndex = 7;
  theContext.regionIndex = 9;
  theContext.gameServerIndex = 8;
  CSelectDlg wizard(nullptr);
  ProgressRecord progress;
  RecordProgress(wizard, progress);
  const int result = RunWizard(wizard, watch, [&](Script& script) {
    // A fresh list: nothing is marked, the step stays.
    script.ClickEmptySpace(wizard, true);
    EXPECT_EQ(theContext.state.load(), STATE_SELECT_UPDATE_SERVER);
    EXPECT_EQ(theContext.updateServerIndex, -1);
    EXPECT_FALSE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));
    EXPECT_EQ(script.Get<int>([&] { return wizard.serverList->GetItemCount(); }), 3);

    script.ClickItem(wizard, 2, true);
    EXPECT_EQ(theContext.state.load(), STATE_SELECT_REGION);
    EXPECT_EQ(theContext.updateServerIndex, 2);
    EXPECT_STREQ(theContext.manifestUrl, "http://c.example/Update.lst");
    // The release that ended the double click chose nothing in the new list.
    EXPECT_EQ(theContext.regionIndex, 9);
    EXPECT_FALSE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));

    // Empty space after a row was marked: the double click goes on with that row.
    script.ClickItem(wizard, 1);
    script.ClickEmptySpace(wizard, true);
    EXPECT_EQ(theContext.state.load(), STATE_SELECT_SERVER);
    EXPECT_EQ(theContext.regionIndex, 1);
    EXPECT_EQ(theContext.gameServerIndex, 8);
    EXPECT_EQ(script.Get<Strings>([&] { return Items(wizard); }), Strings{"海港"});
    EXPECT_FALSE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));

    // The refilled list has no mark: the row of step two does not carry over.
    script.ClickEmptySpace(wizard, true);
    EXPECT_EQ(theContext.state.load(), STATE_SELECT_SERVER);
    EXPECT_EQ(theContext.gameServerIndex, -1);
    EXPECT_FALSE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));

    script.ClickItem(wizard, 0, true);
    EXPECT_TRUE(script.WaitFor([&] { return !wizard.IsModal(); }));
  });
  EXPECT_EQ(result, BOX_ID_OK);
  EXPECT_EQ(theContext.gameServerIndex, 0);
  EXPECT_STREQ(theContext.launchArgument, "10.0.1.1:7100");
  EXPECT_EQ(progress.runs, 1);
  EXPECT_EQ(progress.state, STATE_PATCHING);
  EXPECT_FALSE(progress.wizardShown);
}

TEST_F(WizardTest, BackFromStepTwoKeepsNextAndNextReturnsWithTheSameServer) {
  SetShortLists();
  CSelectDlg wizard(nullptr);
  const int result = RunWizard(wizard, watch, [&](Script& script) {
    script.ClickItem(wizard, 1);
    script.ClickButton(wizard, IDC_NEXT);
    ASSERT_EQ(theContext.state.load(), STATE_SELECT_REGION);
    script.ClickItem(wizard, 0);
    EXPECT_TRUE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));

    script.ClickButton(wizard, IDC_BACK);
    EXPECT_EQ(theContext.state.load(), STATE_SELECT_UPDATE_SERVER);
    EXPECT_EQ(script.Get<Strings>([&] { return Items(wizard); }),
              (Strings{"电信一区", "网通二区", "备用"}));
    EXPECT_TRUE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));
    EXPECT_FALSE(script.Get<bool>([&] { return wizard.backButton->IsShown(); }));

    script.ClickButton(wizard, IDC_NEXT);
    EXPECT_EQ(theContext.state.load(), STATE_SELECT_REGION);
    EXPECT_EQ(theContext.updateServerIndex, 1);
    EXPECT_STREQ(theContext.manifestUrl, "http://b.example:8080/up/Update.lst");
    EXPECT_STREQ(theContext.fileUrlFormat, "http://b.example:8080/up/%s");
    EXPECT_EQ(script.Get<Strings>([&] { return Items(wizard); }), (Strings{"北方", "南方"}));
  });
  EXPECT_EQ(result, STILL_OPEN);
}

TEST_F(WizardTest, BackFromStepThreeShowsTheRegionsAndDisablesNext) {
  SetShortLists();
  CSelectDlg wizard(nullptr);
  const int result = RunWizard(wizard, watch, [&](Script& script) {
    script.ClickItem(wizard, 0);
    script.ClickButton(wizard, IDC_NEXT);
    script.ClickItem(wizard, 0);
    script.ClickButton(wizard, IDC_NEXT);
    ASSERT_EQ(theContext.state.load(), STATE_SELECT_SERVER);
    EXPECT_EQ(script.Get<Strings>([&] { return Items(wizard); }), (Strings{"龙城", "凤城"}));
    script.ClickItem(wizard, 1);
    EXPECT_TRUE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));

    script.ClickButton(wizard, IDC_BACK);
    EXPECT_EQ(theContext.state.load(), STATE_SELECT_REGION);
    EXPECT_FALSE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));
    EXPECT_EQ(script.Get<Strings>([&] { return Items(wizard); }), (Strings{"北方", "南方"}));
    // Filled again from the same server, with the same result.
    EXPECT_STREQ(theContext.manifestUrl, "http://a.example/patch/Update.lst");
    EXPECT_STREQ(theContext.fileUrlFormat, "http://a.example/patch/%s");
    // A click on empty space marks nothing and does not enable Next.
    script.ClickEmptySpace(wizard);
    EXPECT_EQ(theContext.regionIndex, -1);
    EXPECT_FALSE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));
  });
  EXPECT_EQ(result, STILL_OPEN);
}

// Rows 3, 12 and 5 through the whole wizard, against the log as the folder holds it.
struct LogCase {
  const char* name;
  bool exists;
  std::string before;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class SelectionLogTest : public WizardTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(SelectionLogTest, CompletingStepThreeWritesTheRowsAndRunsTheProgressDialog) {
  Strings servers;
  for (int i = 0; i < 5; ++i)
    servers.push_back(Numbered("S", i) + " http://h" + std::to_string(i) + "/");
  SetUpdateServers(servers);
  std::string body = "-\n";
  for (int r = 0; r < 14; ++r) {
    body += Numbered("R", r) + " " + std::to_string(r) + "\n";
    for (int k = 0; k < 7; ++k)
      body += Numbered("G", k) + " r" + std::to_string(r) + "g" + std::to_string(k) + "\n";
    body += "-\n";
  }
  SetGameServers(body);
  if (GetParam().exists) {
    WriteFile("sellog.inf", GetParam().before);
  } else {
    std::remove("sellog.inf");
  }

  CSelectDlg wizard(nullptr);
  ProgressRecord progress;
  RecordProgress(wizard, progress);
  const int result = RunWizard(wizard, watch, [&](Script& script) {
    for (long row : {3, 12, 5}) {
      script.ClickItem(wizard, row);
      script.ClickButton(wizard, IDC_NEXT);
    }
    EXPECT_TRUE(script.WaitFor([&] { return !wizard.IsModal(); }));
  });
  EXPECT_EQ(result, BOX_ID_OK);
  EXPECT_EQ(theContext.updateServerIndex, 3);
  EXPECT_EQ(theContext.regionIndex, 12);
  EXPECT_EQ(theContext.gameServerIndex, 5);
  EXPECT_STREQ(theContext.launchArgument, "r12g5");
  EXPECT_EQ(theContext.state.load(), STATE_PATCHING);
  EXPECT_EQ(progress.runs, 1);
  EXPECT_EQ(progress.state, STATE_PATCHING);
  EXPECT_FALSE(progress.wizardShown);

  if (!GetParam().exists) {
    EXPECT_FALSE(FileExists("sellog.inf"));
    return;
  }
  std::string expected(120, '\0');
  expected[0] = '3';
  expected[10] = '1';
  expected[11] = '2';
  expected[20] = '5';
  if (GetParam().before.size() > 120) expected += GetParam().before.substr(120);
  EXPECT_EQ(ReadFile("sellog.inf"), expected);
  // Written before the progress dialog opened.
  EXPECT_EQ(progress.logAtRun, expected);
}

INSTANTIATE_TEST_SUITE_P(Logs, SelectionLogTest,
                         ::testing::Values(LogCase{"Empty", true, ""},
                                           LogCase{"Longer", true, std::string(200, 'x')},
                                           LogCase{"Missing", false, ""}),
                         RowName<&LogCase::name>());

// Step 2 shows the regions of the list, up to the table's 50.
struct RegionCountCase {
  const char* name;
  int inList;
  int shown;
};

void PrintTo(const RegionCountCase& c, std::ostream* os) { *os << c.name; }

class RegionCountTest : public WizardTest, public ::testing::WithParamInterface<RegionCountCase> {};

TEST_P(RegionCountTest, StepTwoShowsEveryRegionTheTableHolds) {
  SetUpdateServers({"S http://h/"});
  std::string body = "-\n";
  for (int r = 0; r < GetParam().inList; ++r) body += Numbered("R", r) + " 1\nG a\n-\n";
  SetGameServers(body);
  CSelectDlg wizard(nullptr);
  const int result = RunWizard(wizard, watch, [&](Script& script) {
    script.ClickItem(wizard, 0, true);
    ASSERT_EQ(theContext.state.load(), STATE_SELECT_REGION);
    const Strings items = script.Get<Strings>([&] { return Items(wizard); });
    ASSERT_EQ(static_cast<int>(items.size()), GetParam().shown);
    if (!items.empty()) {
      EXPECT_EQ(items.back(), Numbered("R", GetParam().shown - 1));
    } else {
      // Nothing to choose: the player can only go back or quit.
      script.ClickEmptySpace(wizard);
      EXPECT_FALSE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));
      EXPECT_TRUE(script.Get<bool>([&] { return wizard.backButton->IsShown(); }));
    }
  });
  EXPECT_EQ(result, STILL_OPEN);
}

INSTANTIATE_TEST_SUITE_P(Counts, RegionCountTest,
                         ::testing::Values(RegionCountCase{"NoRegion", 0, 0},
                                           RegionCountCase{"AFullTable", 50, 50},
                                           RegionCountCase{"OneBeyondTheTable", 51, 50}),
                         RowName<&RegionCountCase::name>());

// Every way of quitting asks the same question; declined, nothing changes.
enum class QuitWay { CANCEL_BUTTON, ESCAPE_KEY, CLOSE_BOX };

std::string QuitWayName(const ::testing::TestParamInfo<QuitWay>& info) {
  switch (info.param) {
    case QuitWay::CANCEL_BUTTON:
      return "CancelButton";
    case QuitWay::ESCAPE_KEY:
      return "EscapeKey";
    case QuitWay::CLOSE_BOX:
      return "CloseBox";
  }
  return "Unknown";
}

class QuitTest : public WizardTest, public ::testing::WithParamInterface<QuitWay> {
 protected:
  void Quit(Script& script, CSelectDlg& wizard) {
    switch (GetParam()) {
      case QuitWay::CANCEL_BUTTON:
        script.ClickButton(wizard, IDC_CANCEL);
        break;
      case QuitWay::ESCAPE_KEY:
        script.PressEscape(wizard);
        break;
      case QuitWay::CLOSE_BOX:
        script.Ui([&] { EXPECT_TRUE(ClickCloseBox(wizard.GetTitle())); });
        break;
    }
  }
};

TEST_P(QuitTest, AsksAndEndsOnlyWhenConfirmed) {
  SetShortLists();
  // A manifest connection as a run leaves it; quitting closes it.
  theContext.internetSession = new CInternetSession();
  theContext.httpConnection = theContext.internetSession->GetHttpConnection("127.0.0.1", 80);
  CSelectDlg wizard(nullptr);
  ProgressRecord progress;
  RecordProgress(wizard, progress);
  presenter.answers = {BOX_ID_CANCEL, BOX_ID_OK};
  const int result = RunWizard(wizard, watch, [&](Script& script) {
    script.ClickItem(wizard, 1);
    script.ClickButton(wizard, IDC_NEXT);
    script.ClickItem(wizard, 1);
    ASSERT_EQ(theContext.state.load(), STATE_SELECT_REGION);

    Quit(script, wizard);
    ASSERT_TRUE(script.WaitFor([&] { return presenter.shown.size() == 1; }));
    script.Settle();
    // Declined: the same step with the same choices.
    EXPECT_TRUE(script.Get<bool>([&] { return wizard.IsModal() && wizard.IsShown(); }));
    EXPECT_EQ(theContext.state.load(), STATE_SELECT_REGION);
    EXPECT_EQ(theContext.updateServerIndex, 1);
    EXPECT_EQ(theContext.regionIndex, 1);
    EXPECT_TRUE(script.Get<bool>([&] { return wizard.nextButton->IsEnabled(); }));
    EXPECT_EQ(script.Get<Strings>([&] { return Items(wizard); }), (Strings{"北方", "南方"}));
    EXPECT_NE(theContext.internetSession, nullptr);

    Quit(script, wizard);
    EXPECT_TRUE(script.WaitFor([&] { return !wizard.IsModal(); }));
  });
  EXPECT_EQ(result, BOX_ID_CANCEL);
  ASSERT_EQ(presenter.shown.size(), 2u);
  for (const auto& box : presenter.shown) {
    EXPECT_EQ(box.text, Gbk("您确定要终止更新吗？"));
    EXPECT_EQ(box.type, BOX_OK_CANCEL | BOX_ICON_WARNING);
  }
  EXPECT_EQ(theContext.state.load(), STATE_SELECT_REGION);
  EXPECT_EQ(theContext.internetSession, nullptr);
  EXPECT_EQ(theContext.httpConnection, nullptr);
  EXPECT_EQ(progress.runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitTest,
                         ::testing::Values(QuitWay::CANCEL_BUTTON, QuitWay::ESCAPE_KEY,
                                           QuitWay::CLOSE_BOX),
                         QuitWayName);

// The pixels of the step picture on the screen that differ from `bitmap` (over the part of the
// picture that the dialog shows).
int PictureMismatches(CSelectDlg& wizard, const wxBitmap& bitmap) {
  const wxImage expected = bitmap.ConvertToImage();
  wxRect shown(wizard.stepPicture->GetPosition(), wizard.stepPicture->GetClientSize());
  shown.Intersect(wxRect(wxPoint(0, 0), wizard.GetClientSize()));
  const wxImage shot =
      CaptureScreen(wxRect(wizard.stepPicture->ClientToScreen(wxPoint(0, 0)), shown.GetSize()));
  int count = 0;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      if (shot.GetRed(x, y) != expected.GetRed(x, y) ||
          shot.GetGreen(x, y) != expected.GetGreen(x, y) ||
          shot.GetBlue(x, y) != expected.GetBlue(x, y)) {
        ++count;
      }
    }
  }
  return count;
}

TEST_F(WizardTest, StepTextsAndPictureFollowTheStep) {
  SetShortLists();
  CSelectDlg wizard(nullptr);
  struct Expected {
    const char* frame;
    bool backShown;
    const wxBitmap* picture;
  };
  const Expected steps[] = {
      {"请选择升级服务器", false, &wizard.stepBitmap1},
      {"请选择服务器大区", true, &wizard.stepBitmap2},
      {"请选择游戏服务器", true, &wizard.stepBitmap3},
  };
  const bool screenReadable = ScreenIsTrueColour();
  const int result = RunWizard(wizard, watch, [&](Script& script) {
    auto expectStep = [&](int step, bool firstShowing = false) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const Expected& e = steps[step - 1];
      EXPECT_EQ(theContext.state.load(), step);
      script.Ui([&] {
        auto text = [&](int id) { return wizard.GetDlgItem(id)->GetLabel().utf8_string(); };
        EXPECT_EQ(wizard.GetTitle().utf8_string(), "《Tarvenhold》自动更新");
        EXPECT_EQ(text(IDC_LIST_FRAME), e.frame);
        EXPECT_EQ(text(IDC_NEXT), "下一步");
        EXPECT_EQ(text(IDC_CANCEL), "退出");
        EXPECT_EQ(wizard.backButton->IsShown(), e.backShown);
        if (e.backShown) {
          EXPECT_EQ(text(IDC_BACK), "上一步");
        }
      });
      // At a step change the picture changes with the texts; the first one comes with the
      // first paint.
      auto pictureShown = [&] { return wizard.stepPicture->GetBitmap().IsSameAs(*e.picture); };
      EXPECT_TRUE(firstShowing ? script.WaitFor(pictureShown) : script.Get<bool>(pictureShown));
      if (screenReadable) {
        EXPECT_TRUE(script.WaitFor([&] { return PictureMismatches(wizard, *e.picture) == 0; }, 10s))
            << script.Get<int>([&] { return PictureMismatches(wizard, *e.picture); })
            << " pixels of the picture differ";
      }
    };
    expectStep(1, true);
    if (screenReadable) {
      // The items' pictures show without their background: no pixel of the list has the mask
      // colour, and the orb's blue is there, for each of the three items.
      int maskColoured = 0;
      int blue = 0;
      auto countColours = [&] {
        const wxImage shot = CaptureScreen(Script::ListArea(wizard)->GetScreenRect());
        maskColoured = 0;
        blue = 0;
        for (int y = 0; y < shot.GetHeight(); ++y) {
          for (int x = 0; x < shot.GetWidth(); ++x) {
            const int r = shot.GetRed(x, y), g = shot.GetGreen(x, y), b = shot.GetBlue(x, y);
            if (r == 0 && g == 128 && b == 128) ++maskColoured;
            if (b > 150 && b > r + 60) ++blue;
          }
        }
        return blue > 3 * 50;
      };
      EXPECT_TRUE(script.WaitFor(countColours, 10s)) << blue << " blue pixels";
      EXPECT_EQ(maskColoured, 0);
    }
    script.ClickItem(wizard, 0);
    script.ClickButton(wizard, IDC_NEXT);
    expectStep(2);
    script.ClickItem(wizard, 0);
    script.ClickButton(wizard, IDC_NEXT);
    expectStep(3);
    script.ClickButton(wizard, IDC_BACK);
    expectStep(2);
    script.ClickButton(wizard, IDC_BACK);
    expectStep(1);
  });
  EXPECT_EQ(result, STILL_OPEN);
}

TEST(WizardResources, BitmapsHaveTheirSizesAndTheIconItsOutline) {
  struct Case {
    unsigned id;
    wxSize size;
  };
  for (const Case& c : {Case{IDB_LIST_ICON, {32, 32}}, Case{IDB_STEP1, {300, 250}},
                        Case{IDB_STEP2, {300, 250}}, Case{IDB_STEP3, {300, 250}}}) {
    const wxBitmap bitmap = LoadBitmapResource(c.id);
    ASSERT_TRUE(bitmap.IsOk()) << c.id;
    EXPECT_EQ(bitmap.GetSize(), c.size) << c.id;
  }
  // The list icon's background is the list's mask colour.
  const wxImage listIcon = LoadBitmapResource(IDB_LIST_ICON).ConvertToImage();
  for (const wxPoint corner : {wxPoint(0, 0), wxPoint(31, 0), wxPoint(0, 31), wxPoint(31, 31)}) {
    EXPECT_EQ(wxColour(listIcon.GetRed(corner.x, corner.y), listIcon.GetGreen(corner.x, corner.y),
                       listIcon.GetBlue(corner.x, corner.y)),
              wxColour(0, 128, 128));
  }

  // The main window's icon, made as the main window makes it: transparent outside its round
  // outline, drawn inside it.
  wxIcon icon;
  icon.CopyFromBitmap(LoadBitmapResource(IDI_MAIN));
  ASSERT_TRUE(icon.IsOk());
  EXPECT_EQ(icon.GetSize(), wxSize(64, 64));
  ASSERT_NE(icon.GetMask(), nullptr);
  const wxImage image = icon.ConvertToImage();
  ASSERT_TRUE(image.HasMask());
  auto transparent = [&](int x, int y) { return image.IsTransparent(x, y); };
  EXPECT_TRUE(transparent(0, 0));
  EXPECT_TRUE(transparent(63, 63));
  EXPECT_FALSE(transparent(32, 32));
  EXPECT_FALSE(transparent(32, 2));
}

// --- A whole run: the lists, the wizard, the real progress dialog and worker -----------------

class MainWindowStub final : public MainView {
 public:
  void EnableOk() override { okEnabled = true; }
  void UpdateWindow() override {}
  std::atomic<bool> okEnabled{false};
};

constexpr uint32_t STAMP =
    (((2024u - 1980u) << 9 | 5u << 5 | 6u) << 16) | (10u << 11 | 20u << 5 | 15u);

class WizardRunTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    std::filesystem::create_directories("host/patchinfo");
    std::filesystem::create_directories("host/game/data/maps");
    server.ServeFolder("/", Folder() + "/host");
  }

  // Puts `content` on the update server as the download of `gbkName` and notes its entry line.
  void Publish(const std::string& gbkName, const std::string& content, bool stored) {
    const std::string download = stored ? content : RawDeflate(content);
    std::string path = gbkName;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    WriteFile("host/game/" + path + ".mz", download);
    entries_ << download.size() << " " << content.size() << " " << static_cast<int32_t>(STAMP)
             << " " << (stored ? 0 : 1) << " " << gbkName << "\r\n";
    ++entryCount_;
  }

  void WriteManifest() {
    WriteFile("host/game/Update.lst",
              "test manifest\r\n1 2 3\r\n" + std::to_string(entryCount_) + "\r\n" + entries_.str());
  }

  // A login program that writes its arguments, one a line, to "login-args".
  static void InstallLoginStub() {
    WriteFile("kelda_login.mpr",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > login-args.tmp\n"
              "mv login-args.tmp login-args\n");
    ASSERT_EQ(chmod("kelda_login.mpr", 0755), 0);
  }

  HttpTestServer server;
  MainWindowStub mainWindow;

 private:
  std::ostringstream entries_;
  int entryCount_ = 0;
};

TEST_F(WizardRunTest, ChoosesAndUpdatesUpToTheLoginProgram) {
  const std::string base = server.BaseUrl();
  WriteFile("host/patchinfo/patchlist.txt",
            Gbk(("测试服 " + base + "/game/\r\n备用服 " + base + "/other/\r\n").c_str()));
  WriteFile("host/patchinfo/serverlist.txt",
            Gbk("-\r\n北方大区 1\r\n龙城 10.0.0.7:7000\r\n凤城 10.0.0.8:7000\r\n-\r\n"
                "南方大区 2\r\n海港 10.1.0.1:7100\r\n-\r\n"));
  const std::string town(20000, 'T');
  Publish("data\\maps\\town.map", town, false);
  Publish("patch.cfg", "speed=2\n", true);
  WriteManifest();
  InstallLoginStub();
  WriteFile("data/maps/town.map", "an old town");

  // The lists come as the main window has them loaded.
  std::snprintf(theContext.updateListUrl, sizeof theContext.updateListUrl, "%s",
                (base + "/patchinfo/patchlist.txt").c_str());
  std::snprintf(theContext.gameListUrl, sizeof theContext.gameListUrl, "%s",
                (base + "/patchinfo/serverlist.txt").c_str());
  ASSERT_EQ(theContext.StartListLoader(&mainWindow), 1);
  ASSERT_TRUE(RunEventLoopUntil([&] { return mainWindow.okEnabled.load(); }));

  CSelectDlg wizard(nullptr);
  const std::string screenshot = std::string(PATCH_SCREENSHOT_DIR) + "/wizard_step2.png";
  bool saved = false;
  const int result = RunWizard(wizard, watch, [&](Script& script) {
    script.ClickItem(wizard, 0);
    script.ClickButton(wizard, IDC_NEXT);
    ASSERT_EQ(theContext.state.load(), STATE_SELECT_REGION);
    script.ClickItem(wizard, 0);

    // The picture of step 2 and the enabled Next (its label drawn dark, not greyed), once the
    // screen shows them.
    EXPECT_TRUE(script.WaitFor([&] {
      const wxImage shown = CaptureScreen(wizard.nextButton->GetScreenRect());
      int dark = 0;
      for (int y = 0; y < shown.GetHeight(); ++y) {
        for (int x = 0; x < shown.GetWidth(); ++x) {
          if (shown.GetRed(x, y) + shown.GetGreen(x, y) + shown.GetBlue(x, y) < 300) ++dark;
        }
      }
      return dark > 10;
    }));
    if (ScreenIsTrueColour()) {
      EXPECT_TRUE(
          script.WaitFor([&] { return PictureMismatches(wizard, wizard.stepBitmap2) == 0; }, 10s));
    }
    script.Ui([&] {
      std::filesystem::create_directories(PATCH_SCREENSHOT_DIR);
      saved = CaptureScreen(wizard.GetScreenRect()).SaveFile(screenshot, wxBITMAP_TYPE_PNG);
    });

    script.ClickButton(wizard, IDC_NEXT);
    ASSERT_EQ(theContext.state.load(), STATE_SELECT_SERVER);
    script.ClickItem(wizard, 1, true);
    // The update runs in the progress dialog; the wizard returns when it has closed.
    EXPECT_TRUE(script.WaitFor([&] { return !wizard.IsModal(); }, 60s));
  });
  EXPECT_EQ(result, BOX_ID_OK);
  EXPECT_TRUE(saved) << screenshot;

  EXPECT_EQ(ReadFile("data/maps/town.map"), town);
  EXPECT_EQ(ReadFile("patch.cfg"), "speed=2\n");
  EXPECT_TRUE(std::filesystem::is_empty("Temp"));
  EXPECT_EQ(server.RequestCount("/game/Update.lst"), 1u);
  EXPECT_EQ(server.RequestCount("/game/data/maps/town.map.mz"), 1u);

  std::string expectedLog(120, '\0');
  expectedLog[20] = '1';
  expectedLog[0] = '0';
  expectedLog[10] = '0';
  EXPECT_EQ(ReadFile("sellog.inf"), expectedLog);

  EXPECT_STREQ(theContext.launchArgument, "10.0.0.8:7000");
  EXPECT_STREQ(theContext.commandLine, ".\\kelda_login.mpr -10.0.0.8:7000");
  EXPECT_EQ(theContext.state.load(), STATE_LAUNCHING);
  ASSERT_TRUE(RunEventLoopUntil([] { return FileExists("login-args"); }));
  EXPECT_EQ(ReadFile("login-args"), "-10.0.0.8:7000\n");

  // The dialog closed by itself, once, without asking, showing the last file done.
  EXPECT_EQ(watch.progressLabelsAtClose, Strings{"patch.cfg(100  %)"});
  EXPECT_TRUE(presenter.shown.empty());
  EXPECT_EQ(theContext.progressDialog.load(), nullptr);
}

}  // namespace
