#pragma once

#include <string>

#include "platform/message/message_box.h"

// Message boxes on the desktop: the caption is the executable's name without its extension,
// the buttons and icon those asked for. Callable from any thread: a worker's box is shown on
// the user-interface thread, and the worker blocks until the user has answered while that
// thread goes on dispatching.
class DesktopMessagePresenter final : public MessagePresenter {
 public:
  int Show(const std::string& gbkText, unsigned type) override;
};

// Installs the desktop presenter for AfxMessageBox. Returns the one it replaces.
MessagePresenter* InstallDesktopMessagePresenter();

// The executable's file name without its extension ("patch" for ".../patch.exe").
std::string ExecutableCaption();
