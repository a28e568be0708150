#pragma once

#include <string>

// Message boxes, as the core asks for them. The desktop program installs a presenter that shows
// real boxes; tests install one that records. Without one, the text goes to standard error and
// the answer is OK.

// Buttons.
constexpr unsigned BOX_OK = 0x0000;
constexpr unsigned BOX_OK_CANCEL = 0x0001;
constexpr unsigned BOX_YES_NO = 0x0004;
// Icons.
constexpr unsigned BOX_ICON_ERROR = 0x0010;
constexpr unsigned BOX_ICON_QUESTION = 0x0020;
constexpr unsigned BOX_ICON_WARNING = 0x0030;
constexpr unsigned BOX_ICON_INFORMATION = 0x0040;
constexpr unsigned BOX_BUTTON_MASK = 0x000F;
constexpr unsigned BOX_ICON_MASK = 0x00F0;

// Answers; 0 means that the box could not be shown.
constexpr int BOX_ID_OK = 1;
constexpr int BOX_ID_CANCEL = 2;
constexpr int BOX_ID_YES = 6;
constexpr int BOX_ID_NO = 7;

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // `gbkText` is GBK bytes; `type` the buttons and icon as asked (no icon filled in). Called
  // from any thread; returns the answer once the user has given it.
  virtual int Show(const std::string& gbkText, unsigned type) = 0;
};

// Installs the presenter used from now on (null: the default). Returns the previous one.
MessagePresenter* SetMessagePresenter(MessagePresenter* presenter);

// Shows `gbkText` with the buttons and icon of `type`. A box that asks for no icon and has only
// OK, or OK and Cancel, gets the warning icon.
int AfxMessageBox(const char* gbkText, unsigned type = BOX_OK);
