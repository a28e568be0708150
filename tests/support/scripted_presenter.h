#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message/message_box.h"

// Message boxes answered from a list, Cancel when the list is empty; every box is kept. A box
// may be shown from any thread. `whileOpen`, when set, runs as each box is shown, before it is
// answered: what a user does while the box is up.
class ScriptedPresenter final : public MessagePresenter {
 public:
  int Show(const std::string& gbkText, unsigned type) override {
    std::function<void()> during;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shown.push_back({gbkText, type});
      during = whileOpen;
    }
    if (during) during();
    std::lock_guard<std::mutex> lock(mutex_);
    if (answers.empty()) return BOX_ID_CANCEL;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown.size();
  }
  struct Box {
    std::string text;
    unsigned type;
  };
  std::vector<Box> shown;
  std::deque<int> answers;
  std::function<void()> whileOpen;

 private:
  std::mutex mutex_;
};
