/*
 * Holds the layout of four dialogs as constant tables and finds one by its number. Each template
 * row carries its size, font and styles and refers to a control array, whose length travels with
 * it in a span. Everything lives in static storage, so what the lookup returns stays valid for the
 * whole run. The order of rows within a control array matters, because it sets the tab order and
 * the radio groups.
 */
#include "res/dialog_templates.h"

#include "res/resource_ids.h"

namespace {

constexpr const char* SONG_TI = "宋体";

using enum ControlKind;

// OK starts disabled and stays so until code enables it. The black frame is as wide as the dialog
// and one unit high, which draws the line between the news page and the buttons.
constexpr ControlTemplate MAIN_CONTROLS[] = {
    {IDC_OK, PUSH_BUTTON, "", 0, 263, 225, 39, 12, CTL_TABSTOP | CTL_DISABLED},
    {IDC_CANCEL, PUSH_BUTTON, "", 0, 306, 225, 39, 12, CTL_TABSTOP},
    {IDC_NEWS_BROWSER, BROWSER, "", 0, 7, 7, 338, 205, CTL_TABSTOP},
    {IDC_STATIC, BLACK_FRAME, "", 0, 0, 218, 352, 1, 0},
    {IDC_OPTIONS, PUSH_BUTTON, "", 0, 7, 225, 39, 12, CTL_TABSTOP},
};

// Next starts disabled and Back hidden, as suits a first step. The list and the three buttons lie
// inside the group box's rectangle, so moving or shrinking the box means moving them too.
constexpr ControlTemplate SELECT_CONTROLS[] = {
    {IDC_NEXT, DEFAULT_PUSH_BUTTON, "", 0, 300, 158, 40, 12, CTL_DISABLED | CTL_TABSTOP},
    {IDC_CANCEL, PUSH_BUTTON, "", 0, 341, 158, 40, 12, CTL_TABSTOP},
    {IDC_LIST_FRAME, GROUP_BOX, "", 0, 216, 2, 169, 173, 0},
    {IDC_BACK, PUSH_BUTTON, "", 0, 256, 158, 40, 11, CTL_HIDDEN | CTL_TABSTOP},
    {IDC_SERVER_LIST, LIST_VIEW, "", 0, 220, 17, 161, 137,
     CTL_ICON_VIEW | CTL_STATIC_EDGE | CTL_TABSTOP},
    {IDC_STEP_PICTURE, PICTURE, "", IDB_STEP1, 7, 7, 200, 154, 0},
};

// The frame picture is held by its bottom-right corner at (254, 103), from 7 + 247 and 8 + 95, so
// a bitmap of another size grows or shrinks toward the top left. The bar has no such style and
// keeps its top-left corner at (16, 16).
constexpr ControlTemplate PATCH_START_CONTROLS[] = {
    {IDC_CAPTION_LABEL, STATIC_TEXT, "文件名 :  ", 0, 7, 111, 41, 8, 0},
    {IDC_FILE_LABEL, STATIC_TEXT, "", 0, 40, 111, 122, 8, 0},
    {IDC_START_GAME, PUSH_BUTTON, "Button1", 0, 243, 105, 50, 14, CTL_HIDDEN | CTL_TABSTOP},
    {IDC_PROGRESS_FRAME, PICTURE, "", IDB_PROGRESS_FRAME, 7, 8, 247, 95,
     CTL_SUNKEN | CTL_BORDER | CTL_STATIC_EDGE | CTL_RIGHT_JUST},
    {IDC_PROGRESS_BAR, PICTURE, "", IDB_PROGRESS_BAR, 16, 16, 234, 82, 0},
    // Of our own, under the design's: bytes, rate and time left.
    {IDC_TRANSFER_LABEL, STATIC_TEXT, "", 0, 7, 123, 287, 8, 0},
};

// Row order decides which radio buttons clear each other. The two display buttons stand before the
// first control with CTL_GROUP; the machine box starts the group of the three quality buttons, and
// the hidden box after them ends it. Moving a row across one of these borders changes the choices.
constexpr ControlTemplate OPTIONS_CONTROLS[] = {
    {IDC_OK, DEFAULT_PUSH_BUTTON, "", 0, 132, 70, 31, 14, CTL_TABSTOP},
    {IDC_CANCEL, PUSH_BUTTON, "", 0, 170, 70, 31, 14, CTL_TABSTOP},
    {IDC_FULL_SCREEN, RADIO_BUTTON, "", 0, 126, 24, 67, 8, 0},
    {IDC_WINDOW, RADIO_BUTTON, "", 0, 126, 40, 68, 8, 0},
    {IDC_DISPLAY_GROUP, GROUP_BOX, "", 0, 108, 7, 93, 56, CTL_GROUP},
    {IDC_MACHINE_GROUP, GROUP_BOX, "", 0, 6, 7, 92, 56, CTL_GROUP},
    {IDC_3D_HIGH, RADIO_BUTTON, "", 0, 22, 19, 71, 10, 0},
    {IDC_3D_MEDIUM, RADIO_BUTTON, "", 0, 22, 34, 71, 10, 0},
    {IDC_2D_LOW, RADIO_BUTTON, "", 0, 22, 48, 71, 10, 0},
    {IDC_STATIC, GROUP_BOX, "", 0, 98, 66, 8, 9, CTL_GROUP | CTL_HIDDEN},
    // Of our own, below the design's: the rate cap (a value and its unit, or none) and the
    // repair.
    {IDC_RATE_GROUP, GROUP_BOX, "", 0, 6, 88, 195, 40, CTL_GROUP},
    {IDC_RATE_VALUE, EDIT_TEXT, "", 0, 22, 102, 60, 14, CTL_TABSTOP | CTL_BORDER},
    {IDC_RATE_UNIT, DROP_LIST, "", 0, 90, 102, 60, 14, CTL_TABSTOP},
    {IDC_REPAIR, PUSH_BUTTON, "", 0, 6, 134, 80, 14, CTL_TABSTOP},
};

// Sizes count in units of each template's own font, so the same numbers give other pixels in the
// options dialog, which uses a different face and size from the other three.
constexpr DialogTemplate TEMPLATES[] = {
    {IDD_PATCH_MAIN, 352, 243, "", SONG_TI, 9, true,
     DLG_CAPTION | DLG_SYSTEM_MENU | DLG_MODAL_FRAME, MAIN_CONTROLS},
    {IDD_SELECT, 391, 183, "", SONG_TI, 9, false, DLG_CAPTION | DLG_SYSTEM_MENU | DLG_MODAL_FRAME,
     SELECT_CONTROLS},
    {IDD_PATCH_START, 301, 135, "", SONG_TI, 9, true,
     DLG_CAPTION | DLG_SYSTEM_MENU | DLG_MINIMIZE_BOX | DLG_MODAL_FRAME, PATCH_START_CONTROLS},
    {IDD_OPTIONS, 208, 155, "", "MS Shell Dlg", 8, false,
     DLG_CAPTION | DLG_SYSTEM_MENU | DLG_MODAL_FRAME | DLG_NO_TASKBAR, OPTIONS_CONTROLS},
};

}  // namespace

// The result points into the table and is not to be freed; an id without a row gives null, which
// the caller has to check.
const DialogTemplate* FindDialogTemplate(unsigned id) {
  for (const auto& dialogTemplate : TEMPLATES) {
    if (dialogTemplate.id == id) return &dialogTemplate;
  }
  return nullptr;
}
