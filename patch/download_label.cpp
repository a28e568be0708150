/*
 * Turns a download's byte counts into tally updates and a whole-percent dialog label.
 */
#include "patch/download_label.h"

#include <cstdio>
#include <string>

void PercentLabel::Show(uint64_t received) {
  if (tally_ != nullptr) tally_->Received(received);
  const long long percent =
      static_cast<long long>(static_cast<double>(received) / static_cast<double>(size_) * 100.0);
  if (percent == shown_) return;
  if (ProgressView* view = view_.load()) {
    // The name is copied, never read as a format.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "(%3lld  %%)", percent);
    view->SetFileLabel(std::string(name_) + suffix);
  }
  // Remembered even when no view was there, so that percentage is not tried again.
  shown_ = percent;
}
