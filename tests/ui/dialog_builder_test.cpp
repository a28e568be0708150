#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/fontenum.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <memory>

#include "platform/ui/bitmap_resource.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/picture_control.h"
#include "platform/ui/template_dialog.h"
#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#include "tests/support/row_names.h"

namespace {

TEST(DialogUnitsTest, ConvertsWithTheDialogManagersRounding) {
  struct Case {
    int units;
    int base;
    int perBase;
    int pixels;
  };
  const Case cases[] = {
      {234, 7, 4, 410},                                  // 409.5 rounds up
      {16, 7, 4, 28},   {82, 12, 8, 123}, {1, 7, 4, 2},  // 1.75
      {1, 5, 4, 1},                                      // 1.25
      {-3, 6, 4, -5},                                    // -4.5 rounds away from zero
      {0, 7, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDivRounded(c.units, c.base, c.perBase), c.pixels)
        << c.units << " x " << c.base << " / " << c.perBase;
  }
  const PixelRect rect = DialogUnitsToPixels(7, 111, 41, 8, DialogBaseUnits{7, 14});
  EXPECT_EQ(rect.x, 12);
  EXPECT_EQ(rect.y, 194);
  EXPECT_EQ(rect.width, 72);
  EXPECT_EQ(rect.height, 14);
}

TEST(DialogFontTest, KeepsAFaceTheSystemHasAndReplacesOneItLacks) {
  const wxString present = wxNORMAL_FONT->GetFaceName();
  EXPECT_EQ(ResolveFontFace(present), present);
  // The stand-in must draw Chinese: on this desktop that is WenQuanYi Zen Hei, which the
  // bootstrap installs, unless SimSun itself is there.
  const wxString standIn = ResolveFontFace("No Such Face");
  EXPECT_TRUE(standIn == "SimSun" || standIn == "NSimSun" || standIn == "WenQuanYi Zen Hei")
      << standIn;
  const wxFont font = MakeTemplateFont(*FindDialogTemplate(IDD_PATCH_START));
  EXPECT_EQ(font.GetPointSize(), 9);
  EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_EQ(font.GetFaceName(), ResolveFontFace(wxString::FromUTF8("宋体")));
}

TEST(DialogFontTest, SongTiUnitsFollowTheEmSize) {
  struct Case {
    int em;
    bool bold;
    int x;
    int y;
  };
  // 9 point at 96 dots an inch is a 12-pixel em; 8 point an 11-pixel one.
  const Case cases[] = {
      {12, true, 7, 12}, {12, false, 6, 12}, {11, false, 6, 11}, {16, true, 9, 16}};
  for (const Case& c : cases) {
    const DialogBaseUnits units = SongTiBaseUnits(c.em, c.bold);
    EXPECT_EQ(units.x, c.x) << c.em << (c.bold ? " bold" : "");
    EXPECT_EQ(units.y, c.y) << c.em << (c.bold ? " bold" : "");
  }
}

// Every template, built as a plain dialog: every control is there, where its row puts it, with
// its text and its initial state.
struct TemplateCase {
  const char* name;
  unsigned id;
};

void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

class TemplateLayoutTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateLayoutTest, PlacesEveryControlOfTheTable) {
  const DialogTemplate& table = *FindDialogTemplate(GetParam().id);
  CDialog dialog(GetParam().id);
  ASSERT_NE(dialog.GetHandle(), nullptr);
  const DialogBaseUnits base = dialog.BaseUnits();
  ASSERT_GT(base.x, 0);
  ASSERT_GT(base.y, 0);
  EXPECT_EQ(dialog.GetClientSize(),
            wxSize(HorizontalUnitsToPixels(table.cx, base), VerticalUnitsToPixels(table.cy, base)));

