/*
 * Builds the GBK text for bytes done, rate and time left from one set of figures. TransferLine
 * picks string-table formats by which figures are known, while the size and duration helpers
 * render the numbers put into them. Sizes are plain ASCII, so they join the GBK formats without
 * conversion.
 */
#include "progress/transfer_line.h"

#include <cstdio>

#include "res/string_table.h"

namespace {

// The format `id` of the string table (GBK) filled with `args`. The formats are the table's own
// texts, never outside input.
template <typename... Args>
std::string Fill(unsigned id, Args... args) {
  char format[256];
  LoadStringText(id, format, sizeof format);
  char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The compiler cannot check a format loaded at run time, so the arguments must match the table
  // text's specifiers in type and order. Longer output is cut at 255 bytes.
  std::snprintf(text, sizeof text, format, args...);
#pragma GCC diagnostic pop
  return text;
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  char text[32];
  const double value = static_cast<double>(bytes);
  // The limits sit where one decimal place would round up to 1000.0: 999949 prints as 999.9 KB,
  // 999950 as 1.0 MB.
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 999950) {
    std::snprintf(text, sizeof text, "%.1f KB", value / 1e3);
  } else if (bytes < 999950000) {
    std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", value / 1e9);
  }
  return text;
}

std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const long long s = seconds;
  // The remainder is cut, not rounded: 3725 seconds give 1 hour and 2 minutes.
  if (s >= 3600) return Fill(IDS_TIME_HOURS_MINUTES, s / 3600, s % 3600 / 60);
  if (s >= 60) return Fill(IDS_TIME_MINUTES_SECONDS, s / 60, s % 60);
  return Fill(IDS_TIME_SECONDS, s);
}

std::string TransferLine(const TransferFigures& figures) {
  if (figures.done == 0 && figures.total == 0) return std::string();
  std::string line = figures.totalKnown
                         ? Fill(IDS_TRANSFER_DONE_OF, FormatBytes(figures.done).c_str(),
                                FormatBytes(figures.total).c_str())
                         : Fill(IDS_TRANSFER_DONE, FormatBytes(figures.done).c_str());
  if (figures.bytesPerSecond > 0) {
    line += Fill(IDS_TRANSFER_RATE, FormatBytes(figures.bytesPerSecond).c_str());
    const int64_t left = SecondsLeft(figures);
    // SecondsLeft answers -1 while the total is unknown. Once done reaches the total, the time is
    // dropped instead of shown as zero.
    if (left >= 0 && figures.done < figures.total) {
      line += Fill(IDS_TRANSFER_LEFT, FormatDuration(left).c_str());
    }
  }
  return line;
}
