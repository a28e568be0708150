#pragma once

// Numbers of the dialog templates, their controls and the bitmaps. The numbers are the ones the
// program has always used; the system's buttons OK and Cancel keep their ids 1 and 2.

// Dialog templates.
constexpr unsigned IDD_PATCH_MAIN = 102;
constexpr unsigned IDD_SELECT = 103;
constexpr unsigned IDD_PATCH_START = 137;
constexpr unsigned IDD_OPTIONS = 163;

// Bitmaps and the icon.
constexpr unsigned IDI_MAIN = 135;
constexpr unsigned IDB_PROGRESS_FRAME = 138;
constexpr unsigned IDB_PROGRESS_BAR = 139;
constexpr unsigned IDB_LIST_ICON = 158;
constexpr unsigned IDB_STEP3 = 160;
constexpr unsigned IDB_STEP1 = 161;
constexpr unsigned IDB_STEP2 = 162;

// Controls shared by all templates.
constexpr int IDC_STATIC = -1;
constexpr int IDC_OK = 1;
constexpr int IDC_CANCEL = 2;

// Template 102, the main window.
constexpr int IDC_NEWS_BROWSER = 1002;
constexpr int IDC_OPTIONS = 1022;

// Template 103, the selection wizard.
constexpr int IDC_BACK = 3;
constexpr int IDC_SERVER_LIST = 1004;
constexpr int IDC_LIST_FRAME = 1005;
constexpr int IDC_NEXT = 1006;
constexpr int IDC_STEP_PICTURE = 1021;

// Template 137, the progress dialog.
constexpr int IDC_PROGRESS_BAR = 1009;
constexpr int IDC_PROGRESS_FRAME = 1010;
constexpr int IDC_CAPTION_LABEL = 1012;
constexpr int IDC_FILE_LABEL = 1013;
constexpr int IDC_START_GAME = 1014;
// Of our own: the line of bytes, rate and time left under the file label.
constexpr int IDC_TRANSFER_LABEL = 1040;

// Template 163, the options dialog.
constexpr int IDC_3D_HIGH = 1023;
constexpr int IDC_2D_LOW = 1024;
constexpr int IDC_FULL_SCREEN = 1025;
constexpr int IDC_WINDOW = 1026;
constexpr int IDC_MACHINE_GROUP = 1027;
constexpr int IDC_DISPLAY_GROUP = 1028;
constexpr int IDC_3D_MEDIUM = 1029;
// Of our own, below the design's controls: the rate cap and the repair.
constexpr int IDC_RATE_GROUP = 1041;
constexpr int IDC_RATE_VALUE = 1042;
constexpr int IDC_RATE_UNIT = 1043;
constexpr int IDC_REPAIR = 1044;
