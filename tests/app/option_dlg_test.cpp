/*
 * Opens the real options dialog and works it as a player would, with clicks and keys that a
 * UserScript issues while the dialog runs modally. The first tests cover the radio buttons, the
 * flags behind them and the bytes that OK writes to config.cfg; the last covers the rate cap, its
 * own file and the limiter of the current run. The dialog changes the caller's DisplayFlags
 * directly, so scripts can watch that variable to learn that a click has arrived. The cap tests
 * also share the global theContext and the message presenter, which their fixture sets up and puts
 * back.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "app/display_config.h"
#include "app/option_dlg.h"
#include "app/patch_context.h"
#include "app/rate_file.h"
#include "patch/rate_limiter.h"
#include "platform/message/message_box.h"
#include "platform/text/gbk.h"
#include "res/resource_ids.h"
#include "tests/app/user_script.h"
#include "tests/support/row_names.h"
#include "tests/support/scripted_presenter.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui_test_support.h"

// For the checks and their messages; DisplayFlags is the core's plain record.
static bool operator==(const DisplayFlags& a, const DisplayFlags& b) {
  // Both operators stand outside the unnamed namespace because GoogleTest's templates find them
  // through the namespace of DisplayFlags, and that lookup does not enter an unnamed one.
  return a.config3dHigh == b.config3dHigh && a.config2dLow == b.config2dLow &&
         a.modeFullScreen == b.modeFullScreen && a.modeWindow == b.modeWindow &&
         a.config3dMedium == b.config3dMedium;
}

static std::ostream& operator<<(std::ostream& out, const DisplayFlags& f) {
  return out << "{high " << f.config3dHigh << ", low " << f.config2dLow << ", full "
             << f.modeFullScreen << ", window " << f.modeWindow << ", medium " << f.config3dMedium
             << "}";
}

namespace {

// Machine classes come before display modes. Checked reports in this order, so expected lists must
// follow it too.
constexpr int RADIOS[] = {IDC_3D_HIGH, IDC_3D_MEDIUM, IDC_2D_LOW, IDC_FULL_SCREEN, IDC_WINDOW};

// Medium comes last, apart from the other two machine classes: Flags(0, 0, 1, 0, 1) is 3D medium
// in fullscreen. The stream operator prints in the same order.
DisplayFlags Flags(int high, int low, int fullScreen, int window, int medium) {
  DisplayFlags flags;
  flags.config3dHigh = high;
  flags.config2dLow = low;
  flags.modeFullScreen = fullScreen;
  flags.modeWindow = window;
  flags.config3dMedium = medium;
  return flags;
}

// Gives null when the control is missing or is no radio button.
wxRadioButton* Radio(COptionDlg& dialog, int id) {
  return dynamic_cast<wxRadioButton*>(dialog.GetDlgItem(id));
}

// The radio buttons that show as checked.
std::vector<int> Checked(COptionDlg& dialog) {
  std::vector<int> checked;
  for (int id : RADIOS) {
    if (Radio(dialog, id) != nullptr && Radio(dialog, id)->GetValue()) checked.push_back(id);
  }
  return checked;
}

class OptionDialogTest : public WorkingFolderTest {
 protected:
  // Runs the dialog with `script` acting on it; the script is started once the dialog runs.
  int Run(COptionDlg& dialog, UserScript& script) {
    // DoModal blocks until the dialog closes, so the start is queued first and runs from the
    // dialog's own event loop. The script must therefore end with something that closes the
    // dialog.
    wxTheApp->CallAfter([&] { script.Start(); });
    const int result = dialog.DoModal();
    // Catches a dialog that closed before every step had its turn, which would otherwise skip the
    // checks in those steps without a word.
    EXPECT_TRUE(script.Finished());
    return result;
  }
};

TEST_F(OptionDialogTest, TextsAndGroupsAsTheTemplateHasThem) {
  DisplayFlags flags = Flags(0, 1, 1, 0, 0);
  COptionDlg dialog(flags);
  UserScript script;
  script.Then("check the texts", [&] {
    EXPECT_EQ(dialog.GetTitle().utf8_string(), "选项");
    const std::pair<int, const char*> texts[] = {{IDC_MACHINE_GROUP, "机器配置"},
                                                 {IDC_DISPLAY_GROUP, "显示模式"},
                                                 {IDC_3D_HIGH, "3D高配置"},
                                                 {IDC_3D_MEDIUM, "3D中配置"},
                                                 {IDC_2D_LOW, "2D低配置"},
                                                 {IDC_FULL_SCREEN, "全屏模式"},
                                                 {IDC_WINDOW, "窗口模式"},
                                                 {IDC_OK, "确定"},
                                                 {IDC_CANCEL, "退出"}};
    for (const auto& [id, text] : texts) {
      ASSERT_NE(dialog.GetDlgItem(id), nullptr) << id;
      EXPECT_EQ(dialog.GetDlgItem(id)->GetLabel().utf8_string(), text) << id;
    }
    // The two groups are independent: one button of each is checked.
    EXPECT_EQ(Checked(dialog), (std::vector<int>{IDC_2D_LOW, IDC_FULL_SCREEN}));
    dialog.EndDialog(BOX_ID_CANCEL);
  });
  Run(dialog, script);
}

// Each group shows the button of the flag that is set; the order of the tests (3D high before
// 3D medium before 2D low; fullscreen before window) decides when more than one is set.
TEST_F(OptionDialogTest, RadioButtonsShowTheFlags) {
  struct Case {
    DisplayFlags flags;
    std::vector<int> checked;
  };
  // The fifth row sets every flag, and the first button of each group wins. The last row sets low
  // and medium together and shows medium.
  const Case cases[] = {
      {Flags(1, 0, 1, 0, 0), {IDC_3D_HIGH, IDC_FULL_SCREEN}},
      {Flags(0, 0, 0, 1, 1), {IDC_3D_MEDIUM, IDC_WINDOW}},
      {Flags(0, 1, 1, 0, 0), {IDC_2D_LOW, IDC_FULL_SCREEN}},
      {Flags(0, 1, 0, 1, 0), {IDC_2D_LOW, IDC_WINDOW}},
      {Flags(1, 1, 1, 1, 1), {IDC_3D_HIGH, IDC_FULL_SCREEN}},
      {Flags(0, 1, 0, 1, 1), {IDC_3D_MEDIUM, IDC_WINDOW}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags);
    // The dialog works on this very variable, so the row's own flags stay untouched for the
    // comparison at the end.
    DisplayFlags flags = c.flags;
    COptionDlg dialog(flags);
    UserScript script;
    script.Then("look", [&] {
      EXPECT_EQ(Checked(dialog), c.checked);
      dialog.EndDialog(BOX_ID_CANCEL);
    });
    Run(dialog, script);
    // Opening the dialog changes no flag.
    EXPECT_EQ(flags, c.flags);
  }
}

// A click sets its group's flags at once, while the dialog is still open; Exit then keeps the
// file as it was and the flags as the clicks left them.
TEST_F(OptionDialogTest, ClicksChangeTheFlagsAtOnceAndExitWritesNothing) {
  WriteFile("config.cfg", "1 0 2");
  DisplayFlags flags;
  ReadDisplayConfig(flags);
  ASSERT_EQ(flags, Flags(0, 1, 1, 0, 0));
  COptionDlg dialog(flags);
  struct Click {
    int id;
    DisplayFlags after;
  };
  // Each row builds on the one before, starting from 2D low in fullscreen. The first click swaps
  // low for medium and leaves fullscreen set; the second swaps fullscreen for window and leaves
  // medium set.
  const Click clicks[] = {
      {IDC_3D_MEDIUM, Flags(0, 0, 1, 0, 1)}, {IDC_WINDOW, Flags(0, 0, 0, 1, 1)},
      {IDC_WINDOW, Flags(0, 0, 0, 1, 1)},  // already chosen: nothing changes
      {IDC_3D_HIGH, Flags(1, 0, 0, 1, 0)},   {IDC_FULL_SCREEN, Flags(1, 0, 1, 0, 0)},
      {IDC_2D_LOW, Flags(0, 1, 1, 0, 0)},    {IDC_3D_MEDIUM, Flags(0, 0, 1, 0, 1)},
  };
  UserScript script;
  // Every click takes two steps, because it reaches the dialog through the event loop and not
  // within ClickAt. The second step does nothing itself: its condition holds the script back until
  // both the button and the flags have changed. The steps run later, inside Run, and each carries
  // its own copy of the row.
  for (const Click& click : clicks) {
    script.Then("click " + std::to_string(click.id),
                [&dialog, click] { ClickAt(CentreOf(*Radio(dialog, click.id))); });
    script.Then(
        "flags after " + std::to_string(click.id),
        [&dialog, &flags, click] {
          return Radio(dialog, click.id)->GetValue() && flags == click.after;
        },
        [] {});
  }
  script.Then("file untouched while open", [&] { EXPECT_EQ(ReadFile("config.cfg"), "1 0 2"); });
  script.Then("Exit", [&] { ClickAt(CentreOf(*dialog.GetDlgItem(IDC_CANCEL))); });
  EXPECT_EQ(Run(dialog, script), BOX_ID_CANCEL);
  // Leaving by Exit does not roll the flags back: they hold the last click, 3D medium, while the
  // file still says 2D low.
  EXPECT_EQ(flags, Flags(0, 0, 1, 0, 1));
  EXPECT_EQ(ReadFile("config.cfg"), "1 0 2");
}

// OK writes offsets 0, 2 and 4 and keeps every other byte, a line end and what follows it too.
TEST_F(OptionDialogTest, OkWritesOffsetsZeroTwoAndFourOnly) {
  struct Case {
    const char* before;
    int machine;
    int mode;
    const char* after;
  };
  // The third file is longer than five bytes, so reading it gives the default flags, 2D low in
  // fullscreen. Choosing 3D high then puts 0 at offsets 0 and 4, and fullscreen keeps the 0 at
  // offset 2.
  const Case cases[] = {
      {"1 0 2", IDC_3D_MEDIUM, IDC_WINDOW, "0 1 1"},
      {"0x0y0", IDC_2D_LOW, IDC_WINDOW, "1x1y2"},
      {"0 0 2\nkept", IDC_3D_HIGH, IDC_FULL_SCREEN, "0 0 0\nkept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    WriteFile("config.cfg", c.before);
    DisplayFlags flags;
    ReadDisplayConfig(flags);
    // A file the read replaced (the line end case) is written again with the test's bytes.
    WriteFile("config.cfg", c.before);
    COptionDlg dialog(flags);
    UserScript script;
    script.Then("machine", [&] { ClickAt(CentreOf(*Radio(dialog, c.machine))); });
    // Waits for the first click to show before making the next, so that OK cannot overtake a
    // choice still on its way.
    script.Then(
        "mode", [&] { return Radio(dialog, c.machine)->GetValue(); },
        [&] { ClickAt(CentreOf(*Radio(dialog, c.mode))); });
    script.Then(
        "OK", [&] { return Radio(dialog, c.mode)->GetValue(); },
        [&] { ClickAt(CentreOf(*dialog.GetDlgItem(IDC_OK))); });
    EXPECT_EQ(Run(dialog, script), BOX_ID_OK);
    EXPECT_EQ(ReadFile("config.cfg"), c.after);
  }
}

// Esc and the close box leave like Exit: nothing is written.
TEST_F(OptionDialogTest, EscapeAndCloseBoxWriteNothing) {
  for (bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Esc" : "close box");
    WriteFile("config.cfg", "1 0 2");
    DisplayFlags flags;
    ReadDisplayConfig(flags);
    COptionDlg dialog(flags);
    UserScript script;
    script.Then("choose", [&] { ClickAt(CentreOf(*Radio(dialog, IDC_3D_HIGH))); });
    // The file read above gives 2D low, so this flag can become 1 only through the click. Leaving
    // earlier would test a dialog in which nothing was chosen.
    script.Then(
        "leave", [&] { return flags.config3dHigh == 1; },
        [&] {
          if (escape) {
            EXPECT_TRUE(PressKeyIn(dialog.GetTitle().utf8_string(), "Escape"));
          } else {
            EXPECT_TRUE(ClickCloseBox(dialog.GetTitle()));
          }
        });
    EXPECT_EQ(Run(dialog, script), BOX_ID_CANCEL);
    EXPECT_EQ(ReadFile("config.cfg"), "1 0 2");
  }
}

// --- The rate cap ------------------------------------------------------------------------------

// This run's cap before the dialog opens.
constexpr uint64_t RUN_RATE = 777;

wxChoice* Unit(COptionDlg& dialog) {
  return dynamic_cast<wxChoice*>(dialog.GetDlgItem(IDC_RATE_UNIT));
}
wxTextCtrl* Value(COptionDlg& dialog) {
  return dynamic_cast<wxTextCtrl*>(dialog.GetDlgItem(IDC_RATE_VALUE));
}

// Chooses row `row` of the unit's list as a click would: the dialog hears of the change.
void ChooseUnit(COptionDlg& dialog, int row) {
  // SetSelection sends no event in wxWidgets, so the dialog would not learn of the new unit from
  // this call alone. The event is built by hand with the row and the sender that a real choice
  // carries.
  Unit(dialog)->SetSelection(row);
  wxCommandEvent event(wxEVT_CHOICE, IDC_RATE_UNIT);
  event.SetInt(row);
  event.SetEventObject(Unit(dialog));
  // ProcessEvent runs the handlers before it returns, so the caller can check the value field
  // straight away.
  Unit(dialog)->GetEventHandler()->ProcessEvent(event);
}

// The cap as the dialog shows it (from the file), what the player sets, and what OK keeps and
// applies: to this run, unless the command line or PATCH_MAX_RATE gave this run's cap.
struct CapCase {
  const char* label;
  const char* file;  // null: none
  int shownUnit;
  const char* shownValue;
  int unit;
  const char* value;
  // True when this run's cap came from the command line or PATCH_MAX_RATE; OK then changes only
  // the file.
  bool givenAtStart;
  const char* written;  // null: nothing written (the value was refused)
  // The limiter's cap after the dialog has closed, in bytes per second; RUN_RATE means that it was
  // left alone.
  uint64_t runRate;
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.label; }

class RateCapTest : public OptionDialogTest, public ::testing::WithParamInterface<CapCase> {
 protected:
  void SetUp() override {
    OptionDialogTest::SetUp();
    // Message boxes go to the scripted presenter, so a refused value is recorded instead of
    // waiting for someone to answer. The previous presenter is kept for TearDown.
    previous_ = SetMessagePresenter(&presenter_);
    // Differs from every cap the rows can set, so an untouched limiter can be told from a changed
    // one.
    theContext.options.rateLimiter->SetRate(RUN_RATE);
  }
  void TearDown() override {
    SetMessagePresenter(previous_);
    // theContext outlives the test, so a cap or a start mark left here would carry over into later
    // tests. Zero stands for no limit.
    theContext.options.rateLimiter->SetRate(0);
    theContext.options.rateGivenAtStart = false;
    OptionDialogTest::TearDown();
  }
  ScriptedPresenter presenter_;
  MessagePresenter* previous_ = nullptr;
};

TEST_P(RateCapTest, IsShownKeptAndApplied) {
  const CapCase& c = GetParam();
  // Comes before the dialog is opened, since the unit and value it shows are taken from this file.
  if (c.file != nullptr) WriteFile(RATE_FILE, c.file);
  theContext.options.rateGivenAtStart = c.givenAtStart;
  DisplayFlags flags = Flags(0, 1, 1, 0, 0);
  COptionDlg dialog(flags);
  UserScript script;
  script.Then("look and set", [&] {
    EXPECT_EQ(dialog.GetDlgItem(IDC_RATE_GROUP)->GetLabel().utf8_string(), "下载限速");
    EXPECT_EQ(dialog.GetDlgItem(IDC_REPAIR)->GetLabel().utf8_string(), "修复游戏文件");
    ASSERT_EQ(Unit(dialog)->GetCount(), 3u);
    EXPECT_EQ(Unit(dialog)->GetString(0).utf8_string(), "不限速");
    EXPECT_EQ(Unit(dialog)->GetString(1).utf8_string(), "KB/s");
    EXPECT_EQ(Unit(dialog)->GetString(2).utf8_string(), "MB/s");
    EXPECT_EQ(Unit(dialog)->GetSelection(), c.shownUnit);
    EXPECT_EQ(Value(dialog)->GetValue().utf8_string(), c.shownValue);
    // The value field is open for typing only while a unit is chosen; with no limit it is greyed
    // out.
    EXPECT_EQ(Value(dialog)->IsEnabled(), c.shownUnit != COptionDlg::UNIT_NONE);
    ChooseUnit(dialog, c.unit);
    EXPECT_EQ(Value(dialog)->IsEnabled(), c.unit != COptionDlg::UNIT_NONE);
    // ChangeValue sets the text without a text event and works on a disabled field too. The row
    // that switches to no limit relies on this: it leaves 2.5 in the field, and OK must still
    // store 0.
    Value(dialog)->ChangeValue(wxString::FromUTF8(c.value));
    ClickAt(CentreOf(*dialog.GetDlgItem(IDC_OK)));
  });
  // Only refused rows get this extra step. OK has to leave the dialog open with one message shown,
  // and the script then leaves through Exit; without that DoModal would not return.
  if (c.written == nullptr) {
    script.Then(
        "refused: the dialog stays", [&] { return presenter_.Count() == 1; },
        [&] {
          EXPECT_TRUE(dialog.IsModal());
          ClickAt(CentreOf(*dialog.GetDlgItem(IDC_CANCEL)));
        });
  }
  const int result = Run(dialog, script);
  EXPECT_EQ(result, c.written != nullptr ? BOX_ID_OK : BOX_ID_CANCEL);
  if (c.written != nullptr) {
    EXPECT_EQ(ReadFile(RATE_FILE), c.written);
    EXPECT_TRUE(presenter_.shown.empty());
  } else {
    // A refused value must not touch the file: a row that began with 64000 still has it.
    EXPECT_EQ(c.file != nullptr ? ReadFile(RATE_FILE) : std::string(),
              c.file != nullptr ? c.file : "");
    ASSERT_EQ(presenter_.shown.size(), 1u);
    // The presenter receives the text in GBK, while this source holds UTF-8.
    EXPECT_EQ(GbkToUtf8Lossy(presenter_.shown[0].text), "请输入有效的下载速度（大于 0 的数字）");
  }
  // Where the cap was given at the start, the file now says 100000 but this run stays at 777.
  EXPECT_EQ(theContext.options.rateLimiter->Rate(), c.runRate);
  EXPECT_FALSE(FileExists("config.cfg") &&
               ReadFile("config.cfg").find("max-rate") != std::string::npos)
      << "the game's file holds no cap";
}

// Units are decimal: 500 KB/s is stored as 500000 and 2500000 is shown as 2.5 MB/s, while 64000
// appears as 64 KB/s. Blanks around " 1.5 " are ignored. Zero is refused as a typed value because
// no limit has a unit row of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, RateCapTest,
    ::testing::Values(CapCase{"NoneYetThenKilobytes", nullptr, COptionDlg::UNIT_NONE, "",
                              COptionDlg::UNIT_KB, "500", false, "max-rate=500000\n", 500000},
                      CapCase{"MegabytesThenNone", "max-rate=2500000\n", COptionDlg::UNIT_MB, "2.5",
                              COptionDlg::UNIT_NONE, "2.5", false, "max-rate=0\n", 0},
                      CapCase{"KilobytesShownAsKept", "max-rate=64000\n", COptionDlg::UNIT_KB, "64",
                              COptionDlg::UNIT_MB, " 1.5 ", false, "max-rate=1500000\n", 1500000},
                      CapCase{"TheCommandLineKeepsThisRunsCap", nullptr, COptionDlg::UNIT_NONE, "",
                              COptionDlg::UNIT_KB, "100", true, "max-rate=100000\n", RUN_RATE},
                      CapCase{"NoNumber", "max-rate=64000\n", COptionDlg::UNIT_KB, "64",
                              COptionDlg::UNIT_KB, "fast", false, nullptr, RUN_RATE},
                      CapCase{"Zero", nullptr, COptionDlg::UNIT_NONE, "", COptionDlg::UNIT_MB, "0",
                              false, nullptr, RUN_RATE}),
    RowName<&CapCase::label>());

}  // namespace
