/*
 * Draws build progress as one terminal line that Show overwrites and Finish wipes.
 */
#include "tools/mkpatch/terminal_progress.h"

#include <cstdio>

namespace {

constexpr auto INTERVAL = std::chrono::milliseconds(200);

std::string Size(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

void TerminalProgress::Show(const BuildProgress& progress) {
  const auto now = std::chrono::steady_clock::now();
  const bool done = progress.filesDone == progress.filesTotal;
  // The first call and the one with all files done get past the time limit, so the line appears at
  // once and ends on the final counts.
  if (shown_ && !done && now - lastShown_ < INTERVAL) return;
  lastShown_ = now;
  shown_ = true;
  const double percent = progress.bytesTotal == 0
                             ? 100.0
                             : 100.0 * static_cast<double>(progress.bytesDone) /
                                   static_cast<double>(progress.bytesTotal);
  char line[160];
  // "\r" goes back to the line's start and "\x1B[K" erases what a longer earlier text left behind.
  std::snprintf(line, sizeof line, "\r%zu/%zu files, %s of %s (%.0f%%)\x1B[K", progress.filesDone,
                progress.filesTotal, Size(progress.bytesDone).c_str(),
                Size(progress.bytesTotal).c_str(), percent);
  out_ << line << std::flush;
}

void TerminalProgress::Finish() {
  if (shown_) out_ << "\r\x1B[K" << std::flush;
  shown_ = false;
}
