/*
 * Drives the patch window and its news pane with clicks and keys, and checks what they show, write
 * and start. A test sets the dialog's hooks for the list loader and the wizard, queues answers for
 * message boxes, then lets a UserScript of waited-for steps run inside the dialog's modal loop.
 * The result of DoModal and the recorded state are checked after that loop ends. Tests share the
 * global theContext and read and write files by relative name in the working folder, so whatever a
 * test changes in theContext outlives it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/webview.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/explorer.h"
#include "app/option_dlg.h"
#include "app/patch_context.h"
#include "app/patch_dlg.h"
#include "patch/patch_worker.h"
#include "platform/crypto/sha256.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "res/resource_ids.h"
#include "res/string_table.h"
#include "tests/app/user_script.h"
#include "tests/support/gate.h"
#include "tests/support/http_test_server.h"
#include "tests/support/row_names.h"
#include "tests/support/scripted_presenter.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui_test_support.h"
#include "update_host.h"

namespace {

// The presenter records box texts in GBK, so expected texts are converted before comparing. The
// result is dereferenced unchecked: pass only text that GBK can hold.
std::string Gbk(const char* utf8) { return *Utf8ToGbk(utf8); }

ScriptedReply Body(std::string body) {
  ScriptedReply reply;
  reply.body = std::move(body);
  return reply;
}

// Walks the toolkit's list of top-level windows. IsModal() leaves out a dialog that exists but is
// not running its modal loop, so the scripts can use a null result as the sign that the options
// were closed.
COptionDlg* OpenOptionDialog() {
  for (wxWindow* window : wxTopLevelWindows) {
    if (auto* dialog = dynamic_cast<COptionDlg*>(window); dialog != nullptr && dialog->IsModal()) {
      return dialog;
    }
  }
  return nullptr;
}

// The result follows the order of this id list, quality before screen mode, so expected lists must
// be written in that order, as in {IDC_2D_LOW, IDC_FULL_SCREEN}. An id without a radio button is
// skipped like an unchecked one.
std::vector<int> CheckedRadios(COptionDlg& dialog) {
  std::vector<int> checked;
  for (int id : {IDC_3D_HIGH, IDC_3D_MEDIUM, IDC_2D_LOW, IDC_FULL_SCREEN, IDC_WINDOW}) {
    auto* radio = dynamic_cast<wxRadioButton*>(dialog.GetDlgItem(id));
    if (radio != nullptr && radio->GetValue()) checked.push_back(id);
  }
  return checked;
}

// Replaces the message boxes with a scripted presenter and holds what the two dialog hooks record.
// The members are plain values that the test body reads once DoModal has returned, or in a script
// step.
class MainWindowTest : public WorkingFolderTest {
 protected:
  void SetUp() override {
    WorkingFolderTest::SetUp();
    previousPresenter_ = SetMessagePresenter(&presenter_);
  }

  void TearDown() override {
    // The gate opens before the join, because a loader still waiting at it would never end. The
    // join is skipped when a test started no thread or has already joined it.
    gate_.Open();
    if (loader_.joinable()) loader_.join();
    SetMessagePresenter(previousPresenter_);
    WorkingFolderTest::TearDown();
  }

  // The list loader stands in a thread that enables OK through the window's worker interface
  // once the gate is opened.
  void HoldTheLoader(CPatchDlg& dialog) {
    dialog.startListLoader = [this](MainView* view) {
      loaderView_ = view;
      // Taken at the moment of the call, so that a test can tell what the dialog had already
      // prepared before it started the loader.
      loaderSawSellog_ = FileExists("sellog.inf");
      loaderSawConfig_ = ReadFile("config.cfg");
      loader_ = std::thread([this, view] {
        gate_.Wait();
        view->EnableOk();
      });
      // A nonzero result tells the dialog that the loader has started; with 0 the dialog reports a
      // failure and ends.
      return 1;
    };
  }

  void RecordTheWizard(CPatchDlg& dialog) {
    // Stands in for the wizard and notes whether the main window was still visible at that moment.
    // The dialog is captured by reference, which holds because the hook is a member of that same
    // dialog.
    dialog.runWizard = [this, &dialog] {
      ++wizardRuns_;
      mainShownDuringWizard_ = dialog.IsShown();
    };
  }

  int Run(CPatchDlg& dialog, UserScript& script) {
    // Queued before DoModal, which does not return until the window ends: the script starts when
    // the modal loop handles pending events. Capturing by reference works because both objects
    // outlive that loop.
    wxTheApp->CallAfter([&] { script.Start(); });
    const int result = dialog.DoModal();
    // A window that ended before the script's last step would otherwise let the checks in the
    // skipped steps pass unnoticed.
    EXPECT_TRUE(script.Finished());
    return result;
  }

  // Exit confirmed: the way out of most tests.
  static void Leave(CPatchDlg& dialog, ScriptedPresenter& presenter) {
    // The answer is queued before the click, so it is waiting when the click raises the question.
    presenter.answers.push_back(BOX_ID_OK);
    ClickAt(CentreOf(*dialog.GetDlgItem(IDC_CANCEL)));
  }

  ScriptedPresenter presenter_;
  Gate gate_;
  std::thread loader_;
  MainView* loaderView_ = nullptr;
  bool loaderSawSellog_ = false;
  std::string loaderSawConfig_;
  int wizardRuns_ = 0;
  // Starts as true so that a check for false fails when the wizard never ran.
  bool mainShownDuringWizard_ = true;

 private:
  MessagePresenter* previousPresenter_ = nullptr;
};

TEST_F(MainWindowTest, InitialisesThenStartsTheLoader) {
  CPatchDlg dialog;
  HoldTheLoader(dialog);
  RecordTheWizard(dialog);
  // Constructed: the five flags clear, the icon loaded.
  EXPECT_EQ(dialog.config3dHigh + dialog.config2dLow + dialog.modeFullScreen + dialog.modeWindow +
                dialog.config3dMedium,
            0);
  EXPECT_TRUE(dialog.iconHandle.IsOk());
  EXPECT_EQ(dialog.iconHandle.GetWidth(), 32);

  const std::string host = PATCH_UPDATE_HOST;
  UserScript script;
  script.Then(
      "look", [&] { return dialog.IsShown(); },
      [&] {
        EXPECT_EQ(std::string(theContext.newsUrl), host + "/patchinfo/public.htm");
        EXPECT_EQ(std::string(theContext.updateListUrl), host + "/patchinfo/patchlist.txt");
        EXPECT_EQ(std::string(theContext.gameListUrl), host + "/patchinfo/serverlist.txt");
        EXPECT_EQ(dialog.GetTitle().utf8_string(), "《Tarvenhold》自动更新");
        EXPECT_TRUE(dialog.GetIcon().IsOk());
        ASSERT_NE(dialog.okButton, nullptr);
        EXPECT_EQ(dialog.okButton, dialog.GetDlgItem(IDC_OK));
        EXPECT_EQ(dialog.okButton->GetLabel().utf8_string(), "确定");
        EXPECT_EQ(dialog.GetDlgItem(IDC_CANCEL)->GetLabel().utf8_string(), "退出");
        EXPECT_EQ(dialog.GetDlgItem(IDC_OPTIONS)->GetLabel().utf8_string(), "选项");
        EXPECT_FALSE(dialog.okButton->IsEnabled());
        EXPECT_TRUE(dialog.GetDlgItem(IDC_CANCEL)->IsEnabled());
        EXPECT_TRUE(dialog.GetDlgItem(IDC_OPTIONS)->IsEnabled());
        // The loader was started with the window's worker interface, after "sellog.inf" and
        // "config.cfg" were made and the flags read.
        EXPECT_EQ(loaderView_, &dialog.View());
        EXPECT_TRUE(loaderSawSellog_);
        // These are the defaults written when the folder has no "config.cfg". They read as 2D low
        // and full screen, which the flags below confirm, with the other three at 0.
        EXPECT_EQ(loaderSawConfig_, "1 0 2");
        EXPECT_EQ(dialog.config2dLow, 1);
        EXPECT_EQ(dialog.modeFullScreen, 1);
        EXPECT_EQ(dialog.config3dHigh + dialog.config3dMedium + dialog.modeWindow, 0);
      });
  script.Then(
      "the news page was asked for",
      [&] {
        // Only the address is compared, not the content, so this step does not depend on what the
        // update host answers.
        auto* page = dynamic_cast<wxWebView*>(dialog.GetDlgItem(IDC_NEWS_BROWSER));
        return page != nullptr && page->GetCurrentURL().utf8_string() == theContext.newsUrl;
      },
      [&] { Leave(dialog, presenter_); });
  // The result names the way out, not the answer in the box: the question was answered with OK,
  // yet leaving yields BOX_ID_CANCEL.
  EXPECT_EQ(Run(dialog, script), BOX_ID_CANCEL);
  EXPECT_EQ(wizardRuns_, 0);
}

// Before the loader is done OK is disabled (a click on it does nothing), while Options and Exit
// work; the loader's call from its thread enables OK.
TEST_F(MainWindowTest, OkWaitsForTheLoaderWhileOptionsAndExitWork) {
  CPatchDlg dialog;
  HoldTheLoader(dialog);
  RecordTheWizard(dialog);
  UserScript script;
  script.Then(
      "click the disabled OK", [&] { return dialog.IsShown(); },
      [&] { ClickAt(CentreOf(*dialog.okButton)); });
  script.Then("Options", [&] { ClickAt(CentreOf(*dialog.GetDlgItem(IDC_OPTIONS))); });
  script.Then(
      "leave the options", [] { return OpenOptionDialog() != nullptr; },
      [] { ClickAt(CentreOf(*OpenOptionDialog()->GetDlgItem(IDC_CANCEL))); });
  script.Then(
      "let the loader finish", [] { return OpenOptionDialog() == nullptr; },
      [&] {
        // Checked only after the options have opened and closed, by which time the earlier click
        // on the disabled OK would have had its effect. The gate is still shut, so OK must still
        // be disabled.
        EXPECT_EQ(wizardRuns_, 0);
        EXPECT_FALSE(dialog.okButton->IsEnabled());
        gate_.Open();
      });
  script.Then(
      "Exit", [&] { return dialog.okButton->IsEnabled(); }, [&] { Leave(dialog, presenter_); });
  EXPECT_EQ(Run(dialog, script), BOX_ID_CANCEL);
  EXPECT_EQ(wizardRuns_, 0);
  // The single box is the question on leaving; neither the click on the disabled OK nor the visit
  // to the options raised one.
  ASSERT_EQ(presenter_.shown.size(), 1u);
  EXPECT_EQ(presenter_.shown[0].text, Gbk("您确定要终止更新吗？"));
}

TEST_F(MainWindowTest, OkHidesTheWindowRunsTheWizardAndEndsTheRun) {
  CPatchDlg dialog;
  HoldTheLoader(dialog);
  RecordTheWizard(dialog);
  // Opened before the dialog runs, so the loader thread does not wait and enables OK as soon as it
  // is started.
  gate_.Open();
  UserScript script;
  script.Then(
      "OK", [&] { return dialog.IsShown() && dialog.okButton->IsEnabled(); },
      [&] { ClickAt(CentreOf(*dialog.okButton)); });
  EXPECT_EQ(Run(dialog, script), BOX_ID_OK);
  EXPECT_EQ(wizardRuns_, 1);
  EXPECT_FALSE(mainShownDuringWizard_);
  EXPECT_TRUE(presenter_.shown.empty());
}

// Exit, Esc and the close box all ask with string 100; Cancel in that box leaves the window
// running, OK ends it.
enum class LeaveWay { EXIT_BUTTON, ESCAPE_KEY, CLOSE_BOX };

// Google Test accepts only letters, digits and underscores in these names, and they must differ
// within the suite.
std::string LeaveWayName(const ::testing::TestParamInfo<LeaveWay>& info) {
  switch (info.param) {
    case LeaveWay::EXIT_BUTTON:
      return "ExitButton";
    case LeaveWay::ESCAPE_KEY:
      return "EscapeKey";
    case LeaveWay::CLOSE_BOX:
      return "CloseBox";
  }
  return "Unknown";
}

class MainWindowLeaveTest : public MainWindowTest, public ::testing::WithParamInterface<LeaveWay> {
 protected:
  // Asks to leave in the way under test. The key and the close box are aimed at the window by its
  // title, the button by its position. GetParam() is valid only while a parameterised test runs,
  // so plain tests cannot call this.
  static void Ask(CPatchDlg& dialog) {
    switch (GetParam()) {
      case LeaveWay::EXIT_BUTTON:
        ClickAt(CentreOf(*dialog.GetDlgItem(IDC_CANCEL)));
        break;
      case LeaveWay::ESCAPE_KEY:
        EXPECT_TRUE(PressKeyIn(dialog.GetTitle().utf8_string(), "Escape"));
        break;
      case LeaveWay::CLOSE_BOX:
        EXPECT_TRUE(ClickCloseBox(dialog.GetTitle()));
        break;
    }
  }
};

TEST_P(MainWindowLeaveTest, AsksAndCancelKeepsTheWindow) {
  CPatchDlg dialog;
  HoldTheLoader(dialog);
  RecordTheWizard(dialog);
  // Used up in order: the first question is declined and the window stays, the second is accepted
  // and ends it.
  presenter_.answers = {BOX_ID_CANCEL, BOX_ID_OK};
  UserScript script;
  script.Then(
      "ask", [&] { return dialog.IsShown(); }, [&] { Ask(dialog); });
  script.Then(
      "declined", [&] { return presenter_.Count() == 1; },
      [&] {
        EXPECT_TRUE(dialog.IsShown());
        EXPECT_TRUE(dialog.IsModal());
        // Being visible is not enough: the modal loop must not have been told to end either.
        EXPECT_TRUE(dialog.ContinueModal());
        Ask(dialog);
      });
  EXPECT_EQ(Run(dialog, script), BOX_ID_CANCEL);
  ASSERT_EQ(presenter_.shown.size(), 2u);
  for (const auto& box : presenter_.shown) {
    EXPECT_EQ(box.text, Gbk("您确定要终止更新吗？"));
    EXPECT_EQ(box.type, BOX_OK_CANCEL | BOX_ICON_WARNING);
  }
  EXPECT_EQ(wizardRuns_, 0);
}

// The names come out as, for example,
// Ways/MainWindowLeaveTest.AsksAndCancelKeepsTheWindow/ExitButton.
INSTANTIATE_TEST_SUITE_P(Ways, MainWindowLeaveTest,
                         ::testing::Values(LeaveWay::EXIT_BUTTON, LeaveWay::ESCAPE_KEY,
                                           LeaveWay::CLOSE_BOX),
                         LeaveWayName);

TEST_F(MainWindowTest, SelectionLogIsCreatedEmptyWhenMissingAndOtherwiseLeftAlone) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "present" : "missing");
    // The length is given because the text holds null characters, at which a plain conversion
    // would stop after "3". It counts 1 digit, 9 nulls and 2 digits, 12 in all. The literal is
    // split so that the last \0 and the "12" are not read together as one octal escape.
    const std::string kept = std::string(
        "3\0\0\0\0\0\0\0\0\0"
        "12",
        12);
    if (present) {
      WriteFile("sellog.inf", kept);
      // An old time is set (access first, then modification), so that rewriting the file with the
      // same bytes would still show as a changed time.
      struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, "sellog.inf", old, 0), 0);
    } else {
      std::remove("sellog.inf");
    }
    CPatchDlg dialog;
    HoldTheLoader(dialog);
    UserScript script;
    script.Then(
        "leave", [&] { return dialog.IsShown(); }, [&] { Leave(dialog, presenter_); });
    Run(dialog, script);
    struct stat info {};
    ASSERT_EQ(stat("sellog.inf", &info), 0);
    if (present) {
      EXPECT_EQ(ReadFile("sellog.inf"), kept);
      EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    } else {
      EXPECT_EQ(info.st_size, 0);
    }
    // The thread is let go and joined inside the round, while this round's dialog still exists.
    // The next round also assigns to loader_, and assigning to a std::thread that is still
    // joinable ends the process.
    gate_.Open();
    loader_.join();
  }
}

// Options reads the file again each time: a change made by another program shows, and a file
// that has gone or no longer holds five characters is reset, the dialog then showing what the
// default file says.
TEST_F(MainWindowTest, OptionsShowsTheFileAsItIsNow) {
  WriteFile("config.cfg", "0 0 2");
  CPatchDlg dialog;
  HoldTheLoader(dialog);
  // One press of Options: the change made to the file just before it, the radio buttons then
  // expected in CheckedRadios order, and the file's content while the dialog is still open, which
  // shows that a reset happens on opening and not on OK.
  struct Visit {
    std::function<void()> change;
    std::vector<int> shown;
    const char* fileWhileOpen;
  };
  // "0 1 0" with its line break is six characters, so it is reset to "1 0 2". "0z1z0" is five and
  // stays, because what stands between the digits is not checked; its middle 1 means window, where
  // 0 means full screen.
  const Visit visits[] = {
      {[] { WriteFile("config.cfg", "1 1 1"); }, {IDC_3D_MEDIUM, IDC_WINDOW}, "1 1 1"},
      {[] { std::remove("config.cfg"); }, {IDC_2D_LOW, IDC_FULL_SCREEN}, "1 0 2"},
      {[] { WriteFile("config.cfg", "0 1 0\n"); }, {IDC_2D_LOW, IDC_FULL_SCREEN}, "1 0 2"},
      {[] { WriteFile("config.cfg", "0z1z0"); }, {IDC_3D_HIGH, IDC_WINDOW}, "0z1z0"},
  };
  UserScript script;
  script.Then(
      "opened", [&] { return dialog.IsShown(); },
      [&] {
        // The start read the file the test left.
        EXPECT_EQ(dialog.config3dHigh, 1);
        EXPECT_EQ(dialog.modeFullScreen, 1);
      });
  // The steps run long after this loop has ended. Their captured reference still holds because it
  // refers to an element of the array, which lives until the test ends.
  for (const Visit& visit : visits) {
    script.Then("change the file, press Options", [&] {
      visit.change();
      ClickAt(CentreOf(*dialog.GetDlgItem(IDC_OPTIONS)));
    });
    script.Then(
        "look", [] { return OpenOptionDialog() != nullptr; },
        [&] {
          COptionDlg& options = *OpenOptionDialog();
          EXPECT_EQ(CheckedRadios(options), visit.shown) << visit.fileWhileOpen;
          EXPECT_EQ(ReadFile("config.cfg"), visit.fileWhileOpen);
          ClickAt(CentreOf(*options.GetDlgItem(IDC_CANCEL)));
        });
    // Does nothing but wait, so that the next round does not change the file or click Options
    // while the old dialog is still open.
    script.Then(
        "closed", [] { return OpenOptionDialog() == nullptr; }, [] {});
  }
  // OK in the dialog writes into the file the main window reads.
  script.Then("Options once more", [&] { ClickAt(CentreOf(*dialog.GetDlgItem(IDC_OPTIONS))); });
  script.Then(
      "choose 3D medium", [] { return OpenOptionDialog() != nullptr; },
      [] { ClickAt(CentreOf(*OpenOptionDialog()->GetDlgItem(IDC_3D_MEDIUM))); });
  // The flag belongs to the main window and is set by the choice itself, so it can be waited for
  // before OK is pressed. The file is expected to hold the choice once OK has closed the dialog.
  script.Then(
      "OK", [&] { return dialog.config3dMedium == 1; },
      [] { ClickAt(CentreOf(*OpenOptionDialog()->GetDlgItem(IDC_OK))); });
  script.Then(
      "leave", [] { return OpenOptionDialog() == nullptr; }, [&] { Leave(dialog, presenter_); });
  Run(dialog, script);
  // Starting from "0z1z0", choosing 3D medium changes only the last digit to 1; the window mode in
  // the middle and both separators stay as they were.
  EXPECT_EQ(ReadFile("config.cfg"), "0z1z1");
  // No box but the confirmation of the way out.
  EXPECT_EQ(presenter_.shown.size(), 1u);
}

TEST_F(MainWindowTest, ALoaderThatCannotStartShowsString102AndEndsTheWindow) {
  CPatchDlg dialog;
  RecordTheWizard(dialog);
  dialog.startListLoader = [](MainView*) { return 0; };
  UserScript script(std::chrono::seconds(30));
  // The condition never holds, so the script can never finish; that is why this test does not use
  // Run, which expects it to. The window has to end without any user action.
  script.Then(
      "the window ends by itself", [] { return false; }, [] {});
  wxTheApp->CallAfter([&] { script.Start(); });
  // Neither BOX_ID_OK nor BOX_ID_CANCEL: a failed start can be told from both of the user's ways
  // out.
  EXPECT_EQ(dialog.DoModal(), 0);
  ASSERT_EQ(presenter_.shown.size(), 1u);
  EXPECT_EQ(presenter_.shown[0].text, Gbk("升级程序初始化失败"));
  EXPECT_EQ(presenter_.shown[0].type, BOX_OK | BOX_ICON_ERROR);
  EXPECT_EQ(wizardRuns_, 0);
}

// The real loader on a local server: both lists are stored, then OK is enabled from the
// loader's thread through the window's worker interface.
TEST_F(MainWindowTest, TheLoaderEnablesOkOnceBothListsAreStored) {
  HttpTestServer server;
  server.Script("/patchinfo/patchlist.txt", Body("Local " + server.BaseUrl() + "/up/\n"));
  server.Script("/patchinfo/serverlist.txt", Body("-\nEast 1\nAlpha a1\n-\n"));
  CPatchDlg dialog;
  RecordTheWizard(dialog);
  // The addresses are replaced here, right before the real loader reads them, because the dialog
  // fills in those of the update host itself and would overwrite any set earlier.
  dialog.startListLoader = [&](MainView* view) {
    // The lists come from the test server instead of the update host.
    std::snprintf(theContext.updateListUrl, sizeof theContext.updateListUrl, "%s",
                  (server.BaseUrl() + "/patchinfo/patchlist.txt").c_str());
    std::snprintf(theContext.gameListUrl, sizeof theContext.gameListUrl, "%s",
                  (server.BaseUrl() + "/patchinfo/serverlist.txt").c_str());
    return theContext.StartListLoader(view);
  };
  UserScript script;
  script.Then(
      "leave", [&] { return dialog.okButton->IsEnabled(); },
      [&] {
        EXPECT_EQ(theContext.mainDialog, &dialog.View());
        EXPECT_EQ(std::string(theContext.updateServerLines[0]),
                  "Local " + server.BaseUrl() + "/up/\n");
        // Spaces and line ends of the server list become slashes: "East 1" and its line end give
        // "East/1/", and each line holding only "-" gives "-/". The login program's name goes in
        // front.
        EXPECT_EQ(std::string(theContext.commandLine), ".\\kelda_login.mpr -/East/1/Alpha/a1/-/");
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        // The order matters as well as the count: the patch list is fetched before the server
        // list.
        EXPECT_EQ(requests[0].path, "/patchinfo/patchlist.txt");
        EXPECT_EQ(requests[1].path, "/patchinfo/serverlist.txt");
        Leave(dialog, presenter_);
      });
  EXPECT_EQ(Run(dialog, script), BOX_ID_CANCEL);
  EXPECT_EQ(presenter_.shown.size(), 1u);
}

// The repair in the options: offered once OK is (it needs both lists), it keeps the options as
// OK does, closes them and runs the update comparing every file by its content. A file damaged
// in place (same size, same time) is fetched again, and nothing else is.
TEST_F(MainWindowTest, RepairFromTheOptionsFetchesExactlyTheDamagedFiles) {
  namespace fs = std::filesystem;
  HttpTestServer server;
  fs::create_directories("host");
  fs::create_directories("Temp");
  server.ServeFolder("/", Folder() + "/host");
  // The two contents have 19 and 22 bytes. One file stays intact as the control, the other is
  // damaged later.
  const std::pair<std::string, std::string> files[] = {{"same.txt", "content of same.txt"},
                                                       {"flipped.txt", "content of flipped.txt"}};
  std::string manifest = "test manifest\r\n1 2 3\r\n2\r\n";
  for (const auto& [name, content] : files) {
    WriteFile("host/" + name + ".mz", content);
    const Sha256Digest hash = Sha256Of(content);
    // The size appears twice because the host stores the content unchanged under the ".mz" name.
    // The entry for same.txt therefore starts with "19 19" and ends with the SHA-256 of the
    // content in hex.
    manifest += std::to_string(content.size()) + " " + std::to_string(content.size()) +
                " 1487161610 0 " + name + " h=" + ToHex(hash.data(), hash.size()) + "\r\n";
  }
  WriteFile("host/Update.lst", manifest);
  std::snprintf(theContext.manifestUrl, sizeof theContext.manifestUrl, "%s/Update.lst",
                server.BaseUrl().c_str());
  // The doubled percent sign leaves a plain "%s" in the stored text, the place where a file's name
  // goes later.
  std::snprintf(theContext.fileUrlFormat, sizeof theContext.fileUrlFormat, "%s/%%s",
                server.BaseUrl().c_str());
  // Runs the worker to its end on the calling thread. theContext keeps the progress of the
  // previous run, so the state, the manifest mark and the entry count are set back first, or a
  // second run would not start afresh.
  const auto runUpdate = [] {
    theContext.state = STATE_PATCHING;
    theContext.manifestDone = false;
    theContext.doneEntries = 0;
    RunPatchWorker(theContext);
    theContext.CloseManifest();
  };
  // An earlier run installed both; then one byte of one was damaged, its size and time kept.
  runUpdate();
  ASSERT_EQ(ReadFile("flipped.txt"), "content of flipped.txt");
  const auto stamp = fs::last_write_time("flipped.txt");
  // Only one letter differs, "d" against "D", so the size stays at 22 bytes. Writing also changes
  // the file's time, which is why the old one is put back next.
  WriteFile("flipped.txt", "content of flippeD.txt");
  fs::last_write_time("flipped.txt", stamp);
  // An ordinary run, by size and time, sees nothing to do.
  server.ClearRequests();
  runUpdate();
  EXPECT_EQ(server.RequestCount("/flipped.txt.mz"), 0u);
  EXPECT_EQ(ReadFile("flipped.txt"), "content of flippeD.txt");
  // The counts checked at the end must cover the repair run alone.
  server.ClearRequests();

  CPatchDlg dialog;
  HoldTheLoader(dialog);
  bool repairing = false;
  // Takes the place of RecordTheWizard here, because the update must really run. The option is
  // noted before the run, as the proof that Repair switched it on.
  dialog.runWizard = [&] {
    ++wizardRuns_;
    repairing = theContext.options.verifyContent;
    runUpdate();
  };
  UserScript script;
  script.Then(
      "Options before the lists are in", [&] { return dialog.IsShown(); },
      [&] { ClickAt(CentreOf(*dialog.GetDlgItem(IDC_OPTIONS))); });
  script.Then(
      "no repair yet", [] { return OpenOptionDialog() != nullptr; },
      [] {
        // The gate is still shut, so the lists count as not yet loaded and Repair must not be
        // offered.
        EXPECT_FALSE(OpenOptionDialog()->GetDlgItem(IDC_REPAIR)->IsEnabled());
        ClickAt(CentreOf(*OpenOptionDialog()->GetDlgItem(IDC_CANCEL)));
      });
  script.Then(
      "the lists come", [] { return OpenOptionDialog() == nullptr; }, [&] { gate_.Open(); });
  script.Then(
      "Options", [&] { return dialog.okButton->IsEnabled(); },
      [&] { ClickAt(CentreOf(*dialog.GetDlgItem(IDC_OPTIONS))); });
  script.Then(
      "repair", [] { return OpenOptionDialog() != nullptr; },
      [] {
        COptionDlg& options = *OpenOptionDialog();
        EXPECT_TRUE(options.GetDlgItem(IDC_REPAIR)->IsEnabled());
        // A picture of the options as the player sees them, once their texts are drawn (their
        // edges take many shades; the pane beneath has a few) and the drawing has settled (two
        // looks a moment apart agree). Without a window manager the window's own rectangle is
        // not where it shows: its client area is.
        wxImage picture;
        wxImage previous;
        EXPECT_TRUE(RunEventLoopUntil([&] {
          // On the first pass the previous picture is empty, so at least two captures are needed
          // before the drawing can count as settled.
          previous = picture;
          picture =
              CaptureScreen(wxRect(options.ClientToScreen(wxPoint(0, 0)), options.GetClientSize()));
          std::set<uint32_t> shades;
          const unsigned char* pixels = picture.GetData();
          for (int i = 0; i < picture.GetWidth() * picture.GetHeight(); ++i, pixels += 3) {
            // Packs the three colour bytes into one number, so that the set counts distinct
            // colours.
            shades.insert(uint32_t{pixels[0]} << 16 | uint32_t{pixels[1]} << 8 | pixels[2]);
          }
          const bool settled =
              previous.IsOk() && previous.GetSize() == picture.GetSize() &&
              std::memcmp(previous.GetData(), picture.GetData(),
                          static_cast<size_t>(picture.GetWidth() * picture.GetHeight() * 3)) == 0;
          // The condition is always false, so this waits the full 300 ms while events are still
          // handled. Without it, two captures in quick succession could agree before the drawing
          // is done.
          if (!settled) RunEventLoopUntil([] { return false; }, std::chrono::milliseconds(300));
          return shades.size() > 40 && settled;
        }));
        fs::create_directories(PATCH_SCREENSHOT_DIR);
        const std::string shot = std::string(PATCH_SCREENSHOT_DIR) + "/options_dialog.png";
        EXPECT_TRUE(picture.SaveFile(shot, wxBITMAP_TYPE_PNG)) << shot;
        ClickAt(CentreOf(*options.GetDlgItem(IDC_REPAIR)));
      });
  // Repair ends the main window with the same result as its OK button, and so leads on to the
  // update.
  EXPECT_EQ(Run(dialog, script), BOX_ID_OK);
  // theContext outlives the test; left on, the option would make later updates compare contents
  // too.
  theContext.options.verifyContent = false;
  EXPECT_EQ(wizardRuns_, 1);
  EXPECT_TRUE(repairing) << "the update ran without comparing contents";
  EXPECT_EQ(ReadFile("flipped.txt"), "content of flipped.txt");
  // Exactly one fetch shows that the damage was found by content, and the 0 for the intact file
  // that a repair does not simply download everything again.
  EXPECT_EQ(server.RequestCount("/flipped.txt.mz"), 1u);
  EXPECT_EQ(server.RequestCount("/same.txt.mz"), 0u);
  EXPECT_EQ(ReadFile("config.cfg"), "1 0 2") << "the options were kept as OK keeps them";
  EXPECT_TRUE(presenter_.shown.empty());
}

// The news pane: the page when it answers, else a short page of the client's own in place of
// the browser's error page or the server's.
struct NewsCase {
  const char* label;
  int status;  // 0: nothing listens
  bool ownPage;
};
// Google Test finds this by argument type and prints the label in messages instead of the bytes of
// the struct.
void PrintTo(const NewsCase& c, std::ostream* os) { *os << c.label; }

class NewsPaneTest : public WorkingFolderTest, public ::testing::WithParamInterface<NewsCase> {};

TEST_P(NewsPaneTest, ShowsThePageOrAPageOfItsOwn) {
  const NewsCase& c = GetParam();
  HttpTestServer server;
  ScriptedReply page;
  page.status = c.status;
  // The body is the same for every status, so an error answer also carries the word "news". What
  // the pane shows must therefore depend on the status, not on the text received.
  page.body = "<html><body>news</body></html>";
  page.headers = {{"Content-Type", "text/html"}};
  server.Script("/patchinfo/public.htm", page);
  // With status 0 the address names a port on which nothing listens; the server above still runs
  // but is never asked.
  const std::string url =
      c.status == 0 ? "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/patchinfo/public.htm"
                    : server.BaseUrl() + "/patchinfo/public.htm";
  wxFrame frame(nullptr, wxID_ANY, "news", wxPoint(0, 0), wxSize(400, 300));
  CExplorer1 browser(&frame, IDC_NEWS_BROWSER, wxRect(0, 0, 400, 300));
  ASSERT_NE(browser.Window(), nullptr);
  frame.Show();
  browser.Navigate(url);
  // Which page the pane settles on is known only once the check of the news address has ended, so
  // ShowsOwnPage() is read after this wait.
  ASSERT_TRUE(RunEventLoopUntil([&] { return browser.NewsChecked(); }));
  EXPECT_EQ(browser.ShowsOwnPage(), c.ownPage);
  auto* view = dynamic_cast<wxWebView*>(browser.Window());
  ASSERT_NE(view, nullptr);
  const std::string expected = c.ownPage ? "暂时无法载入游戏公告" : "news";
  // The verdict can come before the page is in place, so the source is polled until loading has
  // ended and the expected text is there.
  EXPECT_TRUE(RunEventLoopUntil([&] {
    return !view->IsBusy() &&
           view->GetPageSource().utf8_string().find(expected) != std::string::npos;
  })) << view->GetPageSource().utf8_string();
  // The pane keeps the news page's address either way.
  EXPECT_EQ(view->GetCurrentURL().utf8_string(), url);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewsPaneTest,
                         ::testing::Values(NewsCase{"ThePage", 200, false},
                                           NewsCase{"AnErrorStatus", 500, true},
                                           NewsCase{"NotFound", 404, true},
                                           NewsCase{"TheHostDown", 0, true}),
                         RowName<&NewsCase::label>());

}  // namespace
