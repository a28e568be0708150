#pragma once

#include <string>

#include "platform/message/message_box.h"

// Message boxes on the desktop: the caption is the executable's name without its extension,
// the buttons and icon those asked for. Callable from any thread. A box asked for on the
// user-interface thread is modal. A worker's box is shown on the user-interface thread modal to
// nothing: the program's windows stay usable while the worker blocks until the user answers.
class DesktopMessagePresenter final : public MessagePresenter {
 public:
  int Show(const std::string& gbkText, unsigned type) override;
};

// Installs the desktop presenter for AfxMessageBox. Returns the one it replaces.
MessagePresenter* InstallDesktopMessagePresenter();

// The executable's file name without its extension ("patch" for ".../patch.exe").
std::string ExecutableCaption();
