#pragma once

#include <string>

// Message boxes, as the core asks for them. The desktop program installs a presenter that shows
// real boxes; tests install one that records. Without one, the text goes to standard error and
// the answer is OK.

// Buttons.
constexpr unsigned MB_OK = 0x0000;
constexpr unsigned MB_OKCANCEL = 0x0001;
constexpr unsigned MB_YESNO = 0x0004;
// Icons.
constexpr unsigned MB_ICONERROR = 0x0010;
constexpr unsigned MB_ICONQUESTION = 0x0020;
constexpr unsigned MB_ICONWARNING = 0x0030;
constexpr unsigned MB_ICONINFORMATION = 0x0040;
constexpr unsigned MB_BUTTON_MASK = 0x000F;
constexpr unsigned MB_ICON_MASK = 0x00F0;

// Answers; 0 means that the box could not be shown.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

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
int AfxMessageBox(const char* gbkText, unsigned type = MB_OK);
