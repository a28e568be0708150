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
  const unsigned buttons = type & BOX_BUTTON_MASK;
  if ((type & BOX_ICON_MASK) == 0 && (buttons == BOX_OK || buttons == BOX_OK_CANCEL)) {
    type |= BOX_ICON_WARNING;
  }
  const std::string text = gbkText != nullptr ? gbkText : "";
  if (MessagePresenter* presenter = currentPresenter.load()) {
    return presenter->Show(text, type);
  }
  std::fprintf(stderr, "%s\n", GbkToUtf8Lossy(text).c_str());
  return buttons == BOX_YES_NO ? BOX_ID_YES : BOX_ID_OK;
}