  size_t index = 0;
  ASSERT_EQ(dialog.GetChildren().size(), table.controls.size());
  for (const ControlTemplate& control : table.controls) {
    SCOPED_TRACE(testing::Message() << "template " << table.id << " control " << control.id);
    // Template order is creation order, which is also the tab order.
    wxWindow* window = dialog.GetChildren()[index++];
    if (control.id != IDC_STATIC) {
      EXPECT_EQ(window->GetId(), control.id);
    }

    const PixelRect rect = DialogUnitsToPixels(control.x, control.y, control.cx, control.cy, base);
    auto* picture = dynamic_cast<PictureControl*>(window);
    if (control.kind == ControlKind::PICTURE && picture != nullptr && picture->GetBitmap().IsOk()) {
      // A picture takes its bitmap's size and keeps one corner of its row.
      EXPECT_EQ(window->GetClientSize(), picture->GetBitmap().GetSize());
      if (control.style & CTL_RIGHT_JUST) {
        EXPECT_EQ(window->GetRect().GetBottomRight(),
                  wxPoint(rect.x + rect.width - 1, rect.y + rect.height - 1));
      } else {
        EXPECT_EQ(window->GetPosition(), wxPoint(rect.x, rect.y));
      }
    } else if (control.kind == ControlKind::STATIC_TEXT || control.kind == ControlKind::EDIT_TEXT ||
               control.kind == ControlKind::DROP_LIST) {
      // A label keeps its row's place and width, and holds a whole line of its font, descenders
      // and all, centred on the row: a stand-in face is taller than the em the row was made for.
      // A text field or a drop list takes the height of its frame the same way.
      const wxRect label = window->GetRect();
      EXPECT_EQ(label.x, rect.x);
      EXPECT_EQ(label.width, rect.width);
      EXPECT_GE(label.height, rect.height);
      EXPECT_GE(label.height, control.kind == ControlKind::STATIC_TEXT ? window->GetCharHeight()
                                                                       : window->GetBestSize().y);
      EXPECT_LE(std::abs(2 * label.y + label.height - (2 * rect.y + rect.height)), 1);
    } else {
      EXPECT_EQ(window->GetRect(), wxRect(rect.x, rect.y, rect.width, rect.height));
    }
    if (control.kind == ControlKind::STATIC_TEXT || control.kind == ControlKind::PUSH_BUTTON ||
        control.kind == ControlKind::DEFAULT_PUSH_BUTTON) {
      EXPECT_EQ(window->GetLabel().utf8_string(), control.text);
    }
    EXPECT_EQ(window->IsShown(), !(control.style & CTL_HIDDEN));
    EXPECT_EQ(window->IsThisEnabled(), !(control.style & CTL_DISABLED));
  }
}

INSTANTIATE_TEST_SUITE_P(AllTemplates, TemplateLayoutTest,
                         ::testing::Values(TemplateCase{"IDD_PATCH_MAIN", IDD_PATCH_MAIN},
                                           TemplateCase{"IDD_SELECT", IDD_SELECT},
                                           TemplateCase{"IDD_PATCH_START", IDD_PATCH_START},
                                           TemplateCase{"IDD_OPTIONS", IDD_OPTIONS}),
                         RowName<&TemplateCase::name>());

TEST(TemplateDialogTest, SuppliedControlsTakeTheirRowsPlace) {
  wxRect given;
  ControlFactories factories = {
      {IDC_NEWS_BROWSER, [&](wxWindow* parent, const ControlTemplate& control, const wxRect& rect) {
         given = rect;
         return new wxStaticText(parent, control.id, "news", rect.GetPosition(), rect.GetSize());
       }}};
  CDialog dialog(IDD_PATCH_MAIN, nullptr, factories);
  auto* browser = dynamic_cast<wxStaticText*>(dialog.GetDlgItem(IDC_NEWS_BROWSER));
  ASSERT_NE(browser, nullptr);
  const PixelRect rect = DialogUnitsToPixels(7, 7, 338, 205, dialog.BaseUnits());
  EXPECT_EQ(given, wxRect(rect.x, rect.y, rect.width, rect.height));
}

TEST(TemplateDialogTest, RadioButtonsFormTheGroupsOfTheTemplate) {
  CDialog dialog(IDD_OPTIONS);
  auto radio = [&](int id) { return dynamic_cast<wxRadioButton*>(dialog.GetDlgItem(id)); };
  for (int id : {IDC_FULL_SCREEN, IDC_WINDOW, IDC_3D_HIGH, IDC_3D_MEDIUM, IDC_2D_LOW}) {
    ASSERT_NE(radio(id), nullptr) << id;
  }
  radio(IDC_WINDOW)->SetValue(true);
  radio(IDC_2D_LOW)->SetValue(true);
  radio(IDC_3D_MEDIUM)->SetValue(true);
  // One choice per group: the medium button cleared the low one, and left the display mode.
  EXPECT_TRUE(radio(IDC_3D_MEDIUM)->GetValue());
  EXPECT_FALSE(radio(IDC_2D_LOW)->GetValue());
  EXPECT_FALSE(radio(IDC_3D_HIGH)->GetValue());
  EXPECT_TRUE(radio(IDC_WINDOW)->GetValue());
  radio(IDC_FULL_SCREEN)->SetValue(true);
  EXPECT_FALSE(radio(IDC_WINDOW)->GetValue());
  EXPECT_TRUE(radio(IDC_3D_MEDIUM)->GetValue());
}

TEST(BitmapResourceTest, ProgressBitmapsHaveTheirSizesAndDepth) {
  struct Case {
    unsigned id;
    wxSize size;
  };
  for (const Case& c : {Case{IDB_PROGRESS_FRAME, {429, 139}}, Case{IDB_PROGRESS_BAR, {409, 123}}}) {
    const wxBitmap bitmap = LoadBitmapResource(c.id);
    ASSERT_TRUE(bitmap.IsOk()) << c.id;
    EXPECT_EQ(bitmap.GetSize(), c.size) << c.id;
    EXPECT_FALSE(bitmap.ConvertToImage().HasAlpha()) << c.id;
  }
  EXPECT_FALSE(LoadBitmapResource(1).IsOk());
}

}  // namespace
