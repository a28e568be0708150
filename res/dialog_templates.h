#pragma once

#include <span>

// The dialog templates of the program as tables: every window is laid out from these numbers,
// in dialog units of the template's font (a horizontal unit is a quarter of the font's average
// character width, a vertical unit an eighth of its height). Texts are UTF-8.

enum class ControlKind {
  STATIC_TEXT,
  PUSH_BUTTON,
  DEFAULT_PUSH_BUTTON,
  GROUP_BOX,
  RADIO_BUTTON,  // selects itself when clicked and clears the others of its group
  PICTURE,       // shows the bitmap `imageId` unscaled and takes its size
  BLACK_FRAME,   // a filled frame, used as a separator line
  LIST_VIEW,
  BROWSER,    // the news page; the dialog supplies the window
  EDIT_TEXT,  // one line of text the user types
  DROP_LIST,  // a choice among fixed texts, dropped down; as tall as the toolkit makes it
};

// Control styles.
constexpr unsigned CTL_HIDDEN = 0x0001;
constexpr unsigned CTL_DISABLED = 0x0002;
constexpr unsigned CTL_TABSTOP = 0x0004;
// Starts a group: the radio buttons that follow, up to the next control that starts a group,
// are one group.
constexpr unsigned CTL_GROUP = 0x0008;
constexpr unsigned CTL_SUNKEN = 0x0010;
constexpr unsigned CTL_BORDER = 0x0020;
constexpr unsigned CTL_STATIC_EDGE = 0x0040;
// A picture takes the size of its bitmap (never scaled) and keeps its bottom-right corner
// instead of its top-left.
constexpr unsigned CTL_RIGHT_JUST = 0x0080;
constexpr unsigned CTL_ICON_VIEW = 0x0100;

// Dialog styles.
constexpr unsigned DLG_CAPTION = 0x0001;
constexpr unsigned DLG_SYSTEM_MENU = 0x0002;  // with the close box
constexpr unsigned DLG_MINIMIZE_BOX = 0x0004;
constexpr unsigned DLG_MODAL_FRAME = 0x0008;
constexpr unsigned DLG_NO_TASKBAR = 0x0010;

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;  // UTF-8; empty for none
  unsigned imageId;  // PICTURE: the bitmap shown; 0 otherwise
  int x;
  int y;
  int cx;
  int cy;
  unsigned style;
};

struct DialogTemplate {
  unsigned id;
  int cx;  // client area, in dialog units
  int cy;
  const char* title;     // UTF-8; empty when the dialog sets it at run time
  const char* fontFace;  // UTF-8 face name, as the template names it
  int pointSize;
  bool bold;
  unsigned style;
  std::span<const ControlTemplate> controls;  // in template order, which is the tab order
};

// The template `id`; null when there is none.
const DialogTemplate* FindDialogTemplate(unsigned id);
