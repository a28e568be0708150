/*
 * Sends each box to the presenter held in one process-wide atomic pointer, or to standard error
 * when that is null.
 */
#include "platform/message/message_box.h"

#include <atomic>
#include <cstdio>

#include "platform/text/gbk.h"

namespace {

std::atomic<MessagePresenter*> currentPresenter{nullptr};

}  // namespace

MessagePresenter* SetMessagePresenter(MessagePresenter* presenter) {
  return currentPresenter.exchange(presenter);
}

int AfxMessageBox(const char* gbkText, unsigned type) {
  const unsigned buttons = type & MB_BUTTON_MASK;
  if ((type & MB_ICON_MASK) == 0 && (buttons == MB_OK || buttons == MB_OKCANCEL)) {
    type |= MB_ICONWARNING;
  }
  const std::string text = gbkText != nullptr ? gbkText : "";
  // Loaded once, so a concurrent swap to null cannot fall between the test and the call.
  if (MessagePresenter* presenter = currentPresenter.load()) {
    return presenter->Show(text, type);
  }
  std::fprintf(stderr, "%s\n", GbkToUtf8Lossy(text).c_str());
  // A yes/no box has no OK to answer with.
  return buttons == MB_YESNO ? IDYES : IDOK;
}
