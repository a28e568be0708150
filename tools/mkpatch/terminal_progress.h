#pragma once

#include <chrono>
#include <ostream>

#include "tools/mkpatch/build_host.h"

// One line of progress on a terminal, rewritten in place a few times a second.
class TerminalProgress {
 public:
  explicit TerminalProgress(std::ostream& out) : out_(out) {}
  void Show(const BuildProgress& progress);
  // Clears the line, so that what follows starts on a clean one.
  void Finish();

 private:
  std::ostream& out_;
  std::chrono::steady_clock::time_point lastShown_{};
  bool shown_ = false;
};
